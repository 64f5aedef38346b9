/*
 * Reaches a board behind a USB-to-UART bridge through its tty node. FindSerialNode looks under the
 * board's USB device in udev for the node's path. CSerial opens that path without blocking and
 * sets the line with termios. It then reads with a poll-bounded wait and writes directly. A
 * CSerial holds only its descriptor; Open, then Init, must come before Read or Write.
 */
#include "device/linux/SerialPort.h"

#include "platform/linux/SkribLog.h"

#include <libudev.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

std::string FindSerialNode(const std::string& usbSysPath)
{
    // Only the first five characters are compared, so "/dev/ttyUSB0" passes straight through and
    // no udev lookup is made.
    if (usbSysPath.compare(0, 5, "/dev/") == 0)
        return usbSysPath;
    std::string node;
    udev* u = udev_new();
    if (!u)
        return node;
    if (udev_device* parent = udev_device_new_from_syspath(u, usbSysPath.c_str())) {
        udev_enumerate* e = udev_enumerate_new(u);
        // The match covers every tty below the USB device, not only its direct children.
        udev_enumerate_add_match_parent(e, parent);
        udev_enumerate_add_match_subsystem(e, "tty");
        udev_enumerate_scan_devices(e);
        udev_list_entry* entry;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e))
        {
            udev_device* tty = udev_device_new_from_syspath(u, udev_list_entry_get_name(entry));
            const char* devnode = tty ? udev_device_get_devnode(tty) : nullptr;
            // The first tty with a device node wins; the rest are still released.
            if (devnode && node.empty())
                node = devnode;
            if (tty)
                udev_device_unref(tty);
        }
        udev_enumerate_unref(e);
        udev_device_unref(parent);
    }
    udev_unref(u);
    return node;
}

bool SerialSpeed(int baudRate, unsigned& speed)
{
    static const struct
    {
        int baud;
        speed_t speed;
    } SPEEDS[] = {{1200, B1200},       {2400, B2400},       {4800, B4800},       {9600, B9600},
                  {19200, B19200},     {38400, B38400},     {57600, B57600},     {115200, B115200},
                  {230400, B230400},   {460800, B460800},   {500000, B500000},   {921600, B921600},
                  {1000000, B1000000}, {2000000, B2000000}, {3000000, B3000000}, {4000000, B4000000}};
    for (const auto& s : SPEEDS)
        if (s.baud == baudRate) {
            speed = s.speed;
            return true;
        }
    return false;
}

CSerial::~CSerial()
{
    Close();
}

bool CSerial::Open(const std::string& path)
{
    // Any descriptor still open is closed before the new open.
    Close();
    fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        SkribLog("serial port %s: %s", path.c_str(), strerror(errno));
        // The pause slows a caller that retries Open in a loop while the node is missing.
        std::this_thread::sleep_for(std::chrono::milliseconds(OPEN_FAILURE_PAUSE_MS));
        return false;
    }
    return true;
}

bool CSerial::Init(int baudRate)
{
    unsigned speed = 0;
    if (fd < 0)
        return false;
    if (!SerialSpeed(baudRate, speed)) {
        SkribLog("serial port: no line speed %d bit/s", baudRate);
        return false;
    }
    termios t;
    // Zeroing the whole structure clears every input, output and local flag. Together with CS8 and
    // no PARENB or CSTOPB, that gives 8N1 with no processing.
    memset(&t, 0, sizeof t);
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    t.c_cc[VMIN] = 0;
    // VMIN 0 with VTIME 2 lets a blocking read return after 0.2 s of silence. With O_NONBLOCK set,
    // reads return at once anyway.
    t.c_cc[VTIME] = 2;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        SkribLog("serial port: line settings refused: %s", strerror(errno));
        return false;
    }
    return true;
}

int CSerial::Read(unsigned char* buf, int size, int timeoutMs)
{
    if (fd < 0)
        return -1;
    // Only an interrupted poll uses up an attempt; every other outcome returns during the first
    // pass.
    for (int attempt = 0; attempt < WAIT_ATTEMPTS; ++attempt) {
        // poll, not select: a descriptor number of FD_SETSIZE or more must
        // not write past an fd_set. The failure keeps the wait's old text.
        pollfd readable = {fd, POLLIN, 0};
        const int ready = poll(&readable, 1, timeoutMs);
        if (ready == 0)
            return 0;
        if (ready < 0) {
            SkribLog("select error: %s", strerror(errno));
            if (errno == EINTR)
                continue;
            return -1;
        }
        const ssize_t n = read(fd, buf, static_cast<size_t>(size));
        if (n > 0)
            return static_cast<int>(n);
        // A read that found nothing after a readable poll (EAGAIN), or an interrupted read, counts
        // as no data, not a hang-up.
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return 0;
        // Readable with nothing to read, or an error: the line hung up.
        return -1;
    }
    return -1;
}

int CSerial::Write(const unsigned char* buf, int len)
{
    if (fd < 0)
        return -1;
    // Returns write's own result: a partial count, or -1 with errno set, including EAGAIN when the
    // non-blocking line is full.
    return static_cast<int>(write(fd, buf, static_cast<size_t>(len)));
}

void CSerial::Close()
{
    if (fd >= 0)
        close(fd);
    // Resetting to -1 makes a second Close, and the destructor's Close, do nothing.
    fd = -1;
}
