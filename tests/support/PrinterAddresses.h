// Loopback addresses for the printers of a test: 127.B.group.host, where the block B is a
// second octet that this process holds while it runs (a socket bound to 127.B.255.254), so
// that tests running at the same time, in this suite or in another copy of it, never share
// a printer address.
#pragma once

#include <QString>

namespace PrinterAddresses {

// group 0-254, host 1-254.
QString at(int group, int host);

// The second octet this process holds (2-249); taken at the first call.
int block();

}  // namespace PrinterAddresses
