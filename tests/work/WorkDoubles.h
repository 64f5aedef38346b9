// Stand-ins around a work thread in tests: a pointer engine and a host that
// write to one log of everything that leaves it, in order.
#pragma once

#include "core/SkribAppTypes.h"
#include "core/WorkHost.h"
#include "sidekey/SidekeyTimerGate.h"
#include "tests/support/Recording.h"

#include <functional>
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

    // Runs while the dual-user link is made or closed, as the application
    // then attaches it to the work thread.
    std::function<void(const std::string&)> m_onDualSock;

private:
    CEventLog& m_log;
    CSidekeyTimerGate m_timer;
};
