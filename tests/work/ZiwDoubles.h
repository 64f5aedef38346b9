// The shipped board's work thread in tests, without a device: a recording
// pointer engine and host (WorkDoubles.h), reports built from contacts, and
// the calibration's pauses logged instead of slept.
#pragma once

#include "protocol/ZiwCodec.h"
#include "sidekey/SidekeyProcess.h"
#include "tests/work/WorkDoubles.h"
#include "work/SkribWorkZIW.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

// One contact of a report: status byte, position and the two size values.
using Contact = ZiwContact;

// A 64-byte report of the two contacts (the second absent by default).
inline std::vector<unsigned char> Report(Contact c1, Contact c2 = {}, int id = ZIW_REPORT_ID)
{
    ZiwReport report;
    report.id = id;
    report.contact[0] = c1;
    report.contact[1] = c2;
    std::vector<unsigned char> r(ZIW_REPORT_SIZE);
    EncodeZiwReport(report, r.data());
    return r;
}

// A 64-byte report: contact 1 with `status` at (x, y), contact 2 absent.
inline std::vector<unsigned char> ZiwTouch(int status, int x, int y)
{
    return Report({status, x, y, 0, 0});
}

class CRecordingZIW : public CSkribWorkZIW
{
public:
    explicit CRecordingZIW(CEventLog& log) : m_log(log), m_host(log) { SetHost(&m_host); }

    virtual ~CRecordingZIW() = default;

    // Init without a device, and the recording pointer engine.
    virtual bool Start()
    {
        if (!Init(nullptr))
            return false;
        delete m_pMouseCtrl;
        m_pMouseCtrl = NewRecordingEngine(m_log);
        return true;
    }

    // One touch: `reports` press reports at (x, y) with `status`, then one
    // report without contact.
    void Touch(int x, int y, int reports, int status = 7)
    {
        for (int i = 0; i < reports; ++i)
            HandleReport(ZiwTouch(status, x, y).data());
        HandleReport(ZiwTouch(0, 0, 0).data());
    }

    State_Type State()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_iState;
    }

    // A side-key press from a pen button or a board key, under the work
    // thread's lock as the families make it.
    void PressKey(const wxString& key)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pSidekey->StartSoftKey(key);
    }
    void SetBackCode(const wxString& code)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pSidekey->m_strBack = code;
    }
    CRecordingHost& Host() { return m_host; }

    // Runs during each pause of a finished calibration (seconds), as the
    // main thread could.
    std::function<void(int)> m_onPause;

protected:
    void OrientPause(int seconds) override
    {
        m_log.Add("pause " + std::to_string(seconds));
        if (m_onPause)
            m_onPause(seconds);
    }

private:
    CEventLog& m_log;
    CRecordingHost m_host;
};
