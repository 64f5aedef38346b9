// The simulated board's side of the KA and KAPD families: frames turned into
// 10-byte HID input reports (the header 02 08, then the 8-byte report of
// KaCodec.h), and the connect command recognised among the driver's output
// reports. A report carries one pen: a frame's first slot is the first pen
// (head 0xEE; touching: the family's press code, lifted: its release code,
// or the slot's raw status as the command byte); slots beyond it are not
// sent, and an empty frame is a release at the axes' origin. What a frame
// cannot say has functions of its own: the second pen (head 0xAA), the pen
// buttons, the board's hot-key codes and the answer to the connect command.
#pragma once

#include "protocol/KaCodec.h"
#include "tools/sim/BoardSim.h"

class CKaReportEncoder : public CReportEncoder
{
public:
    explicit CKaReportEncoder(KaFamily family) : m_family(family) {}

    const char* Name() const override { return m_family == KA_FAMILY_KA ? "KA" : "KAPD"; }
    int InputReportSize() const override { return KA_HID_REPORT_SIZE; }
    int OutputReportSize() const override { return KA_HID_REPORT_SIZE; }
    int MaxContacts() const override { return 1; }

    SimBytes Encode(const SimFrame& frame) const override;
    bool IsConnectCommand(const SimBytes& report) const override;

    // The second pen (head 0xAA) touching or lifted, as Encode does the first.
    SimBytes SecondPen(const SimContact& pen) const;
    // A pen button of the first pen at `pos`: the front (0x85) or back (0x87).
    SimBytes PenButton(bool front, SimPoint pos) const;
    // One of the board's own hot-key codes (KA_HOT_KEYS), first pen.
    SimBytes HotKey(std::uint8_t code) const;
    // The board's answer to the connect command: its family code (0xE5 ..
    // 0xEC, 0xC8) and its hand code (0xEF, 0xED, ...), behind the header.
    static SimBytes HandshakeReply(std::uint8_t familyCode, std::uint8_t handCode);
    // The connect command as the driver writes it, header included.
    static SimBytes ConnectCommand();
    // An 8-byte report behind the HID header 02 08, as it travels (also the
    // MO and MOD boards').
    static SimBytes WithHidHeader(const std::uint8_t* report);
    // A report descriptor for a HID interface that carries these reports:
    // input and output report 2 (the header's first byte), 9 bytes each
    // after the report id.
    static SimBytes HidReportDescriptor();

private:
    SimBytes Report(int head, int command, SimPoint pos) const;
    SimBytes Pen(int head, const SimContact& pen) const;

    KaFamily m_family;
};
