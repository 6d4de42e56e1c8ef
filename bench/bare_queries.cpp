// The status queries alone, without printer-service: the same USB control transfers and
// UDP datagrams at the same cadence, from one thread, so that the benchmark can set every
// figure of the service beside the cost of the work itself.
//
//   bare-queries [--usb VID:PID/SERIAL=std|kz ...] [--usb-every SECONDS]
//                [--net ADDRESS=std|kz ...] [--net-every SECONDS]
//
// Runs until SIGTERM or SIGINT. A USB query opens the device found at start, claims its
// interface, transfers, releases and closes, as a query that leaves the printer free for
// the CUPS back end between queries must. A network query sends one datagram to port 9300
// and waits up to 2 s for the reply, while the other printers' queries go on.
#include "NpaFrame.h"

#include <libusb.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The only value the signal handler touches; the main loop tests it at least once a second.
volatile std::sig_atomic_t g_stop = 0;

void onSignal(int)
{
    g_stop = 1;
}

// One printer from --usb: its ids, serial and request family, the device found at start and the
// time of its next query.
struct UsbPrinter
{
    int vid = 0;
    int pid = 0;
    std::string serial;
    bool kz = false;
    libusb_device* device = nullptr;
    Clock::time_point due;
};

// One printer from --net, with a connected socket and request bytes that openNet builds once.
struct NetPrinter
{
    std::string address;
    bool kz = false;
    int fd = -1;
    std::vector<unsigned char> request;
    Clock::time_point due;
    Clock::time_point replyBy;
    // While this is set no new request is sent; replyBy is when the wait is given up.
    bool waiting = false;
};

// Accepts exactly "std" or "kz"; for any other text, *kz is left as it was.
bool parseFamily(const std::string& text, bool* kz)
{
    if (text != "std" && text != "kz")
        return false;
    *kz = text == "kz";
    return true;
}

// Splits VID:PID/SERIAL=FAMILY: "1a2b:3c4d/SN01=kz" gives vid 0x1a2b, pid 0x3c4d, serial "SN01"
// and kz true; the serial runs from the first '/' to the last '='.
bool parseUsb(const std::string& spec, UsbPrinter* printer)
{
    const auto slash = spec.find('/');
    const auto equals = spec.rfind('=');
    if (slash == std::string::npos || equals == std::string::npos || equals < slash)
        return false;
    if (std::sscanf(spec.c_str(), "%x:%x", &printer->vid, &printer->pid) != 2)
        return false;
    printer->serial = spec.substr(slash + 1, equals - slash - 1);
    return parseFamily(spec.substr(equals + 1), &printer->kz);
}

// Reads the serial string through a temporary handle; empty when there is no serial index, the
// open fails or the read fails.
std::string serialOf(libusb_device* device, const libusb_device_descriptor& descriptor)
{
    libusb_device_handle* handle = nullptr;
    if (descriptor.iSerialNumber == 0 || libusb_open(device, &handle) != 0)
        return {};
    unsigned char text[256] = {};
    const int n = libusb_get_string_descriptor_ascii(handle, descriptor.iSerialNumber, text, sizeof(text) - 1);
    libusb_close(handle);
    return n > 0 ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(n)) : std::string();
}

// Finds every printer's device once, as a service that keeps its device list does.
bool findDevices(libusb_context* context, std::vector<UsbPrinter>& printers)
{
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    if (count < 0)
        return false;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(list[i], &descriptor) != 0)
            continue;
        for (UsbPrinter& printer : printers) {
            // A printer that is already matched is skipped, so the first listed device with its
            // ids and serial is the one kept.
            if (printer.device || descriptor.idVendor != printer.vid || descriptor.idProduct != printer.pid)
                continue;
            if (serialOf(list[i], descriptor) == printer.serial)
                printer.device = libusb_ref_device(list[i]);
        }
    }
    libusb_free_device_list(list, 1);
    for (const UsbPrinter& printer : printers) {
        if (!printer.device) {
            std::fprintf(stderr, "bare-queries: no USB device %04x:%04x/%s\n", printer.vid, printer.pid,
                         printer.serial.c_str());
            return false;
        }
    }
    return true;
}

// Opens and closes the device around each transfer; the reply is discarded, and a failed open or
// claim skips this query without a message.
void askUsb(const UsbPrinter& printer)
{
    libusb_device_handle* handle = nullptr;
    if (libusb_open(printer.device, &handle) != 0)
        return;
    if (libusb_claim_interface(handle, 0) == 0) {
        unsigned char reply[1024];
        if (printer.kz)
            libusb_control_transfer(handle, 0xC1, 0x01, 0x0102, 0, reply, sizeof(reply), 2000);
        else
            libusb_control_transfer(handle, 0xA1, 0x33, 0, 0, reply, sizeof(reply), 2000);
        libusb_release_interface(handle, 0);
    }
    libusb_close(handle);
}

// Accepts only 127.x.x.x addresses and connects a UDP socket to port 9300, so send needs no
// address and recv takes datagrams only from that peer.
bool openNet(NetPrinter& printer)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(9300);
    if (inet_pton(AF_INET, printer.address.c_str(), &address.sin_addr) != 1
        || (ntohl(address.sin_addr.s_addr) >> 24) != 127) {
        std::fprintf(stderr, "bare-queries: %s is no loopback address\n", printer.address.c_str());
        return false;
    }
    // Non-blocking, so the reply drain in main stops once the queue is empty.
    printer.fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (printer.fd < 0 || connect(printer.fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        return false;
    // KZ printers get an NPA status request built in a 512-byte command buffer; the other family
    // gets a fixed 15-byte request.
    if (printer.kz) {
        NPA::CCmd cmd(512);
        if (!NPA::buildStatusRequest(cmd) || !cmd.m_pCmdBuf)
            return false;
        printer.request.assign(cmd.m_pCmdBuf, cmd.m_pCmdBuf + cmd.m_nCmdLength);
    } else {
        static const unsigned char standard[] = {0xa5, 0x00, 0x0c, 0x50, 0xe0, 0x74, 0x08, 0x03,
                                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
        printer.request.assign(standard, standard + sizeof(standard));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<UsbPrinter> usb;
    std::vector<NetPrinter> net;
    double usbEvery = 1.5;
    double netEvery = 1.0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option without a following value falls through to the unknown-argument error.
        const bool hasValue = i + 1 < argc;
        if (arg == "--usb" && hasValue) {
            UsbPrinter printer;
            if (!parseUsb(argv[++i], &printer)) {
                std::fprintf(stderr, "bare-queries: bad --usb %s\n", argv[i]);
                return 2;
            }
            usb.push_back(printer);
        } else if (arg == "--net" && hasValue) {
            const std::string spec = argv[++i];
            const auto equals = spec.rfind('=');
            NetPrinter printer;
            if (equals == std::string::npos || !parseFamily(spec.substr(equals + 1), &printer.kz)) {
                std::fprintf(stderr, "bare-queries: bad --net %s\n", spec.c_str());
                return 2;
            }
            printer.address = spec.substr(0, equals);
            net.push_back(printer);
        } else if (arg == "--usb-every" && hasValue) {
            usbEvery = std::atof(argv[++i]);
        } else if (arg == "--net-every" && hasValue) {
            netEvery = std::atof(argv[++i]);
        } else {
            std::fprintf(stderr, "bare-queries: unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);

    libusb_context* context = nullptr;
    // libusb is set up only when USB printers are given; a device that is not found ends the run
    // with status 1 before any query.
    if (!usb.empty() && (libusb_init(&context) != 0 || !findDevices(context, usb)))
        return 1;
    for (NetPrinter& printer : net) {
        if (!openNet(printer))
            return 1;
    }

    const auto usbPeriod = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(usbEvery));
    const auto netPeriod = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(netEvery));
    // Spreads the first queries over one period: three USB printers at 1.5 s start at 0, 0.5 and
    // 1.0 s.
    const auto now = Clock::now();
    for (size_t i = 0; i < usb.size(); ++i)
        usb[i].due = now + usbPeriod * i / std::max<size_t>(1, usb.size());
    for (size_t i = 0; i < net.size(); ++i)
        net[i].due = now + netPeriod * i / std::max<size_t>(1, net.size());

    // Printed only once all devices and sockets are ready, and flushed so that a reading script
    // sees it at once.
    std::fprintf(stdout, "ready\n");
    std::fflush(stdout);
    std::vector<pollfd> fds(net.size());
    unsigned char reply[2048];
    while (!g_stop) {
        auto t = Clock::now();
        // Caps the wait at one second, so g_stop is seen even when nothing is due.
        auto next = t + std::chrono::seconds(1);
        for (UsbPrinter& printer : usb) {
            if (printer.due <= t) {
                askUsb(printer);
                // Adding to the old due time keeps the cadence fixed; a query that overruns its
                // period leaves the next one due at once.
                printer.due += usbPeriod;
                // A USB transfer may take up to 2 s, so the later checks use a fresh time.
                t = Clock::now();
            }
            next = std::min(next, printer.due);
        }
        for (size_t i = 0; i < net.size(); ++i) {
            NetPrinter& printer = net[i];
            if (printer.waiting && printer.replyBy <= t)
                printer.waiting = false;  // no reply in time: asked again at its next turn
            // due advances only when this branch runs, so a query held back by a pending reply
            // goes out as soon as the reply or the 2 s limit ends the wait.
            if (!printer.waiting && printer.due <= t) {
                if (send(printer.fd, printer.request.data(), printer.request.size(), 0) >= 0) {
                    printer.waiting = true;
                    printer.replyBy = t + std::chrono::seconds(2);
                }
                printer.due += netPeriod;
            }
            // A waiting printer also wakes the loop at replyBy, so that the wait can be dropped.
            next = std::min(next, printer.waiting ? std::min(printer.due, printer.replyBy) : printer.due);
            fds[i] = {printer.fd, static_cast<short>(printer.waiting ? POLLIN : 0), 0};
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
        // next may already be past after slow queries; a negative wait becomes a 0 ms poll.
        const int timeout = static_cast<int>(std::max<long long>(0, wait));
        if (fds.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
            continue;
        }
        // On a timeout, or a poll interrupted by a signal, the loop returns to the top, where
        // g_stop and the due times are checked.
        if (poll(fds.data(), fds.size(), timeout) <= 0)
            continue;
        for (size_t i = 0; i < net.size(); ++i) {
            if (fds[i].revents & POLLIN) {
                // Drains every queued datagram, late replies to earlier requests included, until
                // the non-blocking recv finds none.
                while (recv(net[i].fd, reply, sizeof(reply), 0) > 0) {
                }
                net[i].waiting = false;
            }
        }
    }
    for (NetPrinter& printer : net)
        close(printer.fd);
    for (UsbPrinter& printer : usb)
        libusb_unref_device(printer.device);
    if (context)
        libusb_exit(context);
    return 0;
}
