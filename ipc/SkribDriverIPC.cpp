#include "ipc/SkribDriverIPC.h"

#include "platform/linux/SkribLog.h"
#include "platform/linux/SocketOptions.h"

#include <wx/evtloop.h>
#include <wx/evtloopsrc.h>
#include <wx/strconv.h>
#include <wx/timer.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace {

const char* const TOPICS[] = {"Orient", "SideKey", "PENSET", "DriversSet", "SetSpeed"};

// More queued advises than this means the main thread is not running its
// loop; newer ones are dropped rather than piled up.
constexpr size_t QUEUE_LIMIT = 256;

// How long the kernel holds a new connection back while it sends nothing;
// it then reaches the server, which gives it SETTINGS_FRAME_DEADLINE_MS.
constexpr int HANDSHAKE_WAIT_SECONDS = 5;

// Pending connections the kernel queues for accept().
constexpr int BACKLOG = 64;

// Work per readiness of one socket, so that one busy client cannot keep the
// main thread to itself: the loop comes back to it while bytes remain.
constexpr int READS_PER_TURN = 4;
constexpr int ACCEPTS_PER_TURN = 32;

// How often the timer looks at deadlines and held-back output while there
// are any.
constexpr int SWEEP_MS = 100;

// Lines about clients logged per interval; more are counted and reported
// once, so that a program that floods the server does not flood the log.

using Clock = std::chrono::steady_clock;

std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str().data());
}

} // namespace

bool IsSettingsTopic(const wxString& topic)
{
    for (const char* t : TOPICS)
        if (topic == t)
            return true;
    return false;
}

bool StartAdviseNotification(const wxString& topic, const wxString& item, ClientNotify_Type& kind, int& value)
{
    const int n = wxAtoi(item);
    if (topic == "Orient") {
        kind = NOTIFY_ORIENT_START;
        value = n;
        return true;
    }
    if (topic == "SideKey") {
        kind = n >= 1 ? NOTIFY_HOTKEY_START : NOTIFY_SIDEKEY_RELOAD;
        value = n >= 1 ? n : 0;
        return true;
    }
    if (topic == "PENSET") {
        kind = NOTIFY_PENSET_RELOAD;
        value = 0;
        return true;
    }
    if (topic == "SetSpeed") {
        kind = NOTIFY_SET_SPEED;
        value = n;
        return true;
    }
    if (topic == "DriversSet") {
        if (item == "save") {
            kind = NOTIFY_DRIVERSET_RELOAD;
            value = 0;
            return true;
        }
        if (item == "data") {
            kind = NOTIFY_DRIVERSET_DATA;
            value = 1;
            return true;
        }
        static const char* const LEVELS[] = {"auto0", "auto1", "auto2", "auto3"};
        for (int level = 0; level < 4; ++level)
            if (item == LEVELS[level]) {
                kind = NOTIFY_AUTO_LEVEL;
                value = level;
                return true;
            }
    }
    return false;
}

std::array<unsigned char, 4> AdvisePayload(const wxString& text)
{
    std::array<unsigned char, 4> payload = {0, 0, 0, 0};
    // The locale's multibyte form of the first three characters; a text that
    // does not convert sends zeros.
    const wxCharBuffer converted = text.Left(3).mb_str(wxConvLibc);
    const char* bytes = converted.data();
    if (bytes)
        for (size_t i = 0; i < 3 && bytes[i]; ++i)
            payload[i] = static_cast<unsigned char>(bytes[i]);
    return payload;
}

// ---------------------------------------------------------------------------
// The main thread's event loop watches a socket for input and calls the
// watch from the loop, possibly several times for one readiness. A watch and
// its connection therefore outlive their closing until the server's timer
// releases them, outside any socket callback: a callback of the same round
// may still be on its way to them.

class CSocketWatch : public wxEventLoopSourceHandler
{
public:
    explicit CSocketWatch(std::function<void()> onReady) : m_onReady(std::move(onReady)) {}
    ~CSocketWatch() override { delete m_pSource; }

    bool Start(int fd)
    {
        m_pSource = wxEventLoopBase::AddSourceForFD(fd, this, wxEVENT_SOURCE_INPUT | wxEVENT_SOURCE_EXCEPTION);
        return m_pSource != nullptr;
    }

    void OnReadWaiting() override { m_onReady(); }
    void OnWriteWaiting() override {}
    void OnExceptionWaiting() override { m_onReady(); }

private:
    std::function<void()> m_onReady;
    wxEventLoopSource* m_pSource = nullptr;
};

class CDriverIPCTimer : public wxTimer
{
public:
    explicit CDriverIPCTimer(CSkribDriverIPC& server) : m_server(server) {}
    void Notify() override { m_server.OnTimer(); }

private:
    CSkribDriverIPC& m_server;
};

// ---------------------------------------------------------------------------
// MyConnection

MyConnection::MyConnection(CSkribDriverIPC& server, int fd) : m_server(server), m_fd(fd), m_since(Clock::now())
{}

MyConnection::~MyConnection()
{
    // The loop stops watching the descriptor before its number is free for
    // reuse.
    m_pWatch.reset();
    close(m_fd);
}

bool MyConnection::OnStartAdvise(const wxString& topic, const wxString& item)
{
    return m_server.StartAdvise(*this, topic, item);
}

bool MyConnection::OnStopAdvise(const wxString& topic, const wxString& item)
{
    m_server.StopAdvise(*this, topic, item);
    return true;
}

bool MyConnection::OnDisconnect()
{
    m_server.Disconnected(*this);
    return true;
}

void MyConnection::Send(const std::array<unsigned char, 4>& payload)
{
    if (m_bClosed || !m_bConnected || m_strItem.empty())
        return;
    const std::string item(m_strItem.utf8_str().data());
    Write(SettingsAdviseFrame(item, SETTINGS_FORMAT_PRIVATE, payload.data(), payload.size()), true);
}

bool MyConnection::Waiting() const
{
    return !m_bClosed && (!m_bConnected || m_bLingering || !m_in.empty());
}

void MyConnection::Lost(const char* why)
{
    if (m_bClosed)
        return;
    if (why)
        m_server.Log("connection refused: %s", why);
    if (m_server.m_pConnection == this)
        OnDisconnect();
    m_server.Close(*this, nullptr);
}

void MyConnection::OnReadable()
{
    if (m_bClosed)
        return; // an event already on its way when it was closed
    if (m_bLingering) {
        Drain();
        return;
    }
    if (!FlushOutput())
        return;
    for (int turn = 0; turn < READS_PER_TURN; ++turn) {
        // The buffer holds less than one frame (a longer one is refused by
        // its length field), so there is always room for its rest.
        std::uint8_t buffer[SETTINGS_MAX_FRAME];
        const size_t room = SETTINGS_MAX_FRAME - m_in.size();
        const ssize_t n = recv(m_fd, buffer, room, MSG_DONTWAIT);
        if (n > 0) {
            // A connect is timed from the connection, a request from its
            // first byte; more bytes do not extend either.
            if (m_in.empty() && m_bConnected)
                m_since = Clock::now();
            m_in.insert(m_in.end(), buffer, buffer + n);
            if (!HandleFrames())
                return;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            break;
        // The peer closed its end, or the connection broke.
        Lost(m_in.empty() ? nullptr : "closed in the middle of a frame");
        return;
    }
    if (Waiting() || !m_out.empty())
        m_server.ScheduleTimer(SWEEP_MS);
}

void MyConnection::Drain()
{
    for (int turn = 0; turn < READS_PER_TURN; ++turn) {
        std::uint8_t buffer[SETTINGS_MAX_FRAME];
        const ssize_t n = recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        break; // the client has closed its side too
    }
    m_server.Close(*this, nullptr);
}

bool MyConnection::HandleFrames()
{
    size_t used = 0;
    tagSettingsFrame frame;
    while (!m_bClosed) {
        const SettingsParse_Type result =
            ParseSettingsFrame(m_in.data() + used, m_in.size() - used, m_bConnected, frame);
        if (result == SETTINGS_NEED_MORE)
            break;
        if (result == SETTINGS_REFUSE) {
            // Best effort: the toolkit's client reads a refusal as such.
            Write({SETTINGS_FAIL}, true);
            Lost(frame.refusal);
            return false;
        }
        used += frame.length;
        if (!HandleFrame(frame))
            return false;
    }
    if (m_bClosed)
        return false;
    if (used) {
        m_in.erase(m_in.begin(), m_in.begin() + static_cast<std::ptrdiff_t>(used));
        m_since = Clock::now();
    }
    return true;
}

bool MyConnection::HandleFrame(const tagSettingsFrame& frame)
{
    // The toolkit reads strings up to their first zero byte.
    const wxString text = wxString::FromUTF8(frame.text.c_str());
    switch (frame.code) {
    case SETTINGS_CONNECT:
        if (!m_server.OnAcceptConnection(*this, text)) {
            Write({SETTINGS_FAIL}, true);
            m_server.LetGo(*this);
            return false;
        }
        return Write({SETTINGS_CONNECT}, false);
    case SETTINGS_ADVISE_START:
        return Write(
            {static_cast<std::uint8_t>(OnStartAdvise(m_strTopic, text) ? SETTINGS_ADVISE_START : SETTINGS_FAIL)},
            false);
    case SETTINGS_ADVISE_STOP:
        return Write({static_cast<std::uint8_t>(OnStopAdvise(m_strTopic, text) ? SETTINGS_ADVISE_STOP : SETTINGS_FAIL)},
                     false);
    case SETTINGS_REQUEST:
        // No item is served.
        return Write({SETTINGS_FAIL}, false);
    case SETTINGS_DISCONNECT:
        Lost(nullptr);
        return false;
    default:
        // Poke and execute: taken and ignored, as the toolkit's connection
        // does, without an answer.
        return true;
    }
}

bool MyConnection::Write(const std::vector<std::uint8_t>& bytes, bool droppable)
{
    if (m_bClosed)
        return false;
    size_t sent = 0;
    if (m_out.empty()) {
        const ssize_t n = send(m_fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            Lost(nullptr); // the peer is gone; its end tells the rest
            return false;
        }
        sent = n > 0 ? static_cast<size_t>(n) : 0;
        if (sent == bytes.size())
            return true;
    }
    // What is left of a frame begun must follow it; a frame not begun that
    // does not fit is dropped (an advise) or ends the connection (an
    // answer the client does not take).
    if (m_out.size() + bytes.size() - sent > SETTINGS_MAX_OUTPUT) {
        if (droppable && sent == 0) {
            ++m_server.m_uDroppedAdvises;
            return true;
        }
        Lost("does not read the answers to its requests");
        return false;
    }
    m_out.insert(m_out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(sent), bytes.end());
    m_server.ScheduleTimer(SWEEP_MS);
    return true;
}

bool MyConnection::FlushOutput()
{
    while (!m_out.empty() && !m_bClosed) {
        const ssize_t n = send(m_fd, m_out.data(), m_out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            m_out.erase(m_out.begin(), m_out.begin() + n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            break;
        Lost(nullptr);
        return false;
    }
    return !m_bClosed;
}

// ---------------------------------------------------------------------------
// CSkribDriverIPC

CSkribDriverIPC::CSkribDriverIPC(DriverIPCHost host) : m_host(std::move(host)), m_pTimer(new CDriverIPCTimer(*this))
{}

CSkribDriverIPC::~CSkribDriverIPC()
{
    Disconnect();
    while (!m_connections.empty())
        Close(*m_connections.front(), nullptr);
    m_pTimer->Stop();
    // Not inside a socket callback: everything goes now.
    Release();
    m_pListenWatch.reset();
    if (m_listenFd >= 0)
        close(m_listenFd);
    if (m_uDroppedAdvises)
        SkribLog("settings server: %u advises dropped for a client that did not read them", m_uDroppedAdvises);
}

bool CSkribDriverIPC::Create(const wxString& service)
{
    const std::string name = Utf8(service);
    char* end = nullptr;
    const long port = strtol(name.c_str(), &end, 10);
    if (name.empty() || *end || port < 0 || port > 65535 || m_listenFd >= 0) {
        SkribLog("settings server: \"%s\" is not a port number", name.c_str());
        return false;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SkribLog("settings server: no socket (%s)", strerror(errno));
        return false;
    }
    // As the toolkit's server did: a restarted driver takes its port back at
    // once, and a port number binds every interface (narrowed below).
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        SkribLog("settings server: cannot listen on port %s (taken by another program?)", name.c_str());
        close(fd);
        return false;
    }
    // Loopback only, before anybody can connect.
    if (!RestrictToLoopback(fd)) {
        SkribLog("settings server: cannot restrict port %s to loopback (%s); not listening", name.c_str(),
                 strerror(errno));
        close(fd);
        return false;
    }
    // A connection reaches accept() only with its first bytes (or after
    // the wait): silent connections stay with the kernel.
    if (!DeferAcceptUntilData(fd, HANDSHAKE_WAIT_SECONDS))
        SkribLog("settings server: TCP_DEFER_ACCEPT not set (%s); silent connections wait in the server",
                 strerror(errno));
    std::unique_ptr<CSocketWatch> watch(new CSocketWatch([this] { OnAcceptable(); }));
    if (listen(fd, BACKLOG) != 0 || !watch->Start(fd)) {
        SkribLog("settings server: cannot listen on port %s (%s)", name.c_str(), strerror(errno));
        watch.reset();
        close(fd);
        return false;
    }
    m_listenFd = fd;
    m_pListenWatch = std::move(watch);
    SkribLog("settings server: listening on 127.0.0.1 port %d", Port());
    return true;
}

int CSkribDriverIPC::Port() const
{
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (m_listenFd < 0 || getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return 0;
    return ntohs(local.sin_port);
}

void CSkribDriverIPC::OnAcceptable()
{
    for (int turn = 0; turn < ACCEPTS_PER_TURN; ++turn) {
        const int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
                Log("connection refused: %s", strerror(errno));
            break;
        }
        // Advises are a few bytes each: send them at once rather than
        // holding them back for the client's acknowledgement (~40 ms).
        if (!SetNoDelay(fd))
            Log("TCP_NODELAY not set (%s); advises may be delayed", strerror(errno));
        std::unique_ptr<MyConnection> connection(new MyConnection(*this, fd));
        MyConnection* raw = connection.get();
        connection->m_pWatch.reset(new CSocketWatch([raw] { raw->OnReadable(); }));
        if (!connection->m_pWatch->Start(fd)) {
            Log("connection refused: cannot watch its socket");
            continue;
        }
        // The oldest connection still waiting for its connect makes room.
        MakeRoom(false);
        m_connections.push_back(std::move(connection));
    }
    ScheduleTimer(SWEEP_MS);
}

bool CSkribDriverIPC::OnAcceptConnection(MyConnection& connection, const wxString& topic)
{
    // Whatever the new client asks for, the current one goes. Requests it
    // sent before are answered first: a client of the toolkit that waits
    // for an answer would take the disconnect for one.
    if (m_pConnection) {
        MyConnection& old = *m_pConnection;
        old.OnReadable();
        if (m_pConnection == &old) {
            EndSession();
            ClientGone();
            LetGo(old);
        }
    }
    if (!IsSettingsTopic(topic)) {
        Log("client refused, unknown topic \"%s\"", Utf8(topic).c_str());
        return false;
    }
    Log("client connected, topic \"%s\"", Utf8(topic).c_str());
    connection.m_bConnected = true;
    connection.m_strTopic = topic;
    m_pConnection = &connection;
    EndSession();
    return true;
}

void CSkribDriverIPC::Disconnect()
{
    if (!m_pConnection)
        return;
    EndSession();
    LetGo(*m_pConnection);
}

void CSkribDriverIPC::MakeRoom(bool lingering)
{
    MyConnection* oldest = nullptr;
    int count = 0;
    for (const auto& c : m_connections)
        if (lingering ? c->m_bLingering : !c->m_bConnected) {
            ++count;
            if (!oldest)
                oldest = c.get();
        }
    if (count >= SETTINGS_MAX_WAITING)
        Close(*oldest, lingering ? "too many connections let go" : "too many connections waiting");
}

void CSkribDriverIPC::LetGo(MyConnection& connection)
{
    if (connection.m_bClosed || connection.m_bLingering)
        return;
    MakeRoom(true);
    if (m_pConnection == &connection)
        m_pConnection = nullptr;
    // The toolkit's disconnect, so that the client hears it was let go; only
    // between frames, and only what the socket takes now.
    if (connection.m_bConnected && connection.FlushOutput() && connection.m_out.empty()) {
        const std::uint8_t bye = SETTINGS_DISCONNECT;
        (void)!send(connection.m_fd, &bye, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    if (connection.m_bClosed)
        return; // FlushOutput found it broken and closed it
    // The end of our side now; the socket stays open to take what the
    // client still sends until it closes its side. A client of the toolkit
    // that is in the middle of a request reads the disconnect as its answer
    // and then says goodbye itself: had the socket gone, that write would
    // meet a reset, which the toolkit's client does not survive (it crashes
    // flushing the write when its connection object goes).
    shutdown(connection.m_fd, SHUT_WR);
    connection.m_bLingering = true;
    connection.m_in.clear();
    connection.m_out.clear();
    connection.m_since = Clock::now();
    ScheduleTimer(SWEEP_MS);
}

void CSkribDriverIPC::Close(MyConnection& connection, const char* why)
{
    if (connection.m_bClosed)
        return;
    if (why)
        Log("connection refused: %s", why);
    connection.m_bClosed = true;
    if (m_pConnection == &connection)
        m_pConnection = nullptr;
    auto it = std::find_if(m_connections.begin(), m_connections.end(),
                           [&](const std::unique_ptr<MyConnection>& c) { return c.get() == &connection; });
    if (it != m_connections.end()) {
        m_closed.push_back(std::move(*it));
        m_connections.erase(it);
    }
    ScheduleTimer(1);
}

void CSkribDriverIPC::Release()
{
    m_closed.clear();
}

void CSkribDriverIPC::OnTimer()
{
    // Outside every socket callback: closed connections can go.
    Release();
    const auto now = Clock::now();
    std::vector<MyConnection*> open;
    for (const auto& c : m_connections)
        open.push_back(c.get());
    for (MyConnection* c : open) {
        if (c->m_bClosed)
            continue;
        if (c->Waiting() && now - c->m_since >= std::chrono::milliseconds(SETTINGS_FRAME_DEADLINE_MS)) {
            if (c->m_bLingering)
                Close(*c, nullptr); // its client did not close its side in time
            else
                c->Lost(c->m_bConnected ? "a request not whole in time" : "no connect in time");
            continue;
        }
        c->FlushOutput();
    }
    Release();
    for (const auto& c : m_connections)
        if (c->Waiting() || !c->m_out.empty()) {
            ScheduleTimer(SWEEP_MS);
            break;
        }
}

void CSkribDriverIPC::ScheduleTimer(int ms)
{
    const auto due = Clock::now() + std::chrono::milliseconds(ms);
    if (m_pTimer->IsRunning() && m_timerDue <= due)
        return;
    m_timerDue = due;
    m_pTimer->StartOnce(ms);
}

void CSkribDriverIPC::Log(const char* fmt, ...)
{
    char line[512];
    va_list args;
    va_start(args, fmt);
    vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
    m_clientLog.Log("%s", line);
}

bool CSkribDriverIPC::StartAdvise(MyConnection& connection, const wxString& topic, const wxString& item)
{
    if (&connection != m_pConnection)
        return false;
    if (!m_host.boardActive()) {
        Log("%s/%s refused, no board is active", Utf8(topic).c_str(), Utf8(item).c_str());
        return false;
    }
    EndSession();
    ClientNotify_Type kind;
    int value = 0;
    if (StartAdviseNotification(topic, item, kind, value)) {
        const bool taken = m_host.notifyWork(kind, value);
        // A calibration that does not start would leave the client waiting
        // for points that never come.
        if (!taken && (kind == NOTIFY_ORIENT_START || kind == NOTIFY_HOTKEY_START)) {
            Log("%s/%s refused, the board did not start the run", Utf8(topic).c_str(), Utf8(item).c_str());
            return false;
        }
    }
    connection.m_strItem = item;
    return true;
}

void CSkribDriverIPC::StopAdvise(MyConnection& connection, const wxString& topic, const wxString& item)
{
    if (&connection != m_pConnection || !m_host.boardActive())
        return;
    EndSession();
    if (topic == "Orient" || topic == "SideKey")
        m_host.notifyWork(NOTIFY_ORIENT_END, 0);
    else if (topic == "DriversSet" && item == "data")
        m_host.notifyWork(NOTIFY_DRIVERSET_DATA, 0);
}

void CSkribDriverIPC::Disconnected(MyConnection& connection)
{
    if (&connection != m_pConnection)
        return; // a replaced connection: its client was let go already
    Log("client disconnected");
    EndSession();
    ClientGone();
}

void CSkribDriverIPC::ClientGone()
{
    if (!m_host.boardActive())
        return;
    m_host.notifyWork(NOTIFY_ORIENT_END, 0);
    if (m_host.notifyWork(NOTIFY_DRIVERSET_DATA, 0))
        m_host.notifyWork(NOTIFY_DRIVERSET_RELOAD, 0);
}

void CSkribDriverIPC::Advise(const wxString& text)
{
    Pending pending{m_uSession.load(), AdvisePayload(text)};
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        if (m_queue.size() >= QUEUE_LIMIT) {
            ++m_uDropped;
            return;
        }
        m_queue.push_back(pending);
        wake = !m_bWakePending;
        m_bWakePending = true;
    }
    if (wake)
        m_wake.CallAfter([this] { Flush(); });
}

void CSkribDriverIPC::Flush()
{
    std::vector<Pending> batch;
    unsigned dropped = 0;
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        batch.swap(m_queue);
        m_bWakePending = false;
        dropped = m_uDropped;
        m_uDropped = 0;
    }
    if (dropped)
        SkribLog("settings server: %u advises dropped, the event loop fell behind", dropped);
    // A send that finds the client gone closes the connection: look at it
    // afresh for each payload.
    for (const Pending& p : batch)
        if (p.session == m_uSession.load() && m_pConnection)
            m_pConnection->Send(p.payload);
}
