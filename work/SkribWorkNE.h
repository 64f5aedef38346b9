// The NE family's pen board: one pen whose position comes as two raw values
// in a frame turned against the board's (NeCodec.h), with a level byte that
// a jump filter reads. Pen down presses and moves the pointer with a
// smoothing weight that follows the second raw value; pen up releases; the
// front button sends its code to the whiteboard application and clicks
// (unless the board window is in front), the back button is the side key
// "back"; each fires once per touch. The base's read loop serves it without
// a connect command and without silence handling; reports are read whole.
// Section "SkribWorkNE".
//
// The previous report's second raw value, which the jump filter compares
// with, belongs to the thread: a board that arrives starts from 0, as the
// driver's first board does, and never from what an earlier board left.
//
// Threads: as the base's (SkribWorkBase.h). The hooks run on the work thread
// with m_mutex held; the settings ("Is_SpeedFirst", the pen settings) are
// read from the file before the lock is taken to hand them over. The wait
// for the whiteboard application's answer to "bard" and the end of a
// calibration run (with its wait for the pen to lift) are the base's, after
// the report's turn of the lock.
#pragma once

#include "protocol/NeCodec.h"
#include "work/PenSet.h"
#include "work/SkribWorkBase.h"

class CSkribWorkNE : public CSkribWorkBase
{
public:
    CSkribWorkNE();

    // "Is_SpeedFirst", the base's Init, then the pen settings.
    bool Init(CDeviceBase* device) override;
    // Reads the pen settings, then hands them over under the work thread's
    // lock: the button codes, also to the side keys; true.
    bool ReadPenSetData();

    // The jump filter: a report of raw values (a, b) and level `level`, whose
    // predecessor had `previousB`, is taken when the pen is near the sensor
    // (a < 2200 with `speedFirst`, a < 2048 always), or when b moved less
    // than 512 at a level of 32 or more, or less than 1000 at 80 or more.
    static bool PassesJumpFilter(bool speedFirst, double a, double previousB, double b, int level);
    // The pointer's smoothing weight of the new point for a pen at raw value
    // `b`: 0.4 at b = 0, falling by 0.3 per 9500 of |b|, never below 0.
    static double SmoothingWeight(double b);

protected:
    bool Dev2Scr() override;
    bool DataHeadCheck() override;
    int GetCmdType() override;
    int Read(unsigned char* buffer, int length) override;
    void OnPressT() override;
    void OnReleaseT() override;
    void OnFrontPress() override;
    void OnBackPress() override;
    bool IsPenDown(const unsigned char* report) const override;

    // PrepareNotify reads the pen settings for NOTIFY_PENSET_RELOAD; OnNotify,
    // m_mutex held, takes NOTIFY_SET_SPEED.
    std::function<bool()> PrepareNotify(ClientNotify_Type type, int value) override;
    bool OnNotify(ClientNotify_Type type, int value) override;
    // m_mutex held: the codes that `set` gives.
    void SetPenCodes(const tagPenSet& set);

    double m_dRawA = 0;
    double m_dRawB = 0;
    wxString m_strFrontCode;
    wxString m_strBackCode;
    bool m_bSpeedFirst = false;
    double m_dLastB = 0; // the previous report's raw B
};
