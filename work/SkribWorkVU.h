// The VU family's touch frame (VuCodec.h): the frame reports, for each
// axis, the first and last sensor it sees covered with their weights; the
// thread turns them into a device point and a press value, presses, moves
// and releases the pointer through the VU filter of the pointer engine,
// offers 0xB1 touches to the hot-key zones, the gesture choice and the
// press-value display, measures the typical touch size on request
// (NOTIFY_AUTO_LEVEL) and feeds calibration with 0xB1 touches. A 0xB2
// touch presses only from its second report. Section "SkribWorkVU".
//
// Before it reports touches the frame must be told its geometry. The
// negotiation (InitDev) runs at Init and again whenever reports come back
// after a silence (NOTIFY_REINIT), while the application shows the
// do-not-touch dialog, which is closed again on every way out. It is
// bounded: at most NEGOTIATION_MAX_MS and NEGOTIATION_MAX_READS reads, its
// drain step at most DRAIN_MAX_READS reads; it ends at once when the thread
// is asked to stop, the device is closed or the board is gone. When the
// bound is reached, or a HID frame refuses the stop command, InitDev
// yields false: Init fails, a new negotiation leaves the loop reading.
//
// Threads: as the base's (SkribWorkBase.h). The negotiation reads, writes
// and pauses without m_mutex: at Init on the thread that creates the work
// thread (before Run), and for NOTIFY_REINIT on the work thread in step 1
// of the notification (PrepareNotify). The driver settings ("DriverSet")
// are read from the file without the lock and handed over with it held;
// the gesture frame that follows goes to the board without the lock (the
// device kind serialises writes). The press, release and notification
// state is only touched under m_mutex.
#pragma once

#include "protocol/VuCodec.h"
#include "work/SkribWorkBase.h"

class CSkribWorkVU : public CSkribWorkBase
{
public:
    // Bounds of the negotiation (see above).
    static constexpr int NEGOTIATION_MAX_MS = 10000;
    static constexpr int NEGOTIATION_MAX_READS = 600;
    static constexpr int DRAIN_MAX_READS = 256;
    // Attempts of the stop command and of the gesture frames.
    static constexpr int WRITE_ATTEMPTS = 3;

    CSkribWorkVU();

    // The base's Init, the driver settings and their gesture frame, then the
    // negotiation; false when either the base's Init or the negotiation failed.
    bool Init(CDeviceBase* device) override;

    // The driver settings ("DriverSet" of the section): thresholds and the
    // gesture switch. A missing element gives 0; a missing attribute too.
    struct DriverSet
    {
        int value1 = 0;
        int value2 = 0;
        int gesture = 0;
    };
    static DriverSet ReadDriverSet(const wxString& section);
    // The geometry settings ("Pcb" of the section).
    static VuGeometrySettings ReadGeometry(const wxString& section);

    // The gesture choice for press value `pressValue` (P = 5 x the value):
    // "pend" up to `value1`, "earh" above `value2`, else "moue".
    static const char* GestureCommand(int pressValue, int value1, int value2);

protected:
    bool Dev2Scr() override;
    bool DataHeadCheck() override;
    int WriteConnect() override;
    int GetCmdType() override;
    void OnPressT() override;
    void OnReleaseT() override;
    bool IsPenDown(const unsigned char* report) const override;

    std::function<bool()> PrepareNotify(ClientNotify_Type type, int value) override;
    bool OnNotify(ClientNotify_Type type, int value) override;
    void AfterNotify(ClientNotify_Type type, int value) override;

    // The negotiation, with the dialog shown around it; without m_mutex.
    bool InitDev();
    // Reads the driver settings, hands them over, writes the gesture frame.
    bool ReadDriverSetData();
    // Without m_mutex: bStartGueFrame when the gesture switch is exactly 1,
    // else bEndGueFrame (or only the start frame when `onlyStart`), up to
    // WRITE_ATTEMPTS writes until one goes out whole.
    void WriteGestureFrame(bool onlyStart);

    // m_mutex held: the touch codes' handling in normal work.
    void OnPressP1();
    void OnPressP2();
    void PressAtScreenPoint();

    int m_iValue1 = 0;
    int m_iValue2 = 0;
    int m_bGesture = 0;
    bool m_bSendPressVal = false;
    bool m_bFirstReport = true;
    bool m_bP2Pressed = false;
    int m_iAutoLevel = 0;
    int m_iSampleCount = 0;
    int m_iSampleMax = 0;
    int m_iSampleMin = 0;
    int m_iSamples[30] = {};
    int m_iPressVal = 0;
    // The 0xB2 entry filter's count: the thread's own, so that a board that
    // arrives starts from 0.
    int m_iFiltrate = 0;

private:
    // The negotiation proper: true when the board ended it.
    bool Negotiate();
    // The negotiation's end: the thread is asked to stop, the board went.
    bool Abandoned();
};
