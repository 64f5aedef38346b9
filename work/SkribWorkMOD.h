// The MOD family (CSkribWorkMOD, driver types MOD and MODG): the two-pen
// variant of the MO board. The same reports (MoCodec.h), with the head
// telling the pen: 0xAA the first pen ("T"), 0xEE the second ("S"); a 'b'
// report is a pen down with its button held; a 'P' report carries a 16-bit
// value, and each pen has its own thresholds and gesture switch ("VALUE1_T"
// .. "GESTURE_S" in the section "SkribWorkMOD", element "DriverSet").
//
// Both pens drive the system pointer (MouseAction3). A 'b' report presses it
// and (re)opens the release timer's window: while 'b' reports come the
// pointer stays pressed, and the release time-out lets go 100 ms after the
// last; a plain 'Q' report closes the window. In the two-user mode that the
// whiteboard application asks for, the T pen keeps the pointer and the S
// pen becomes the second user over the dual-user link (DualMouseAction); a
// T release goes to the nearer of the two pens' last points. The board is
// switched into its two-pen mode after the link is made, and out of it
// after the mode is off and the link closed.
//
// Threads: as the base's (SkribWorkBase.h). The hooks run on the work thread
// with m_mutex held. The settings are read before the lock is taken to hand
// them over. The release timer belongs to the main thread: the hooks ask
// whether its window is open, close it and reopen it through the host,
// holding m_mutex, and its expiry is claimed under the same lock (the
// base's OnTimer), so that no press is lost and no stale expiry releases a
// newer press. The pause after the eraser starts the whiteboard application
// runs after the report's turn of the lock (PauseAfterReport), cut short by
// a stop request. The two-user link belongs to the application, which makes
// and closes it (the base's DealClientNotify step 3) after m_bDual is set
// and after it is cleared, so no report of the second user reaches a link
// that goes; the mode commands go to the board after that (AfterNotify),
// from the main thread, and are constant data.
#pragma once

#include "protocol/MoCodec.h"
#include "work/SkribWorkBase.h"
#include "work/SkribWorkMO.h"

class CSkribWorkMOD : public CSkribWorkBase
{
public:
    CSkribWorkMOD();

    // The base's Init, then the settings.
    bool Init(CDeviceBase* device) override;
    // Reads the six settings, hands them over under the work thread's lock
    // and announces the style (MODG with "GESTURE_T" 1, else MOD); true.
    bool ReadDriverSetData();

    // How long the thread waits after it started the whiteboard application.
    static constexpr int BOARD_START_PAUSE_MS = 1000;

protected:
    bool Dev2Scr() override;
    int GetCmdType() override;
    void OnPressT() override;
    void OnPressS() override;
    void OnReleaseT() override;
    void OnReleaseS() override;
    void OnValuePressT() override;
    void OnValuePressS() override;
    void OnMiddlePressS() override;
    void OnMiddlePressT() override;
    bool IsPenDown(const unsigned char* report) const override;

    std::function<bool()> PrepareNotify(ClientNotify_Type type, int value) override;
    bool OnNotify(ClientNotify_Type type, int value) override;
    void AfterNotify(ClientNotify_Type type, int value) override;

    // The two-user mode's hooks, m_mutex held.
    void DualPressT();
    void DualPressS();
    void DualRelease();
    // m_mutex held: the pen value by the reporting pen's settings.
    void HandleValue(const tagMoGesture& set);

    tagMoGesture m_gestureT;      // m_mutex
    tagMoGesture m_gestureS;      // m_mutex
    bool m_bSendPressVal = false; // m_mutex
    bool m_bMiddle = false;       // m_mutex
    bool m_bDual = false;         // m_mutex
    wxPoint m_ptDualT;            // m_mutex
    wxPoint m_ptDualS;            // m_mutex
};
