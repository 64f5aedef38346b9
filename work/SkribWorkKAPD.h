// The 8-byte pen boards: the KAPD family (CSkribWorkKAPD, driver types KAD,
// KAPD1 and KAPD2: 14-bit coordinates, a second pen) and the KA family
// (CSkribWorkKA: 12-bit coordinates and its own press and release codes,
// everything else as KAPD). The report is the protocol's (KaCodec.h); the
// base's read loop, report check and connect command serve both.
//
// A pen press moves and presses the pointer (or touches a hot-key zone), a
// release lets go; the two pen buttons fire the side keys "front" (and a
// left click unless the whiteboard application's board window is in front)
// and "back", once per stroke; the board's own hot-key codes go to the side
// keys through the key map. In the two-user mode of a KAPD board the second
// pen (head 0xAA) is the second user, sent over the dual-user link; outside
// it both pens drive the pointer. Both classes use the section
// "SkribWorkKAPD".
//
// Threads: as the base's (SkribWorkBase.h). The hooks run on the work thread
// with m_mutex held; the pen settings are read from the file before the lock
// is taken to hand them over (ReadPenSetData, PrepareNotify). The wait for
// the whiteboard application's answer to "bard" and the end of a calibration
// run (with its wait for the pen to lift) are the base's, after the report's
// turn of the lock. The two-user link belongs to the application, which
// makes and closes it (the base's DealClientNotify); the thread's end leaves
// it alone.
#pragma once

#include "protocol/KaCodec.h"
#include "work/PenSet.h"
#include "work/SkribWorkBase.h"

class CSkribWorkKAPD : public CSkribWorkBase
{
public:
    CSkribWorkKAPD();

    // The base's Init, then the pen settings.
    bool Init(CDeviceBase* device) override;
    // Reads the pen settings, then hands them over under the work thread's
    // lock: the button codes, also to the side keys; true.
    bool ReadPenSetData();

protected:
    bool Dev2Scr() override;
    int GetCmdType() override;
    void OnPressT() override;
    void OnPressS() override;
    void OnReleaseT() override;
    void OnReleaseS() override;
    void OnFrontPress() override;
    void OnBackPress() override;
    bool IsPenDown(const unsigned char* report) const override;

    // PrepareNotify reads the pen settings for NOTIFY_PENSET_RELOAD; OnNotify,
    // m_mutex held, takes the two-user mode on and off.
    std::function<bool()> PrepareNotify(ClientNotify_Type type, int value) override;
    bool OnNotify(ClientNotify_Type type, int value) override;
    // m_mutex held: the codes that `set` gives.
    void SetPenCodes(const tagPenSet& set);

    // The report's action and head, by the family's command table.
    int CmdType(KaFamily family);
    void DecodePoint(KaFamily family);

    wxString m_strFrontCode;
    wxString m_strBackCode;
    bool m_bDual = false;
};

class CSkribWorkKA : public CSkribWorkKAPD
{
protected:
    bool Dev2Scr() override;
    int GetCmdType() override;
};
