/*
 * Drives the one-pen MO board. The command byte of each report picks a base command number. Press
 * and release go to the base's pen handling. A value report is either sent to the settings client
 * as text or turned into a whiteboard mode code by the pen's thresholds. The thresholds and
 * gesture switch are read from the settings file outside m_mutex and copied in under it, both at
 * Init and on a reload notification. Each read also announces the MO or MOG driver type to the
 * host.
 */
#include "work/SkribWorkMO.h"

#include "config/ConfigXML.h"
#include "core/DeviceInfo.h"
#include "core/SkribAppTypes.h"
#include "platform/linux/SkribLog.h"
#include "pointer/MouseCtrl.h"
#include "sidekey/SidekeyProcess.h"

#include <cstdio>
#include <string>

const char* const MO_CODE_ERASER = "earh";
const char* const MO_CODE_MOUSE = "moue";
const char* const MO_CODE_PEN = "pend";

// Both comparisons are inclusive. With value1 100 and value2 200, a value of 100 gives the eraser,
// 150 and 200 the mouse, and 201 the pen. The returned pointer is always one of the three
// constants, so callers may compare it by address.
const char* MoGestureCode(int value, const tagMoGesture& set)
{
    if (value <= set.value1)
        return MO_CODE_ERASER;
    if (value <= set.value2)
        return MO_CODE_MOUSE;
    return MO_CODE_PEN;
}

std::vector<tagMoGesture> ReadMoGestures(const wxString& section, const std::vector<const char*>& pens)
{
    // There is one zero-filled entry per pen suffix, in the same order. If the file does not open,
    // all stay 0, so gestures are off.
    std::vector<tagMoGesture> sets(pens.size());
    CConfigXML config;
    if (config.open(CONFIG_FILE)) {
        for (size_t i = 0; i < pens.size(); ++i) {
            const std::string pen = pens[i];
            config.readInt(section.mb_str(), "DriverSet", ("VALUE1_" + pen).c_str(), sets[i].value1, 0);
            config.readInt(section.mb_str(), "DriverSet", ("VALUE2_" + pen).c_str(), sets[i].value2, 0);
            config.readInt(section.mb_str(), "DriverSet", ("GESTURE_" + pen).c_str(), sets[i].gesture, 0);
        }
    }
    config.close();
    return sets;
}

void SendPressValue(IWorkHost* host, int value)
{
    // Sixteen bytes hold the decimal text of any int with its sign and terminator.
    char text[16];
    snprintf(text, sizeof text, "%i", value);
    host->SendToClient(text);
}

CSkribWorkMO::CSkribWorkMO()
{
    m_strName = "SkribWorkMO";
    m_keyMap.clear();
    // A code listed twice keeps the later name.
    for (int i = 0; i < MO_HOT_KEY_COUNT; ++i)
        m_keyMap[MO_HOT_KEYS[i].code] = MO_HOT_KEYS[i].name;
}

bool CSkribWorkMO::Init(CDeviceBase* device)
{
    if (!CSkribWorkBase::Init(device))
        return false;
    ReadDriverSetData();
    return true;
}

bool CSkribWorkMO::ReadDriverSetData()
{
    // The file is read before m_mutex is taken; only the copy is made under the lock.
    const tagMoGesture set = ReadMoGestures(m_strName, {"T"})[0];
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_gestureT = set;
    }
    if (m_pHost)
        m_pHost->SetDriverType(set.gesture == 1 ? DRIVER_MOG : DRIVER_MO);
    return true;
}

bool CSkribWorkMO::Dev2Scr()
{
    MoReport report;
    DecodeMoReport(m_pBuf, static_cast<size_t>(m_iLen), MO_FAMILY_MO, report);
    m_devPoint = wxRealPoint(report.x, report.y);
    return true;
}

int CSkribWorkMO::GetCmdType()
{
    // These are the base's command types: 0 press, 2 release, 6 pen value, and 10 for any other
    // command.
    switch (MoCommandAction(MO_FAMILY_MO, m_pBuf[MO_COMMAND_OFFSET])) {
    case MO_ACTION_PRESS:
        return 0;
    case MO_ACTION_RELEASE:
        return 2;
    case MO_ACTION_VALUE:
        return 6;
    default:
        return 10;
    }
}

void CSkribWorkMO::OnPressT()
{
    PenPress();
}

void CSkribWorkMO::OnReleaseT()
{
    PenRelease();
}

void CSkribWorkMO::OnValuePressT()
{
    if (m_iState != STATE_NORMAL || !m_pHost)
        return;
    MoReport report;
    DecodeMoReport(m_pBuf, static_cast<size_t>(m_iLen), MO_FAMILY_MO, report);
    // While the client asks for values, they go only to it and never switch modes.
    if (m_bSendPressVal) {
        SendPressValue(m_pHost, report.value);
        return;
    }
    if (!m_gestureT.gesture)
        return;
    const char* code = MoGestureCode(report.value, m_gestureT);
    // The eraser starts the whiteboard application first.
    if (code == MO_CODE_ERASER)
        m_pHost->CreateEvent(EVENT_START_BOARD_SOFT);
    m_pHost->OnSend(code, MO_CODE_LENGTH);
}

bool CSkribWorkMO::IsPenDown(const unsigned char* report) const
{
    return report[MO_COMMAND_OFFSET] == MO_CMD_PRESS;
}

std::function<bool()> CSkribWorkMO::PrepareNotify(ClientNotify_Type type, int value)
{
    if (type == NOTIFY_DRIVERSET_RELOAD) {
        // Read, handed over and announced here (the lock is taken inside).
        ReadDriverSetData();
        // Nothing is left to do under the lock, so the returned step only reports success.
        return [] { return true; };
    }
    return CSkribWorkBase::PrepareNotify(type, value);
}

bool CSkribWorkMO::OnNotify(ClientNotify_Type type, int value)
{
    if (type == NOTIFY_DRIVERSET_DATA)
        return SetSwitch(m_bSendPressVal, value);
    return CSkribWorkBase::OnNotify(type, value);
}
