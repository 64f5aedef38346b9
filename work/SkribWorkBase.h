// The work thread that serves one board: it owns the opened device and the
// board's components (conversion, pointer engine, calibration collector,
// side-key processor), runs the read loop (read, check, decode, dispatch),
// watches for silence, and takes time-outs and notifications from the main
// thread. A board family supplies decoding and reactions in a subclass.
//
// Threads:
// - The read loop runs on the work thread. The main thread calls OnTimer,
//   DealClientNotify and SetDualLink while it runs. m_mutex, a plain mutex,
//   serialises them with the loop's handling of a report: everything those
//   calls and the handlers touch (the state, the points, the components) is
//   only touched under m_mutex.
// - The lock is taken only at the public entries, never nested: the loop
//   around one report's handling (Dispatch; a family with its own loop in
//   its report entry, such as CSkribWorkZIW::HandleReport), OnTimer,
//   DealClientNotify, SetDualLink. Everything they call - Dispatch, the
//   On... hooks, OnNotify and the hand-over PrepareNotify returns - runs
//   with m_mutex held and never takes it. A family follows the same rule: it
//   overrides hooks, not entries, and takes m_mutex only in an entry of its
//   own (one turn, or several in a row around a pause, never one inside
//   another).
// - Nothing that waits runs under m_mutex: not the settings file, no
//   connect, no pause, no waiting for the board. A notification runs in
//   three steps (DealClientNotify):
//     1. PrepareNotify, without the lock: a notification that needs the
//        settings file reads it into plain values here and returns the
//        hand-over that takes them over (empty: none to read).
//     2. With m_mutex held: that hand-over, or else OnNotify; both only set
//        state. A family handles its own notifications in its overrides of
//        PrepareNotify and OnNotify and passes every other one to the base's.
//     3. Without the lock again, for a notification that was taken: the
//        two-user mode's link is made once the mode is on, and closed once
//        it is off (NOTIFY_DUAL_START, _SPLIT_START, _SHUTDOWN).
//   Report handling that must use the settings file does so between two
//   turns of the lock, the same way: a calibration run that a report
//   finishes is taken over under the lock (TakeFinishedRun) and stored after
//   it (COrientProcess::StoreRun); a family that reloads what was stored
//   reads it before it takes the lock to hand it over.
// - What a report leaves to wait for runs after its turn of the lock, in
//   HandleReport: the end of a calibration run that the report completed
//   (FeedOrient, then FinishOrient: pauses, the wait for the pen to lift,
//   the reload), and the whiteboard application's answer to "bard"
//   (AskBoardInFront: the wait, then the rest of the button's handling in a
//   turn of its own), and a pause that a hook asked for (PauseAfterReport).
// - Calls to the host (messages, events, the side-key timer) may be made
//   with m_mutex held; the host never calls back into the thread from them.
//   The two-user link is made and closed only in step 3, because the host
//   then attaches it through SetDualLink.
// - Lifetime: the application holds the thread in a shared pointer and hands
//   out copies for each call; a call in progress keeps the object alive. The
//   application stops and joins the thread (Stop) before it lets go of it,
//   and the object is destroyed by whoever drops the last copy, never while
//   a call runs or the loop runs.
#pragma once

#include "calib/OrientProcess.h"
#include "core/SkribWorkTypes.h"
#include "core/WorkHost.h"
#include "device/DeviceBase.h"

#include <wx/gdicmn.h>
#include <wx/string.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

class CMouseCtrlBase;
class IDualLink;
class CConversionBase;
class CSidekeyProcess; // side keys and hot-key zones

class CSkribWorkBase
{
public:
    // The work thread class of a driver type; null for types without one.
    static CSkribWorkBase* CreateWorkThread(int driverType);

    CSkribWorkBase();
    virtual ~CSkribWorkBase(); // stops and joins the loop if it still runs, then Close

    CSkribWorkBase(const CSkribWorkBase&) = delete;
    CSkribWorkBase& operator=(const CSkribWorkBase&) = delete;

    // Before Run, on the thread that creates the work thread; takes the device.
    virtual bool Init(CDeviceBase* device);
    // The application; set before Init.
    void SetHost(IWorkHost* host);

    // Starts the read loop on its own thread.
    bool Run();
    // Asks the loop to end and waits for it. The device's wait is cut short.
    void Stop();
    bool TestDestroy() const { return m_bStop.load(); }

    bool CheckDevInfo(const tagDevice_Info& info);
    // Main thread. Take m_mutex once (see Threads).
    void OnTimer(Timeout_Type kind);
    // A notification in three steps (see Threads); true when it was taken.
    // Also called by the read loop itself (NOTIFY_REINIT), without the lock.
    bool DealClientNotify(ClientNotify_Type kind, int value);

    void DealHadKey();
    // Attaches the dual-user link to the pointer engine (null detaches it;
    // returns once no engine call uses the old one).
    void SetDualLink(IDualLink* link);
    void Close();

    const wxString& Name() const { return m_strName; }
    CDeviceBase* Device() const { return m_pDev; }

    // The process-wide silence limit (-1 until the first base loop fixed it).
    static int SilenceLimit();

    // One full report's handling, as the read loop does it: a public entry.
    // One turn of m_mutex for the check, the decoding and the dispatch;
    // then, without the lock, what the report left to do (see Threads).
    virtual void HandleReport(const unsigned char* report);

    // How long a pen button waits for the whiteboard application's answer.
    static constexpr int BOARD_ANSWER_MS = 20;
    // After a calibration run, at most this many reports of a pen that is
    // still down are waited through (some seconds at a pen board's rate).
    static constexpr int ORIENT_LIFT_READS = 1000;

protected:
    virtual void* Entry();
    virtual bool Dev2Scr() = 0;
    virtual bool DataHeadCheck();
    virtual int WriteConnect();
    virtual int GetCmdType() = 0;
    virtual int SendDualData(int, int, int) { return 0; }
    virtual int Read(unsigned char* buffer, int length);
    virtual int Write(const unsigned char* data, int length);
    virtual void OnPressT() {}
    virtual void OnPressS() {}
    virtual void OnReleaseT() {}
    virtual void OnReleaseS() {}
    virtual void OnFrontPress() {}
    virtual void OnBackPress() {}
    virtual void OnValuePressT() {}
    virtual void OnValuePressS() {}
    virtual void OnMiddlePressS() {}
    virtual void OnMiddlePressT() {}

    // A key of the board's own hot-key table was pressed: a side-key press.
    virtual void OnHadKey(const wxString& name);

    // Step 1 of a notification, without m_mutex: reads what `kind` needs
    // from the settings file and returns the hand-over that step 2 runs
    // with m_mutex held instead of OnNotify; its result is the
    // notification's. Empty for a notification that reads nothing. The
    // base reads for NOTIFY_ORIENT_START, NOTIFY_HOTKEY_START (the sample
    // count) and NOTIFY_SIDEKEY_RELOAD (the zones' switch).
    virtual std::function<bool()> PrepareNotify(ClientNotify_Type kind, int value);
    // Step 2 for a notification without a hand-over, m_mutex held: sets
    // state only; true when the notification was taken. The base takes
    // NOTIFY_ORIENT_END.
    virtual bool OnNotify(ClientNotify_Type kind, int value);
    // Step 3's end, without m_mutex, for a notification that was taken and
    // after its link was made or closed: the base's does nothing.
    virtual void AfterNotify(ClientNotify_Type, int) {}

    // One report's handling after a full read, m_mutex held.
    void Dispatch();

    // m_mutex held: the pen families' press of the first pen at m_devPoint.
    // A client's switch (NOTIFY_DRIVERSET_DATA): 1 sets `flag`, 0 clears it,
    // any other value changes nothing and is refused (false).
    static bool SetSwitch(bool& flag, int value)
    {
        if (value != 0 && value != 1)
            return false;
        flag = value == 1;
        return true;
    }
    // Whether a hot-key zone takes the current device point (DealSidekey
    // with the point truncated toward zero and m_iKeyFlag); m_mutex held.
    bool TakenByHotKeyZone();
    // Normal work: a hot-key zone takes it first, else the pointer is
    // pressed (or moved while pressed) at the converted point. Calibration:
    // the point goes to the collector (FeedOrient).
    void PenPress();
    // m_mutex held: the pen families' release: the collector's touch ends,
    // the pen buttons may fire again, the pointer lets go at m_scrPoint.
    void PenRelease();

    // m_mutex held, during a calibration run: feeds the current device point
    // (truncated) to the collector. True when it completed the run; the run
    // is then ended after the report's turn of the lock (FinishOrient).
    bool FeedOrient();
    // After a completed (and stored) run, without m_mutex: pause 1 s, move
    // the pointer to the last touched point, OrientSettle, reload the
    // conversion or the hot-key zones (the file read before the lock is
    // taken to hand them over), and return to normal work.
    void FinishOrient(State_Type completed);
    // The pauses of FinishOrient, in seconds; cut short by a stop request.
    // The base's: StopAwarePause.
    virtual void OrientPause(int seconds);
    // Without m_mutex: waits `ms` milliseconds, cut short by a stop request.
    virtual void StopAwarePause(int ms);
    // m_mutex held, from a hook: once the report's turn of the lock is over,
    // the work thread pauses `ms` milliseconds (StopAwarePause).
    void PauseAfterReport(int ms) { m_iPauseAfterMs = ms; }
    // Between the move and the reload, without m_mutex. The base's: reads
    // and drops the board's reports while IsPenDown says the pen still
    // touches; the first other report, a failed read, a stop request or
    // ORIENT_LIFT_READS reports end the wait.
    virtual void OrientSettle();
    // The report says the pen still touches. The base's: never.
    virtual bool IsPenDown(const unsigned char* report) const;

    // m_mutex held, from a pen button's hook: when the whiteboard application
    // runs (g_bSoftStart), sends "bard" and runs `then` with g_bOnBoard once
    // the report's turn of the lock is over and the answer had its time
    // (WaitBoardAnswer), in a turn of the lock of its own; otherwise runs
    // `then(false)` at once. The caller clears g_bOnBoard before.
    void AskBoardInFront(std::function<void(bool inFront)> then);
    // Without m_mutex: until g_bOnBoard is set, BOARD_ANSWER_MS passed or
    // the thread is asked to stop.
    virtual void WaitBoardAnswer();
    // m_mutex held: the calibration run that the collector finished since
    // the last call, if any (true), for the caller to store once it has let
    // go of the lock.
    bool TakeFinishedRun(tagOrientRun& run);
    // Without m_mutex: stores a run that TakeFinishedRun gave; one that
    // cannot be stored is told to the settings client (the calibration
    // application shows it) as ORIENT_NOT_SAVED.
    void StoreFinishedRun(const tagOrientRun& run);
    wxPoint Convert(const wxRealPoint& device);

    CDeviceBase* m_pDev = nullptr;
    CMouseCtrlBase* m_pMouseCtrl = nullptr;
    CConversionBase* m_pConversion = nullptr;
    COrientProcess* m_pOrient = nullptr;
    CSidekeyProcess* m_pSidekey = nullptr;
    std::map<unsigned char, wxString> m_keyMap;
    wxRealPoint m_devPoint;
    wxPoint m_scrPoint;
    unsigned char* m_pBuf = nullptr;
    int m_iLen = 8;
    int m_iKeyFlag = 0;
    State_Type m_iState = STATE_NORMAL;
    wxString m_strName;

    IWorkHost* m_pHost = nullptr;
    std::mutex m_mutex; // see Threads: taken once per public entry, never while anything waits

private:
    std::thread m_thread;
    tagOrientRun m_finishedRun;  // m_mutex
    bool m_bRunFinished = false; // m_mutex
    // The kind of run the report in hand completed (FeedOrient); m_mutex.
    State_Type m_iOrientDone = STATE_NORMAL;
    // The rest of a pen button's handling after the answer; m_mutex.
    std::function<void(bool)> m_boardAnswer;
    // The pause a hook asked for (PauseAfterReport); m_mutex.
    int m_iPauseAfterMs = 0;
    std::atomic<bool> m_bStop{false};
};
