/*
 * Drives the VU touch frame. Init reads the gesture settings and then negotiates the frame's
 * geometry: a blocking exchange of command frames steered by CVuNegotiation and bounded by read
 * count, time and stop requests. Each report then carries a touch code, a point and a press value.
 * Finger touches may feed a touch-size sample run, or on a touch's first report send a pen value
 * or a gesture command. Filtered touches are pressed only once two of their reports have been
 * counted. Settings reloads are read outside m_mutex, copied in by the returned step, and followed
 * by the gesture frame.
 */
#include "work/SkribWorkVU.h"

#include "calib/OrientProcess.h"
#include "config/ConfigXML.h"
#include "core/SkribAppTypes.h"
#include "platform/linux/SkribLog.h"
#include "pointer/MouseCtrl.h"
#include "sidekey/SidekeyProcess.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

// Each byte becomes two upper-case hex digits and a space, so the bytes 0x0A, 0xFF give "0A FF ".
// The four-char buffer holds those three characters plus the terminator.
std::string Hex(const unsigned char* bytes, int len)
{
    std::string line;
    char hex[4];
    for (int i = 0; i < len; ++i) {
        snprintf(hex, sizeof hex, "%02X ", bytes[i]);
        line += hex;
    }
    return line;
}

} // namespace

CSkribWorkVU::CSkribWorkVU()
{
    m_strName = "SkribWorkVU";
    m_iLen = VU_REPORT_SIZE;
    m_keyMap.clear();
}

bool CSkribWorkVU::Init(CDeviceBase* device)
{
    if (!CSkribWorkBase::Init(device))
        return false;
    ReadDriverSetData();
    // Init fails when the negotiation does not end, even when the base's Init and the settings
    // read have succeeded.
    return InitDev();
}

CSkribWorkVU::DriverSet CSkribWorkVU::ReadDriverSet(const wxString& section)
{
    DriverSet set;
    CConfigXML config;
    if (config.open(CONFIG_FILE)) {
        config.readInt(section.mb_str(), "DriverSet", "VALUE1_T", set.value1, 0);
        config.readInt(section.mb_str(), "DriverSet", "VALUE2_T", set.value2, 0);
        config.readInt(section.mb_str(), "DriverSet", "GESTURE_T", set.gesture, 0);
    }
    config.close();
    return set;
}

VuGeometrySettings CSkribWorkVU::ReadGeometry(const wxString& section)
{
    int i96or100 = 0, custom = 0, hHalf = 0, vHalf = 0, hCount = 0, vCount = 0;
    CConfigXML config;
    if (config.open(CONFIG_FILE)) {
        config.readInt(section.mb_str(), "Pcb", "m_i96or100", i96or100, 0);
        config.readInt(section.mb_str(), "Pcb", "m_bSpecial_custom", custom, 0);
        // The four layout keys are read only when "m_bSpecial_custom" is non-zero; otherwise they
        // stay 0.
        if (custom) {
            config.readInt(section.mb_str(), "Pcb", "m_bHHalfPcb", hHalf, 0);
            config.readInt(section.mb_str(), "Pcb", "m_bVHalfPcb", vHalf, 0);
            config.readInt(section.mb_str(), "Pcb", "m_ihPcbNum", hCount, 0);
            config.readInt(section.mb_str(), "Pcb", "m_ivPcbNum", vCount, 0);
        }
    }
    config.close();
    VuGeometrySettings s;
    s.i96or100 = i96or100;
    s.custom = custom != 0;
    s.hHalf = hHalf != 0;
    s.vHalf = vHalf != 0;
    s.hCount = hCount;
    s.vCount = vCount;
    return s;
}

const char* CSkribWorkVU::GestureCommand(int pressValue, int value1, int value2)
{
    // The press value is scaled by 5 before the comparison. With value1 50 and value2 150, a press
    // value of 10 (50) gives "pend", 20 (100) and 30 (150) give "moue", and 31 (155) gives "earh".
    const int p = 5 * pressValue;
    if (p <= value1)
        return "pend";
    return p > value2 ? "earh" : "moue";
}

bool CSkribWorkVU::ReadDriverSetData()
{
    const DriverSet set = ReadDriverSet(m_strName);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_iValue1 = set.value1;
        m_iValue2 = set.value2;
        m_bGesture = set.gesture;
    }
    // WriteGestureFrame takes m_mutex itself, so it runs after the lock's scope has closed.
    // Calling it with the lock held would deadlock on the non-recursive std::mutex.
    WriteGestureFrame(false);
    SkribLog("VALUE1_T:%d VALUE2_T:%d GESTURE_T:%d", set.value1, set.value2, set.gesture);
    return true;
}

void CSkribWorkVU::WriteGestureFrame(bool onlyStart)
{
    int gesture;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        gesture = m_bGesture;
    }
    if (onlyStart && gesture != 1)
        return;
    const VuFrame frame = VuCommandFrame(gesture == 1 ? VU_CMD_GESTURE_ON : VU_CMD_GESTURE_OFF);
    // The write is tried up to WRITE_ATTEMPTS times and stops at the first one that sends the
    // whole report; if none does, nothing reports it.
    for (int i = 0; i < WRITE_ATTEMPTS; ++i)
        if (Write(frame.data(), VU_REPORT_SIZE) == VU_REPORT_SIZE)
            return;
}

bool CSkribWorkVU::Abandoned()
{
    return TestDestroy() || !m_pDev || !m_pDev->Present();
}

bool CSkribWorkVU::InitDev()
{
    // The dialog is closed on every way out of the negotiation.
    if (m_pHost)
        m_pHost->CreateEvent(EVENT_SHOW_NOT_TOUCH);
    const bool ended = Negotiate();
    if (m_pHost)
        m_pHost->CreateEvent(EVENT_CLOSE_NOT_TOUCH);
    SkribLog("the frame's geometry negotiation %s", ended ? "ended" : "failed");
    return ended;
}

bool CSkribWorkVU::Negotiate()
{
    StopAwarePause(1000);
    CVuNegotiation negotiation(ReadGeometry(m_strName));
    VuFrame frame{};

    // Drain what the frame sent before, a bounded number of reports.
    int drained = 0;
    for (; drained < DRAIN_MAX_READS && !Abandoned(); ++drained) {
        frame.fill(0);
        // Any read that does not return a whole report ends the drain early.
        if (Read(frame.data(), VU_REPORT_SIZE) != VU_REPORT_SIZE)
            break;
    }
    // Reaching the limit means every read returned a full report; the negotiation goes on anyway.
    if (drained == DRAIN_MAX_READS)
        SkribLog("the frame kept sending: %d reports drained", drained);

    // Only HID devices get the stop command. If no attempt delivers it, the negotiation fails
    // before any connect is sent.
    if (m_pDev && m_pDev->Info().devType == DEVICE_HID) {
        const VuFrame stop = VuCommandFrame(VU_CMD_STOP);
        bool accepted = false;
        for (int i = 0; i < WRITE_ATTEMPTS && !accepted && !Abandoned(); ++i)
            accepted = Write(stop.data(), VU_REPORT_SIZE) == VU_REPORT_SIZE;
        if (!accepted) {
            SkribLog("the frame did not take the stop command");
            return false;
        }
        StopAwarePause(100);
    }

    const VuFrame connect = VuCommandFrame(VU_CMD_CONNECT);
    const VuFrame detection = VuCommandFrame(VU_CMD_DETECTION);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(NEGOTIATION_MAX_MS);
    bool done = false;
    for (int reads = 0; !done; ++reads) {
        if (Abandoned())
            return false;
        // Either bound ends the negotiation with failure: NEGOTIATION_MAX_READS passes, or
        // NEGOTIATION_MAX_MS counted from after the stop step.
        if (reads == NEGOTIATION_MAX_READS || std::chrono::steady_clock::now() >= deadline) {
            SkribLog("the frame did not finish the negotiation: %d reads, size code %d", reads, negotiation.SizeCode());
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (negotiation.WantsConnect() && Write(connect.data(), VU_REPORT_SIZE) != VU_REPORT_SIZE) {
            // A connect request that the device does not take ends the
            // negotiation as if the frame had said "done".
            break;
        }
        frame.fill(0);
        const int got = Read(frame.data(), VU_REPORT_SIZE);
        // A negative count ends at once, without the gesture frame or the closing pause.
        if (got < 0)
            return false; // closed
        // Only whole reports are logged, but short reads still go to OnRead with their count.
        if (got == VU_REPORT_SIZE)
            SkribLog("%sread_ret:%d DataHeadCheck():%d", Hex(frame.data(), VU_REPORT_SIZE).c_str(), got,
                     VuChecksumValid(frame.data(), VU_REPORT_SIZE) ? 1 : 0);
        switch (negotiation.OnRead(got, frame.data())) {
        case CVuNegotiation::WRITE_DETECTION:
            // Acknowledged is called only when the detection command was written whole.
            if (Write(detection.data(), VU_REPORT_SIZE) == VU_REPORT_SIZE)
                negotiation.Acknowledged();
            break;
        case CVuNegotiation::WRITE_GEOMETRY:
            SkribLog("geometry: size code %d, %s", negotiation.SizeCode(),
                     Hex(negotiation.GeometryFrame().data(), VU_REPORT_SIZE).c_str());
            Write(negotiation.GeometryFrame().data(), VU_REPORT_SIZE);
            break;
        case CVuNegotiation::DONE:
            done = true;
            break;
        default:
            break;
        }
    }

    // This point is reached either on DONE or on a failed connect write. Only an "on" gesture
    // setting is sent here, followed by a two-second pause.
    WriteGestureFrame(true);
    StopAwarePause(2000);
    return !TestDestroy();
}

int CSkribWorkVU::WriteConnect()
{
    const VuFrame connect = VuCommandFrame(VU_CMD_CONNECT);
    return Write(connect.data(), VU_REPORT_SIZE);
}

bool CSkribWorkVU::DataHeadCheck()
{
    return VuChecksumValid(m_pBuf, static_cast<size_t>(m_iLen));
}

bool CSkribWorkVU::Dev2Scr()
{
    VuReport report;
    DecodeVuReport(m_pBuf, static_cast<size_t>(m_iLen), report);
    const VuPoint p = VuDevicePoint(report);
    m_devPoint = wxRealPoint(p.x, p.y);
    m_iPressVal = p.pressValue;
    return true;
}

int CSkribWorkVU::GetCmdType()
{
    const int code = m_pBuf[VU_CODE_OFFSET];
    // Every touch code counts as a press (0), whether finger, filtered or another; the release
    // code gives 2 and anything else 10.
    if (VuIsTouchCode(code))
        return 0;
    return code == VU_CODE_RELEASE ? 2 : 10;
}

void CSkribWorkVU::PressAtScreenPoint()
{
    m_pMouseCtrl->VUMouseAction(m_scrPoint, MOUSE_ACTION_DOWN);
}

void CSkribWorkVU::OnPressT()
{
    const int code = m_pBuf[VU_CODE_OFFSET];
    switch (m_iState) {
    case STATE_NORMAL:
        m_scrPoint = Convert(m_devPoint);
        if (code == VU_CODE_FILTERED) {
            OnPressP2();
        } else {
            if (code == VU_CODE_FINGER)
                OnPressP1();
            else
                PressAtScreenPoint();
            // Any non-filtered press clears m_bP2Pressed, so a later run of filtered reports is
            // counted again.
            m_bP2Pressed = false;
        }
        break;
    case STATE_ORIENT:
    case STATE_HOTKEY:
        // Only finger touches calibrate; the run's end (pause, the pointer
        // to the point, the wait for the lift, the reload) is the base's.
        if (code == VU_CODE_FINGER)
            FeedOrient();
        break;
    default:
        break;
    }
    // Cleared after every press report in any state, so only a touch's first report can send a
    // value or a gesture.
    m_bFirstReport = false;
}

void CSkribWorkVU::OnPressP1()
{
    // A touch taken by a hot-key zone is neither sampled nor pressed.
    if (TakenByHotKeyZone())
        return;
    if (m_iAutoLevel != 0) {
        // The typical touch size: 30 samples of one touch inside the level's
        // range; the average goes out with the next finger report.
        if (m_iPressVal >= m_iSampleMin && m_iPressVal <= m_iSampleMax && m_iSampleCount <= 29) {
            m_iSamples[m_iSampleCount++] = m_iPressVal;
        } else if (m_iSampleCount >= 30) {
            int sum = 0;
            for (int s : m_iSamples)
                sum += s;
            if (m_pHost)
                m_pHost->SendToClient(wxString::Format("%i", sum / 30));
            m_iAutoLevel = 0;
            m_iSampleCount = 0;
        }
    } else if (m_bFirstReport && m_pHost) {
        // The client's value request wins over gestures, and neither runs while sampling is on.
        if (m_bSendPressVal) {
            m_pHost->SendToClient(wxString::Format("%i", m_iPressVal));
        } else if (m_bGesture != 0) {
            const char* command = GestureCommand(m_iPressVal, m_iValue1, m_iValue2);
            // Only "earh" starts with 'e', so only the eraser starts the whiteboard application
            // first.
            if (command[0] == 'e')
                m_pHost->CreateEvent(EVENT_START_BOARD_SOFT);
            m_pHost->OnSend(command, 4);
        }
    }
    PressAtScreenPoint();
}

void CSkribWorkVU::OnPressP2()
{
    // Traced from m_iFiltrate 0: the first filtered report only counts to 1. The second presses
    // and sets m_bP2Pressed, and later ones press and reset the count to 0.
    if (m_bP2Pressed) {
        m_iFiltrate = 0;
        PressAtScreenPoint();
        return;
    }
    if (++m_iFiltrate >= 2) {
        m_bP2Pressed = true;
        PressAtScreenPoint();
    }
}

void CSkribWorkVU::OnReleaseT()
{
    if (m_pOrient)
        m_pOrient->EndTouch();
    m_iKeyFlag = 0;
    // The up goes to the last pressed screen point; the release report's own point is not
    // converted.
    m_pMouseCtrl->VUMouseAction(m_scrPoint, MOUSE_ACTION_UP);
    m_bP2Pressed = false;
    // Resetting here lets the next touch's first report send a value or gesture, and an unfinished
    // sample run starts over with the next touch.
    m_bFirstReport = true;
    m_iSampleCount = 0;
}

bool CSkribWorkVU::IsPenDown(const unsigned char* report) const
{
    // Only finger reports count as down, so the calibration wait for a lift ignores filtered and
    // other touch codes.
    return report[VU_CODE_OFFSET] == VU_CODE_FINGER;
}

std::function<bool()> CSkribWorkVU::PrepareNotify(ClientNotify_Type type, int value)
{
    switch (type) {
    case NOTIFY_DRIVERSET_RELOAD: {
        const DriverSet set = ReadDriverSet(m_strName);
        // The file is read here; the returned step only copies the three values.
        return [this, set] {
            m_iValue1 = set.value1;
            m_iValue2 = set.value2;
            m_bGesture = set.gesture;
            return true;
        };
    }
    case NOTIFY_REINIT: {
        // The negotiation waits for the frame: before the lock is taken.
        const bool ended = InitDev();
        // The returned step only passes on whether the negotiation ended.
        return [ended] { return ended; };
    }
    default:
        return CSkribWorkBase::PrepareNotify(type, value);
    }
}

bool CSkribWorkVU::OnNotify(ClientNotify_Type type, int value)
{
    switch (type) {
    case NOTIFY_DRIVERSET_DATA:
        return SetSwitch(m_bSendPressVal, value);
    case NOTIFY_AUTO_LEVEL: {
        static constexpr int RANGES[4][2] = {{0, 0}, {0, 10}, {3, 20}, {10, 80}};
        // Levels outside 0..3 are refused and change nothing. Level 2, for example, samples values
        // from 3 to 20, and level 0 turns sampling off.
        if (value < 0 || value > 3)
            return false;
        m_iAutoLevel = value;
        m_iSampleMin = RANGES[value][0];
        m_iSampleMax = RANGES[value][1];
        m_iSampleCount = 0;
        return true;
    }
    default:
        return CSkribWorkBase::OnNotify(type, value);
    }
}

void CSkribWorkVU::AfterNotify(ClientNotify_Type type, int)
{
    // The gesture frame of the reloaded settings, without the lock.
    if (type == NOTIFY_DRIVERSET_RELOAD) {
        WriteGestureFrame(false);
        SkribLog("DriverSet reloaded");
    }
}
