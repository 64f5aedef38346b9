// The MO family (CSkribWorkMO, driver types MO and MOG): a one-pen board with
// hardware hot keys and a pen value. The report is the protocol's
// (MoCodec.h); the base's read loop, report check and connect command serve
// it.
//
// A 'Q' report presses (or moves the pressed) pointer unless a hot-key zone
// takes it, an 'a' report lets go; during a calibration run the points feed
// the collector. A 'P' report's pen value goes to the settings client while
// it asks for it; otherwise, with gestures on, it switches the whiteboard
// application between eraser (at or below the lower threshold; the
// application is started first), mouse and pen. The board's own hot-key
// codes go to the side keys through the key map. The section
// "SkribWorkMO", element "DriverSet", holds the thresholds and the gesture
// switch; gestures on ("GESTURE_T" 1) announce the board as MOG.
//
// Threads: as the base's (SkribWorkBase.h). The hooks run on the work thread
// with m_mutex held; the settings are read from the file before the lock is
// taken to hand them over (ReadDriverSetData, PrepareNotify). The end of a
// calibration run (with its wait for the pen to lift) is the base's, after
// the report's turn of the lock.
#pragma once

#include "protocol/MoCodec.h"
#include "work/SkribWorkBase.h"

#include <vector>

// The value gestures' settings of one pen, as "DriverSet" holds them.
struct tagMoGesture
{
    int value1 = 0;  // lower threshold
    int value2 = 0;  // upper threshold
    int gesture = 0; // on when non-zero; 1 also chooses the announced style
};

// The whiteboard application's mode codes (MO_CODE_LENGTH bytes each).
constexpr int MO_CODE_LENGTH = 4;
extern const char* const MO_CODE_ERASER; // "earh"
extern const char* const MO_CODE_MOUSE;  // "moue"
extern const char* const MO_CODE_PEN;    // "pend"

// The mode code for pen value `value`: the eraser at or below the lower
// threshold, the mouse up to the upper, the pen above it.
const char* MoGestureCode(int value, const tagMoGesture& set);

// Reads "VALUE1_<pen>", "VALUE2_<pen>" and "GESTURE_<pen>" of element
// "DriverSet" in `section` for each pen suffix; 0 for what is missing. Reads
// the settings file: never with the work thread's lock held.
std::vector<tagMoGesture> ReadMoGestures(const wxString& section, const std::vector<const char*>& pens);

// The pen value as decimal text to the settings client.
void SendPressValue(IWorkHost* host, int value);

class CSkribWorkMO : public CSkribWorkBase
{
public:
    CSkribWorkMO();

    // The base's Init, then the settings.
    bool Init(CDeviceBase* device) override;
    // Reads the settings, hands them over under the work thread's lock and
    // announces the style (MOG with gestures 1, else MO); true.
    bool ReadDriverSetData();

protected:
    bool Dev2Scr() override;
    int GetCmdType() override;
    void OnPressT() override;
    void OnReleaseT() override;
    void OnValuePressT() override;
    bool IsPenDown(const unsigned char* report) const override;

    std::function<bool()> PrepareNotify(ClientNotify_Type type, int value) override;
    bool OnNotify(ClientNotify_Type type, int value) override;

    tagMoGesture m_gestureT;      // m_mutex
    bool m_bSendPressVal = false; // m_mutex
};
