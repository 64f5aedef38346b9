// The shipped board: a HID multi-touch board with 64-byte reports carrying
// up to two contacts. The report layout and the connect command are the
// protocol's (ZiwCodec.h); this thread decides what each report does.
#pragma once

#include "protocol/ZiwCodec.h"
#include "work/SkribWorkBase.h"

#include <optional>

class CSkribWorkZIW : public CSkribWorkBase
{
public:
    // How often Init writes the connect command before it gives up.
    static constexpr int CONNECT_WRITE_TRIES = 10;

    // The press-value thresholds and the gesture switch as the settings
    // file holds them ("DriverSet" of the family's section): 0 when the
    // element is missing; empty, which leaves the value in use as it was,
    // when the attribute is missing or not a number.
    struct tagDriverSet
    {
        std::optional<int> value1, value2, gesture;
    };

    CSkribWorkZIW();

    bool Init(CDeviceBase* device) override;
    // Reads them from the family's section `section` of the settings file;
    // touches no member and takes no lock.
    static tagDriverSet ReadDriverSet(const wxString& section);
    // Reads them, then hands them over under the work thread's lock (a
    // reload, NOTIFY_DRIVERSET_RELOAD, does the same in the notification's
    // two steps); prints them; true.
    bool ReadDriverSetData();

    // One full report's handling (check, decode, dispatch by state), as the
    // read loop does it: a public entry, it takes the work thread's lock
    // once. The report that completes a calibration run also stores it and
    // finishes it (FinishOrient), without the lock.
    void HandleReport(const unsigned char* report) override;

protected:
    // Notifications (see CSkribWorkBase, Threads): PrepareNotify reads the
    // thresholds for NOTIFY_DRIVERSET_RELOAD; OnNotify, m_mutex held, takes
    // the press-value switch, the two-user modes and the working area.
    std::function<bool()> PrepareNotify(ClientNotify_Type type, int value) override;
    bool OnNotify(ClientNotify_Type type, int value) override;
    // m_mutex held: takes the values read.
    void SetDriverSet(const tagDriverSet& set);

    void* Entry() override;
    bool Dev2Scr() override;
    bool DataHeadCheck() override;
    int WriteConnect() override;
    int GetCmdType() override { return 10; }
    int Read(unsigned char* buf, int len) override;
    int Write(const unsigned char* buf, int len) override;
    void OnPressT() override;
    void OnPressS() override;
    void OnReleaseT() override;
    void OnReleaseS() override;

    // A report in normal work, m_mutex held: by the two-user modes to
    // OnCommon, OnDualSplit or OnDualCommon. A twin family takes its own
    // reports first.
    virtual void OnNormalReport();
    // Whether OnPressT presses at once, without holding the touch's first
    // reports back for the press value: here when neither gestures nor
    // press values are on.
    virtual bool PressesAtOnce() const;
    // What the gesture thresholds are compared with, for a touch's press
    // value: here the value itself.
    virtual int GestureValue(int pressValue) const { return pressValue; }

    void OnCommon();
    void OnDualCommon();
    void OnDualSplit();
    // A report during a calibration run: fed to the collector, or the end
    // of a touch. The kind of the run when this report completed it, else
    // STATE_NORMAL.
    State_Type OnOrient();
    // Between the move to the last touched point and the reload that end a
    // calibration run (FinishOrient): a pause of 2 s.
    void OrientSettle() override;

    int m_bGesture = 0;
    bool m_bSendPressVal = false;
    int m_iValue1 = 0;
    int m_iValue2 = 0;
    int m_iPressCount = 0;
    wxPoint m_ptFirst;
    wxPoint m_ptSecond;
    int m_iContactX[2] = {0, 0};
    int m_iContactY[2] = {0, 0};
    int m_iContactState[2] = {0, 0};
    bool m_bDual = false;
    bool m_bDualSplit = false;
    wxRealPoint m_ptDualDev;
    wxPoint m_ptDualScr;
    int m_iSide[2] = {0, 0};
    int m_iSplitX = -1;

private:
    int ScreenX(const wxRealPoint& p);
};
