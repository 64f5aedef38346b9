/*
 * Drives a two-contact board: the read loop takes 64-byte reports, and each one is decoded into
 * each contact's status and device point. These become presses and releases of the main pointer,
 * or, in the two-user modes, of a second pointer too. Entry counts short reads against a silence
 * limit that the first ZIW loop fixes for the process: it rewrites the connect command past that
 * limit and tells the application the board is gone at three times it. HandleReport decodes and
 * dispatches under m_mutex, to normal work or to orientation, and finishes orientation runs after
 * unlocking. Driver settings are read from the file without the lock and applied with it held.
 */
#include "work/SkribWorkZIW.h"

#include "calib/Conversion.h"
#include "calib/OrientProcess.h"
#include "config/ConfigXML.h"
#include "core/SkribAppTypes.h"
#include "core/SoftLinkFlags.h"
#include "platform/linux/SkribLog.h"
#include "pointer/MouseCtrl.h"
#include "sidekey/SidekeyProcess.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace {

// The silence limit of the family: fixed by the first ZIW loop.
std::atomic<int> g_timeLimit{-1};

} // namespace

CSkribWorkZIW::CSkribWorkZIW()
{
    m_strName = "SkribWorkZIW";
    m_iLen = ZIW_REPORT_SIZE;
}

bool CSkribWorkZIW::Init(CDeviceBase* device)
{
    // The settings are read before the base's Init, so they are in place even when that Init
    // fails.
    ReadDriverSetData();
    if (!CSkribWorkBase::Init(device))
        return false;
    // Without a device there is nothing to connect, and Init still succeeds.
    if (!m_pDev)
        return true;
    // The board takes the connect command before it reports; a board that
    // keeps refusing it (unplugged meanwhile) is not waited for forever.
    for (int i = 0; i < CONNECT_WRITE_TRIES; ++i) {
        // Only a write that sends all ZIW_REPORT_SIZE bytes counts; a short or failed write is
        // retried after 100 ms.
        if (Write(CONNECT_DEVICE_CMD_ZIW, ZIW_REPORT_SIZE) == ZIW_REPORT_SIZE)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    SkribLog("the board did not take the connect command after %d tries", CONNECT_WRITE_TRIES);
    // Init succeeds anyway: Entry writes the connect command again when the loop starts and while
    // the board stays silent.
    return true;
}

CSkribWorkZIW::tagDriverSet CSkribWorkZIW::ReadDriverSet(const wxString& section)
{
    CConfigXML config;
    config.open(CONFIG_FILE);
    // readInt leaves its variable alone when the attribute is missing or not
    // a number: two reads from different starting values tell that case
    // (empty) apart from a value.
    const wxCharBuffer name = section.mb_str();
    // Example: with the attribute missing, a stays 0 and b stays 1, giving empty; with the
    // attribute "5", both become 5, giving 5.
    auto read = [&config, &name](const char* attribute) -> std::optional<int> {
        int a = 0, b = 1;
        config.readInt(name, "DriverSet", attribute, a, 0);
        config.readInt(name, "DriverSet", attribute, b, 0);
        return a == b ? std::optional<int>(a) : std::nullopt;
    };
    tagDriverSet set;
    set.value1 = read("VALUE1_T");
    set.value2 = read("VALUE2_T");
    set.gesture = read("GESTURE_T");
    config.close();
    return set;
}

void CSkribWorkZIW::SetDriverSet(const tagDriverSet& set)
{
    // An empty field keeps the value in use, so a missing or malformed attribute never resets a
    // threshold or the switch.
    m_iValue1 = set.value1.value_or(m_iValue1);
    m_iValue2 = set.value2.value_or(m_iValue2);
    m_bGesture = set.gesture.value_or(m_bGesture);
    SkribLog("VALUE1=%d VALUE2=%d m_bGesture=%d", m_iValue1, m_iValue2, m_bGesture);
}

bool CSkribWorkZIW::ReadDriverSetData()
{
    // The file is read without the lock; only the assignment runs with m_mutex held.
    const tagDriverSet set = ReadDriverSet(m_strName);
    std::lock_guard<std::mutex> lock(m_mutex);
    SetDriverSet(set);
    return true;
}

int CSkribWorkZIW::Read(unsigned char* buf, int len)
{
    return m_pDev ? m_pDev->ReadDirect(buf, len) : -1;
}

int CSkribWorkZIW::Write(const unsigned char* buf, int len)
{
    return m_pDev ? m_pDev->WriteDirect(buf, len) : -1;
}

int CSkribWorkZIW::WriteConnect()
{
    return m_pDev ? m_pDev->WriteDirect(CONNECT_DEVICE_CMD_ZIW, ZIW_REPORT_SIZE) : -1;
}

bool CSkribWorkZIW::DataHeadCheck()
{
    ZiwReport r;
    return DecodeZiwReport(m_pBuf, ZIW_REPORT_SIZE, r) && ZiwIsInputReport(r);
}

bool CSkribWorkZIW::Dev2Scr()
{
    ZiwReport r;
    if (!DecodeZiwReport(m_pBuf, ZIW_REPORT_SIZE, r))
        return false;
    for (int c = 0; c < ZIW_CONTACT_COUNT; ++c) {
        m_iContactState[c] = r.contact[c].status;
        m_iContactX[c] = r.contact[c].x;
        m_iContactY[c] = r.contact[c].y;
    }
    return true;
}

void* CSkribWorkZIW::Entry()
{
    int expected = -1;
    const int timeout = m_pDev ? m_pDev->m_timeout : 1000;
    // The exchange succeeds only while the value is still -1, so later loops use the first loop's
    // limit whatever their own timeout. Example: a timeout of 100 ms gives 2000/100-1 = 19; a
    // timeout of 0 or less gives 1.
    g_timeLimit.compare_exchange_strong(expected, timeout > 0 ? 2000 / timeout - 1 : 1);
    const int limit = g_timeLimit.load();

    WriteConnect();
    bool present = true;
    int misses = 0;
    while (!TestDestroy()) {
        memset(m_pBuf, 0, 64);
        // A short or failed read counts as a miss.
        if (Read(m_pBuf, 64) < 64) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ++misses;
            // With a limit of 19, the connect command is rewritten from miss 20 onward, and the
            // loss is announced once, at miss 57, because the count keeps rising past the
            // equality.
            if (misses > limit) {
                WriteConnect();
                if (misses == 3 * limit) {
                    if (m_pHost)
                        m_pHost->SendConnectToSoft(false);
                    g_bSoftStart = false;
                    present = false;
                }
            }
            continue;
        }
        // The first full report after a loss announces the board back, followed by
        // MSG_DOUPEN_ENABLED.
        if (!present) {
            if (m_pHost) {
                m_pHost->SendConnectToSoft(true);
                m_pHost->SendMsgToSoft(MSG_DOUPEN_ENABLED);
            }
            present = true;
        }
        // Any full report resets the count, even one the header check later drops.
        misses = 0;
        HandleReport(m_pBuf);
    }
    return nullptr;
}

void CSkribWorkZIW::HandleReport(const unsigned char* report)
{
    State_Type completed = STATE_NORMAL;
    tagOrientRun run;
    bool finished = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The decoders read m_pBuf, so a report from another source is copied there first.
        if (report != m_pBuf)
            memcpy(m_pBuf, report, 64);
        // A report that fails the header check or decoding causes no press or release.
        if (DataHeadCheck() && Dev2Scr()) {
            if (m_iState == STATE_NORMAL)
                OnNormalReport();
            else
                completed = OnOrient();
            finished = TakeFinishedRun(run);
        }
    }
    // The run is stored, and finished, without the lock.
    if (finished)
        StoreFinishedRun(run);
    // FinishOrient runs only when OnOrient returned a state other than STATE_NORMAL, and runs
    // outside the lock.
    if (completed != STATE_NORMAL)
        FinishOrient(completed);
}

void CSkribWorkZIW::OnNormalReport()
{
    // One user goes to OnCommon; the two-user modes go to OnDualSplit when split, else to
    // OnDualCommon.
    if (!m_bDual)
        OnCommon();
    else if (m_bDualSplit)
        OnDualSplit();
    else
        OnDualCommon();
}

bool CSkribWorkZIW::PressesAtOnce() const
{
    // With press-value sending and gestures both off, touches go straight down; otherwise OnPressT
    // holds back the first two reports.
    return !m_bSendPressVal && !m_bGesture;
}

void CSkribWorkZIW::OnCommon()
{
    const int s1 = m_iContactState[0], s2 = m_iContactState[1];
    // Status 7 on the first contact alone presses there; 7 on both presses at their integer
    // midpoint (x 100 and 203 give 151). Every other combination releases, including first 0 with
    // second 7.
    if (s1 == 7 && s2 == 0) {
        m_devPoint = wxRealPoint(m_iContactX[0], m_iContactY[0]);
        OnPressT();
    } else if (s1 == 7 && s2 == 7) {
        m_devPoint = wxRealPoint((m_iContactX[0] + m_iContactX[1]) / 2, (m_iContactY[0] + m_iContactY[1]) / 2);
        OnPressT();
    } else {
        OnReleaseT();
    }
}

void CSkribWorkZIW::OnDualCommon()
{
    const int s1 = m_iContactState[0], s2 = m_iContactState[1];
    // The first contact drives the main pointer and the second the dual one; a status other than 7
    // or 0 leaves that pointer as it is.
    if (s1 == 7 || s1 == 0) {
        m_devPoint = wxRealPoint(m_iContactX[0], m_iContactY[0]);
        if (s1 == 7)
            OnPressT();
        else
            OnReleaseT();
    }
    if (s2 == 7 || s2 == 0) {
        m_ptDualDev = wxRealPoint(m_iContactX[1], m_iContactY[1]);
        if (s2 == 7)
            OnPressS();
        else
            OnReleaseS();
    }
}

int CSkribWorkZIW::ScreenX(const wxRealPoint& p)
{
    return Convert(p).x;
}

void CSkribWorkZIW::OnDualSplit()
{
    const int s1 = m_iContactState[0], s2 = m_iContactState[1];
    const int width = m_pConversion ? m_pConversion->m_width : 0;
    // The split comes from NOTIFY_WORK_RECT when it is at least 1, else half the conversion width.
    // Example: width 1920 gives M = 960, L = 957 and R = 963.
    const int M = m_iSplitX >= 1 ? m_iSplitX : width / 2;
    const int L = M - 3, R = M + 3;
    const wxRealPoint p1(m_iContactX[0], m_iContactY[0]), p2(m_iContactX[1], m_iContactY[1]);
    int& side1 = m_iSide[0];
    int& side2 = m_iSide[1];

    // Sides: 1 is the main pointer, 2 the second, 0 none. A pointer the contacts held on the other
    // side is released before pressing. Two contacts where either lies between L and M match no
    // branch and change nothing.
    if (s1 == 7 && s2 == 7) {
        const int a = ScreenX(p1), b = ScreenX(p2);
        const wxRealPoint mid((p1.x + p2.x) * 0.5, (p1.y + p2.y) * 0.5);
        if (a > M && b > M) {
            if (side1 == 1 || side2 == 1)
                OnReleaseT();
            m_ptDualDev = mid;
            OnPressS();
            side1 = side2 = 2;
        } else if (a < L && b < L) {
            if (side1 == 2 || side2 == 2)
                OnReleaseS();
            m_devPoint = mid;
            OnPressT();
            side1 = side2 = 1;
        } else if (a < L && b > M) {
            if (side1 == 2)
                OnReleaseS();
            if (side2 == 1)
                OnReleaseT();
            m_devPoint = p1;
            OnPressT();
            m_ptDualDev = p2;
            OnPressS();
            side1 = 1;
            side2 = 2;
        } else if (a > M && b < L) {
            if (side1 == 1)
                OnReleaseT();
            if (side2 == 2)
                OnReleaseS();
            m_ptDualDev = p1;
            OnPressS();
            m_devPoint = p2;
            OnPressT();
            side1 = 2;
            side2 = 1;
        }
    } else if (s1 == 7 && s2 == 0) {
        const int a = ScreenX(p1);
        if (a < L) {
            OnReleaseS();
            if (side2 == 1)
                OnReleaseT();
            m_devPoint = p1;
            OnPressT();
            side1 = 1;
            side2 = 0;
        } else if (a > R) {
            OnReleaseT();
            if (side2 == 2)
                OnReleaseS();
            m_ptDualDev = p1;
            OnPressS();
            side1 = 2;
            side2 = 0;
        }
    } else if (s1 == 0 && s2 == 0x77) {
        const int b = ScreenX(p2);
        if (b < L) {
            OnReleaseS();
            if (side1 == 1)
                OnReleaseT();
            m_devPoint = p2;
            OnPressT();
            side1 = 0;
            side2 = 1;
        } else if (b > R) {
            OnReleaseT();
            if (side1 == 2)
                OnReleaseS();
            m_ptDualDev = p2;
            OnPressS();
            side1 = 0;
            side2 = 2;
        }
    } else {
        // Any other combination releases both pointers and clears both sides.
        OnReleaseT();
        OnReleaseS();
        side1 = side2 = 0;
    }
}

void CSkribWorkZIW::OnPressT()
{
    // The hot-key zones take the report first; a touch presses at most one
    // zone (m_iKeyFlag until the touch ends).
    if (TakenByHotKeyZone())
        return;
    m_scrPoint = Convert(m_devPoint);
    if (PressesAtOnce()) {
        m_pMouseCtrl->MouseAction(m_scrPoint, MOUSE_ACTION_DOWN);
        return;
    }
    // Gesture path: the first two reports only store points. On the third, the report's press
    // value goes to the client when sending is on; otherwise GestureValue picks the gesture, e.g.
    // with value1 10, a measure of 5 sends "pend". The three stored points are then pressed in
    // order, and later reports press directly.
    ++m_iPressCount;
    if (m_iPressCount == 1) {
        m_ptFirst = m_scrPoint;
    } else if (m_iPressCount == 2) {
        m_ptSecond = m_scrPoint;
    } else if (m_iPressCount == 3) {
        ZiwReport report;
        DecodeZiwReport(m_pBuf, ZIW_REPORT_SIZE, report);
        const int iPressVal = ZiwPressValue(report);
        if (m_bSendPressVal) {
            if (m_pHost)
                m_pHost->SendToClient(wxString::Format("%i", iPressVal));
        } else if (m_pHost) {
            const int measure = GestureValue(iPressVal);
            if (measure < m_iValue1) {
                m_pHost->OnSend("pend", 4);
            } else if (measure > m_iValue2) {
                m_pHost->CreateEvent(EVENT_START_BOARD_SOFT);
                m_pHost->OnSend("earh", 4);
            } else {
                m_pHost->OnSend("moue", 4);
            }
        }
        m_pMouseCtrl->MouseAction(m_ptFirst, MOUSE_ACTION_DOWN);
        m_pMouseCtrl->MouseAction(m_ptSecond, MOUSE_ACTION_DOWN);
        m_pMouseCtrl->MouseAction(m_scrPoint, MOUSE_ACTION_DOWN);
    } else {
        m_pMouseCtrl->MouseAction(m_scrPoint, MOUSE_ACTION_DOWN);
    }
}

void CSkribWorkZIW::OnReleaseT()
{
    // Clearing m_iKeyFlag lets the next touch press a zone again, and resetting the count restarts
    // the gesture path on the next touch.
    if (m_pOrient)
        m_pOrient->EndTouch();
    m_iKeyFlag = 0;
    m_pMouseCtrl->MouseAction(m_scrPoint, MOUSE_ACTION_UP);
    m_iPressCount = 0;
}

void CSkribWorkZIW::OnPressS()
{
    m_ptDualScr = Convert(m_ptDualDev);
    m_pMouseCtrl->DualMouseAction(m_ptDualScr, MOUSE_ACTION_DOWN);
}

void CSkribWorkZIW::OnReleaseS()
{
    // The release goes to the last converted point of the second pointer.
    m_pMouseCtrl->DualMouseAction(m_ptDualScr, MOUSE_ACTION_UP);
}

State_Type CSkribWorkZIW::OnOrient()
{
    if (!m_pOrient)
        return STATE_NORMAL;
    // Status 0 ends the orientation touch; ReceiveData returning false also keeps STATE_NORMAL, so
    // no run is finished.
    if (m_iContactState[0] == 0) {
        m_pOrient->EndTouch();
        return STATE_NORMAL;
    }
    // Any other status counts as touching; the raw device point is collected.
    m_devPoint = wxRealPoint(m_iContactX[0], m_iContactY[0]);
    if (!m_pOrient->ReceiveData(m_iContactX[0], m_iContactY[0]))
        return STATE_NORMAL;
    return m_pOrient->m_state;
}

void CSkribWorkZIW::OrientSettle()
{
    OrientPause(2);
}

std::function<bool()> CSkribWorkZIW::PrepareNotify(ClientNotify_Type type, int value)
{
    if (type == NOTIFY_DRIVERSET_RELOAD) {
        // The file is read here, and the returned step only assigns, keeping fields that came back
        // empty.
        const tagDriverSet set = ReadDriverSet(m_strName);
        return [this, set] {
            SetDriverSet(set);
            return true;
        };
    }
    return CSkribWorkBase::PrepareNotify(type, value);
}

bool CSkribWorkZIW::OnNotify(ClientNotify_Type type, int value)
{
    switch (type) {
    case NOTIFY_DRIVERSET_DATA:
        // Value 1 turns sending on; 0 turns it off only when it is on. Any other value, or 0 while
        // off, reports false.
        if (value == 1) {
            m_bSendPressVal = true;
            return true;
        }
        if (value == 0 && m_bSendPressVal) {
            m_bSendPressVal = false;
            return true;
        }
        return false;
    case NOTIFY_DUAL_START:
    case NOTIFY_DUAL_SPLIT_START:
        // The base makes the link once the mode is on.
        m_bDual = true;
        if (type == NOTIFY_DUAL_SPLIT_START) {
            m_bDualSplit = true;
            // The sides are cleared, so no pointer counts as held when the split begins.
            m_iSide[0] = m_iSide[1] = 0;
        }
        return true;
    case NOTIFY_DUAL_SHUTDOWN:
        // The modes end here; the base closes the link after, so that no
        // report of the second user reaches the link that goes.
        m_bDual = false;
        m_bDualSplit = false;
        m_iSide[0] = m_iSide[1] = 0;
        SkribLog("SHUTDOWN_DUAL..ZIW");
        return true;
    case NOTIFY_WORK_RECT:
        // A value below 1 makes OnDualSplit fall back to half the width.
        m_iSplitX = value;
        return true;
    default:
        return CSkribWorkBase::OnNotify(type, value);
    }
}
