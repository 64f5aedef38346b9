// The simulated board's side of the NE family: frames turned into 8-byte
// input reports (NeCodec.h). A frame's first slot is the pen: its position,
// a device point, goes into the board's turned frame as A and B; touching
// is pen down (0x60), lifted pen up (0x61), or the slot's raw status is the
// command byte; its first size value is the level (255 when it is 0, which
// every jump filter takes for moves below 1000). Slots beyond the first are
// not sent; an empty frame is a pen up at the origin. The board takes no
// connect command. The pen buttons and hot-key codes have functions of
// their own.
#pragma once

#include "protocol/NeCodec.h"
#include "tools/sim/BoardSim.h"

class CNeReportEncoder : public CReportEncoder
{
public:
    static constexpr int DEFAULT_LEVEL = 255;

    const char* Name() const override { return "NE"; }
    int InputReportSize() const override { return NE_REPORT_SIZE; }
    int OutputReportSize() const override { return NE_REPORT_SIZE; }
    int MaxContacts() const override { return 1; }

    SimBytes Encode(const SimFrame& frame) const override;
    // The driver writes nothing to this board: no report is the command.
    bool IsConnectCommand(const SimBytes&) const override { return false; }

    // A pen button at `pos`: the front ('i') or the back ('e').
    SimBytes PenButton(bool front, SimPoint pos) const;
    // A hot-key code as the command byte, the pen at `pos`.
    SimBytes HotKey(std::uint8_t code, SimPoint pos = {}) const;
    // A report descriptor for a HID interface that carries these reports:
    // input report 3 (the head byte), 7 bytes after the report id; no
    // output report.
    static SimBytes HidReportDescriptor();

private:
    static SimBytes Report(int command, SimPoint pos, int level);
};
