// The simulated board's side of the MO and MOD families: frames turned into
// 10-byte HID input reports (the header 02 08, then the 8-byte report of
// MoCodec.h), the connect command and the MOD board's two-pen mode commands
// recognised among the driver's output reports. A report carries one pen: a
// frame's first slot is the first pen (head 0xAA; touching 'Q', lifted 'a',
// or the slot's raw status as the command byte); slots beyond it are not
// sent, and an empty frame is a pen up at the origin. What a frame cannot
// say has functions of its own: the second pen (head 0xEE), pen values, the
// MOD pen's button, the board's hot-key codes.
#pragma once

#include "protocol/MoCodec.h"
#include "tools/sim/BoardSim.h"

class CMoReportEncoder : public CReportEncoder
{
public:
    explicit CMoReportEncoder(MoFamily family) : m_family(family) {}

    const char* Name() const override { return m_family == MO_FAMILY_MO ? "MO" : "MOD"; }
    int InputReportSize() const override;
    int OutputReportSize() const override;
    int MaxContacts() const override { return 1; }

    SimBytes Encode(const SimFrame& frame) const override;
    // The connect command (the KA boards' one, behind the same header).
    bool IsConnectCommand(const SimBytes& report) const override;

    // The second pen (head 0xEE) touching or lifted, as Encode does the first.
    SimBytes SecondPen(const SimContact& pen) const;
    // A pen value ('P') of the first or the second pen: MO 0..255, MOD 0..65535.
    SimBytes PenValue(int value, bool secondPen = false) const;
    // The MOD pen down with its button held ('b') at `pos`.
    SimBytes ButtonDown(SimPoint pos, bool secondPen = false) const;
    // One of the board's own hot-key codes (MO_HOT_KEYS), first pen.
    SimBytes HotKey(std::uint8_t code) const;

    // The MOD board's two-pen mode command as the driver writes it: into the
    // mode (true) or out of it.
    static SimBytes DualModeCommand(bool start);
    // A report descriptor for a HID interface that carries these reports
    // (the KA boards' one).
    static SimBytes HidReportDescriptor();

private:
    SimBytes Report(int head, int command, SimPoint pos, int value = 0) const;
    SimBytes Pen(int head, const SimContact& pen) const;

    MoFamily m_family;
};
