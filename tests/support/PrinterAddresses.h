// Loopback addresses for the printers of a test: 127.B.group.host, where the block B is a
// second octet that this process holds while it runs (a socket bound to 127.B.255.254), so
// that tests running at the same time, in this suite or in another copy of it, never share
// a printer address.
#pragma once

#include <QString>

namespace PrinterAddresses {

// group 0-254, host 1-254. The block is taken at the first call.
QString at(int group, int host);

}  // namespace PrinterAddresses
