#include "work/SkribWorkVUQ.h"

#include "config/ConfigXML.h"
#include "platform/linux/SkribLog.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

CSkribWorkVUQ::CSkribWorkVUQ()
{
    m_strName = "SkribWorkVUQ";
    m_iLen = VUQ_REPORT_SIZE;
}

bool CSkribWorkVUQ::Init(CDeviceBase* device)
{
    ReadDriverSetData();
    // The base's Init, not the twin's: this family writes its connect
    // command only when the loop starts.
    const bool ok = CSkribWorkBase::Init(device);
    const std::optional<int> keyPen = ReadKeyPen(m_strName);
    std::lock_guard<std::mutex> lock(m_mutex);
    SetKeyPen(keyPen);
    return ok;
}

std::optional<int> CSkribWorkVUQ::ReadKeyPen(const wxString& section)
{
    CConfigXML config;
    config.open(CONFIG_FILE);
    // readInt leaves its variable alone when the attribute is missing or not
    // a number: two reads from different starting values tell that case
    // apart from a value.
    int a = 0, b = 1;
    config.readInt(section.mb_str(), "Flag", "bKeyPen", a, 0);
    config.readInt(section.mb_str(), "Flag", "bKeyPen", b, 0);
    config.close();
    return a == b ? std::optional<int>(a) : std::nullopt;
}

void CSkribWorkVUQ::SetKeyPen(const std::optional<int>& keyPen)
{
    SkribLog("m_bKeyPen before: %d", m_bKeyPen);
    m_bKeyPen = keyPen.value_or(m_bKeyPen);
    SkribLog("m_bKeyPen after: %d", m_bKeyPen);
}

const char* CSkribWorkVUQ::PenTrayCommand(int code, bool keyPen)
{
    switch (code) {
    case BLACK_PAN_COLOUR:
        return "bpen";
    case RED_PAN_COLOUR:
        return "rpen";
    case GREEN_PAN_COLOUR:
        return "gpen";
    case BLUE_PAN_COLOUR:
        return keyPen ? "eare" : "lpen";
    default:
        return nullptr;
    }
}

int CSkribWorkVUQ::WriteConnect()
{
    return m_pDev ? m_pDev->WriteDirect(CONNECT_DEVICE_CMD_VUQ, VUQ_REPORT_SIZE) : -1;
}

bool CSkribWorkVUQ::DataHeadCheck()
{
    ZiwReport r;
    return DecodeVuqReport(m_pBuf, VUQ_REPORT_SIZE, r) && VuqIsInputReport(r);
}

void* CSkribWorkVUQ::Entry()
{
    // The silence limit of the twin's loop, fixed once per process; this
    // loop only prints it.
    static const int TIME_LIMIT = [this] {
        const int timeout = m_pDev ? m_pDev->m_timeout : 1000;
        return timeout > 0 ? 2000 / timeout - 1 : 1;
    }();
    SkribLog("TIME_LIMIT:%d", TIME_LIMIT);

    WriteConnect();
    while (!TestDestroy()) {
        memset(m_pBuf, 0, VUQ_REPORT_SIZE);
        if (Read(m_pBuf, VUQ_REPORT_SIZE) < VUQ_REPORT_SIZE) {
            // Silence is not counted, pinged or announced. The short pause
            // keeps a closed device, whose reads fail at once, from spinning
            // the loop until the thread is stopped.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        if (m_trace.Due(m_pBuf)) {
            std::string line;
            char hex[4];
            for (int i = 0; i < VUQ_REPORT_SIZE; ++i) {
                snprintf(hex, sizeof hex, "%02X ", m_pBuf[i]);
                line += hex;
            }
            SkribLog("%s(%d not shown before)", line.c_str(), m_trace.Skipped());
        }
        HandleReport(m_pBuf);
    }
    return nullptr;
}

bool CSkribWorkVUQ::CReportTrace::Due(const unsigned char* report)
{
    const int kind = report[ZIW_REPORT_ID_OFFSET] << 16 | report[ZIW_CONTACT1_STATUS_OFFSET] << 8 |
                     report[ZIW_CONTACT2_STATUS_OFFSET];
    if (kind == m_iKind && m_iRun + 1 < TRACE_EVERY) {
        ++m_iRun;
        return false;
    }
    m_iSkipped = m_iRun;
    m_iKind = kind;
    m_iRun = 0;
    return true;
}

void CSkribWorkVUQ::OnNormalReport()
{
    ZiwReport report;
    DecodeVuqReport(m_pBuf, VUQ_REPORT_SIZE, report);
    const char* command = PenTrayCommand(VuqPenTrayCode(report), m_bKeyPen != 0);
    if (!command) {
        CSkribWorkZIW::OnNormalReport();
        return;
    }
    // A pick goes to the whiteboard application and to nothing else.
    if (m_pHost)
        m_pHost->OnSend(command, 4);
}

bool CSkribWorkVUQ::PressesAtOnce() const
{
    // In the two-user modes the first user's touches skip gestures and
    // press values.
    return m_bDual || CSkribWorkZIW::PressesAtOnce();
}

std::function<bool()> CSkribWorkVUQ::PrepareNotify(ClientNotify_Type type, int value)
{
    if (type == NOTIFY_SIDEKEY_RELOAD) {
        // The zones' switch as the base reads it, and the key-pen option.
        const std::function<bool()> zones = CSkribWorkZIW::PrepareNotify(type, value);
        const std::optional<int> keyPen = ReadKeyPen(m_strName);
        return [this, zones, keyPen] {
            if (zones)
                zones();
            SetKeyPen(keyPen);
            return true;
        };
    }
    return CSkribWorkZIW::PrepareNotify(type, value);
}
