/*
 * Finds an input device's event node by its exact name and follows what it reports. Open seeds a
 * CPointerTrack with the pointer's present axes and buttons, then hands the non-blocking fd to a
 * CPollThread whose callback, OnReadable, feeds each event into the track under m_mutex and wakes
 * m_changed. Track, Gone and WaitFor read that shared state under the same mutex from other
 * threads, while the capability queries ask the open fd directly and return -1 or false once it is
 * closed. Close stops the reader before the fd is released.
 */
#include "tests/vm/EvdevPointer.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

std::string FindEventNode(const std::string& name)
{
    DIR* dir = opendir("/dev/input");
    if (!dir)
        return "";
    std::string found;
    // Returns the first match in readdir order, which is unsorted; nodes that cannot be opened,
    // for instance for lack of permission, are skipped.
    while (dirent* entry = readdir(dir)) {
        if (strncmp(entry->d_name, "event", 5) != 0)
            continue;
        const std::string node = std::string("/dev/input/") + entry->d_name;
        const int fd = open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;
        char devName[256] = {};
        // The buffer is zeroed and the ioctl gets one byte less than its size, so the name read
        // back always ends with a NUL before the comparison.
        const bool match = ioctl(fd, EVIOCGNAME(sizeof devName - 1), devName) >= 0 && name == devName;
        close(fd);
        if (match) {
            found = node;
            break;
        }
    }
    closedir(dir);
    return found;
}

CEvdevPointer::~CEvdevPointer()
{
    Close();
}

bool CEvdevPointer::Open(const std::string& node, std::string& error)
{
    // Stops any reader and fd from an earlier Open, so reopening does not leak or leave two
    // readers running.
    Close();
    m_fd = open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (m_fd < 0) {
        error = "cannot open " + node + ": " + strerror(errno);
        Close();
        return false;
    }
    // Where the pointer is now: events before the open are not replayed.
    PointerFrame start;
    input_absinfo abs{};
    if (ioctl(m_fd, EVIOCGABS(ABS_X), &abs) == 0)
        start.x = abs.value;
    if (ioctl(m_fd, EVIOCGABS(ABS_Y), &abs) == 0)
        start.y = abs.value;
    unsigned char keys[KEY_MAX / 8 + 1] = {};
    if (ioctl(m_fd, EVIOCGKEY(sizeof keys), keys) >= 0) {
        // Bit `code % 8` of byte `code / 8`: BTN_LEFT (0x110 = 272) is bit 0 of byte 34. A touch
        // counts as the left button, so a touchscreen starts pressed when a finger is down.
        start.left = (keys[BTN_LEFT / 8] & (1 << (BTN_LEFT % 8))) || (keys[BTN_TOUCH / 8] & (1 << (BTN_TOUCH % 8)));
        start.right = keys[BTN_RIGHT / 8] & (1 << (BTN_RIGHT % 8));
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The track and the gone flag are reset before the reader starts, so no event is fed into
        // a stale track.
        m_track = CPointerTrack(start);
        m_gone = false;
    }
    if (!m_reader.Start(m_fd, [this](short revents) { return OnReadable(revents); })) {
        error = "cannot start the reader of " + node;
        Close();
        return false;
    }
    return true;
}

void CEvdevPointer::Close()
{
    // The reader is stopped before the fd is closed, so its callback never reads a closed or
    // reused descriptor.
    m_reader.Stop();
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
}

int CEvdevPointer::AbsMaximum(int axis) const
{
    input_absinfo abs{};
    return m_fd >= 0 && ioctl(m_fd, EVIOCGABS(axis), &abs) == 0 ? abs.maximum : -1;
}

bool CEvdevPointer::HasProperty(int property) const
{
    unsigned char props[INPUT_PROP_MAX / 8 + 1] = {};
    return m_fd >= 0 && ioctl(m_fd, EVIOCGPROP(sizeof props), props) >= 0 &&
           (props[property / 8] & (1 << (property % 8)));
}

bool CEvdevPointer::HasKey(int code) const
{
    unsigned char keys[KEY_MAX / 8 + 1] = {};
    return m_fd >= 0 && ioctl(m_fd, EVIOCGBIT(EV_KEY, sizeof keys), keys) >= 0 && (keys[code / 8] & (1 << (code % 8)));
}

CPointerTrack CEvdevPointer::Track() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_track;
}

bool CEvdevPointer::WaitFor(const std::function<bool(const CPointerTrack&)>& condition, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate is checked first, so this returns true at once when the condition already
    // holds; after the timeout it returns the condition's last value.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return condition(m_track); });
}

bool CEvdevPointer::Gone() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_gone;
}

bool CEvdevPointer::OnReadable(short revents)
{
    input_event events[64];
    // Without POLLIN (for example a hangup only) nothing is read and n stays 0, which is treated
    // below as the device being gone.
    const ssize_t n = (revents & POLLIN) ? read(m_fd, events, sizeof events) : 0;
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    if (n > 0) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Only whole events are fed: a read of 48 bytes with 24-byte events gives two.
            for (size_t i = 0; i < static_cast<size_t>(n) / sizeof events[0]; ++i)
                m_track.Feed(events[i]);
        }
        // The notification is sent after the lock is released, so woken waiters can take the mutex
        // at once.
        m_changed.notify_all();
        return true;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_gone = true; // ENODEV: the device is gone
    }
    m_changed.notify_all();
    // Reports false to the poll thread instead of true once the node has failed or hung up.
    return false;
}
