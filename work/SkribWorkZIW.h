// The shipped board: a HID multi-touch board with 64-byte reports carrying
// up to two contacts. The report layout and the connect command are the
// protocol's (ZiwCodec.h); this thread decides what each report does.
#pragma once

#include "SkribWorkBase.h"
#include "ZiwCodec.h"

class CSkribWorkZIW : public CSkribWorkBase
{
public:
    // How often Init writes the connect command before it gives up.
    static constexpr int CONNECT_WRITE_TRIES = 10;

    CSkribWorkZIW();

    bool Init(CDeviceBase* device) override;
    bool DealClientNotify(ClientNotify_Type type, int value) override;
    bool ReadDriverSetData();

    // One full report's handling (check, decode, dispatch by state), as the
    // read loop does it; takes the work thread's lock. The report that
    // completes a calibration run also finishes it (FinishOrient).
    void HandleReport(const unsigned char* report);

protected:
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

    void OnCommon();
    void OnDualCommon();
    void OnDualSplit();
    // A report during a calibration run: fed to the collector, or the end
    // of a touch. The kind of the run when this report completed it, else
    // STATE_NORMAL.
    State_Type OnOrient();
    // After a completed run: pause 1 s, move the pointer to the last touched
    // point, pause 2 s, reload the conversion or the hot-key zones, and
    // return to normal work.
    void FinishOrient(State_Type completed);
    // The pauses of FinishOrient, in seconds.
    virtual void OrientPause(int seconds);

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
