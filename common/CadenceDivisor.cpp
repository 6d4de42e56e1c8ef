/*
 * Reads the test divisor from the environment, accepting only whole numbers from 2 to kMaxDivisor,
 * and divides millisecond intervals by it.
 */
#include "CadenceDivisor.h"

#include <QByteArray>

#include <cstdlib>

namespace CadenceDivisor {

int FromEnvironment()
{
    return Parse(std::getenv(kVariable));
}

int Parse(const char* text)
{
    if (!text)
        return 1;
    bool ok = false;
    const int divisor = QByteArray(text).trimmed().toInt(&ok, 10);
    return ok && divisor >= 2 && divisor <= kMaxDivisor ? divisor : 1;
}

int Shorten(int ms, int divisor)
{
    if (divisor < 2 || ms <= 0)
        return ms;
    // Never 0: 5 ms with divisor 10 gives 1 ms.
    return ms / divisor > 0 ? ms / divisor : 1;
}

}  // namespace CadenceDivisor
