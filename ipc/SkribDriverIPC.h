// The settings server: the calibration application and settings clients
// connect over the toolkit's TCP IPC with a topic, start and stop advise
// loops with an item, and receive the driver's advises.
//
// Topics: "Orient", "SideKey", "PENSET", "DriversSet", "SetSpeed". There is
// one connection at a time: any new client, whatever its topic, replaces the
// current one, and a client with another topic is then refused.
//
// Starting an advise loop (only while a board is active) hands the board's
// work thread a notification:
//
//     topic         item                   notification             value
//     "Orient"      n                      NOTIFY_ORIENT_START      n
//     "SideKey"     n >= 1                 NOTIFY_HOTKEY_START      n
//     "SideKey"     n < 1                  NOTIFY_SIDEKEY_RELOAD    0
//     "PENSET"      any                    NOTIFY_PENSET_RELOAD     0
//     "SetSpeed"    n                      NOTIFY_SET_SPEED         n
//     "DriversSet"  "save"                 NOTIFY_DRIVERSET_RELOAD  0
//     "DriversSet"  "data"                 NOTIFY_DRIVERSET_DATA    1
//     "DriversSet"  "auto0" .. "auto3"     NOTIFY_AUTO_LEVEL        0 .. 3
//     "DriversSet"  anything else          none
//
// (n: the item's leading decimal integer, 0 when there is none; items are
// compared exactly.) Stopping "Orient" or "SideKey" abandons a calibration
// (NOTIFY_ORIENT_END 0), stopping "DriversSet"/"data" switches the press
// values off (NOTIFY_DRIVERSET_DATA 0). A client that goes away, or that a
// new client replaces, does both; when the work thread took the second, it
// also reloads its driver settings (NOTIFY_DRIVERSET_RELOAD).
//
// Advises carry 4 bytes (wxIPC_PRIVATE): the first three characters of the
// text in the locale's multibyte encoding, zero-padded, then a zero. They go
// out under the item of the client's last accepted advise start.
//
// The server speaks the toolkit's TCP IPC (SettingsWire.h), which the
// companions' wxTCPClient expects, with a reader of its own instead of the
// toolkit's server: that one trusts the length fields of a request (one
// frame could reserve 4 GB) and waits on the main thread for the bytes they
// promise.
//
// Safety:
// - The server listens on loopback only: a peer on the network, or a
//   connection addressed to a non-loopback address of this machine, is
//   refused.
// - No client can make the driver hold more than a small fixed amount of
//   memory or wait. A connection buffers at most one frame
//   (SETTINGS_MAX_FRAME) in and SETTINGS_MAX_OUTPUT bytes out; a frame that
//   exceeds a bound, an unknown code or a request before the connect is
//   refused and the connection closed. At most SETTINGS_MAX_WAITING
//   connections may be waiting for their connect at once, and as many let
//   go and waiting for their client to close (the oldest goes for a newer
//   one).
// - A program that connects and stalls holds up neither the server nor the
//   main thread: a connection reaches the server only with its first bytes,
//   reads and writes never wait, and a connect or request that is not there
//   whole within SETTINGS_FRAME_DEADLINE_MS is refused. A client that stops
//   reading loses advises; one that does not take the answers to its own
//   requests is closed.
// - A calibration run that the work thread does not take (no work thread, or
//   a point count it refuses) fails the client's advise start, so that the
//   client does not wait for points that never come.
//
// Threads:
// - Create, the destructor, Disconnect, accepting, reading, answering and
//   every send run on the main thread: the sockets are watched by the main
//   thread's event loop, and a timer of the same loop sweeps deadlines,
//   retries held-back output and releases closed connections.
// - Advise may be called from any thread (the work thread reports press
//   values and finished points). It only queues the payload; the main thread
//   sends it from its event loop. No other thread ever touches a connection,
//   so the main thread may replace or drop it at any time, and no advise
//   goes out inside a request's handling, ahead of the request's answer.
// - Each queued payload carries the advise session it was produced in. A
//   session ends when the connection is replaced or lost and when an advise
//   loop starts or stops; a payload of an ended session is dropped, so a
//   late "fin" or press value never reaches the next client or run.
#pragma once

#include "core/SkribWorkTypes.h"
#include "ipc/SettingsWire.h"
#include "platform/linux/SkribLog.h"

#include <wx/event.h>
#include <wx/string.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class CSkribDriverIPC;
class CSocketWatch;
class CDriverIPCTimer;

// How long a connection may take to send its connect, and a client to send
// the rest of a frame it has begun. The real clients write a frame at once.
enum
{
    SETTINGS_FRAME_DEADLINE_MS = 2000,
    // Bytes held back for a client that does not read (a few hundred advises).
    SETTINGS_MAX_OUTPUT = 4096,
    // Connections that have not finished their connect yet.
    SETTINGS_MAX_WAITING = 32,
};

// The five topics of the server.
bool IsSettingsTopic(const wxString& topic);

// The notification that an accepted advise start of `topic`/`item` gives;
// false when it gives none (the table above).
bool StartAdviseNotification(const wxString& topic, const wxString& item, ClientNotify_Type& kind, int& value);

// The 4 bytes of an advise of `text`.
std::array<unsigned char, 4> AdvisePayload(const wxString& text);

// What the server asks of the application; called on the main thread.
struct DriverIPCHost
{
    // A board is active: the application has created a work thread for it
    // (successfully or not) and not yet destroyed it.
    std::function<bool()> boardActive;
    // Hands a notification to the current work thread (DealClientNotify);
    // false when there is none or it did not take the notification.
    std::function<bool(ClientNotify_Type, int)> notifyWork;
};

// One client connection: its socket, the bytes of a frame not yet whole,
// output held back, and once the connect is taken its topic and the item of
// its last accepted advise start. Main thread only.
class MyConnection
{
public:
    MyConnection(CSkribDriverIPC& server, int fd);
    ~MyConnection(); // stops watching the socket, then closes it

    MyConnection(const MyConnection&) = delete;
    MyConnection& operator=(const MyConnection&) = delete;

    // A request of the connected client; the answer is the result.
    bool OnStartAdvise(const wxString& topic, const wxString& item);
    bool OnStopAdvise(const wxString& topic, const wxString& item);
    // The client went away (its disconnect, or the connection was lost).
    bool OnDisconnect();

    // Sends one advise under the stored item; nothing without one, or when
    // the connection is closed.
    void Send(const std::array<unsigned char, 4>& payload);

    const wxString& Topic() const { return m_strTopic; }
    const wxString& Item() const { return m_strItem; }

private:
    friend class CSkribDriverIPC;

    // The socket is readable (or closed by the peer).
    void OnReadable();
    // Waits for its connect, for the rest of a frame begun, or, let go, for
    // its client to close.
    bool Waiting() const;
    // Let go: reads and drops what the client still sends, and closes once
    // it has closed its side.
    void Drain();
    // The client is gone or refused (`why`, for the log; null when it just
    // went): as the current one, its calibration and press values end.
    void Lost(const char* why);
    // Handles the whole frames in the input; false when the connection was
    // closed meanwhile.
    bool HandleFrames();
    bool HandleFrame(const tagSettingsFrame& frame);
    // Queues `bytes` and sends what the socket takes now. Advises
    // (`droppable`) that do not fit the held-back output are dropped whole;
    // an answer that does not fit closes the connection. False when the
    // connection was closed.
    bool Write(const std::vector<std::uint8_t>& bytes, bool droppable);
    // Sends held-back output; false when the connection broke.
    bool FlushOutput();

    CSkribDriverIPC& m_server;
    int m_fd;
    std::unique_ptr<CSocketWatch> m_pWatch;
    std::vector<std::uint8_t> m_in;  // less than one frame
    std::vector<std::uint8_t> m_out; // at most SETTINGS_MAX_OUTPUT
    // Since when the connect, or the frame begun in m_in, has been awaited.
    std::chrono::steady_clock::time_point m_since;
    wxString m_strTopic;
    wxString m_strItem;
    bool m_bConnected = false; // its connect was taken
    bool m_bLingering = false; // let go: the server's side has ended
    bool m_bClosed = false;    // closed; released by the server's timer
};

class CSkribDriverIPC
{
public:
    explicit CSkribDriverIPC(DriverIPCHost host);
    ~CSkribDriverIPC();

    CSkribDriverIPC(const CSkribDriverIPC&) = delete;
    CSkribDriverIPC& operator=(const CSkribDriverIPC&) = delete;

    // Listens on `service` (a port number in decimal; "0" takes a free port)
    // on loopback only. False when the port cannot be bound or the socket
    // cannot be restricted to loopback (then nothing listens).
    bool Create(const wxString& service);

    // Disconnects the current connection, if any, without notifications
    // (the destructor's step).
    void Disconnect();

    // Queues `text` for the connected client; any thread. Dropped when no
    // client is connected or has started advising by the time it is sent.
    void Advise(const wxString& text);

    // The port the server listens on (0 when it does not).
    int Port() const;

    MyConnection* Connection() const { return m_pConnection; }
    // Open connections: the current one, those waiting for their connect
    // and those let go whose clients have not closed yet. Main thread.
    size_t OpenConnections() const { return m_connections.size(); }

private:
    friend class MyConnection;
    friend class CDriverIPCTimer;

    struct Pending
    {
        unsigned session;
        std::array<unsigned char, 4> payload;
    };

    void OnAcceptable();
    // A connect of `topic` arrived on `connection`: the current client goes,
    // whatever the topic; true when `connection` becomes the current one.
    bool OnAcceptConnection(MyConnection& connection, const wxString& topic);

    // The connection's requests (main thread).
    bool StartAdvise(MyConnection& connection, const wxString& topic, const wxString& item);
    void StopAdvise(MyConnection& connection, const wxString& topic, const wxString& item);
    void Disconnected(MyConnection& connection);

    // Lets the client go in order: the toolkit's disconnect (to a connected
    // client), the end of the server's side, then what the client still
    // sends is read and dropped until it closes its side or the deadline.
    void LetGo(MyConnection& connection);
    // Closes the oldest connection waiting for its connect (or, `lingering`,
    // let go) when SETTINGS_MAX_WAITING of them are open.
    void MakeRoom(bool lingering);
    // Closes `connection` at once (`why`, for the log) and hands it to the
    // timer for release: its socket may still have an event on the way in
    // the same round of the event loop.
    void Close(MyConnection& connection, const char* why);
    void Release();
    // The timer: releases closed connections, refuses those past their
    // deadline, retries held-back output.
    void OnTimer();
    void ScheduleTimer(int ms);
    // A line about a client, through m_clientLog.
    void Log(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    // The current client is gone: abandon its calibration and its press values.
    void ClientGone();
    void EndSession() { m_uSession.fetch_add(1); }
    void Flush();

    DriverIPCHost m_host;

    // Main thread only.
    int m_listenFd = -1;
    std::unique_ptr<CSocketWatch> m_pListenWatch;
    // Every open connection, the current one among them; closed ones wait
    // in m_closed until the timer releases them.
    std::vector<std::unique_ptr<MyConnection>> m_connections;
    std::vector<std::unique_ptr<MyConnection>> m_closed;
    MyConnection* m_pConnection = nullptr; // the current client
    std::unique_ptr<CDriverIPCTimer> m_pTimer;
    std::chrono::steady_clock::time_point m_timerDue;
    // Lines about clients are logged at most a few per interval, then counted.
    // Lines about clients: at most 16 per 10 s.
    CLogLimiter m_clientLog{"settings server", 16, std::chrono::seconds(10)};
    unsigned m_uDroppedAdvises = 0; // for a client that did not read them

    // Written on the main thread, read by Advise on any thread.
    std::atomic<unsigned> m_uSession{0};

    // m_queueLock guards the queue, the wake-up flag and the drop count.
    std::mutex m_queueLock;
    std::vector<Pending> m_queue;
    bool m_bWakePending = false;
    unsigned m_uDropped = 0;
    // Receives the wake-up that runs Flush on the main thread; its pending
    // wake-up goes with it.
    wxEvtHandler m_wake;
};
