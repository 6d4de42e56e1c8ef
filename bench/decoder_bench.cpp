// Decoder throughput: how many status replies per second one thread turns into a
// printer state record, for the standard layout and the KZ item layout, in the
// service's and the tool's build of the decoder. Prints one line per case:
//   <case> <replies/s> <ns/reply>
// Usage: decoder-bench [seconds per case, default 1.0]
#include "PrinterStateBuilder.h"
#include "ProgramKind.h"
#include "StatusDecoder.h"
#include "NpaFrame.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

void PutU16(QByteArray& b, unsigned v)
{
    b.append(char((v >> 8) & 0xFF));
    b.append(char(v & 0xFF));
}

void PutText16(QByteArray& b, const QByteArray& text)
{
    PutU16(b, unsigned(text.size()));
    b.append(text);
}

// A standard-layout reply as a network printer sends it (the decoder reads from offset 7):
// texts, state, firmware, two errors, one warning and all ten supply items.
QByteArray StandardReply()
{
    QByteArray b(7, '\0');
    b.append('\x01');
    PutU16(b, 0);
    PutU16(b, 0);
    PutText16(b, "Varnik");
    PutText16(b, "KL4410 Pro");
    PutText16(b, "SN0001ABCDEF");
    PutU16(b, 0);
    b.append('\x03');                      // device state
    b.append(char(8)).append("1.02.003");  // firmware
    b.append(char(2)).append("xx");        // unused field
    b.append(char(2));                     // errors
    PutU16(b, 0x11B0);
    PutU16(b, 0x1100);
    b.append(char(1));                     // warnings
    PutU16(b, 0x2100);
    b.append('\0');
    PutU16(b, 0);
    PutU16(b, 0);
    const unsigned types[] = {0x0000, 0x0001, 0x1000, 0x1001, 0x1002,
                              0x1003, 0x1004, 0x1100, 0x1101, 0x1102};
    b.append(char(sizeof types / sizeof types[0]));
    for (unsigned type : types) {
        PutU16(b, type);
        if (type == 0x0000) {
            b.append(char(10)).append("TN0001XYZ0");
        } else {
            b.append(char(4));
            PutU16(b, 0x0001);
            PutU16(b, 0x86A0);
        }
    }
    return b;
}

// A KZ reply behind 7 zero bytes: an NPA reply frame (magic, CRC, echoed sequence
// number, result 0) with items 6, 7, 9, 12 and 29.
QByteArray KZReply(const NPA::CCmd& cmd)
{
    QByteArray frame(28, '\0');
    std::memcpy(frame.data(), "VMCS", 4);
    std::memcpy(frame.data() + 8, cmd.m_bySN, 4);
    frame[18] = 'p';
    frame[19] = char(0xA1);
    frame.append('\0');  // result
    frame.append(char(5));
    auto item = [&frame](unsigned type, const QByteArray& data) {
        PutU16(frame, type);
        frame.append(char(data.size()));
        frame.append(data);
    };
    item(6, QByteArray(1, char(1)));
    item(7, QByteArray(1, char(2)));
    item(9, QByteArray("\x11\xB0", 2));
    item(12, QByteArray("\x21\x00", 2));
    item(29, QByteArray("\x00\x00\x3C", 3));
    const int length = frame.size() - 18;
    frame[16] = char((length >> 8) & 0xFF);
    frame[17] = char(length & 0xFF);
    unsigned char crc[4];
    const unsigned long crcEnd = std::min<unsigned long>(static_cast<unsigned long>(frame.size()), 255UL);
    NPA::computeCrc(reinterpret_cast<const unsigned char*>(frame.constData()) + 8, crcEnd - 8, crc);
    std::memcpy(frame.data() + 4, crc, 4);
    return QByteArray(7, '\0') + frame;
}

// Runs body repeatedly for about seconds; prints replies per second.
void Measure(const char* name, double seconds, const std::function<bool()>& body)
{
    // Warm up and check once that the case decodes at all.
    if (!body()) {
        std::printf("%-34s FAILED (reply not accepted)\n", name);
        return;
    }
    QElapsedTimer timer;
    timer.start();
    const qint64 budget = qint64(seconds * 1e9);
    long long count = 0;
    qint64 elapsed = 0;
    do {
        for (int i = 0; i < 1000; ++i)
            body();
        count += 1000;
        elapsed = timer.nsecsElapsed();
    } while (elapsed < budget);
    std::printf("%-34s %12.0f replies/s %8.0f ns/reply\n", name, double(count) * 1e9 / double(elapsed),
                double(elapsed) / double(count));
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
    if (!(seconds > 0.0)) {
        std::fprintf(stderr, "usage: decoder-bench [seconds per case]\n");
        return 2;
    }

    const QByteArray standard = StandardReply();
    const auto* stdBuf = reinterpret_cast<const unsigned char*>(standard.constData());
    const auto stdLen = static_cast<unsigned long>(standard.size());

    NPA::CCmd cmd(512);
    if (!NPA::buildStatusRequest(cmd)) {
        std::fprintf(stderr, "cannot build the NPA status request\n");
        return 1;
    }
    const QByteArray kz = KZReply(cmd);
    const auto* kzBuf = reinterpret_cast<const unsigned char*>(kz.constData());
    const auto kzLen = static_cast<unsigned long>(kz.size());
    volatile std::uint64_t sink = 0;

    std::printf("reply sizes: standard %lu bytes, KZ %lu bytes\n", stdLen, kzLen);
    for (ProgramKind kind : {ProgramKind::Service, ProgramKind::Tool}) {
        for (bool standard : {true, false}) {
            const auto* buf = standard ? stdBuf : kzBuf;
            const unsigned long len = standard ? stdLen : kzLen;
            for (bool withState : {false, true}) {
                char name[64];
                std::snprintf(name, sizeof name, "%s %s parse%s", kind == ProgramKind::Service ? "service" : "tool",
                              standard ? "standard" : "KZ", withState ? "+state" : "");
                Measure(name, seconds, [&] {
                    StatusDecoder d(kind);
                    const bool ok = standard ? d.parseRecvBuf(buf, len) : d.parseRecvBufKz(buf, len);
                    if (withState) {
                        const stPrinterState s = standard ? StateFromStandardReply(d) : StateFromKZReply(d);
                        sink = sink + s.dwRemainingToner + std::uint64_t(s.enCurrentStatus);
                    } else {
                        sink = sink + d.dwRemainingToner + d.dwStatus;
                    }
                    return ok;
                });
            }
        }
    }
    // The service checks every KZ network reply as an NPA frame before decoding it.
    Measure("service KZ frame check (CParse)", seconds, [&] {
        NPA::CParse parse(cmd, kzLen - 7);
        std::memcpy(parse.m_pRecvBuf, kzBuf + 7, kzLen - 7);
        return parse.checkResult(kzLen - 7);
    });
    return sink == 42 ? 3 : 0;
}
