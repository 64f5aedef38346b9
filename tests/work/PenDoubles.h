// The pen boards' work threads (KAPD, KA, NE) in tests, without a real
// device: a board that hands queued reports to the thread's own reads (the
// wait for the pen to lift after a calibration run reads them), the
// recording pointer engine, host and two-user link (WorkDoubles.h), a host
// that can answer "bard" at once as the whiteboard application does with
// "InBoardFrm", and the calibration's pauses logged instead of slept.
// Reports are handed to the thread by HandleReport, as its read loop does.
#pragma once

#include <gtest/gtest.h>

#include "calib/Conversion.h"
#include "core/SoftLinkFlags.h"
#include "device/DeviceBase.h"
#include "pointer/linux/Injection.h"
#include "protocol/KaCodec.h"
#include "protocol/NeCodec.h"
#include "sidekey/SidekeyProcess.h"
#include "tests/support/TestSupport.h"
#include "tests/work/WorkDoubles.h"
#include "work/SkribWorkBase.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using PenReport = std::vector<unsigned char>;

// An 8-byte report of the KA or KAPD family (the xor byte written).
inline PenReport KaPen(KaFamily family, int head, int command, int x = 0, int y = 0)
{
    PenReport r(KA_REPORT_SIZE);
    EncodeKaReport(family, KaReport{head, command, x, y}, r.data());
    return r;
}

// An 8-byte report of the NE family.
inline PenReport NePen(int command, int a, int b, int level = 0, int mark = 0)
{
    PenReport r(NE_REPORT_SIZE);
    EncodeNeReport(NeReport{a, b, mark, command, level}, r.data());
    return r;
}

// A board whose reads take queued reports, front first, through Read and
// ReadDirect alike; an empty queue reads as a read that timed out (0), a
// closed board as -1. `m_onRead` runs before each read, on the reading
// thread.
class CQueuedBoard : public CDeviceBase
{
public:
    explicit CQueuedBoard(bool hadHand) : CDeviceBase(Info())
    {
        m_bHadHand = hadHand;
        m_bOpen = true;
        m_timeout = 1000;
    }
    static tagDevice_Info Info()
    {
        tagDevice_Info info;
        info.location = "0x1140000";
        return info;
    }
    void Queue(const std::vector<PenReport>& reports)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.insert(m_queue.end(), reports.begin(), reports.end());
    }
    size_t Queued()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_queue.size();
    }
    int Reads()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reads;
    }

    bool Open() override { return true; }
    bool Init() override { return true; }
    void Close() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bOpen = false;
    }
    int Read(unsigned char* buf, int len) override { return Take(buf, len); }
    int ReadDirect(unsigned char* buf, int len) override { return Take(buf, len); }
    int Write(const unsigned char* data, int len) override
    {
        if (m_onWrite)
            m_onWrite(data, len);
        return m_bRefuseWrites ? 0 : len;
    }

    std::function<void()> m_onRead;
    // Run for each write to the board, on the writing thread.
    std::function<void(const unsigned char*, int)> m_onWrite;
    // Every write fails (returns 0) while set.
    std::atomic<bool> m_bRefuseWrites{false};

private:
    int Take(unsigned char* buf, int len)
    {
        if (m_onRead)
            m_onRead();
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_reads;
        if (!m_bOpen)
            return -1;
        if (m_queue.empty())
            return 0;
        const PenReport r = m_queue.front();
        m_queue.pop_front();
        std::copy(r.begin(), r.begin() + std::min<size_t>(r.size(), static_cast<size_t>(len)), buf);
        return static_cast<int>(std::min<size_t>(r.size(), static_cast<size_t>(len)));
    }

    std::mutex m_mutex;
    std::deque<PenReport> m_queue;
    int m_reads = 0;
};

// The recording host; with m_bAnswerInFront it answers "bard" at once by
// setting g_bOnBoard, as the application does when "InBoardFrm" arrives.
class CPenHost : public CRecordingHost
{
public:
    using CRecordingHost::CRecordingHost;
    void OnSend(const char* data, int length) override
    {
        CRecordingHost::OnSend(data, length);
        if (m_bAnswerInFront && std::string(data, static_cast<size_t>(length)) == "bard")
            g_bOnBoard = true;
    }
    bool m_bAnswerInFront = false;
};

// What a test sees of a pen board's work thread, whatever its family.
class CPenProbe
{
public:
    virtual ~CPenProbe() = default;
    virtual CSkribWorkBase& Work() = 0;
    virtual CQueuedBoard& Board() = 0;
    virtual State_Type State() = 0;
    virtual wxRealPoint DevPoint() = 0;
    // The pointer engine's settings in use (the smoothing weights).
    virtual CRecordingMouseCtrl::Settings Engine() = 0;
    // The thread's front and back codes, then those of its side keys.
    virtual std::vector<std::string> Codes() = 0;

    // Reports handled in order, as the read loop hands them over.
    void Play(const std::vector<PenReport>& reports)
    {
        for (const PenReport& r : reports)
            Work().HandleReport(r.data());
    }

    // Run on the work thread during each calibration pause (seconds), and
    // during the wait for the whiteboard application's answer.
    std::function<void(int)> m_onPause;
    std::function<void()> m_onWait;
    // Run on a new board before the thread's Init takes it (a board that
    // answers what Init writes).
    std::function<void(CQueuedBoard&)> m_onNewBoard;
};

// A pen board's work thread `TWork` on a queued board, with the recording
// engine and two-user link on the host's log, and a four-corner calibration
// of a 1440 x 900 screen that maps device points 1:1 to pixels. The host
// outlives the thread, as the application does.
template <class TWork>
class CRecordingPen : public TWork, public CPenProbe
{
public:
    CRecordingPen(CEventLog& log, CPenHost& host, bool hadHand = false)
        : m_log(log), m_host(host), m_dual(&log), m_bHadHand(hadHand)
    {
        this->SetHost(&m_host);
    }

    bool Start()
    {
        m_pBoard = new CQueuedBoard(m_bHadHand);
        if (m_onNewBoard)
            m_onNewBoard(*m_pBoard);
        if (!this->Init(m_pBoard))
            return false;
        std::lock_guard<std::mutex> lock(this->m_mutex);
        delete this->m_pMouseCtrl;
        m_pEngine = NewRecordingEngine(m_log);
        this->m_pMouseCtrl = m_pEngine;
        this->m_pMouseCtrl->SetDualLink(&m_dual);
        const wxRealPoint corners[4] = {{57, 36}, {57, 864}, {1382, 36}, {1382, 864}};
        this->m_pConversion->ReadScreen(1440, 900);
        this->m_pConversion->m_dotNum = 4;
        for (int i = 0; i < 4; ++i)
            this->m_pConversion->m_dot[i] = corners[i];
        this->m_pConversion->ReadPosition();
        return true;
    }

    CSkribWorkBase& Work() override { return *this; }
    CQueuedBoard& Board() override { return *m_pBoard; }
    State_Type State() override
    {
        std::lock_guard<std::mutex> lock(this->m_mutex);
        return this->m_iState;
    }
    wxRealPoint DevPoint() override
    {
        std::lock_guard<std::mutex> lock(this->m_mutex);
        return this->m_devPoint;
    }
    CRecordingMouseCtrl::Settings Engine() override
    {
        std::lock_guard<std::mutex> lock(this->m_mutex);
        return m_pEngine->Current();
    }
    std::vector<std::string> Codes() override { return CodesOf<TWork>(0); }

protected:
    void OrientPause(int seconds) override
    {
        m_log.Add("pause " + std::to_string(seconds));
        if (m_onPause)
            m_onPause(seconds);
    }
    void WaitBoardAnswer() override
    {
        if (m_onWait)
            m_onWait();
        TWork::WaitBoardAnswer();
    }
    // Other pauses after a report's turn of the lock: logged, not slept.
    void StopAwarePause(int ms) override { m_log.Add("wait " + std::to_string(ms)); }

private:
    // The pen buttons' codes, for a family that has them (none: empty).
    template <class W>
    auto CodesOf(int) -> decltype(W::m_strFrontCode, std::vector<std::string>())
    {
        std::lock_guard<std::mutex> lock(this->m_mutex);
        return {this->m_strFrontCode.ToStdString(), this->m_strBackCode.ToStdString(),
                this->m_pSidekey->m_strFront.ToStdString(), this->m_pSidekey->m_strBack.ToStdString()};
    }
    template <class W>
    std::vector<std::string> CodesOf(long)
    {
        return {};
    }

    CEventLog& m_log;
    CPenHost& m_host;
    CRecordingDualLink m_dual;
    bool m_bHadHand;
    CQueuedBoard* m_pBoard = nullptr; // owned by the work thread
    CRecordingMouseCtrl* m_pEngine = nullptr;
};

// From a hook on the work thread: whether another thread can take the work
// thread's lock now (a notification that only sets state, NOTIFY_ORIENT_END
// with 1). When it cannot within 5 s, false; the call is left in `pending`
// for the test to collect once the lock is free.
inline bool LockIsFree(CSkribWorkBase& work, std::vector<std::future<bool>>& pending)
{
    pending.push_back(std::async(std::launch::async, [&work] { return work.DealClientNotify(NOTIFY_ORIENT_END, 1); }));
    return pending.back().wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}

// The fixture of the pen families' tests: a working folder, no pointer
// injection, the whiteboard application's flags cleared before and after,
// a recording host, and the thread under test made by Make.
class PenBoardTest : public ::testing::Test
{
protected:
    using Log = std::vector<std::string>;
    using Reports = std::vector<PenReport>;

    void SetUp() override
    {
        ASSERT_FALSE(m_folder.Path().empty());
        SetInjection(INJECT_NONE, 1440, 900);
        g_bSoftStart = false;
        g_bOnBoard = false;
    }
    void TearDown() override
    {
        m_work.reset();
        g_bSoftStart = false;
        g_bOnBoard = false;
    }

    // A new thread of family `Work`, its start left out of the log.
    template <class Work>
    CPenProbe& Make(bool hadHand = false)
    {
        m_work.reset();
        auto* work = new CRecordingPen<Work>(m_log, m_host, hadHand);
        m_work.reset(work);
        EXPECT_TRUE(work->Start());
        m_log.Clear();
        return *work;
    }

    // What the reports make the thread do.
    Log Play(const Reports& reports)
    {
        m_log.Clear();
        m_work->Play(reports);
        return m_log.Snapshot();
    }

    CWorkingFolder m_folder;
    CEventLog m_log;
    CPenHost m_host{m_log};
    std::unique_ptr<CPenProbe> m_work;
};
