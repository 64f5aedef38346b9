// The VUQ board: the shipped board's twin (the same two-contact report with
// its own report id and connect command, ZiwCodec.h and VuqCodec.h) with a
// pen tray whose picks come in the same report stream. The thread does what
// CSkribWorkZIW does, with these differences, each in a hook of that class:
// - reports with id 5 are read, and the family's connect command is written
//   once, when the read loop starts (Init writes none);
// - in normal work a pen-tray pick is passed to the whiteboard application
//   ("bpen", "rpen", "gpen", and "lpen", or "eare" with the key-pen option),
//   one datagram per report, and goes to no other handler;
// - in the two-user modes the first user's touches are pressed at once,
//   without gestures or press values;
// - the gesture thresholds are compared with five times the press value;
// - the read loop neither pings a silent board nor announces it lost or
//   back: the whiteboard application hears of the board only when the
//   thread starts and ends.
//
// Threads: as CSkribWorkZIW's (see CSkribWorkBase). m_bKeyPen is read from
// the settings file without the lock (Init, NOTIFY_SIDEKEY_RELOAD in
// PrepareNotify) and handed over with m_mutex held; the loop's report trace
// belongs to the work thread alone.
#pragma once

#include "protocol/VuqCodec.h"
#include "work/SkribWorkZIW.h"

#include <optional>

class CSkribWorkVUQ : public CSkribWorkZIW
{
public:
    CSkribWorkVUQ();

    // The thresholds and the gesture switch, then the base's Init, then the
    // key-pen option whatever that gave; the base's result.
    bool Init(CDeviceBase* device) override;

    // The key-pen option ("Flag"/"bKeyPen" of the family's section): 0 when
    // the element is missing, empty (the value in use stays) when only the
    // attribute is missing or not a number. Touches no member, takes no lock.
    static std::optional<int> ReadKeyPen(const wxString& section);

    // The datagram of a pen-tray pick (BLACK_PAN_COLOUR .. BLUE_PAN_COLOUR),
    // null for any other code.
    static const char* PenTrayCommand(int code, bool keyPen);

    // Which reports the read loop prints, so that the trace tells what the
    // board does without a line per report (200 a second while drawing): a
    // report of another kind than the one before (report id or a status
    // byte differs: a touch begins or ends, a pick, a stray report), and one
    // in TRACE_EVERY of a run of one kind, about one a second.
    class CReportTrace
    {
    public:
        static constexpr int TRACE_EVERY = 200;
        // Whether `report` (VUQ_REPORT_SIZE bytes) is printed.
        bool Due(const unsigned char* report);
        // Reports not printed before the last one that was.
        int Skipped() const { return m_iSkipped; }

    private:
        int m_iKind = -1;   // id and status bytes of the last report printed
        int m_iRun = 0;     // reports not printed since
        int m_iSkipped = 0; // m_iRun when the last report was printed
    };

protected:
    std::function<bool()> PrepareNotify(ClientNotify_Type type, int value) override;

    void* Entry() override;
    bool DataHeadCheck() override;
    int WriteConnect() override;

    void OnNormalReport() override;
    bool PressesAtOnce() const override;
    int GestureValue(int pressValue) const override { return 5 * pressValue; }

    // m_mutex held: takes the option read, with a line before and after.
    void SetKeyPen(const std::optional<int>& keyPen);

    int m_bKeyPen = 0;

private:
    CReportTrace m_trace; // the work thread's
};
