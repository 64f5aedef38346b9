/*
 * Drives a USB-to-UART bridge through libusb. The port object finds the device by the bus and
 * device numbers read from sysfs and claims the first interface of the first configuration. It
 * keeps its bulk-in and bulk-out endpoints and tracks the asynchronous transfers in flight.
 * CUsbBridge runs one event thread that completes those transfers. Each read packet is copied out
 * and handed to the sink. Reads are one at a time into a shared buffer; written data is copied so
 * writes may overlap. Line settings are vendor control requests. SetTermios reads the line word
 * and the flow block and rewrites only the fields that differ. Close blocks new submissions,
 * cancels what is in flight and joins the event thread.
 */
#include "device/linux/UsbBridge.h"

#include "platform/linux/SkribLog.h"

#include <libusb.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

using namespace usbline;

static_assert(USB_NO_DEVICE == LIBUSB_ERROR_NO_DEVICE, "the layer's own name of the error");

// ---------------------------------------------------------------------------
// Errors

const char* UsbErrorText(int code)
{
    // Any code not listed here, positive or negative, gives "Unknown error".
    switch (code) {
    case 0:
        return "No error";
    case LIBUSB_ERROR_BUSY:
        return "Cannot open device exlusively (already open)";
    case LIBUSB_ERROR_NOT_SUPPORTED:
        return "unsupported function";
    case LIBUSB_ERROR_OVERFLOW:
        return "Data Overrun";
    case LIBUSB_ERROR_PIPE:
        return "Pipe stalled";
    case LIBUSB_ERROR_TIMEOUT:
        return "Transaction Timeout";
    default:
        return "Unknown error";
    }
}

namespace {

std::string ExceptionText(const std::string& message, int code)
{
    // Code 0 leaves the message as it is, with no code or error text.
    if (code == 0)
        return message;
    char buf[32];
    // Only the low 16 bits are printed: -6 becomes 0xFFFFFFFA, masked to 0xFFFA, giving "
    // [code=0x0000fffa] ".
    snprintf(buf, sizeof buf, " [code=0x%08x] ", static_cast<unsigned>(code) & 0xFFFFu);
    return message + buf + UsbErrorText(code);
}

} // namespace

// m_iCode keeps the full code, while the message carries only the masked one.
CUsbException::CUsbException(const std::string& message, int code)
    : std::runtime_error(ExceptionText(message, code)), m_iCode(code)
{}

// ---------------------------------------------------------------------------
// The libusb port

namespace {

// False when the file cannot be opened or does not start with a decimal number.
bool ReadNumber(const std::string& path, int& value)
{
    std::ifstream in(path);
    return static_cast<bool>(in >> value);
}

// IUsbPort over libusb with its own context. It owns the device handle and the claimed interface.
// m_flying lists every submitted transfer whose completion has not yet run.
class CLibusbPort : public IUsbPort
{
public:
    CLibusbPort() = default;
    ~CLibusbPort() override
    {
        if (m_pHandle) {
            // The interface is released before the handle is closed, and the context is ended last
            // because the handle belongs to it.
            if (m_iInterface >= 0)
                libusb_release_interface(m_pHandle, m_iInterface); // the kernel driver comes back
            libusb_close(m_pHandle);
        }
        if (m_pCtx)
            libusb_exit(m_pCtx);
    }

    // Opens and configures the device; false when no interface could be
    // taken; throws CUsbException for the rest.
    bool Open(const std::string& sysPath);

    // Synchronous: blocks the calling thread until the transfer ends or `timeoutMs` runs out.
    // Returns the byte count or a negative libusb error.
    int Control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, unsigned char* data,
                uint16_t length, unsigned timeoutMs) override
    {
        return libusb_control_transfer(m_pHandle, requestType, request, value, index, data, length, timeoutMs);
    }
    int SubmitRead(unsigned char* buf, int length, Done done) override
    {
        return Submit(m_iIn, buf, length, std::move(done));
    }
    int SubmitWrite(unsigned char* buf, int length, Done done) override
    {
        return Submit(m_iOut, buf, length, std::move(done));
    }
    void HandleEvents(int timeoutMs) override
    {
        // Milliseconds are split into seconds and microseconds, e.g. 250 becomes {0, 250000}.
        // Completion callbacks run inside this call, on the calling thread.
        timeval tv = {timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        libusb_handle_events_timeout_completed(m_pCtx, &tv, nullptr);
    }
    void CancelAll() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Cancellation is asynchronous: a transfer leaves m_flying only when its Completed runs in
        // a later HandleEvents.
        for (libusb_transfer* t : m_flying)
            libusb_cancel_transfer(t);
    }
    int InFlight() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<int>(m_flying.size());
    }

private:
    // One is allocated per transfer and freed in Completed or on a failed submit. It carries the
    // port so the static callback can reach m_flying.
    struct Pending
    {
        CLibusbPort* port;
        Done done;
    };

    int Submit(int endpoint, unsigned char* buf, int length, Done done)
    {
        // An endpoint direction the interface lacks fails here without allocating anything.
        if (endpoint < 0)
            return LIBUSB_ERROR_NOT_FOUND;
        libusb_transfer* t = libusb_alloc_transfer(0);
        if (!t)
            return LIBUSB_ERROR_NO_MEM;
        auto* pending = new Pending{this, std::move(done)};
        // Timeout 0 means the transfer waits until the device answers or it is cancelled.
        libusb_fill_bulk_transfer(t, m_pHandle, static_cast<unsigned char>(endpoint), buf, length, &Completed, pending,
                                  0);
        // The lock is held across the submit so that Completed, which takes the same mutex, cannot
        // remove `t` before it is in m_flying.
        std::lock_guard<std::mutex> lock(m_mutex);
        const int rc = libusb_submit_transfer(t);
        if (rc != 0) {
            delete pending;
            libusb_free_transfer(t);
            return rc;
        }
        m_flying.push_back(t);
        return 0;
    }

    static void LIBUSB_CALL Completed(libusb_transfer* t)
    {
        auto* pending = static_cast<Pending*>(t->user_data);
        // On success the result is the byte count. Every other status maps to a negative libusb
        // error code, and any status not named becomes LIBUSB_ERROR_IO.
        int result = t->actual_length;
        switch (t->status) {
        case LIBUSB_TRANSFER_COMPLETED:
            break;
        case LIBUSB_TRANSFER_CANCELLED:
            result = LIBUSB_ERROR_INTERRUPTED;
            break;
        case LIBUSB_TRANSFER_STALL:
            result = LIBUSB_ERROR_PIPE;
            break;
        case LIBUSB_TRANSFER_NO_DEVICE:
            result = LIBUSB_ERROR_NO_DEVICE;
            break;
        case LIBUSB_TRANSFER_TIMED_OUT:
            result = LIBUSB_ERROR_TIMEOUT;
            break;
        case LIBUSB_TRANSFER_OVERFLOW:
            result = LIBUSB_ERROR_OVERFLOW;
            break;
        default:
            result = LIBUSB_ERROR_IO;
            break;
        }
        {
            std::lock_guard<std::mutex> lock(pending->port->m_mutex);
            pending->port->m_flying.remove(t);
        }
        // `done` runs without m_mutex held, so it may submit again; Submit takes that mutex.
        pending->done(result);
        delete pending;
        libusb_free_transfer(t);
    }

    libusb_context* m_pCtx = nullptr;
    libusb_device_handle* m_pHandle = nullptr;
    int m_iInterface = -1;
    int m_iIn = -1;  // bulk-in endpoint address
    int m_iOut = -1; // bulk-out endpoint address
    std::mutex m_mutex;
    std::list<libusb_transfer*> m_flying; // (m_mutex)
};

bool CLibusbPort::Open(const std::string& sysPath)
{
    int bus = 0, address = 0;
    // Both numbers come from the sysfs device directory, e.g. ".../busnum" and ".../devnum".
    if (!ReadNumber(sysPath + "/busnum", bus) || !ReadNumber(sysPath + "/devnum", address))
        throw CUsbException("Could not create plugin interface", 0);
    int rc = libusb_init(&m_pCtx);
    if (rc != 0) {
        // Cleared so that the destructor does not call libusb_exit on a failed init.
        m_pCtx = nullptr;
        throw CUsbException("Could not create plugin interface", rc);
    }
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(m_pCtx, &list);
    libusb_device* found = nullptr;
    for (ssize_t i = 0; i < count; ++i) {
        if (libusb_get_bus_number(list[i]) == bus && libusb_get_device_address(list[i]) == address)
            found = list[i];
    }
    if (!found) {
        // A negative count means no list was allocated; that error becomes the exception's code.
        if (count >= 0)
            libusb_free_device_list(list, 1);
        throw CUsbException("Query interface failed", count < 0 ? static_cast<int>(count) : 0);
    }
    rc = libusb_open(found, &m_pHandle);
    libusb_device_descriptor desc;
    // The descriptors are taken before the list is freed, because freeing it with unref 1 drops
    // the reference that keeps `found` valid. The open handle holds its own.
    const int descRc = rc == 0 ? libusb_get_device_descriptor(found, &desc) : rc;
    libusb_config_descriptor* config = nullptr;
    const int configRc =
        descRc == 0 && desc.bNumConfigurations > 0 ? libusb_get_config_descriptor(found, 0, &config) : 0;
    libusb_free_device_list(list, 1);
    if (rc != 0) {
        // Cleared so that the destructor does not close a handle that was never opened.
        m_pHandle = nullptr;
        throw CUsbException("opening usb device failed", rc);
    }
    // No reset here: the bridge would leave the bus and come back.
    if (descRc != 0)
        throw CUsbException("Could not get number of configurations", descRc);
    if (desc.bNumConfigurations == 0)
        throw CUsbException("Device as no configurations", 0);
    if (configRc != 0)
        throw CUsbException("Failed getting configuration descriptor", configRc);
    // Frees the configuration descriptor on each return and throw below.
    std::unique_ptr<libusb_config_descriptor, void (*)(libusb_config_descriptor*)> configHold(
        config, libusb_free_config_descriptor);
    // Set only when another configuration is active: setting the active one
    // again is refused while kernel drivers hold interfaces.
    int active = -1;
    // If the query fails, `active` stays -1 and the configuration is set anyway.
    libusb_get_configuration(m_pHandle, &active);
    if (active != config->bConfigurationValue) {
        rc = libusb_set_configuration(m_pHandle, config->bConfigurationValue);
        if (rc != 0)
            throw CUsbException("failed setting configuration", rc);
    }
    // Only the first interface's first alternate setting is used.
    if (config->bNumInterfaces == 0 || config->interface[0].num_altsetting == 0)
        return false;
    const libusb_interface_descriptor& ifc = config->interface[0].altsetting[0];
    libusb_set_auto_detach_kernel_driver(m_pHandle, 1); // given back on release
    rc = libusb_claim_interface(m_pHandle, ifc.bInterfaceNumber);
    if (rc != 0) {
        SkribLog("USB bridge: interface %d not claimed (%s)", ifc.bInterfaceNumber, libusb_error_name(rc));
        return false;
    }
    m_iInterface = ifc.bInterfaceNumber;
    SkribLog("USB bridge: interface has %d endpoints", ifc.bNumEndpoints);
    for (int i = 0; i < ifc.bNumEndpoints; ++i) {
        const libusb_endpoint_descriptor& ep = ifc.endpoint[i];
        if ((ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK)
            continue;
        if (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN)
            m_iIn = ep.bEndpointAddress; // the last of each direction wins
        else
            m_iOut = ep.bEndpointAddress;
    }
    // Results are ignored; this only clears any stall left from an earlier session.
    if (m_iIn >= 0)
        libusb_clear_halt(m_pHandle, static_cast<unsigned char>(m_iIn));
    if (m_iOut >= 0)
        libusb_clear_halt(m_pHandle, static_cast<unsigned char>(m_iOut));
    return true;
}

} // namespace

std::unique_ptr<IUsbPort> OpenUsbPort(const std::string& usbSysPath)
{
    std::unique_ptr<CLibusbPort> port(new CLibusbPort);
    // A false Open, or a thrown exception, destroys the port, which releases whatever it had
    // taken.
    if (!port->Open(usbSysPath))
        return nullptr;
    return std::unique_ptr<IUsbPort>(std::move(port));
}

// ---------------------------------------------------------------------------
// The bridge

CUsbBridge::CUsbBridge(std::unique_ptr<IUsbPort> port, PacketSink sink)
    : m_pPort(std::move(port)), m_sink(std::move(sink))
{
    // Started in the body, after m_pPort and m_sink are set, because the thread uses the port at
    // once.
    m_thread = std::thread([this] { EventLoop(); });
}

CUsbBridge::~CUsbBridge()
{
    Close();
}

void CUsbBridge::EventLoop()
{
    const auto forever = std::chrono::steady_clock::time_point::max();
    auto deadline = forever;
    for (;;) {
        if (m_bStop) {
            // The deadline is set once, CANCEL_WAIT_MS after the first turn that sees the stop.
            if (deadline == forever)
                deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(CANCEL_WAIT_MS);
            if (m_pPort->InFlight() == 0)
                return;
            if (std::chrono::steady_clock::now() >= deadline) {
                SkribLog("USB bridge: %d transfers did not end after cancelling", m_pPort->InFlight());
                return;
            }
            // Again each turn: one started while Close cancelled ends too.
            m_pPort->CancelAll();
        }
        // Events are still handled after the stop so that cancelled transfers complete and leave
        // m_flying.
        m_pPort->HandleEvents(EVENT_SLICE_MS);
    }
}

int CUsbBridge::DeviceRequest(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint16_t length,
                              void* data)
{
    const int rc = m_pPort->Control(requestType, request, value, index, static_cast<unsigned char*>(data), length,
                                    CONTROL_TIMEOUT_MS);
    // Any non-negative byte count counts as success and is returned as 0.
    if (rc >= 0)
        return 0;
    SkribLog("Device Request error %s", libusb_strerror(static_cast<libusb_error>(rc)));
    return rc;
}

int CUsbBridge::AsynRead()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bClosed)
            return -1;
        // Only one read uses m_readBuf at a time, so a second call while one is in flight returns
        // 0 without submitting.
        if (m_bReading)
            return 0; // the one in flight fills the queue
        m_bReading = true;
    }
    const int rc = m_pPort->SubmitRead(m_readBuf, PACKET_SIZE, [this](int result) { ReadDone(result); });
    // A failed submit clears the flag so that a later call can try again.
    if (rc != 0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bReading = false;
    }
    return rc;
}

void CUsbBridge::ReadDone(int result)
{
    // The packet is copied out before the next read may reuse m_readBuf,
    // and that read may start before the packet reaches the queue.
    unsigned char packet[PACKET_SIZE];
    // A cancelled or failed read has a negative result, so n is not positive and the sink is not
    // called.
    const int n = result > PACKET_SIZE ? PACKET_SIZE : result;
    if (n > 0)
        memcpy(packet, m_readBuf, static_cast<size_t>(n));
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bReading = false;
    }
    if (n > 0)
        m_sink(packet, n);
}

int CUsbBridge::AsynWrite(const void* data, unsigned long len)
{
    // The length must fit the int that SubmitWrite takes.
    if (len > static_cast<unsigned long>(INT32_MAX))
        return -1;
    std::list<std::vector<unsigned char>>::iterator copy;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bClosed)
            return -1;
        const auto* bytes = static_cast<const unsigned char*>(data);
        // The data is copied into a list node so it outlives this call. list iterators stay valid
        // while other writes are added or erased.
        copy = m_writes.emplace(m_writes.end(), bytes, bytes + len);
    }
    // The completion ignores the result: write errors reach the caller only through the submit's
    // return code.
    const int rc = m_pPort->SubmitWrite(copy->data(), static_cast<int>(len), [this, copy](int) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_writes.erase(copy);
    });
    if (rc != 0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_writes.erase(copy);
    }
    return rc;
}

void CUsbBridge::Close()
{
    // m_closeMutex makes concurrent Close calls, including the destructor's, run one after
    // another.
    std::lock_guard<std::mutex> closeLock(m_closeMutex);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set first, so that AsynRead and AsynWrite submit nothing new while the transfers are
        // cancelled.
        m_bClosed = true;
    }
    // A second Close finds the thread already joined and returns here.
    if (!m_thread.joinable())
        return;
    // m_bStop is set before the cancel so that the event loop starts its deadline and its repeated
    // cancelling. The join then waits for the loop to return.
    m_bStop = true;
    m_pPort->CancelAll();
    m_thread.join();
    // Transfers that never completed keep their buffers: the port goes
    // only when none is left in flight.
    if (m_pPort->InFlight() == 0)
        m_pPort.reset();
    else
        m_pPort.release(); // leaked rather than freed under a transfer
}

// ---------------------------------------------------------------------------
// The line

void CUsbBridge::SetIfc(bool on)
{
    DeviceRequest(TYPE_OUT, IFC_ENABLE, on ? 1 : 0, 0, 0, nullptr);
}

void CUsbBridge::SetDtrRts(bool on)
{
    // Sends 0x0303 for on and 0x0300 for off, the same words that SetTiocm builds for setting or
    // clearing both DTR and RTS.
    DeviceRequest(TYPE_OUT, SET_MHS, on ? 0x0303 : 0x0300, 0, 0, nullptr);
}

bool CUsbBridge::SetTiocm(unsigned set, unsigned clear)
{
    constexpr unsigned DTR = 0x002, RTS = 0x004;
    // Set DTR alone gives 0x0101; DTR and RTS together give 0x0303.
    unsigned value = ((set & DTR) ? 0x0101 : 0) + ((set & RTS) ? 0x0202 : 0);
    // Clearing writes 0x0200 or 0x0100 into the word. Set DTR with clear RTS: (0x0101 & 0x0101) +
    // 0x0200 = 0x0301. Set RTS with clear DTR: 0x0202 + 0x0100 = 0x0302.
    if (clear & RTS)
        value = (value & 0x0101) + 0x0200;
    if (clear & DTR)
        value = (value & 0xFEFE) + 0x0100;
    DeviceRequest(TYPE_OUT, SET_MHS, static_cast<uint16_t>(value), 0, 0, nullptr);
    // True whatever the request's outcome.
    return true;
}

uint16_t CUsbBridge::GetLineCtl()
{
    unsigned char b[2] = {};
    // The two bytes are assembled low byte first. A failed request leaves them zero, so 0 is
    // returned.
    DeviceRequest(TYPE_IN, GET_LINE_CTL, 0, 0, 2, b);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

void CUsbBridge::SetLineCtl(uint16_t word)
{
    DeviceRequest(TYPE_OUT, SET_LINE_CTL, word, 0, 0, nullptr);
}

void CUsbBridge::GetTermios(unsigned* out)
{
    unsigned flags = 0;
    uint16_t word = GetLineCtl();
    // The high byte selects the data bits. Any other value, including the 0 of a failed read, is
    // rewritten as 0x08 and stored back to the device as eight bits.
    switch (word & 0xFF00) {
    case 0x0500:
        flags |= CS5_FLAG;
        break;
    case 0x0600:
        flags |= CS6_FLAG;
        break;
    case 0x0700:
        flags |= CS7_FLAG;
        break;
    case 0x0800:
        flags |= CS8_FLAG;
        break;
    default:
        word = static_cast<uint16_t>((word & 0x00FF) | 0x0800);
        SetLineCtl(word);
        flags |= CS8_FLAG;
        break;
    }
    switch (word & 0x00F0) {
    case 0x0000:
        break;
    case 0x0010:
        flags |= PARENB_FLAG | PARODD_FLAG;
        break;
    case 0x0020:
        flags |= PARENB_FLAG;
        break;
    // Any parity value other than none, 0x10 or 0x20 is cleared in the device to no parity.
    default:
        word = static_cast<uint16_t>(word & ~0x00F0);
        SetLineCtl(word);
        break;
    }
    switch (word & 0x000F) {
    case 0x0000:
        break;
    case 0x0002:
        flags |= CSTOPB_FLAG;
        break;
    default:
        // Any stop-bit value other than 0 or 2 is cleared in the device to 0 (no CSTOPB).
        word = static_cast<uint16_t>(word & ~0x000F);
        SetLineCtl(word);
        break;
    }
    unsigned char flow[16] = {};
    DeviceRequest(TYPE_IN, GET_FLOW, 0, 0, sizeof flow, flow);
    // Only bit 0x08 of the first flow byte is read, as the CTS handshake.
    if (flow[0] & 0x08)
        flags |= CRTSCTS_FLAG;
    *out = flags;
}

void CUsbBridge::SetTermios(unsigned flags, int baudRate)
{
    unsigned char speed[4];
    const uint32_t baud = static_cast<uint32_t>(baudRate);
    // The speed is sent low byte first, e.g. 115200 = 0x0001C200 goes as {0x00, 0xC2, 0x01, 0x00}.
    // The read-back is only logged.
    for (int i = 0; i < 4; ++i)
        speed[i] = static_cast<unsigned char>(baud >> (8 * i));
    DeviceRequest(TYPE_OUT, SET_BAUDRATE, 0, 0, sizeof speed, speed);
    unsigned char got[4] = {};
    if (DeviceRequest(TYPE_IN, GET_BAUDRATE, 0, 0, sizeof got, got) == 0)
        SkribLog("USB bridge: line speed %u", got[0] | (got[1] << 8) | (got[2] << 16) | (unsigned(got[3]) << 24));

    unsigned current = 0;
    // Each field below is written only when it differs from what the device reports. Each change
    // re-reads the line word, so earlier changes in this call are kept.
    GetTermios(&current);
    if ((flags & CSIZE_MASK) != (current & CSIZE_MASK)) {
        static const uint16_t BITS[] = {0x0500, 0x0600, 0x0700, 0x0800};
        const uint16_t word = GetLineCtl();
        // The size bits shifted down by 8 index BITS and must give 0 to 3.
        SetLineCtl(static_cast<uint16_t>((word & ~0x0F00) | BITS[(flags & CSIZE_MASK) >> 8]));
    }
    if ((flags & (PARENB_FLAG | PARODD_FLAG)) != (current & (PARENB_FLAG | PARODD_FLAG))) {
        uint16_t word = static_cast<uint16_t>(GetLineCtl() & ~0x00F0);
        if (flags & PARENB_FLAG)
            word = static_cast<uint16_t>(word + ((flags & PARODD_FLAG) ? 0x10 : 0x20));
        SetLineCtl(word);
    }
    if ((flags & CSTOPB_FLAG) != (current & CSTOPB_FLAG)) {
        uint16_t word = static_cast<uint16_t>(GetLineCtl() & ~0x000F);
        if (flags & CSTOPB_FLAG)
            word = static_cast<uint16_t>(word + 2);
        SetLineCtl(word);
    }
    if ((flags & CRTSCTS_FLAG) != (current & CRTSCTS_FLAG)) {
        unsigned char flow[16] = {};
        DeviceRequest(TYPE_IN, GET_FLOW, 0, 0, sizeof flow, flow);
        // The flow block's first four bytes form the control word and the next four the replace
        // word, both low byte first. The last eight bytes are written back as they were read.
        uint32_t control = flow[0] | (flow[1] << 8) | (flow[2] << 16) | (uint32_t(flow[3]) << 24);
        uint32_t replace = flow[4] | (flow[5] << 8) | (flow[6] << 16) | (uint32_t(flow[7]) << 24);
        control &= ~0x7Bu;
        if (flags & CRTSCTS_FLAG) {
            control += 0x09; // DTR on, CTS handshake
            replace = 0x80;  // RTS flow control
        } else {
            control += 0x01; // DTR on
            replace |= 0x40; // RTS on
        }
        for (int i = 0; i < 4; ++i) {
            flow[i] = static_cast<unsigned char>(control >> (8 * i));
            flow[4 + i] = static_cast<unsigned char>(replace >> (8 * i));
        }
        DeviceRequest(TYPE_OUT, SET_FLOW, 0, 0, sizeof flow, flow);
    }
}
