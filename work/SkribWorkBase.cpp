#include "work/SkribWorkBase.h"

#include "calib/Conversion.h"
#include "calib/OrientProcess.h"
#include "config/ConfigXML.h"
#include "core/SoftLinkFlags.h"
#include "platform/linux/SkribLog.h"
#include "pointer/MouseCtrl.h"
#include "pointer/linux/Injection.h"
#include "sidekey/SidekeyProcess.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

namespace {

// The silence limit: fixed by the first base loop for the whole process.
std::atomic<int> g_silenceLimit{-1};

} // namespace

int CSkribWorkBase::SilenceLimit()
{
    return g_silenceLimit.load();
}

CSkribWorkBase::CSkribWorkBase() = default;

void CSkribWorkBase::SetHost(IWorkHost* host)
{
    m_pHost = host;
    if (m_pSidekey)
        m_pSidekey->SetHost(host);
}

CSkribWorkBase::~CSkribWorkBase()
{
    Stop();
    Close();
}

bool CSkribWorkBase::Init(CDeviceBase* device)
{
    m_pDev = device;
    m_pConversion = CConversionBase::CreateConversion(m_strName);
    // The screen is the one that the pointer engine's injection addresses.
    int width = 0, height = 0;
    InjectionScreenSize(width, height);
    m_pConversion->Init(width, height);
    m_pMouseCtrl = CMouseCtrlBase::CreateMouseCtrl(m_strName);
    m_pMouseCtrl->ReadConfig();
    m_pOrient = new COrientProcess(m_strName);
    // "fin" after each calibration point, to the settings client.
    m_pOrient->SetAdvise([this](const wxString& text) {
        if (m_pHost)
            m_pHost->SendToClient(text);
    });
    // A finished run is stored after the lock is let go (TakeFinishedRun).
    m_pOrient->SetStore([this](const tagOrientRun& run) {
        m_finishedRun = run;
        m_bRunFinished = true;
    });
    m_pSidekey = new CSidekeyProcess(device && device->m_bHadHand, m_strName);
    m_pSidekey->SetHost(m_pHost);
    // The back button's single press: a right click where the pointer was
    // last sent (run with m_mutex held, as every side-key call is).
    m_pSidekey->SetRightClick([this] {
        if (m_pMouseCtrl)
            m_pMouseCtrl->MouseAction(m_scrPoint, MOUSE_ACTION_RCLICK);
    });
    m_pSidekey->ReadConfig();

    CConfigXML config;
    if (config.open(CONFIG_FILE)) {
        config.writeStr("Global", "CurrentRun", "TYPE", m_strName.mb_str());
        config.writeInt(m_strName.mb_str(), "Flag", "Is_Had_Hand", device && device->m_bHadHand ? 1 : 0);
        config.save();
    }
    config.close();

    m_pBuf = new unsigned char[static_cast<size_t>(m_iLen)];
    memset(m_pBuf, 0, static_cast<size_t>(m_iLen));
    return true;
}

bool CSkribWorkBase::Run()
{
    if (m_thread.joinable() || !m_pBuf)
        return false;
    m_bStop = false;
    m_thread = std::thread([this] { Entry(); });
    return true;
}

void CSkribWorkBase::Stop()
{
    m_bStop = true;
    if (!m_thread.joinable())
        return;
    // A read that waits for the board returns at once on a closed device.
    if (m_pDev)
        m_pDev->Close();
    m_thread.join();
}

bool CSkribWorkBase::CheckDevInfo(const tagDevice_Info& info)
{
    return m_pDev && m_pDev->CheckDevInfo(info);
}

bool CSkribWorkBase::DataHeadCheck()
{
    if (m_iLen < 8 || (m_pBuf[0] != 0xAA && m_pBuf[0] != 0xEE))
        return false;
    unsigned char x = 0;
    for (int i = 0; i < 7; ++i)
        x ^= m_pBuf[i];
    return x == m_pBuf[7];
}

int CSkribWorkBase::WriteConnect()
{
    return m_pDev ? m_pDev->WriteConnect() : -1;
}

int CSkribWorkBase::Read(unsigned char* buffer, int length)
{
    return m_pDev ? m_pDev->Read(buffer, length) : -1;
}

int CSkribWorkBase::Write(const unsigned char* data, int length)
{
    if (!m_pDev) {
        SkribLogDebug("m_pDev = NULL");
        return -1;
    }
    return m_pDev->Write(data, length);
}

wxPoint CSkribWorkBase::Convert(const wxRealPoint& device)
{
    return m_pConversion ? m_pConversion->Conversion(device) : wxPoint(0, 0);
}

void* CSkribWorkBase::Entry()
{
    int expected = -1;
    const int timeout = m_pDev ? m_pDev->m_timeout : 1000;
    g_silenceLimit.compare_exchange_strong(expected, timeout > 0 ? 2000 / timeout - 1 : 1);
    const int limit = g_silenceLimit.load();
    SkribLogDebug("ggg:%d", limit);

    const bool isNE = m_strName == "SkribWorkNE";
    if (!isNE)
        WriteConnect();
    bool connected = true;
    int silence = 0;

    while (!TestDestroy()) {
        memset(m_pBuf, 0, static_cast<size_t>(m_iLen));
        if (Read(m_pBuf, m_iLen) == m_iLen) {
            if (!connected) {
                if (m_strName == "SkribWorkVU")
                    DealClientNotify(NOTIFY_REINIT, 0);
                if (m_pHost)
                    m_pHost->SendConnectToSoft(true);
                connected = true;
            }
            silence = 0;
            HandleReport(m_pBuf);
        } else if (!isNE) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ++silence;
            if (silence > limit)
                WriteConnect();
            if (silence == 3 * limit) {
                if (m_pHost)
                    m_pHost->SendConnectToSoft(false);
                g_bSoftStart = false;
                connected = false;
            }
        }
    }
    return nullptr;
}

void CSkribWorkBase::HandleReport(const unsigned char* report)
{
    tagOrientRun run;
    bool finished;
    State_Type completed;
    std::function<void(bool)> answer;
    int pauseMs;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (report != m_pBuf)
            memcpy(m_pBuf, report, static_cast<size_t>(m_iLen));
        Dispatch();
        finished = TakeFinishedRun(run);
        completed = m_iOrientDone;
        m_iOrientDone = STATE_NORMAL;
        answer.swap(m_boardAnswer);
        pauseMs = m_iPauseAfterMs;
        m_iPauseAfterMs = 0;
    }
    // The run is stored, the answer waited for and the run finished, each
    // without the lock.
    if (finished)
        StoreFinishedRun(run);
    if (answer) {
        WaitBoardAnswer();
        std::lock_guard<std::mutex> lock(m_mutex);
        answer(g_bOnBoard.load());
    }
    if (completed != STATE_NORMAL)
        FinishOrient(completed);
    if (pauseMs > 0)
        StopAwarePause(pauseMs);
}

void CSkribWorkBase::Dispatch()
{
    if (!DataHeadCheck() || !Dev2Scr())
        return;
    switch (GetCmdType()) {
    case 0:
        OnPressT();
        SkribLogDebug("(%g,%g)", m_devPoint.x, m_devPoint.y);
        break;
    case 1:
        OnPressS();
        break;
    case 2:
        OnReleaseT();
        break;
    case 3:
        OnReleaseS();
        break;
    case 4:
        OnFrontPress();
        break;
    case 5:
        OnBackPress();
        break;
    case 6:
        OnValuePressT();
        break;
    case 7:
        OnValuePressS();
        break;
    case 8:
        OnMiddlePressT();
        break;
    case 9:
        OnMiddlePressS();
        break;
    default:
        if (m_pDev && m_pDev->m_bHadHand)
            DealHadKey();
        break;
    }
}

void CSkribWorkBase::StoreFinishedRun(const tagOrientRun& run)
{
    if (!COrientProcess::StoreRun(m_strName, run) && m_pHost)
        m_pHost->SendToClient(ORIENT_NOT_SAVED);
}

bool CSkribWorkBase::TakeFinishedRun(tagOrientRun& run)
{
    if (!m_bRunFinished)
        return false;
    run = m_finishedRun;
    m_bRunFinished = false;
    return true;
}

bool CSkribWorkBase::TakenByHotKeyZone()
{
    return m_pSidekey &&
           m_pSidekey->DealSidekey(static_cast<int>(m_devPoint.x), static_cast<int>(m_devPoint.y), m_iKeyFlag);
}

void CSkribWorkBase::PenPress()
{
    switch (m_iState) {
    case STATE_NORMAL:
        // A hot-key zone takes the touch first.
        if (TakenByHotKeyZone())
            return;
        m_scrPoint = Convert(m_devPoint);
        m_pMouseCtrl->MouseAction(m_scrPoint, MOUSE_ACTION_DOWN);
        break;
    case STATE_ORIENT:
    case STATE_HOTKEY:
        // The report that completes the run has the run ended after this
        // turn of the lock: a pause, the pointer to the last point, the wait
        // for the pen to lift (IsPenDown), the reload (FinishOrient).
        FeedOrient();
        break;
    default:
        break;
    }
}

void CSkribWorkBase::PenRelease()
{
    if (m_pOrient)
        m_pOrient->EndTouch();
    m_iKeyFlag = 0;
    m_pMouseCtrl->MouseAction(m_scrPoint, MOUSE_ACTION_UP);
}

bool CSkribWorkBase::FeedOrient()
{
    if (!m_pOrient || !m_pOrient->ReceiveData(static_cast<int>(m_devPoint.x), static_cast<int>(m_devPoint.y)))
        return false;
    SkribLogDebug("....return true");
    m_iOrientDone = m_pOrient->m_state;
    return true;
}

void CSkribWorkBase::FinishOrient(State_Type completed)
{
    // The pauses, the wait and the file run without m_mutex: the main
    // thread's time-outs and notifications are not held up; reports wait in
    // the device's queue.
    OrientPause(1);
    // What is in use now: a value the file lacks stays as it is.
    tagCalibration calibration;
    tagSidekeyZones zones;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The pointer goes to the last touched point without a button.
        m_scrPoint = Convert(m_devPoint);
        if (m_pMouseCtrl)
            m_pMouseCtrl->MouseAction(m_scrPoint, MOUSE_ACTION_MOVE);
        if (m_pConversion)
            calibration = m_pConversion->Calibration();
        if (m_pSidekey)
            zones = m_pSidekey->Zones();
    }
    OrientSettle();
    // The stored points take effect in any case.
    bool read = true;
    if (completed == STATE_HOTKEY)
        CSidekeyProcess::ReadZones(m_strName, zones);
    else
        read = CConversionBase::ReadCalibration(m_strName, calibration);

    std::lock_guard<std::mutex> lock(m_mutex);
    if (completed == STATE_HOTKEY) {
        if (m_pSidekey)
            m_pSidekey->SetZones(zones);
    } else if (m_pConversion && read) {
        m_pConversion->SetCalibration(calibration);
    }
    // Back to normal work, unless the run was ended or a new one started
    // meanwhile.
    const bool stillComplete = m_pOrient && m_pOrient->m_nDotNum > 0 && m_pOrient->m_nCurDot == m_pOrient->m_nDotNum;
    if (m_iState == completed && stillComplete)
        m_iState = STATE_NORMAL;
}

void CSkribWorkBase::OrientPause(int seconds)
{
    StopAwarePause(seconds * 1000);
}

void CSkribWorkBase::StopAwarePause(int ms)
{
    // Cut short when the thread is asked to stop.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!TestDestroy() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void CSkribWorkBase::OrientSettle()
{
    std::vector<unsigned char> report(static_cast<size_t>(m_iLen));
    for (int i = 0; i < ORIENT_LIFT_READS && !TestDestroy(); ++i) {
        std::fill(report.begin(), report.end(), 0);
        if (Read(report.data(), m_iLen) != m_iLen || !IsPenDown(report.data()))
            return;
    }
    SkribLog("the pen stayed down after the calibration: %d reports dropped", ORIENT_LIFT_READS);
}

bool CSkribWorkBase::IsPenDown(const unsigned char*) const
{
    return false;
}

void CSkribWorkBase::AskBoardInFront(std::function<void(bool inFront)> then)
{
    if (!g_bSoftStart || !m_pHost) {
        then(false);
        return;
    }
    m_pHost->OnSend("bard", 4);
    m_boardAnswer = std::move(then);
}

void CSkribWorkBase::WaitBoardAnswer()
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(BOARD_ANSWER_MS);
    while (!g_bOnBoard && !TestDestroy() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void CSkribWorkBase::DealHadKey()
{
    if (m_iLen < 3)
        return;
    auto key = m_keyMap.find(m_pBuf[2]);
    if (key != m_keyMap.end())
        OnHadKey(key->second);
}

void CSkribWorkBase::SetDualLink(IDualLink* link)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pMouseCtrl)
        m_pMouseCtrl->SetDualLink(link);
}

void CSkribWorkBase::OnHadKey(const wxString& name)
{
    if (m_pSidekey)
        m_pSidekey->StartSoftKey(name);
}

void CSkribWorkBase::OnTimer(Timeout_Type kind)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (kind == TIMEOUT_SIDEKEY) {
        // The expiry counts only if no press has stopped or restarted the
        // window meanwhile; claimed under m_mutex, so that it cannot fall
        // between a press's look at the timer and what the press does.
        if (m_pHost && !m_pHost->ClaimSidekeyExpiry())
            return;
        if (m_pSidekey)
            m_pSidekey->OnTimer();
        return;
    }
    if (!m_pMouseCtrl)
        return;
    switch (kind) {
    case TIMEOUT_RELEASE:
        // As the side-key timer's: an expiry that a press stopped or
        // restarted meanwhile is dropped (claimed under m_mutex).
        if (m_pHost && !m_pHost->ClaimReleaseExpiry())
            return;
        if (m_pOrient)
            m_pOrient->EndTouch();
        m_iKeyFlag = 0;
        m_pMouseCtrl->MouseAction3(m_scrPoint, MOUSE_ACTION_UP);
        if (m_iState == STATE_NORMAL) {
            m_scrPoint = Convert(m_devPoint);
            m_pMouseCtrl->MouseAction3(m_scrPoint, MOUSE_ACTION_MOVE);
        }
        break;
    case TIMEOUT_DUAL_RELEASE:
        m_scrPoint = Convert(m_devPoint);
        m_pMouseCtrl->DualMouseAction(m_scrPoint, MOUSE_ACTION_UP);
        // Not followed by the side keys' single-press action: that belongs
        // to the side-key timer's expiry alone and would run twice.
        break;
    case TIMEOUT_REPRESS:
        m_pMouseCtrl->MouseAction(m_scrPoint, MOUSE_ACTION_REPRESS);
        break;
    default:
        break;
    }
}

bool CSkribWorkBase::DealClientNotify(ClientNotify_Type kind, int value)
{
    // 1. What waits, without the lock: the settings file.
    const std::function<bool()> handOver = PrepareNotify(kind, value);
    // 2. The state, with it.
    bool taken;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        taken = handOver ? handOver() : OnNotify(kind, value);
    }
    // 3. The two-user mode's link, without it: made once the mode is on,
    // closed once it is off, so that no report of the second user reaches a
    // link that goes. The host attaches it through SetDualLink.
    if (taken && m_pHost) {
        if (kind == NOTIFY_DUAL_START || kind == NOTIFY_DUAL_SPLIT_START) {
            m_pHost->CreateDualSock(value); // the link says why when it does not come up
        } else if (kind == NOTIFY_DUAL_SHUTDOWN) {
            m_pHost->DestoryDualSock();
        }
    }
    if (taken)
        AfterNotify(kind, value);
    return taken;
}

std::function<bool()> CSkribWorkBase::PrepareNotify(ClientNotify_Type kind, int value)
{
    switch (kind) {
    case NOTIFY_ORIENT_START:
    case NOTIFY_HOTKEY_START: {
        const State_Type state = kind == NOTIFY_ORIENT_START ? STATE_ORIENT : STATE_HOTKEY;
        const int samples = COrientProcess::ReadSampleCount(m_strName);
        return [this, value, state, samples] {
            // A run the collector refuses (see COrientProcess) leaves normal
            // work, also in place of a run in progress; false tells the caller.
            const bool started = m_pOrient && m_pOrient->InitPara(value, state, samples);
            m_iState = started ? state : STATE_NORMAL;
            return started;
        };
    }
    case NOTIFY_SIDEKEY_RELOAD: {
        const bool enable = CSidekeyProcess::ReadEnableSetting(m_strName);
        return [this, enable] {
            if (m_pSidekey)
                m_pSidekey->SetEnable(enable);
            return true;
        };
    }
    default:
        return nullptr;
    }
}

bool CSkribWorkBase::OnNotify(ClientNotify_Type kind, int value)
{
    switch (kind) {
    case NOTIFY_ORIENT_END:
        if (value == 0)
            m_iState = STATE_NORMAL;
        return true;
    default:
        return false;
    }
}

void CSkribWorkBase::Close()
{
    CConfigXML config;
    if (config.open(CONFIG_FILE)) {
        config.writeStr("Global", "CurrentRun", "TYPE", "");
        config.save();
    }
    config.close();
    if (m_pDev) {
        m_pDev->Close();
        delete m_pDev;
        m_pDev = nullptr;
    }
    delete m_pMouseCtrl;
    m_pMouseCtrl = nullptr;
    delete m_pConversion;
    m_pConversion = nullptr;
    delete m_pOrient;
    m_pOrient = nullptr;
    delete m_pSidekey;
    m_pSidekey = nullptr;
    delete[] m_pBuf;
    m_pBuf = nullptr;
}
