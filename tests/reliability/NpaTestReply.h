// NPA status replies of a KZ printer, built for tests: a single frame that echoes the
// request's sequence number and carries item 6 (device state) and item 29 (toner).
#pragma once

#include <QByteArray>

class NpaTestReply
{
public:
    // size pads the frame with zero bytes up to that length; result is the result byte.
    static QByteArray build(const QByteArray& request, unsigned char stateValue, int size = 0,
                            unsigned char result = 0, unsigned char toner = 42);
};
