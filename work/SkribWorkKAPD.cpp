#include "work/SkribWorkKAPD.h"

#include "core/SoftLinkFlags.h"
#include "platform/linux/SkribLog.h"
#include "pointer/MouseCtrl.h"
#include "sidekey/SidekeyProcess.h"

CSkribWorkKAPD::CSkribWorkKAPD()
{
    m_strName = "SkribWorkKAPD";
    m_keyMap.clear();
    for (const KaHotKey& key : KA_HOT_KEYS)
        m_keyMap[key.code] = key.name;
}

bool CSkribWorkKAPD::Init(CDeviceBase* device)
{
    if (!CSkribWorkBase::Init(device))
        return false;
    ReadPenSetData();
    return true;
}

bool CSkribWorkKAPD::ReadPenSetData()
{
    const tagPenSet set = ReadPenSet(m_strName);
    std::lock_guard<std::mutex> lock(m_mutex);
    SetPenCodes(set);
    return true;
}

void CSkribWorkKAPD::SetPenCodes(const tagPenSet& set)
{
    TakePenSet(set, m_strFrontCode, m_strBackCode, m_pSidekey);
}

void CSkribWorkKAPD::DecodePoint(KaFamily family)
{
    KaReport report;
    DecodeKaReport(m_pBuf, static_cast<size_t>(m_iLen), family, report);
    m_devPoint = wxRealPoint(report.x, report.y);
}

int CSkribWorkKAPD::CmdType(KaFamily family)
{
    const bool first = m_pBuf[KA_HEAD_OFFSET] == KA_HEAD_FIRST_PEN;
    switch (KaCommandAction(family, m_pBuf[KA_COMMAND_OFFSET])) {
    case KA_ACTION_PRESS:
        return family == KA_FAMILY_KA || first ? 0 : 1;
    case KA_ACTION_RELEASE:
        return family == KA_FAMILY_KA || first ? 2 : 3;
    case KA_ACTION_FRONT:
        return 4;
    case KA_ACTION_BACK:
        return 5;
    default:
        return 10;
    }
}

bool CSkribWorkKAPD::Dev2Scr()
{
    DecodePoint(KA_FAMILY_KAPD);
    return true;
}

int CSkribWorkKAPD::GetCmdType()
{
    return CmdType(KA_FAMILY_KAPD);
}

bool CSkribWorkKA::Dev2Scr()
{
    DecodePoint(KA_FAMILY_KA);
    return true;
}

int CSkribWorkKA::GetCmdType()
{
    return CmdType(KA_FAMILY_KA);
}

void CSkribWorkKAPD::OnPressT()
{
    PenPress();
}

void CSkribWorkKAPD::OnReleaseT()
{
    PenRelease();
    // After a KA release the pointer follows the pen without a button.
    if (m_pBuf[KA_COMMAND_OFFSET] == KA_CMD_RELEASE && m_iState == STATE_NORMAL) {
        m_scrPoint = Convert(m_devPoint);
        m_pMouseCtrl->MouseAction(m_scrPoint, MOUSE_ACTION_MOVE);
    }
}

void CSkribWorkKAPD::OnPressS()
{
    if (!m_bDual) {
        OnPressT();
        return;
    }
    m_scrPoint = Convert(m_devPoint);
    SkribLog("PRS: (%d,%d)", m_scrPoint.x, m_scrPoint.y);
    if (TakenByHotKeyZone())
        return;
    m_pMouseCtrl->DualMouseAction(m_scrPoint, MOUSE_ACTION_DOWN);
}

void CSkribWorkKAPD::OnReleaseS()
{
    if (!m_bDual) {
        OnReleaseT();
        return;
    }
    m_scrPoint = Convert(m_devPoint);
    SkribLog("RES: (%d,%d)", m_scrPoint.x, m_scrPoint.y);
    m_pMouseCtrl->DualMouseAction(m_scrPoint, MOUSE_ACTION_UP);
}

void CSkribWorkKAPD::OnFrontPress()
{
    // The first pen's button, once per stroke.
    if (m_pBuf[KA_HEAD_OFFSET] != KA_HEAD_FIRST_PEN || m_iKeyFlag != 0)
        return;
    g_bOnBoard = false;
    m_scrPoint = Convert(m_devPoint);
    if (m_pSidekey)
        m_pSidekey->StartSoftKey("front");
    // A left click unless the board window is in front; the answer to
    // "bard" is waited for after this turn of the lock.
    const wxPoint at = m_scrPoint;
    AskBoardInFront([this, at](bool inFront) {
        if (!inFront && m_pMouseCtrl)
            m_pMouseCtrl->MouseAction(at, MOUSE_ACTION_LCLICK);
        m_iKeyFlag = 1;
    });
}

void CSkribWorkKAPD::OnBackPress()
{
    if (m_pBuf[KA_HEAD_OFFSET] != KA_HEAD_FIRST_PEN || m_iKeyFlag != 0)
        return;
    g_bOnBoard = false;
    // The side keys decide on the answer whether "back" also right-clicks.
    AskBoardInFront([this](bool) {
        if (m_pSidekey)
            m_pSidekey->StartSoftKey("back");
        m_iKeyFlag = 1;
    });
}

bool CSkribWorkKAPD::IsPenDown(const unsigned char* report) const
{
    const unsigned char code = report[KA_COMMAND_OFFSET];
    return code == KAPD_CMD_PRESS || code == KA_CMD_PRESS;
}

std::function<bool()> CSkribWorkKAPD::PrepareNotify(ClientNotify_Type type, int value)
{
    if (type == NOTIFY_PENSET_RELOAD) {
        const tagPenSet set = ReadPenSet(m_strName);
        return [this, set] {
            SetPenCodes(set);
            return true;
        };
    }
    return CSkribWorkBase::PrepareNotify(type, value);
}

bool CSkribWorkKAPD::OnNotify(ClientNotify_Type type, int value)
{
    switch (type) {
    case NOTIFY_DUAL_START:
    case NOTIFY_DUAL_SPLIT_START:
        // No split screen for pen boards: both start the plain two-user
        // mode. The base makes the link once the mode is on.
        m_bDual = true;
        return true;
    case NOTIFY_DUAL_SHUTDOWN:
        // The base closes the link after the mode is off.
        m_bDual = false;
        return true;
    default:
        return CSkribWorkBase::OnNotify(type, value);
    }
}
