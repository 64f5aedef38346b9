// Recorders for what leaves the code under test: one log of events in order,
// a pointer engine that writes its operations to it, and a two-user link that
// writes the records it is given. Work-thread tests share one log between the
// engine, the link and the host, so that a test sees the order across them.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "pointer/MouseCtrl.h"

// Safe to add to from any thread.
class CEventLog
{
public:
    void Add(std::string e)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(std::move(e));
    }
    std::vector<std::string> Snapshot() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    // What was added since the last Take, and empties the log.
    std::vector<std::string> Take()
    {
        std::vector<std::string> taken;
        std::lock_guard<std::mutex> lock(m_mutex);
        taken.swap(m_events);
        return taken;
    }
    void Clear() { Take(); }
    size_t Size() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events.size();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_events;
};

// Operations are recorded as "move x,y", "ldown", "lup", "rdown", "rup",
// "dbl" and, on the test clock, "pause <us>". The clock is a controllable one
// until UseRealTime; then pauses sleep and are not recorded.
class CRecordingMouseCtrl : public CMouseCtrlBase
{
public:
    struct Settings
    {
        int limitCount;
        int limitMove;
        float rc1;
        float rc2;
    };

    // Far enough from the engine's initial release time (0) that no first
    // release counts as quick.
    static constexpr long long START_MS = 1000000;

    // Records into `log`, or into a log of its own when it is null.
    explicit CRecordingMouseCtrl(CEventLog* log = nullptr, const wxString& name = wxT("SkribWorkZIW"))
        : CMouseCtrlBase(name), m_log(log ? *log : m_ownLog)
    {}

    // Sets the four settings as ReadConfig would; before any other thread
    // uses the engine.
    void Configure(const Settings& s)
    {
        m_limitCount = s.limitCount;
        m_limitMove = s.limitMove;
        m_rc1 = s.rc1;
        m_rc2 = s.rc2;
    }
    Settings Current() const { return Settings{m_limitCount, m_limitMove, m_rc1, m_rc2}; }

    std::vector<std::string> Take() { return m_log.Take(); }

    void Advance(long long ms) { m_now += ms; }
    void UseRealTime() { m_realTime = true; }

    using CMouseCtrlBase::Bezier_middle;
    using CMouseCtrlBase::mouseProc;

protected:
    void LButtonDown() override { m_log.Add("ldown"); }
    void RButton() override { m_log.Add("rdown"); }
    void LButtonUp() override { m_log.Add("lup"); }
    void RButtonUp() override { m_log.Add("rup"); }
    void LButtonDoubleClick() override { m_log.Add("dbl"); }
    void MouseMove(int x, int y) override { m_log.Add("move " + std::to_string(x) + "," + std::to_string(y)); }
    void Pause(unsigned int us) override
    {
        if (m_realTime)
            CMouseCtrlBase::Pause(us);
        else
            m_log.Add("pause " + std::to_string(us));
    }
    long long NowMillis() override { return m_realTime ? CMouseCtrlBase::NowMillis() : m_now; }

private:
    CEventLog m_ownLog;
    CEventLog& m_log;
    long long m_now = START_MS;
    bool m_realTime = false;
};

// Records as "dual <action> x,y"; `Count` may be read from any thread.
class CRecordingDualLink : public IDualLink
{
public:
    // Records into `log`, or into a log of its own when it is null.
    explicit CRecordingDualLink(CEventLog* log = nullptr) : m_log(log ? *log : m_ownLog) {}

    bool SendDualData(int action, int x, int y) override
    {
        m_log.Add(Record(action, x, y));
        m_count.fetch_add(1);
        return true;
    }

    static std::string Record(int action, int x, int y)
    {
        return "dual " + std::to_string(action) + " " + std::to_string(x) + "," + std::to_string(y);
    }

    std::vector<std::string> Take() { return m_log.Take(); }
    int Count() const { return m_count.load(); }

private:
    CEventLog m_ownLog;
    CEventLog& m_log;
    std::atomic<int> m_count{0};
};
