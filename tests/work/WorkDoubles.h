// Stand-ins around a work thread in tests: a pointer engine and a host that
// write to one log of everything that leaves it, in order.
#pragma once

#include "core/SkribAppTypes.h"
#include "core/WorkHost.h"
#include "device/DeviceBase.h"
#include "core/TimerGate.h"
#include "tests/support/Recording.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// The recording engine of the work-thread tests: it writes to the shared
// log and keeps the real clock, as the work thread's timing rules need it.
inline CRecordingMouseCtrl* NewRecordingEngine(CEventLog& log)
{
    auto* engine = new CRecordingMouseCtrl(&log);
    engine->UseRealTime();
    return engine;
}

// SendConnectToSoft(true) stands for "Connect" and "IsStart".
//
// The side-key timer is a controllable one: starting it (the event
// EVENT_SIDEKEY_TIMER, not logged) opens its window as the application does
// once its main thread has handled the event; a test lets it expire by
// calling the work thread's OnTimer(TIMEOUT_SIDEKEY), as the application's
// timer does.
//
// The release timer is controllable in its two steps: the start event
// (EVENT_RELEASE_TIMER, logged as "event 2") opens its window at once, as
// the application's CreateEvent does; ArmRelease stands for the main thread
// handling that event later (true: the timer runs); the test then lets it
// expire with OnTimer(TIMEOUT_RELEASE). The style the thread announces is
// logged as "style <type>".
class CRecordingHost : public IWorkHost
{
public:
    explicit CRecordingHost(CEventLog& log) : m_log(log) {}
    bool CreateEvent(int type) override
    {
        if (type == EVENT_SIDEKEY_TIMER) {
            m_timer.RequestStart();
            m_timer.Arm();
            return true;
        }
        if (type == EVENT_RELEASE_TIMER)
            m_release.RequestStart();
        m_log.Add("event " + std::to_string(type));
        return true;
    }
    void SendConnectToSoft(bool connected) override { m_log.Add(connected ? "Connect IsStart" : "DisConnect"); }
    void SendMsgToSoft(int type) override { m_log.Add("msg " + std::to_string(type)); }
    void OnSend(const char* data, int length) override { m_log.Add(std::string(data, static_cast<size_t>(length))); }
    void SendToClient(const wxString& text) override { m_log.Add("client " + text.ToStdString()); }
    bool CreateDualSock(int port) override
    {
        m_log.Add("dualsock " + std::to_string(port));
        if (m_onDualSock)
            m_onDualSock("dualsock " + std::to_string(port));
        return true;
    }
    void DestoryDualSock() override
    {
        m_log.Add("dualsock closed");
        if (m_onDualSock)
            m_onDualSock("dualsock closed");
    }
    bool IsSidekeyTimerRunning() override { return m_timer.IsRunning(); }
    void StopSidekeyTimer() override { m_timer.Stop(); }
    bool ClaimSidekeyExpiry() override { return m_timer.Claim(); }
    bool IsReleaseTimerRunning() override { return m_release.IsRunning(); }
    void StopReleaseTimer() override { m_release.Stop(); }
    bool ClaimReleaseExpiry() override { return m_release.Claim(); }
    void SetDriverType(int driverType) override { m_log.Add("style " + std::to_string(driverType)); }
    // The main thread handling the release timer's start event.
    bool ArmRelease() { return m_release.Arm(); }

    // Runs while the dual-user link is made or closed, as the application
    // then attaches it to the work thread.
    std::function<void(const std::string&)> m_onDualSock;

private:
    CEventLog& m_log;
    CTimerGate m_timer;
    CTimerGate m_release;
};

// A board that plays a script of reads (a report, or an empty read) through
// Read and ReadDirect alike; when the script is used up it waits, as a
// silent board does, until more script arrives or it is closed. Unplugged,
// it fails every read at once. The connect command is logged as "connect":
// through WriteConnect, or written directly when it equals the family's
// command given to SetConnectCommand.
class CScriptedBoard : public CDeviceBase
{
public:
    using Bytes = std::vector<unsigned char>;

    CScriptedBoard(CEventLog& log, tagDriverType type, bool hadHand = false, bool unplugged = false)
        : CDeviceBase(Info(type)), m_log(log), m_bUnplugged(unplugged)
    {
        m_timeout = 1000;
        m_bHadHand = hadHand;
        m_bOpen = true;
    }
    static tagDevice_Info Info(tagDriverType type)
    {
        tagDevice_Info info;
        info.location = "0x1130000";
        info.driverType = type;
        return info;
    }
    void SetConnectCommand(Bytes command) { m_connect = std::move(command); }
    void Play(std::vector<Bytes> reads)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (Bytes& r : reads)
            m_script.push_back(std::move(r));
        m_cond.notify_all();
    }
    bool Drained()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_script.empty() && m_waiting;
    }
    int Reads() const { return m_reads.load(); }
    // The thread that read last.
    pid_t Reader() const { return m_reader.load(); }

    bool Open() override { return true; }
    bool Init() override { return true; }
    void Close() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bOpen = false;
        m_cond.notify_all();
    }
    int Read(unsigned char* buf, int len) override { return Take(buf, len); }
    int ReadDirect(unsigned char* buf, int len) override { return Take(buf, len); }
    int Write(const unsigned char*, int len) override { return len; }
    int WriteDirect(const unsigned char* buf, int len) override
    {
        const bool connect = !m_connect.empty() && Bytes(buf, buf + len) == m_connect;
        m_log.Add(connect ? "connect" : "write");
        return len;
    }
    int WriteConnect() override
    {
        m_log.Add("connect");
        return 8;
    }

private:
    int Take(unsigned char* buf, int len)
    {
        m_reader = ThisThreadId();
        m_reads.fetch_add(1);
        if (m_bUnplugged)
            return -1;
        std::unique_lock<std::mutex> lock(m_mutex);
        m_waiting = true;
        m_cond.wait(lock, [&] { return !m_script.empty() || !m_bOpen; });
        m_waiting = false;
        if (!m_bOpen)
            return -1;
        Bytes r = m_script.front();
        m_script.pop_front();
        const int n = std::min(static_cast<int>(r.size()), len);
        std::copy(r.begin(), r.begin() + n, buf);
        return n;
    }

    CEventLog& m_log;
    const bool m_bUnplugged;
    Bytes m_connect;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::deque<Bytes> m_script;
    bool m_waiting = false;
    std::atomic<int> m_reads{0};
    std::atomic<pid_t> m_reader{0};
};
