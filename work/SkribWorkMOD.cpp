/*
 * Drives the two-pen MOD board. GetCmdType reads the head byte to tell the T pen from the S pen
 * and the command byte for the action, so each report reaches a T or an S hook. Outside the
 * two-user mode both pens share the T hooks and the one system pointer. Inside it, T presses go to
 * the system pointer and S presses to the dual-user pointer, and each pen's last point is kept for
 * the release. Value reports use the reporting pen's own thresholds, and the mode commands are
 * written to the board after the notification that sets m_bDual.
 */
#include "work/SkribWorkMOD.h"

#include "core/DeviceInfo.h"
#include "core/SkribAppTypes.h"
#include "core/SoftLinkFlags.h"
#include "pointer/MouseCtrl.h"
#include "sidekey/SidekeyProcess.h"

CSkribWorkMOD::CSkribWorkMOD()
{
    m_strName = "SkribWorkMOD";
    m_keyMap.clear();
    for (const MoHotKey& key : MO_HOT_KEYS)
        m_keyMap[key.code] = key.name;
}

bool CSkribWorkMOD::Init(CDeviceBase* device)
{
    if (!CSkribWorkBase::Init(device))
        return false;
    ReadDriverSetData();
    return true;
}

bool CSkribWorkMOD::ReadDriverSetData()
{
    // sets[0] is the T pen and sets[1] the S pen, in the order of the suffix list.
    const std::vector<tagMoGesture> sets = ReadMoGestures(m_strName, {"T", "S"});
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_gestureT = sets[0];
        m_gestureS = sets[1];
    }
    // The S pen's switch has no say in the style.
    if (m_pHost)
        m_pHost->SetDriverType(sets[0].gesture == 1 ? DRIVER_MODG : DRIVER_MOD);
    return true;
}

bool CSkribWorkMOD::Dev2Scr()
{
    MoReport report;
    DecodeMoReport(m_pBuf, static_cast<size_t>(m_iLen), MO_FAMILY_MOD, report);
    m_devPoint = wxRealPoint(report.x, report.y);
    return true;
}

int CSkribWorkMOD::GetCmdType()
{
    const unsigned char head = m_pBuf[MO_HEAD_OFFSET];
    // A head that belongs to neither pen gives 10, whatever the command byte says.
    if (head != MO_HEAD_T && head != MO_HEAD_S)
        return 10;
    // The S pen's type is the T pen's plus one. For example, a button report gives 8 from T and 9
    // from S.
    const int s = head == MO_HEAD_S ? 1 : 0;
    switch (MoCommandAction(MO_FAMILY_MOD, m_pBuf[MO_COMMAND_OFFSET])) {
    case MO_ACTION_PRESS:
        return 0 + s;
    case MO_ACTION_RELEASE:
        return 2 + s;
    case MO_ACTION_VALUE:
        return 6 + s;
    case MO_ACTION_BUTTON:
        return 8 + s;
    default:
        return 10;
    }
}

void CSkribWorkMOD::OnPressT()
{
    if (m_bDual) {
        DualPressT();
        return;
    }
    switch (m_iState) {
    case STATE_NORMAL:
        // In a hot-key zone the pointer is not pressed, but the release timer below is still
        // stopped.
        if (!TakenByHotKeyZone()) {
            // Clearing m_bMiddle lets the next release send the pointer's up itself.
            m_bMiddle = false;
            m_scrPoint = Convert(m_devPoint);
            m_pMouseCtrl->MouseAction3(m_scrPoint, MOUSE_ACTION_DOWN);
        }
        // A plain press ends a button's hold: its release comes with 'a'.
        if (m_pHost && m_pHost->IsReleaseTimerRunning())
            m_pHost->StopReleaseTimer();
        break;
    case STATE_ORIENT:
    case STATE_HOTKEY:
        FeedOrient();
        break;
    default:
        break;
    }
}

void CSkribWorkMOD::OnMiddlePressT()
{
    if (m_bDual) {
        DualPressT();
        return;
    }
    switch (m_iState) {
    case STATE_NORMAL:
        m_bMiddle = true;
        m_scrPoint = Convert(m_devPoint);
        m_pMouseCtrl->MouseAction3(m_scrPoint, MOUSE_ACTION_DOWN);
        // The hold lasts until 100 ms after the last button report.
        if (m_pHost) {
            // Stopping before creating restarts the window from this report, so the time-out
            // counts from the latest button report.
            if (m_pHost->IsReleaseTimerRunning())
                m_pHost->StopReleaseTimer();
            m_pHost->CreateEvent(EVENT_RELEASE_TIMER);
        }
        break;
    case STATE_ORIENT:
    case STATE_HOTKEY:
        FeedOrient();
        break;
    default:
        break;
    }
}

void CSkribWorkMOD::OnReleaseT()
{
    if (m_pOrient)
        m_pOrient->EndTouch();
    m_iKeyFlag = 0;
    if (m_bDual) {
        DualRelease();
        return;
    }
    // A button's hold is released by the release time-out.
    if (m_bMiddle)
        return;
    // The move after the up is sent only in the normal state; during calibration only the up goes
    // out.
    m_scrPoint = Convert(m_devPoint);
    m_pMouseCtrl->MouseAction3(m_scrPoint, MOUSE_ACTION_UP);
    if (m_iState == STATE_NORMAL) {
        m_scrPoint = Convert(m_devPoint);
        m_pMouseCtrl->MouseAction3(m_scrPoint, MOUSE_ACTION_MOVE);
    }
}

void CSkribWorkMOD::OnPressS()
{
    // Without the two-user mode the S pen is handled exactly like the T pen.
    if (m_bDual)
        DualPressS();
    else
        OnPressT();
}

void CSkribWorkMOD::OnMiddlePressS()
{
    if (m_bDual)
        DualPressS();
    else
        OnMiddlePressT();
}

void CSkribWorkMOD::OnReleaseS()
{
    if (!m_bDual) {
        OnReleaseT();
        return;
    }
    // In the two-user mode an S release always goes to the second user, with no distance test.
    m_scrPoint = Convert(m_devPoint);
    m_pMouseCtrl->DualMouseAction(m_scrPoint, MOUSE_ACTION_UP);
}

void CSkribWorkMOD::DualPressT()
{
    m_scrPoint = Convert(m_devPoint);
    // Kept so that DualRelease can tell which pen a T release belongs to.
    m_ptDualT = m_scrPoint;
    m_pMouseCtrl->MouseAction3(m_scrPoint, MOUSE_ACTION_DOWN);
}

void CSkribWorkMOD::DualPressS()
{
    m_scrPoint = Convert(m_devPoint);
    m_ptDualS = m_scrPoint;
    m_pMouseCtrl->DualMouseAction(m_scrPoint, MOUSE_ACTION_DOWN);
}

void CSkribWorkMOD::DualRelease()
{
    m_scrPoint = Convert(m_devPoint);
    auto squared = [this](const wxPoint& p) {
        // The squares are taken in long long so that large coordinates cannot overflow int. For a
        // release at (10, 0), with T last at (0, 0) and S at (30, 0), T's 100 beats S's 400, so
        // the system pointer lets go.
        const long long dx = m_scrPoint.x - p.x;
        const long long dy = m_scrPoint.y - p.y;
        return dx * dx + dy * dy;
    };
    // The nearer pen lets go; at equal distances the S user.
    if (squared(m_ptDualT) < squared(m_ptDualS))
        m_pMouseCtrl->MouseAction3(m_scrPoint, MOUSE_ACTION_UP);
    else
        m_pMouseCtrl->DualMouseAction(m_scrPoint, MOUSE_ACTION_UP);
}

void CSkribWorkMOD::HandleValue(const tagMoGesture& set)
{
    if (m_iState != STATE_NORMAL || !m_pHost)
        return;
    MoReport report;
    DecodeMoReport(m_pBuf, static_cast<size_t>(m_iLen), MO_FAMILY_MOD, report);
    if (m_bSendPressVal) {
        SendPressValue(m_pHost, report.value);
        return;
    }
    if (!set.gesture)
        return;
    const char* code = MoGestureCode(report.value, set);
    // Mouse and pen codes are sent at once, with no start event or pause.
    if (code != MO_CODE_ERASER) {
        m_pHost->OnSend(code, MO_CODE_LENGTH);
        return;
    }
    // The flag is read before the send, so the start event and pause follow only when g_bSoftStart
    // was false before this report's send.
    const bool started = g_bSoftStart;
    m_pHost->OnSend(code, MO_CODE_LENGTH);
    if (!started) {
        // Started, then given its time once this turn of the lock is over.
        m_pHost->CreateEvent(EVENT_START_BOARD_SOFT);
        PauseAfterReport(BOARD_START_PAUSE_MS);
    }
}

void CSkribWorkMOD::OnValuePressT()
{
    HandleValue(m_gestureT);
}

void CSkribWorkMOD::OnValuePressS()
{
    HandleValue(m_gestureS);
}

bool CSkribWorkMOD::IsPenDown(const unsigned char* report) const
{
    const unsigned char code = report[MO_COMMAND_OFFSET];
    // A button report also counts as down, so the wait for the lift at the end of a calibration
    // run holds while the button is held.
    return code == MO_CMD_PRESS || code == MOD_CMD_BUTTON;
}

std::function<bool()> CSkribWorkMOD::PrepareNotify(ClientNotify_Type type, int value)
{
    if (type == NOTIFY_DRIVERSET_RELOAD) {
        // Read, handed over and announced here (the lock is taken inside).
        ReadDriverSetData();
        // The read and the copy under the lock have already happened inside ReadDriverSetData, so
        // the step only reports success.
        return [] { return true; };
    }
    return CSkribWorkBase::PrepareNotify(type, value);
}

bool CSkribWorkMOD::OnNotify(ClientNotify_Type type, int value)
{
    switch (type) {
    case NOTIFY_DRIVERSET_DATA:
        return SetSwitch(m_bSendPressVal, value);
    case NOTIFY_DUAL_START:
    case NOTIFY_DUAL_SPLIT_START:
        // The base makes the link once the mode is on.
        m_bDual = true;
        return true;
    case NOTIFY_DUAL_SHUTDOWN:
        // Off first: the base closes the link after this turn of the lock.
        m_bDual = false;
        return true;
    default:
        return CSkribWorkBase::OnNotify(type, value);
    }
}

void CSkribWorkMOD::AfterNotify(ClientNotify_Type type, int)
{
    // The board is switched once the link is made or closed.
    if (type == NOTIFY_DUAL_START || type == NOTIFY_DUAL_SPLIT_START)
        Write(MOD_DUAL_START_CMD, MO_REPORT_SIZE);
    else if (type == NOTIFY_DUAL_SHUTDOWN)
        Write(MOD_DUAL_END_CMD, MO_REPORT_SIZE);
}
