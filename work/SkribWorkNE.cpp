#include "work/SkribWorkNE.h"

#include "config/ConfigXML.h"
#include "core/SoftLinkFlags.h"
#include "platform/linux/SkribLog.h"
#include "pointer/MouseCtrl.h"
#include "sidekey/SidekeyProcess.h"

#include <algorithm>
#include <cmath>

CSkribWorkNE::CSkribWorkNE()
{
    m_strName = "SkribWorkNE";
    m_iLen = NE_REPORT_SIZE;
}

bool CSkribWorkNE::Init(CDeviceBase* device)
{
    int speedFirst = 0;
    {
        CConfigXML config;
        if (config.open(CONFIG_FILE))
            config.readInt("SkribWorkNE", "Flag", "Is_SpeedFirst", speedFirst, 0);
        config.close();
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bSpeedFirst = speedFirst != 0;
    }
    if (!CSkribWorkBase::Init(device))
        return false;
    ReadPenSetData();
    return true;
}

bool CSkribWorkNE::ReadPenSetData()
{
    const tagPenSet set = ReadPenSet(m_strName);
    std::lock_guard<std::mutex> lock(m_mutex);
    SetPenCodes(set);
    return true;
}

void CSkribWorkNE::SetPenCodes(const tagPenSet& set)
{
    TakePenSet(set, m_strFrontCode, m_strBackCode, m_pSidekey);
}

int CSkribWorkNE::Read(unsigned char* buffer, int length)
{
    return m_pDev ? m_pDev->ReadDirect(buffer, length) : -1;
}

bool CSkribWorkNE::DataHeadCheck()
{
    return NeReportValid(m_pBuf, static_cast<size_t>(m_iLen));
}

int CSkribWorkNE::GetCmdType()
{
    switch (m_pBuf[NE_COMMAND_OFFSET]) {
    case NE_CMD_DOWN:
        return 0;
    case NE_CMD_UP:
        return 2;
    case NE_CMD_FRONT:
        return 4;
    case NE_CMD_BACK:
        return 5;
    default:
        return 10;
    }
}

bool CSkribWorkNE::PassesJumpFilter(bool speedFirst, double a, double previousB, double b, int level)
{
    if (speedFirst && a < 2200)
        return true;
    const double d = std::fabs(previousB - b);
    return (level >= 32 && d < 512) || (level >= 80 && d < 1000) || a < 2048;
}

double CSkribWorkNE::SmoothingWeight(double b)
{
    // Below 0 from |b| = 12667 on, and b reaches 49151: a negative weight
    // would throw the pointer away from the pen.
    return std::clamp(std::fabs(b) * 0.3 / -9500 + 0.4, 0.0, 0.4);
}

bool CSkribWorkNE::Dev2Scr()
{
    NeReport report;
    DecodeNeReport(m_pBuf, static_cast<size_t>(m_iLen), report);
    m_dRawA = report.a;
    m_dRawB = report.b;
    // Every report replaces the previous B, taken or not.
    const double previous = m_dLastB;
    m_dLastB = m_dRawB;
    if (!PassesJumpFilter(m_bSpeedFirst, m_dRawA, previous, m_dRawB, report.level))
        return false;
    // A = B = 0 gives no point: the report is dropped.
    double x, y;
    if (!NeDevicePoint(m_dRawA, m_dRawB, x, y))
        return false;
    m_devPoint = wxRealPoint(x, y);
    return true;
}

void CSkribWorkNE::OnPressT()
{
    m_scrPoint = Convert(m_devPoint);
    switch (m_iState) {
    case STATE_NORMAL: {
        const double w = SmoothingWeight(m_dRawB);
        m_pMouseCtrl->SetWeights(static_cast<float>(w), static_cast<float>(1 - w));
        if (TakenByHotKeyZone())
            return;
        m_pMouseCtrl->MouseAction(m_scrPoint, MOUSE_ACTION_DOWN);
        break;
    }
    case STATE_ORIENT:
    case STATE_HOTKEY:
        // The report that completes the run has the run ended after this
        // turn of the lock (FinishOrient), the pen's lift waited for by
        // IsPenDown.
        FeedOrient();
        break;
    default:
        break;
    }
}

void CSkribWorkNE::OnReleaseT()
{
    PenRelease();
}

void CSkribWorkNE::OnFrontPress()
{
    if (m_iKeyFlag != 0)
        return;
    g_bOnBoard = false;
    m_scrPoint = Convert(m_devPoint);
    m_pMouseCtrl->MouseAction(m_scrPoint, MOUSE_ACTION_MOVE);
    // The code as long as it is: the codes of the settings have four
    // letters, an empty one (no valid setting yet) sends nothing.
    const wxScopedCharBuffer code = m_strFrontCode.utf8_str();
    if (m_pHost && code.length() > 0)
        m_pHost->OnSend(code.data(), static_cast<int>(code.length()));
    // A left click unless the board window is in front; the answer to
    // "bard" is waited for after this turn of the lock.
    const wxPoint at = m_scrPoint;
    AskBoardInFront([this, at](bool inFront) {
        if (!inFront && m_pMouseCtrl)
            m_pMouseCtrl->MouseAction(at, MOUSE_ACTION_LCLICK);
        m_iKeyFlag = 1;
    });
}

void CSkribWorkNE::OnBackPress()
{
    if (m_iKeyFlag != 0)
        return;
    g_bOnBoard = false;
    m_scrPoint = Convert(m_devPoint);
    m_pMouseCtrl->MouseAction(m_scrPoint, MOUSE_ACTION_MOVE);
    // The side keys decide on the answer whether "back" also right-clicks.
    AskBoardInFront([this](bool) {
        if (m_pSidekey)
            m_pSidekey->StartSoftKey("back");
        m_iKeyFlag = 1;
    });
}

bool CSkribWorkNE::IsPenDown(const unsigned char* report) const
{
    return report[NE_COMMAND_OFFSET] == NE_CMD_DOWN;
}

std::function<bool()> CSkribWorkNE::PrepareNotify(ClientNotify_Type type, int value)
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

bool CSkribWorkNE::OnNotify(ClientNotify_Type type, int value)
{
    if (type == NOTIFY_SET_SPEED) {
        if (value == 1)
            m_bSpeedFirst = true;
        else if (value == 0)
            m_bSpeedFirst = false;
        return true;
    }
    return CSkribWorkBase::OnNotify(type, value);
}
