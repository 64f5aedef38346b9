#include "ipc/SkribDualSock.h"

#include "platform/linux/SkribLog.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

namespace {

using Clock = std::chrono::steady_clock;

void PutLE32(unsigned char* at, int value)
{
    const uint32_t bits = static_cast<uint32_t>(value);
    at[0] = static_cast<unsigned char>(bits);
    at[1] = static_cast<unsigned char>(bits >> 8);
    at[2] = static_cast<unsigned char>(bits >> 16);
    at[3] = static_cast<unsigned char>(bits >> 24);
}

// Milliseconds left until `deadline`, never negative.
int MsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for `events` on `fd` until `deadline`; true when they came.
bool WaitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        pollfd p{fd, events, 0};
        const int ready = poll(&p, 1, MsLeft(deadline));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

// How a connect stands.
enum ConnectState
{
    CONNECT_FAILED,
    CONNECT_PENDING,
    CONNECT_UP,
};

// A look at a connecting socket, without waiting: up once it is writable
// without an error and reports its peer; failed on an error.
ConnectState LookAtConnect(int fd)
{
    pollfd p{fd, POLLOUT, 0};
    int ready;
    do
        ready = poll(&p, 1, 0);
    while (ready < 0 && errno == EINTR);
    if (ready < 0)
        return CONNECT_FAILED;
    if (ready == 0)
        return CONNECT_PENDING;
    int error = 0;
    socklen_t len = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0)
        return CONNECT_FAILED;
    if (!(p.revents & POLLOUT))
        return (p.revents & (POLLERR | POLLHUP)) ? CONNECT_FAILED : CONNECT_PENDING;
    sockaddr_in peer{};
    socklen_t peerLen = sizeof peer;
    return getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) == 0 ? CONNECT_UP : CONNECT_FAILED;
}

// Lines about links that did not come up: a peer that asks for links to
// nowhere, again and again, cannot flood the log.
CLogLimiter& FailureLog()
{
    static CLogLimiter log("dual-user link", 16, std::chrono::seconds(10));
    return log;
}

// A socket connecting to 127.0.0.1:port without waiting, or -1 when the
// connect failed at once.
int StartConnect(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0 && errno != EINPROGRESS &&
        errno != EINTR) {
        close(fd);
        return -1;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

} // namespace

void FormatDualRecord(int action, int x, int y, unsigned char (&record)[DUAL_RECORD_SIZE])
{
    PutLE32(record, -1);
    PutLE32(record + 4, -1);
    PutLE32(record + 8, action);
    PutLE32(record + 12, x);
    PutLE32(record + 16, y);
}

CSkribDualSock::CSkribDualSock() = default;

CSkribDualSock::~CSkribDualSock()
{
    DisConnect();
}

bool CSkribDualSock::ConnectToSoft(int port)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    CloseLocked();
    m_iPort = static_cast<uint16_t>(port);
    const int fd = StartConnect(static_cast<uint16_t>(port));
    if (fd >= 0) {
        m_iSocket = fd;
        m_bPending = true;
        // A peer on the local host has usually answered already.
        SettleLocked();
    }
    if (m_iSocket < 0) {
        FailureLog().Log("no connection to 127.0.0.1:%u", m_iPort);
        return false;
    }
    if (m_bPending)
        SkribLog("dual-user link: connecting to 127.0.0.1:%u; records are dropped until it is up", m_iPort);
    return true;
}

bool CSkribDualSock::SettleLocked()
{
    if (m_iSocket < 0)
        return false;
    if (!m_bPending)
        return true;
    switch (LookAtConnect(m_iSocket)) {
    case CONNECT_UP:
        m_bPending = false;
        SkribLog("dual-user link: connected to 127.0.0.1:%u", m_iPort);
        return true;
    case CONNECT_PENDING:
        return false;
    case CONNECT_FAILED:
    default:
        FailureLog().Log("no connection to 127.0.0.1:%u", m_iPort);
        CloseLocked();
        return false;
    }
}

void CSkribDualSock::CloseLocked()
{
    if (m_iSocket >= 0)
        close(m_iSocket);
    m_iSocket = -1;
    m_bPending = false;
}

bool CSkribDualSock::SendDualData(int action, int x, int y)
{
    unsigned char record[DUAL_RECORD_SIZE];
    FormatDualRecord(action, x, y, record);

    std::lock_guard<std::mutex> lock(m_mutex);
    if (!SettleLocked())
        return false; // no connection, or not up yet: the record is dropped
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(DUAL_WRITE_TIMEOUT_MS);
    size_t sent = 0;
    while (sent < sizeof record) {
        const ssize_t n = send(m_iSocket, record + sent, sizeof record - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(m_iSocket, POLLOUT, deadline))
            continue;
        // Gone, or no room in time: nothing may follow a part of a record.
        CloseLocked();
        return false;
    }
    return true;
}

void CSkribDualSock::DisConnect()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    CloseLocked();
}

bool CSkribDualSock::IsConnected()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return SettleLocked();
}
