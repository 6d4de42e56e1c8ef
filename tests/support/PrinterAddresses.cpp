#include "PrinterAddresses.h"

#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// 127.0 and 127.1 keep the scheduler and the addresses that tests only write into files;
// 127.250-255 belong to the benchmark.
constexpr int kFirstBlock = 2;
constexpr int kBlockCount = 248;
constexpr quint16 kClaimPort = 9300;

// Binds 127.block.255.254 for the rest of the process; the kernel releases it at exit, even
// after a crash, and another process's bind of the same address fails meanwhile.
bool Claim(int block)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(kClaimPort);
    address.sin_addr.s_addr = htonl((127u << 24) | (static_cast<quint32>(block) << 16) | (255u << 8) | 254u);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return true;
    ::close(fd);
    return false;
}

int ClaimBlock()
{
    // Start where the pid points, so that processes rarely try the same blocks first.
    const int start = static_cast<int>(::getpid() % kBlockCount);
    for (int i = 0; i < kBlockCount; ++i) {
        const int block = kFirstBlock + (start + i) % kBlockCount;
        if (Claim(block))
            return block;
    }
    qFatal("PrinterAddresses: every loopback block 127.%d-%d is held by another process", kFirstBlock,
           kFirstBlock + kBlockCount - 1);
    return 0;
}

}  // namespace

namespace PrinterAddresses {

QString at(int group, int host)
{
    Q_ASSERT(group >= 0 && group < 255 && host >= 1 && host < 255);
    static const int block = ClaimBlock();
    return QStringLiteral("127.%1.%2.%3").arg(block).arg(group).arg(host);
}

}  // namespace PrinterAddresses
