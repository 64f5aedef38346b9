/*
 * Wraps socket, poll and recvmsg by looking up the next definition with dlsym(RTLD_NEXT), so every
 * call reaches the real function unless an overrun is armed. socket records the last
 * NETLINK_KOBJECT_UEVENT descriptor it opens, and ArmUeventOverrun copies that descriptor into
 * g_armedFd. While it is armed, a poll watching that descriptor returns without waiting and with
 * POLLERR added. The first recvmsg on it takes the flag with a compare-exchange, empties the
 * socket and fails with ENOBUFS.
 */
#include "tests/device/NetlinkOverrun.h"

#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

std::atomic<int> g_lastUeventFd{-1};
// -1 means not armed. recvmsg puts it back to -1 when it delivers, so each arming fails exactly
// one receive.
std::atomic<int> g_armedFd{-1};
std::atomic<bool> g_delivered{false};

template <class F>
F Next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

bool Watches(const struct pollfd* fds, nfds_t count, int fd)
{
    // A negative fd never matches, so the unarmed value -1 is not found even in an array whose
    // unused slots hold -1.
    for (nfds_t i = 0; fd >= 0 && i < count; ++i)
        if (fds[i].fd == fd)
            return true;
    return false;
}

} // namespace

bool ArmUeventOverrun()
{
    const int fd = g_lastUeventFd.load();
    if (fd < 0)
        return false;
    // Cleared before arming, so UeventOverrunDelivered only reports this overrun.
    g_delivered = false;
    g_armedFd = fd;
    return true;
}

bool UeventOverrunDelivered()
{
    return g_delivered.load();
}

extern "C" int socket(int domain, int type, int protocol)
{
    static const auto next = Next<int (*)(int, int, int)>("socket");
    const int fd = next(domain, type, protocol);
    if (fd >= 0 && domain == AF_NETLINK && protocol == NETLINK_KOBJECT_UEVENT)
        g_lastUeventFd = fd;
    return fd;
}

extern "C" int poll(struct pollfd* fds, nfds_t count, int timeout)
{
    static const auto next = Next<int (*)(struct pollfd*, nfds_t, int)>("poll");
    // A flagged socket is ready at once, as the kernel's error report wakes
    // its pollers; one flagged while the caller waits shows when it wakes.
    int ready = next(fds, count, Watches(fds, count, g_armedFd.load()) ? 0 : timeout);
    // Read again after the real poll returns, so an arming made during the wait still shows when
    // the poll wakes.
    const int armed = g_armedFd.load();
    if (ready < 0 || !Watches(fds, count, armed))
        return ready;
    for (nfds_t i = 0; i < count; ++i)
        if (fds[i].fd == armed) {
            // The entry counts as ready only if the real poll had not already counted it, so the
            // return value stays the number of entries that have events.
            if (fds[i].revents == 0)
                ++ready;
            fds[i].revents |= POLLERR;
        }
    return ready;
}

extern "C" ssize_t recvmsg(int fd, struct msghdr* message, int flags)
{
    static const auto next = Next<ssize_t (*)(int, struct msghdr*, int)>("recvmsg");
    int armed = fd;
    // Only the receive whose compare-exchange swaps the armed fd for -1 takes the overrun. Any
    // other receive, or a later one, passes through.
    if (fd < 0 || !g_armedFd.compare_exchange_strong(armed, -1))
        return next(fd, message, flags);
    // The events that did not fit are gone.
    char drop[8192];
    while (recv(fd, drop, sizeof drop, MSG_DONTWAIT) >= 0) {
    }
    g_delivered = true;
    errno = ENOBUFS;
    return -1;
}
