/*
 * Builds a USB gadget through configfs, serves its single FunctionFS function and takes it apart
 * again. Plug creates the gadget folders, mounts FunctionFS, writes descriptors and strings to
 * ep0, opens the two bulk endpoints, starts the control and reader threads, and only then binds
 * the gadget to the first device controller. The control thread turns ep0's events into the
 * enabled flag and serves setup requests, answering reads from, and applying writes to, the shared
 * BridgeState. The reader thread waits on m_changed until the function is enabled and passes each
 * bulk-out packet to the handler. Unplug unbinds, wakes both threads, joins them and then calls
 * TearDown, which undoes only the steps the m_b flags record.
 */
#include "tests/vm/FfsBridge.h"

#include "device/linux/UsbBridge.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char CONFIGFS[] = "/sys/kernel/config/usb_gadget";
const char NAME[] = "bridge"; // the gadget, its FunctionFS instance and mount
constexpr int PACKET = 64;    // full-speed bulk packets

// A short write counts as a failure as well; `error` is only set on failure, and the fd is closed
// either way.
bool WriteText(const std::string& path, const std::string& text, std::string& error)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (!ok)
        error = path + ": " + strerror(errno);
    if (fd >= 0)
        close(fd);
    return ok;
}

bool MakeDir(const std::string& path, std::string& error)
{
    // An existing folder is accepted, so a gadget left by an earlier run can be reused.
    if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST)
        return true;
    error = path + ": " + strerror(errno);
    return false;
}

std::string Hex4(int value)
{
    char buf[8];
    // Keeps the low 16 bits as four hex digits: 0x1477 gives "0x1477" and 0x12345 gives "0x2345";
    // the seven characters and the NUL fit the buffer.
    snprintf(buf, sizeof buf, "0x%04x", value & 0xFFFF);
    return buf;
}

// The first device controller (the dummy one in the test machine).
std::string FirstUdc()
{
    std::string name;
    if (DIR* dir = opendir("/sys/class/udc")) {
        // Skips "." and ".." and keeps the first other entry in readdir order.
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.' && name.empty())
                name = entry->d_name;
        closedir(dir);
    }
    return name;
}

// The function's descriptors (full speed only, as the bridge): one
// vendor-specific interface, bulk in first (ep1), then bulk out (ep2).
struct __attribute__((packed)) Descriptors
{
    usb_functionfs_descs_head_v2 head;
    __le32 fsCount;
    usb_interface_descriptor intf;
    usb_endpoint_descriptor_no_audio in;
    usb_endpoint_descriptor_no_audio out;
};

struct __attribute__((packed)) Strings
{
    usb_functionfs_strings_head head;
    __le16 lang;
    char text[sizeof NAME];
};

// The layout FunctionFS expects after its v2 header: a count of full-speed descriptors, then the
// descriptors packed back to back. That is why the structs are packed and the header's length is
// the size of the whole struct.
Descriptors FunctionDescriptors()
{
    Descriptors d = {};
    d.head.magic = FUNCTIONFS_DESCRIPTORS_MAGIC_V2;
    d.head.length = sizeof d;
    // Vendor requests addressed to the device reach the function too (the
    // bridge's driver asks the part number that way).
    d.head.flags = FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_ALL_CTRL_RECIP;
    // Three full-speed descriptors: the interface and its two endpoints.
    d.fsCount = 3;
    d.intf.bLength = sizeof d.intf;
    d.intf.bDescriptorType = USB_DT_INTERFACE;
    d.intf.bNumEndpoints = 2;
    d.intf.bInterfaceClass = USB_CLASS_VENDOR_SPEC;
    d.intf.iInterface = 1;
    d.in.bLength = sizeof d.in;
    d.in.bDescriptorType = USB_DT_ENDPOINT;
    d.in.bEndpointAddress = 1 | USB_DIR_IN;
    d.in.bmAttributes = USB_ENDPOINT_XFER_BULK;
    d.in.wMaxPacketSize = PACKET;
    // The out endpoint copies the in endpoint's type and packet size and only changes its address.
    d.out = d.in;
    d.out.bEndpointAddress = 2 | USB_DIR_OUT;
    return d;
}

Strings FunctionStrings()
{
    Strings s = {};
    s.head.magic = FUNCTIONFS_STRINGS_MAGIC;
    s.head.length = sizeof s;
    s.head.str_count = 1;
    s.head.lang_count = 1;
    s.lang = 0x0409;
    // Copies the name with its NUL, as the strings table needs each string terminated.
    memcpy(s.text, NAME, sizeof NAME);
    return s;
}

} // namespace

CFfsBridge::~CFfsBridge()
{
    Unplug();
}

bool CFfsBridge::Plug(int vendor, int product, std::uint16_t lineCtl, std::uint32_t baud, DataHandler onData,
                      std::string& error)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The state is reset under the mutex before any thread is started, so a replug does not
        // inherit old requests, packets or the stop flag.
        m_state = BridgeState();
        m_state.lineCtl = lineCtl;
        m_state.baud = baud;
        m_bStopping = false;
    }
    m_onData = std::move(onData);
    const std::string udc = FirstUdc();
    if (udc.empty()) {
        error = "no USB device controller (dummy_hcd not loaded?)";
        return false;
    }
    // The gadget: ids, strings, one configuration holding the function.
    m_strGadget = std::string(CONFIGFS) + "/" + NAME;
    const std::string g = m_strGadget, function = g + "/functions/ffs." + NAME, config = g + "/configs/c.1";
    // The chain stops at the first failing step with its message in `error`; folders already made
    // are removed by TearDown through Unplug or the destructor.
    if (!MakeDir(g, error) || !WriteText(g + "/idVendor", Hex4(vendor), error) ||
        !WriteText(g + "/idProduct", Hex4(product), error) || !WriteText(g + "/bcdUSB", "0x0110", error) ||
        !MakeDir(g + "/strings/0x409", error) ||
        !WriteText(g + "/strings/0x409/manufacturer", "SkribZIW test", error) ||
        !WriteText(g + "/strings/0x409/product", "USB-to-UART bridge (emulated)", error) ||
        !WriteText(g + "/strings/0x409/serialnumber", "0001", error) || !MakeDir(function, error) ||
        !MakeDir(config, error) || !MakeDir(config + "/strings/0x409", error) ||
        !WriteText(config + "/strings/0x409/configuration", "bridge", error) ||
        !WriteText(config + "/MaxPower", "100", error))
        return false;
    if (symlink(function.c_str(), (config + "/ffs." + NAME).c_str()) != 0 && errno != EEXIST) {
        error = std::string("linking the function: ") + strerror(errno);
        return false;
    }
    m_bLinked = true;

    // FunctionFS: descriptors and strings on ep0 make the endpoint files.
    m_strMount = std::string("/dev/ffs-") + NAME;
    if (!MakeDir(m_strMount, error))
        return false;
    if (mount(NAME, m_strMount.c_str(), "functionfs", 0, nullptr) != 0) {
        error = std::string("mounting functionfs: ") + strerror(errno);
        return false;
    }
    m_bMounted = true;
    m_ep0 = open((m_strMount + "/ep0").c_str(), O_RDWR | O_CLOEXEC);
    const Descriptors descriptors = FunctionDescriptors();
    const Strings strings = FunctionStrings();
    // Both the descriptors and the strings must be written, in this order, before FunctionFS
    // creates ep1 and ep2, so the endpoints are opened only afterwards.
    if (m_ep0 < 0 || write(m_ep0, &descriptors, sizeof descriptors) != static_cast<ssize_t>(sizeof descriptors) ||
        write(m_ep0, &strings, sizeof strings) != static_cast<ssize_t>(sizeof strings)) {
        error = std::string("FunctionFS ep0: ") + strerror(errno);
        return false;
    }
    // Non-blocking: a pipe that is not configured says EAGAIN instead of
    // waiting for the host; a configured one still waits for the transfer.
    m_epIn = open((m_strMount + "/ep1").c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    m_epOut = open((m_strMount + "/ep2").c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    m_stopFd = eventfd(0, EFD_CLOEXEC);
    if (m_epIn < 0 || m_epOut < 0 || m_stopFd < 0) {
        error = std::string("FunctionFS endpoints: ") + strerror(errno);
        return false;
    }
    // Both threads run before the gadget is bound, so the control thread is already polling ep0
    // when the host's first events and requests arrive.
    m_control = std::thread([this] { ControlLoop(); });
    m_reader = std::thread([this] { ReaderLoop(); });

    // Attached: the host enumerates it.
    if (!WriteText(g + "/UDC", udc, error))
        return false;
    m_bBound = true;
    return true;
}

void CFfsBridge::Unplug()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Setting the stop flag under the mutex and then notifying releases ReaderLoop from either
        // of its waits.
        m_bStopping = true;
    }
    m_changed.notify_all();
    std::string error;
    if (m_bBound) {
        // Detached: transfers on the pipes end with an error.
        WriteText(m_strGadget + "/UDC", "\n", error);
        m_bBound = false;
    }
    // The eventfd makes ControlLoop's poll return, because that thread blocks on ep0 and never
    // waits on m_changed.
    if (m_stopFd >= 0) {
        const uint64_t one = 1;
        if (write(m_stopFd, &one, sizeof one) < 0) {
            // The control thread then ends with ep0's closing below.
        }
    }
    // Both threads are joined before TearDown closes the fds they read, so neither touches a
    // closed or reused descriptor.
    if (m_reader.joinable())
        m_reader.join();
    if (m_control.joinable())
        m_control.join();
    TearDown();
}

void CFfsBridge::TearDown()
{
    // Each fd is set to -1 after closing, so Write refuses afterwards and a second TearDown closes
    // nothing.
    for (int* fd : {&m_epIn, &m_epOut, &m_ep0, &m_stopFd}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    if (m_bMounted) {
        umount(m_strMount.c_str());
        rmdir(m_strMount.c_str());
        m_bMounted = false;
    }
    // Nothing was created in configfs when Plug failed before naming the gadget, or when the
    // gadget was already torn down.
    if (m_strGadget.empty())
        return;
    const std::string g = m_strGadget, config = g + "/configs/c.1";
    if (m_bLinked)
        unlink((config + "/ffs." + NAME).c_str());
    m_bLinked = false;
    for (const std::string& dir :
         {config + "/strings/0x409", config, g + "/functions/ffs." + std::string(NAME), g + "/strings/0x409", g})
        rmdir(dir.c_str());
    m_strGadget.clear();
}

void CFfsBridge::ControlLoop()
{
    for (;;) {
        pollfd fds[2] = {{m_ep0, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Any event on the eventfd ends the loop, even when ep0 has events waiting.
        if (fds[1].revents)
            return;
        usb_functionfs_event events[4];
        const ssize_t n = read(m_ep0, events, sizeof events);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return;
        }
        // Up to four events per read; only whole events are handled.
        for (ssize_t i = 0; i < n / static_cast<ssize_t>(sizeof events[0]); ++i) {
            const usb_functionfs_event& e = events[i];
            switch (e.type) {
            case FUNCTIONFS_ENABLE: {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_state.enabled = true;
                ++m_state.enables;
                break;
            }
            // Unbinding also stops the pipes, so the reader thread goes back to waiting for an
            // enable.
            case FUNCTIONFS_DISABLE:
            case FUNCTIONFS_UNBIND: {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_state.enabled = false;
                break;
            }
            case FUNCTIONFS_SETUP: {
                BridgeRequest r;
                r.type = e.u.setup.bRequestType;
                r.request = e.u.setup.bRequest;
                r.value = le16toh(e.u.setup.wValue);
                r.index = le16toh(e.u.setup.wIndex);
                // The data buffer is sized to wLength: the reply's length for a read, or the room
                // for the host's data stage for a write.
                r.data.resize(le16toh(e.u.setup.wLength));
                // Bit 7 of bRequestType gives the direction of the data stage.
                OnSetup(r, (r.type & USB_DIR_IN) != 0);
                break;
            }
            default:
                break;
            }
            // Sent after each event, so WaitFor callers and the reader thread see enables and
            // recorded requests as they come.
            m_changed.notify_all();
        }
    }
}

void CFfsBridge::OnSetup(const BridgeRequest& request, bool in)
{
    BridgeRequest r = request;
    if (in) {
        // Answer locks m_mutex itself; the std::mutex is not recursive, so it must not be held
        // here.
        Answer(r, r.data);
        if (write(m_ep0, r.data.data(), r.data.size()) < 0)
            return; // the host gave up on it
    } else {
        // The read on ep0 takes the host's data stage; fewer bytes than wLength shrink the
        // recorded data.
        const ssize_t n = read(m_ep0, r.data.data(), r.data.size());
        if (n < 0)
            return;
        r.data.resize(static_cast<size_t>(n));
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!in)
        Apply(r);
    m_state.requests.push_back(r);
}

// The reply to a request that reads (m_mutex not held): the line state for
// the ones that read it, zeros for the rest.
void CFfsBridge::Answer(const BridgeRequest& request, SimBytes& reply)
{
    using namespace usbline;
    // Bytes the value does not cover stay zero, and a value longer than the reply is cut. For
    // example, a lineCtl of 0x0800 is sent as {0x00, 0x08}, or only {0x00} when wLength is 1.
    std::fill(reply.begin(), reply.end(), 0);
    std::lock_guard<std::mutex> lock(m_mutex);
    SimBytes value;
    if (request.type == TYPE_IN && request.request == GET_LINE_CTL)
        value = {static_cast<uint8_t>(m_state.lineCtl), static_cast<uint8_t>(m_state.lineCtl >> 8)};
    else if (request.type == TYPE_IN && request.request == GET_BAUDRATE)
        for (int i = 0; i < 4; ++i)
            value.push_back(static_cast<uint8_t>(m_state.baud >> (8 * i)));
    else if (request.type == TYPE_IN && request.request == GET_FLOW)
        value.assign(m_state.flow, m_state.flow + sizeof m_state.flow);
    std::copy(value.begin(), value.begin() + static_cast<long>(std::min(value.size(), reply.size())), reply.begin());
}

// The line state a request sets (m_mutex held).
void CFfsBridge::Apply(const BridgeRequest& r)
{
    using namespace usbline;
    if (r.type != TYPE_OUT)
        return;
    switch (r.request) {
    case IFC_ENABLE:
        m_state.ifcEnabled = r.value != 0;
        break;
    case SET_LINE_CTL:
        m_state.lineCtl = r.value;
        break;
    case SET_MHS:
        m_state.modemLines = r.value;
        break;
    case SET_BAUDRATE:
        if (r.data.size() == 4)
            m_state.baud = r.data[0] | (r.data[1] << 8) | (r.data[2] << 16) | (uint32_t(r.data[3]) << 24);
        break;
    case SET_FLOW:
        // At most the 16 bytes of the flow block are copied; a shorter data stage leaves the
        // remaining bytes as they were.
        std::copy(r.data.begin(), r.data.begin() + static_cast<long>(std::min<size_t>(r.data.size(), 16)),
                  m_state.flow);
        break;
    default:
        break;
    }
}

void CFfsBridge::ReaderLoop()
{
    for (;;) {
        {
            // Until the host configures the interface, or the end.
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] { return m_bStopping || m_state.enabled; });
            if (m_bStopping)
                return;
        }
        unsigned char buf[PACKET];
        // The endpoint is non-blocking, so a pipe that is not configured fails at once instead of
        // waiting for the host.
        const ssize_t n = read(m_epOut, buf, sizeof buf);
        if (n > 0) {
            const SimBytes packet(buf, buf + n);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_state.received.push_back(packet);
            }
            m_changed.notify_all();
            // The handler runs on this thread, without m_mutex held, after the packet is recorded
            // and waiters have been told.
            if (m_onData)
                m_onData(packet);
            continue;
        }
        if (n < 0 && errno != EINTR) {
            // Not (or no longer) configured: wait for the next enable. The
            // event may not have come yet: do not spin on the pipe.
            std::unique_lock<std::mutex> lock(m_mutex);
            // Waits 20 ms or until stopping, so an enable event that has not yet arrived does not
            // cause a busy loop of failing reads.
            m_changed.wait_for(lock, std::chrono::milliseconds(20), [this] { return m_bStopping; });
        }
    }
}

bool CFfsBridge::Write(const SimBytes& bytes)
{
    // One writer at a time keeps the bulk-in transfers from interleaving; m_writeMutex is separate
    // from m_mutex, so a write waiting for the host does not block State or the threads.
    std::lock_guard<std::mutex> lock(m_writeMutex);
    if (m_epIn < 0)
        return false;
    const ssize_t n = write(m_epIn, bytes.data(), bytes.size());
    return n == static_cast<ssize_t>(bytes.size());
}

BridgeState CFfsBridge::State() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

bool CFfsBridge::WaitFor(const std::function<bool(const BridgeState&)>& condition, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate is tested first and after every notification, and its result is returned when
    // the timeout ends.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return condition(m_state); });
}
