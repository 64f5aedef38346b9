/*
 * Runs a thread that polls one descriptor together with an eventfd used as a stop request. Start
 * makes the eventfd and the thread, which runs `first` and then the loop. The handler gets each
 * wakeup's revents and ends the loop by returning false. Stop signals the eventfd, joins the
 * thread and closes the eventfd.
 */
#include "platform/linux/PollThread.h"

#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

bool CPollThread::Start(int fd, Handler handler, std::function<void()> first, short events)
{
    if (m_thread.joinable() || fd < 0)
        return false;
    m_stopFd = eventfd(0, EFD_CLOEXEC);
    if (m_stopFd < 0)
        return false;
    m_thread = std::thread([this, fd, events, handler = std::move(handler), first = std::move(first)] {
        if (first)
            first();
        Loop(fd, events, handler);
    });
    return true;
}

void CPollThread::Loop(int fd, short events, const Handler& handler)
{
    pollfd fds[2] = {{fd, events, 0}, {m_stopFd, POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            handler(POLLERR);
            return;
        }
        // A stop request wins over events pending on fd. The eventfd is never read, so once
        // written it stays readable and StopAsked answers true from then on.
        if (fds[1].revents || !handler(fds[0].revents))
            return;
    }
}

bool CPollThread::StopAsked(int timeoutMs) const
{
    pollfd stop = {m_stopFd, POLLIN, 0};
    return poll(&stop, 1, timeoutMs) > 0;
}

void CPollThread::Stop()
{
    if (m_thread.joinable()) {
        const uint64_t one = 1;
        ssize_t ignored = write(m_stopFd, &one, sizeof one);
        (void)ignored;
        m_thread.join();
    }
    if (m_stopFd >= 0)
        close(m_stopFd);
    m_stopFd = -1;
}
