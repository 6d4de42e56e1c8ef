/*
 * Scans the arguments after the program name for a case-insensitive -hide, decoding each in local
 * 8-bit encoding.
 */
#include "StartOptions.h"

#include <QString>

bool CheckIsHide(int argc, char** argv)
{
    if (argc < 2 || argv == nullptr)
        return false;
    for (int i = 1; i < argc; ++i) {
        if (argv[i] != nullptr
            && QString::fromLocal8Bit(argv[i]).compare(QLatin1String("-hide"), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}
