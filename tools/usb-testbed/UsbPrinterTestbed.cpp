// GLib's headers use "signals" as a name: they come before any Qt header.
#include <umockdev.h>

#include "UsbPrinterTestbed.h"

#include "NpaReplyBuilder.h"
#include "StandardReplyBuilder.h"

#include <QDir>
#include <QFile>
#include <QMutexLocker>

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>

namespace {

constexpr int kFirstDevnum = 2;  // 1 is the root hub's number
// Caps the device count; with device numbers starting at 2, the largest is 101, which still fits
// the three-digit node name.
constexpr int kMaxPrinters = 100;
constexpr int kMaxSerialLength = 60;
// A control URB's buffer starts with the 8-byte setup packet, and reply data is written after it.
constexpr int kSetupSize = 8;

constexpr quint8 kRequestGetDescriptor = 0x06;
constexpr quint8 kDescriptorString = 0x03;

// Device descriptor, one configuration, interface 0 of class 7/1/2 with a bulk OUT and
// a bulk IN endpoint. Vendor and product id are patched in.
QByteArray Descriptors(quint16 vid, quint16 pid)
{
    // Bytes 8 to 11 of the device descriptor take the vendor and product id, low byte first.
    QByteArray d = QByteArray::fromHex(
        "12010002000000400000000000010102030109022000010100c0320904000002070102000705010200020007058202000200");
    d[8] = static_cast<char>(vid & 0xFF);
    d[9] = static_cast<char>(vid >> 8);
    d[10] = static_cast<char>(pid & 0xFF);
    d[11] = static_cast<char>(pid >> 8);
    return d;
}

QByteArray StringDescriptor(const QString& text)
{
    QByteArray d;
    // At most 126 characters, so that the length byte 2 + 2 * 126 = 254 fits; each character is
    // written as two bytes, low byte first.
    const QString cut = text.left(126);
    d.append(static_cast<char>(2 + 2 * cut.size()));
    d.append(static_cast<char>(kDescriptorString));
    for (QChar c : cut) {
        d.append(static_cast<char>(c.unicode() & 0xFF));
        d.append(static_cast<char>(c.unicode() >> 8));
    }
    return d;
}

bool IsSafeSerial(const QString& serial)
{
    // The serial is written into a line of the device record that ends in an escaped newline. For
    // that reason empty serials, serials over 60 characters, spaces, control and non-ASCII
    // characters, and backslashes are all refused.
    if (serial.isEmpty() || serial.size() > kMaxSerialLength)
        return false;
    for (QChar c : serial) {
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7F || c == QLatin1Char('\\'))
            return false;
    }
    return true;
}

}  // namespace

struct UsbPrinterTestbed::Device
{
    // Back pointer for the ioctl callbacks, which receive only the Device.
    UsbPrinterTestbed* owner = nullptr;
    // Position in m_devices; it also fixes the port name and the device number.
    int iIndex = 0;
    quint16 vid = 0;
    quint16 pid = 0;
    QString strSerial;
    SimFamily family = SimFamily::Standard;
    QString strSysPath;
    QString strDevNode;
    // Record text handed to umockdev on each attach.
    QByteArray record;
    UMockdevIoctlBase* handler = nullptr;
    bool bAttached = false;

    // Guarded by the owner's mutex.
    EmulatedPrinterStatus status;
    // Setup packets of every printer request in arrival order; descriptor reads are left out.
    QList<QByteArray> listRequests;
    int iCancels = 0;
    int iClaims = 0;
    int iReleases = 0;
    int iDisconnects = 0;
    int iConnects = 0;

    // Only touched on the handler's thread. As usbfs does, completed requests belong to
    // the open file that submitted them: a client reaps only its own. Requests of a
    // silent printer wait, by their address in the client, until the client cancels them.
    std::map<UMockdevIoctlClient*, std::deque<UMockdevIoctlData*>> reapQueues;
    // Keyed by the URB's address in the client, which is what a DISCARDURB argument carries.
    std::map<UMockdevIoctlClient*, std::map<quint64, UMockdevIoctlData*>> unanswered;
};

namespace {

using Device = UsbPrinterTestbed::Device;

// Answer of a control-IN request; false when the printer stalls it.
bool AnswerControl(Device& device, const EmulatedPrinterStatus& status, const quint8* setup, QByteArray* reply)
{
    // Only the first four setup bytes matter here: request type, request, and wValue read low byte
    // first.
    const quint8 requestType = setup[0];
    const quint8 request = setup[1];
    const quint16 wValue = static_cast<quint16>(setup[2] | (setup[3] << 8));

    // A standard descriptor read: only string descriptors 0 to 3 are answered, and any other type
    // or index stalls.
    if (requestType == 0x80 && request == kRequestGetDescriptor) {
        if ((wValue >> 8) != kDescriptorString)
            return false;
        switch (wValue & 0xFF) {
        // Index 0 returns a fixed descriptor; indexes 1 to 3 give the vendor, the product and the
        // device's own USB serial, not the configuration's serial.
        case 0: *reply = QByteArray::fromHex("04030904"); return true;
        case 1: *reply = StringDescriptor(QString::fromUtf8(status.config.vendor)); return true;
        case 2: *reply = StringDescriptor(QString::fromUtf8(status.config.product)); return true;
        case 3: *reply = StringDescriptor(device.strSerial); return true;
        default: return false;
        }
    }
    // Always succeeds with no data; recordRequest counts this request as a cancel.
    if (requestType == 0xA1 && request == 0x34) {
        reply->clear();
        return true;
    }
    // A status request is answered only for the device's own family; the other family's request
    // stalls like any unknown one.
    const bool bStandard = requestType == 0xA1 && request == 0x33 && device.family == SimFamily::Standard;
    const bool bKZ = requestType == 0xC1 && request == 0x01 && device.family == SimFamily::KZ;
    if (!bStandard && !bKZ)
        return false;
    *reply = UsbPrinterTestbed::StatusReply(status, device.family);
    return true;
}

void CompleteWithError(UMockdevIoctlClient* client, int error)
{
    umockdev_ioctl_client_complete(client, -1, error);
}

// The address in the client that a SUBMITURB or DISCARDURB argument carries.
quint64 UrbAddress(UMockdevIoctlData* arg)
{
    void* address = nullptr;
    // The pointer is read only when the argument holds at least a pointer's worth of bytes;
    // otherwise the address stays 0.
    if (arg != nullptr && arg->data_len >= static_cast<gint>(sizeof address))
        std::memcpy(&address, arg->data, sizeof address);
    return static_cast<quint64>(reinterpret_cast<quintptr>(address));
}

void HandleDiscardUrb(Device& device, UMockdevIoctlClient* client, UMockdevIoctlData* arg)
{
    auto waiting = device.unanswered.find(client);
    const quint64 address = UrbAddress(arg);
    // Only a URB still held unanswered can be discarded; one already completed, or one that is
    // unknown, fails with EINVAL.
    if (waiting == device.unanswered.end() || waiting->second.count(address) == 0) {
        CompleteWithError(client, EINVAL);  // already completed
        return;
    }
    UMockdevIoctlData* urbData = waiting->second[address];
    waiting->second.erase(address);
    // Marks the URB cancelled with no data and queues it, so the client's next reap returns it.
    auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
    urb->actual_length = 0;
    urb->status = -ENOENT;
    device.reapQueues[client].push_back(urbData);
    umockdev_ioctl_client_complete(client, 0, 0);
}

void HandleSubmitUrb(Device& device, UMockdevIoctlClient* client, UMockdevIoctlData* arg)
{
    GError* error = nullptr;
    // Resolves the client's usbdevfs_urb so its fields can be read here and its status written
    // back.
    UMockdevIoctlData* urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &error);
    if (urbData == nullptr) {
        g_clear_error(&error);
        CompleteWithError(client, EFAULT);
        return;
    }
    auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
    // Only control transfers on endpoint 0 with room for the setup packet are served; anything
    // else fails with EINVAL.
    if (urb->type != USBDEVFS_URB_TYPE_CONTROL || urb->endpoint != 0 || urb->buffer_length < kSetupSize) {
        g_object_unref(urbData);
        CompleteWithError(client, EINVAL);
        return;
    }
    // The data buffer the URB points to is resolved as a second block of buffer_length bytes.
    UMockdevIoctlData* buffer = umockdev_ioctl_data_resolve(
        urbData, offsetof(usbdevfs_urb, buffer), static_cast<gsize>(urb->buffer_length), &error);
    if (buffer == nullptr) {
        g_clear_error(&error);
        g_object_unref(urbData);
        CompleteWithError(client, EFAULT);
        return;
    }

    const quint8* setup = buffer->data;
    const QByteArray setupBytes(reinterpret_cast<const char*>(setup), kSetupSize);
    // Standard descriptor reads are not printer requests: they are not recorded and ignore
    // nodevice, silent and stall, so descriptor reads are still answered in those modes.
    const bool bPrinterRequest = !(setup[0] == 0x80 && setup[1] == kRequestGetDescriptor);

    UsbPrinterTestbed* owner = device.owner;
    // A copy of the status taken under the owner's mutex, so the rest of this request sees one
    // consistent state.
    EmulatedPrinterStatus status = owner->status(device.iIndex);
    if (bPrinterRequest)
        owner->recordRequest(device.iIndex, setupBytes);

    if (bPrinterRequest && status.bNoDevice) {
        g_object_unref(buffer);
        g_object_unref(urbData);
        CompleteWithError(client, ENODEV);
        return;
    }

    if (bPrinterRequest && status.bSilent) {
        g_object_unref(buffer);
        // The URB's reference is kept rather than released, and parked under its client address
        // until a discard or the client's exit; the submit itself succeeds.
        device.unanswered[client][static_cast<quint64>(urbData->client_addr)] = urbData;
        umockdev_ioctl_client_complete(client, 0, 0);
        return;
    }

    QByteArray reply;
    // Stall mode skips AnswerControl entirely; otherwise a request that AnswerControl refuses also
    // completes the URB with -EPIPE.
    const bool bAnswered = !(bPrinterRequest && status.bStall) && AnswerControl(device, status, setup, &reply);
    const int wLength = setup[6] | (setup[7] << 8);
    // The copy is bounded by wLength, by the room after the setup packet and by the reply size:
    // wLength 64, buffer_length 72 and a 100-byte reply give 64 bytes.
    const int room = qMin(wLength, urb->buffer_length - kSetupSize);
    if (bAnswered) {
        const int n = qMin(room, reply.size());
        std::memcpy(buffer->data + kSetupSize, reply.constData(), static_cast<size_t>(n));
        urb->actual_length = n;
        urb->status = 0;
    } else {
        urb->actual_length = 0;
        urb->status = -EPIPE;
    }
    g_object_unref(buffer);
    // The URB's reference passes to the client's reap queue, where a reap or the client's exit
    // releases it; the ioctl succeeds and the outcome is in the URB.
    device.reapQueues[client].push_back(urbData);
    umockdev_ioctl_client_complete(client, 0, 0);
}

void HandleReapUrb(Device& device, UMockdevIoctlClient* client, UMockdevIoctlData* arg)
{
    auto queue = device.reapQueues.find(client);
    // Both reap variants get EAGAIN when this client has nothing completed; other clients' queues
    // are never looked at.
    if (queue == device.reapQueues.end() || queue->second.empty()) {
        CompleteWithError(client, EAGAIN);
        return;
    }
    GError* error = nullptr;
    // The argument points at the client's pointer variable, which receives the reaped URB's
    // address.
    UMockdevIoctlData* target = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), &error);
    if (target == nullptr) {
        g_clear_error(&error);
        CompleteWithError(client, EFAULT);
        return;
    }
    UMockdevIoctlData* urbData = queue->second.front();
    queue->second.pop_front();
    // Queues are first in, first out, so URBs are reaped in the order they completed or were
    // discarded.
    umockdev_ioctl_data_set_ptr(target, 0, urbData);
    umockdev_ioctl_client_complete(client, 0, 0);
    g_object_unref(target);
    // Drops the reference the queue held.
    g_object_unref(urbData);
}

gboolean OnHandleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer userData)
{
    Device& device = *static_cast<Device*>(userData);
    UsbPrinterTestbed* owner = device.owner;
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    GError* error = nullptr;

    // An unplugged printer's files fail as usbfs fails them once the device is gone.
    if (!owner->status(device.iIndex).bPresent) {
        CompleteWithError(client, ENODEV);
        return TRUE;
    }

    switch (request) {
    case USBDEVFS_SUBMITURB:
        HandleSubmitUrb(device, client, arg);
        break;
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
        HandleReapUrb(device, client, arg);
        break;
    case USBDEVFS_GETDRIVER: {
        // With no bound driver the answer is ENODATA; a bound driver is always reported as usblp.
        if (!owner->status(device.iIndex).bDriverBound) {
            CompleteWithError(client, ENODATA);
            break;
        }
        UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_getdriver), &error);
        if (data == nullptr) {
            g_clear_error(&error);
            CompleteWithError(client, EFAULT);
            break;
        }
        auto* driver = reinterpret_cast<usbdevfs_getdriver*>(data->data);
        std::memset(driver->driver, 0, sizeof driver->driver);
        std::strcpy(driver->driver, "usblp");
        umockdev_ioctl_client_complete(client, 0, 0);
        g_object_unref(data);
        break;
    }
    case USBDEVFS_IOCTL: {
        UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ioctl), &error);
        if (data == nullptr) {
            g_clear_error(&error);
            CompleteWithError(client, EFAULT);
            break;
        }
        const auto* command = reinterpret_cast<const usbdevfs_ioctl*>(data->data);
        // Disconnect succeeds only while a driver is bound, and connect succeeds for any existing
        // device. A failed connect gives EBUSY; every other case, including a disconnect with no
        // driver, gives ENODATA.
        if (command->ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT) && owner->driverDisconnect(device.iIndex))
            umockdev_ioctl_client_complete(client, 0, 0);
        else if (command->ioctl_code == static_cast<int>(USBDEVFS_CONNECT) && owner->driverConnect(device.iIndex))
            umockdev_ioctl_client_complete(client, 0, 0);
        else if (command->ioctl_code == static_cast<int>(USBDEVFS_CONNECT))
            CompleteWithError(client, EBUSY);
        else
            CompleteWithError(client, ENODATA);
        g_object_unref(data);
        break;
    }
    case USBDEVFS_CLAIMINTERFACE:
        // Refused with EBUSY while the status has claim=busy or driver=1.
        if (owner->claim(device.iIndex))
            umockdev_ioctl_client_complete(client, 0, 0);
        else
            CompleteWithError(client, EBUSY);
        break;
    case USBDEVFS_RELEASEINTERFACE:
        // Release always succeeds and only increments a counter.
        owner->release(device.iIndex);
        umockdev_ioctl_client_complete(client, 0, 0);
        break;
    case USBDEVFS_DISCARDURB:
        HandleDiscardUrb(device, client, arg);
        break;
    default:
        // Any other ioctl fails with ENOTTY.
        CompleteWithError(client, ENOTTY);
        break;
    }
    // TRUE tells umockdev the request was handled, and every path above has already completed it.
    return TRUE;
}

// A closed device file gives up its requests not yet reaped.
void OnClientVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer userData)
{
    Device& device = *static_cast<Device*>(userData);
    auto waiting = device.unanswered.find(client);
    if (waiting != device.unanswered.end()) {
        for (auto& urb : waiting->second)
            g_object_unref(urb.second);
        device.unanswered.erase(waiting);
    }
    auto queue = device.reapQueues.find(client);
    if (queue == device.reapQueues.end())
        return;
    // Each queued URB holds one reference, released here.
    for (UMockdevIoctlData* urb : queue->second)
        g_object_unref(urb);
    device.reapQueues.erase(queue);
}

}  // namespace

// If creation fails m_testbed stays null, so addPrinter returns -1 and rootDir returns an empty
// string.
UsbPrinterTestbed::UsbPrinterTestbed()
    : m_testbed(umockdev_testbed_new())
{
    if (m_testbed == nullptr)
        m_strError = QStringLiteral("cannot create the umockdev testbed");
}

UsbPrinterTestbed::~UsbPrinterTestbed()
{
    // Every device is detached first, because detach calls into the testbed that is released after
    // it.
    for (auto& device : m_devices)
        detach(*device);
    if (m_testbed != nullptr)
        g_object_unref(m_testbed);
}

bool UsbPrinterTestbed::InMockEnvironment()
{
    // A plain substring test: any LD_PRELOAD entry naming the preload library counts.
    return qgetenv("LD_PRELOAD").contains("libumockdev-preload");
}

QByteArray UsbPrinterTestbed::PreloadLibrary()
{
    return QByteArrayLiteral("libumockdev-preload.so.0");
}

bool UsbPrinterTestbed::EnsurePreloaded(char** argv)
{
    if (InMockEnvironment())
        return true;
    // The variable is set before the re-exec, so a second run that still lacks the library fails
    // instead of exec-ing again and again.
    if (qEnvironmentVariableIsSet("VARNIK_USB_REEXEC")) {
        std::fprintf(stderr, "umockdev preload library not active after re-exec\n");
        return false;
    }
    QByteArray preload = PreloadLibrary();
    const QByteArray old = qgetenv("LD_PRELOAD");
    // An existing LD_PRELOAD is kept, with the library appended after a space.
    if (!old.isEmpty())
        preload = old + ' ' + preload;
    qputenv("LD_PRELOAD", preload);
    qputenv("VARNIK_USB_REEXEC", "1");
    // Restarts the same executable with the same arguments; execv returns only on failure.
    execv("/proc/self/exe", argv);
    std::perror("execv");
    return false;
}

QString UsbPrinterTestbed::rootDir() const
{
    if (m_testbed == nullptr)
        return QString();
    // The caller owns the returned string, so it is freed once converted.
    gchar* dir = umockdev_testbed_get_root_dir(m_testbed);
    const QString result = QString::fromLocal8Bit(dir);
    g_free(dir);
    return result;
}

int UsbPrinterTestbed::addPrinter(quint16 vid, quint16 pid, const QString& serial, SimFamily family)
{
    if (m_testbed == nullptr)
        return -1;
    if (!IsSafeSerial(serial)) {
        m_strError = QStringLiteral("serial number must be 1 to 60 printable ASCII characters without spaces");
        return -1;
    }
    if (m_devices.size() >= static_cast<size_t>(kMaxPrinters)) {
        m_strError = QStringLiteral("too many printers");
        return -1;
    }

    auto device = std::make_unique<Device>();
    device->owner = this;
    device->iIndex = static_cast<int>(m_devices.size());
    device->vid = vid;
    device->pid = pid;
    device->strSerial = serial;
    device->family = family;
    // Starts from an empty control text: default status, with the USB serial as the reply serial.
    device->status = EmulatedPrinterStatus::FromControlText(QByteArray(), serial.toLatin1());

    // Index 0 gives device number 2, port 1-1 and node /dev/bus/usb/001/002.
    const int devnum = kFirstDevnum + device->iIndex;
    const QString port = QStringLiteral("1-%1").arg(device->iIndex + 1);
    const QString devnum3 = QStringLiteral("%1").arg(devnum, 3, 10, QLatin1Char('0'));
    // PRODUCT takes the ids in unpadded hex, while idVendor and idProduct are padded to four
    // digits: vid 0xabc gives abc and 0abc.
    const QString ids = QStringLiteral("%1/%2").arg(vid, 0, 16).arg(pid, 0, 16);
    device->strSysPath = QStringLiteral("/sys/devices/pci0000:00/0000:00:14.0/usb1/") + port;
    device->strDevNode = QStringLiteral("/dev/bus/usb/001/") + devnum3;

    QString record;
    record += QStringLiteral("P: /devices/pci0000:00/0000:00:14.0/usb1/%1\n").arg(port);
    record += QStringLiteral("N: bus/usb/001/%1\n").arg(devnum3);
    record += QStringLiteral("E: DEVNAME=%1\n").arg(device->strDevNode);
    record += QStringLiteral("E: DEVTYPE=usb_device\nE: DRIVER=usb\nE: SUBSYSTEM=usb\n");
    record += QStringLiteral("E: PRODUCT=%1/100\n").arg(ids);
    record += QStringLiteral("E: BUSNUM=001\nE: DEVNUM=%1\n").arg(devnum3);
    // Attribute values end in a literal backslash-n, the record's escape for the trailing newline
    // of a sysfs value.
    record += QStringLiteral("A: busnum=1\\n\nA: devnum=%1\\n\n").arg(devnum);
    record += QStringLiteral("A: speed=480\\n\nA: bConfigurationValue=1\\n\n");
    record += QStringLiteral("A: idVendor=%1\\n\n").arg(vid, 4, 16, QLatin1Char('0'));
    record += QStringLiteral("A: idProduct=%1\\n\n").arg(pid, 4, 16, QLatin1Char('0'));
    record += QStringLiteral("A: serial=%1\\n\n").arg(serial);
    record += QStringLiteral("H: descriptors=%1\n").arg(QString::fromLatin1(Descriptors(vid, pid).toHex()));
    device->record = record.toUtf8();

    // Devices are held through unique_ptr, so this reference and the pointer given to the signal
    // handlers stay valid as m_devices grows.
    Device& ref = *device;
    {
        // The device is added under the mutex before attaching, because once attached its handler
        // may look it up by index.
        QMutexLocker locker(&m_mutex);
        m_devices.push_back(std::move(device));
    }
    if (!attach(ref))
        return -1;
    // This index is the handle every other method takes.
    return ref.iIndex;
}

bool UsbPrinterTestbed::attach(Device& device)
{
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(m_testbed, device.record.constData(), &error)) {
        m_strError = QString::fromUtf8(error ? error->message : "cannot add the device record");
        g_clear_error(&error);
        return false;
    }
    device.handler = umockdev_ioctl_base_new();
    g_signal_connect(device.handler, "handle-ioctl", G_CALLBACK(OnHandleIoctl), &device);
    g_signal_connect(device.handler, "client-vanished", G_CALLBACK(OnClientVanished), &device);
    const QByteArray node = device.strDevNode.toUtf8();
    if (!umockdev_testbed_attach_ioctl(m_testbed, node.constData(), device.handler, &error)) {
        m_strError = QString::fromUtf8(error ? error->message : "cannot attach the ioctl handler");
        g_clear_error(&error);
        g_object_unref(device.handler);
        device.handler = nullptr;
        // Removes the record added above, so a failed attach leaves no device in the testbed.
        umockdev_testbed_remove_device(m_testbed, device.strSysPath.toUtf8().constData());
        return false;
    }
    device.bAttached = true;
    return true;
}

void UsbPrinterTestbed::detach(Device& device)
{
    if (!device.bAttached)
        return;
    const QByteArray node = device.strDevNode.toUtf8();
    // The ioctl handler is detached before the device and its node are removed; the URBs it still
    // held are released afterwards.
    umockdev_testbed_detach_ioctl(m_testbed, node.constData(), nullptr);
    umockdev_testbed_remove_device(m_testbed, device.strSysPath.toUtf8().constData());
    if (device.handler != nullptr) {
        g_object_unref(device.handler);
        device.handler = nullptr;
    }
    for (auto& queue : device.reapQueues) {
        for (UMockdevIoctlData* urb : queue.second)
            g_object_unref(urb);
    }
    device.reapQueues.clear();
    for (auto& waiting : device.unanswered) {
        for (auto& urb : waiting.second)
            g_object_unref(urb.second);
    }
    device.unanswered.clear();
    device.bAttached = false;
}

UsbPrinterTestbed::Device* UsbPrinterTestbed::device(int index) const
{
    if (index < 0 || index >= static_cast<int>(m_devices.size()))
        return nullptr;
    return m_devices[static_cast<size_t>(index)].get();
}

bool UsbPrinterTestbed::setStatus(int index, const EmulatedPrinterStatus& status)
{
    Device* d = device(index);
    if (d == nullptr)
        return false;
    bool bPresentBefore = false;
    {
        QMutexLocker locker(&m_mutex);
        bPresentBefore = d->status.bPresent;
        d->status = status;
    }
    // Only a change of presence fires uevents; setPresent writes the same bPresent again and then
    // sends remove or add.
    if (bPresentBefore != status.bPresent)
        return setPresent(index, status.bPresent);
    return true;
}

bool UsbPrinterTestbed::setControlText(int index, const QByteArray& text)
{
    const Device* d = device(index);
    if (d == nullptr)
        return false;
    // The device's own serial is passed in, so the reply serial stays the USB one unless the text
    // sets serial=.
    return setStatus(index, EmulatedPrinterStatus::FromControlText(text, d->strSerial.toLatin1()));
}

QString UsbPrinterTestbed::serial(int index) const
{
    const Device* d = device(index);
    return d ? d->strSerial : QString();
}

QByteArray UsbPrinterTestbed::StatusReply(const EmulatedPrinterStatus& status, SimFamily family)
{
    // The USB request carries no sequence number: the frame echoes zeros.
    QByteArray reply = family == SimFamily::KZ ? NpaReplyBuilder::statusReply(QByteArray(4, '\0'), status.config)
                                               : StandardReplyBuilder::body(status.config);
    // Short mode keeps only the first 7 bytes of whichever reply was built.
    if (status.config.reply == SimReplyMode::Short)
        reply.truncate(7);
    return reply;
}

QByteArray UsbPrinterTestbed::statusReply(int index) const
{
    const Device* d = device(index);
    return d ? StatusReply(status(index), d->family) : QByteArray();
}

EmulatedPrinterStatus UsbPrinterTestbed::status(int index) const
{
    // Returns a copy, so callers use it without holding the mutex; a bad index gives a default
    // status, which reports present.
    QMutexLocker locker(&m_mutex);
    const Device* d = device(index);
    return d ? d->status : EmulatedPrinterStatus();
}

bool UsbPrinterTestbed::setPresent(int index, bool present)
{
    Device* d = device(index);
    if (d == nullptr || !d->bAttached)
        return false;
    {
        QMutexLocker locker(&m_mutex);
        d->status.bPresent = present;
    }
    // libusb lists the devices of type usb_device; an unplugged printer keeps its record
    // and node under another type, so that plugging it in again is one atomic change and
    // a client enumerating meanwhile never meets a half-made device.
    const QByteArray sysPath = d->strSysPath.toUtf8();
    // The remove event goes out while the device still has its old type, and the add event only
    // after the new type is set.
    if (!present)
        umockdev_testbed_uevent(m_testbed, sysPath.constData(), "remove");
    umockdev_testbed_set_property(m_testbed, sysPath.constData(), "DEVTYPE",
                                  present ? "usb_device" : "usb_device_unplugged");
    if (present)
        umockdev_testbed_uevent(m_testbed, sysPath.constData(), "add");
    return true;
}

bool UsbPrinterTestbed::makeUnopenable(int index)
{
    Device* d = device(index);
    if (d == nullptr || !d->bAttached)
        return false;
    const QByteArray node = d->strDevNode.toUtf8();
    // Once the handler is gone and a directory stands where the node was, opening the device file
    // fails.
    umockdev_testbed_detach_ioctl(m_testbed, node.constData(), nullptr);
    const QString path = rootDir() + d->strDevNode;
    QFile::remove(path);
    // The result is whether the directory could be made.
    return QDir().mkpath(path);
}

void UsbPrinterTestbed::recordRequest(int index, const QByteArray& setup)
{
    RequestObserver observer;
    {
        QMutexLocker locker(&m_mutex);
        Device* d = device(index);
        if (d == nullptr)
            return;
        d->listRequests.append(setup);
        // Only requests with type 0xA1 and request 0x34 raise the cancel count.
        if (static_cast<quint8>(setup.at(0)) == 0xA1 && static_cast<quint8>(setup.at(1)) == 0x34)
            ++d->iCancels;
        // The observer is copied under the lock and called after unlocking, so it may call testbed
        // methods that take the mutex.
        observer = m_observer;
    }
    if (observer)
        observer(index, setup);
}

bool UsbPrinterTestbed::claim(int index)
{
    QMutexLocker locker(&m_mutex);
    Device* d = device(index);
    if (d == nullptr || d->status.bClaimBusy || d->status.bDriverBound)
        return false;
    ++d->iClaims;
    return true;
}

void UsbPrinterTestbed::release(int index)
{
    QMutexLocker locker(&m_mutex);
    if (Device* d = device(index))
        ++d->iReleases;
}

bool UsbPrinterTestbed::driverDisconnect(int index)
{
    QMutexLocker locker(&m_mutex);
    Device* d = device(index);
    if (d == nullptr || !d->status.bDriverBound)
        return false;
    // Clears the bound flag, so a later claim can succeed.
    d->status.bDriverBound = false;
    ++d->iDisconnects;
    return true;
}

bool UsbPrinterTestbed::driverConnect(int index)
{
    QMutexLocker locker(&m_mutex);
    Device* d = device(index);
    if (d == nullptr)
        return false;
    // Connect always binds and counts, even when a driver was already bound.
    d->status.bDriverBound = true;
    ++d->iConnects;
    return true;
}

QList<QByteArray> UsbPrinterTestbed::requests(int index) const
{
    QMutexLocker locker(&m_mutex);
    const Device* d = device(index);
    return d ? d->listRequests : QList<QByteArray>();
}

int UsbPrinterTestbed::cancelCount(int index) const
{
    QMutexLocker locker(&m_mutex);
    const Device* d = device(index);
    return d ? d->iCancels : 0;
}

int UsbPrinterTestbed::claimCount(int index) const
{
    QMutexLocker locker(&m_mutex);
    const Device* d = device(index);
    return d ? d->iClaims : 0;
}

int UsbPrinterTestbed::releaseCount(int index) const
{
    QMutexLocker locker(&m_mutex);
    const Device* d = device(index);
    return d ? d->iReleases : 0;
}

int UsbPrinterTestbed::disconnectCount(int index) const
{
    QMutexLocker locker(&m_mutex);
    const Device* d = device(index);
    return d ? d->iDisconnects : 0;
}

int UsbPrinterTestbed::connectCount(int index) const
{
    QMutexLocker locker(&m_mutex);
    const Device* d = device(index);
    return d ? d->iConnects : 0;
}

void UsbPrinterTestbed::clearRecords(int index)
{
    QMutexLocker locker(&m_mutex);
    if (Device* d = device(index)) {
        d->listRequests.clear();
        // Resets the request log and all five counters; the status and the URB queues are left as
        // they are.
        d->iCancels = d->iClaims = d->iReleases = d->iDisconnects = d->iConnects = 0;
    }
}

void UsbPrinterTestbed::setRequestObserver(RequestObserver observer)
{
    QMutexLocker locker(&m_mutex);
    // Replaces any earlier observer; recordRequest reads it under the same mutex.
    m_observer = std::move(observer);
}
