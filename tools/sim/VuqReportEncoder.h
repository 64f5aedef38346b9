// The simulated board's side of the VUQ family: frames turned into input
// reports of the family (the ZIW layout with report id 5, VuqCodec.h), pen
// tray picks as reports of their own, and the family's connect command
// recognised among the driver's output reports. Frames become contacts as
// for the ZIW family (CZiwReportEncoder::FrameReport): a slot's raw status
// may also carry a pick (10 .. 13).
#pragma once

#include "protocol/VuqCodec.h"
#include "tools/sim/BoardSim.h"

class CVuqReportEncoder : public CReportEncoder
{
public:
    const char* Name() const override { return "VUQ"; }
    int InputReportSize() const override { return VUQ_REPORT_SIZE; }
    int OutputReportSize() const override { return VUQ_REPORT_SIZE; }
    int MaxContacts() const override { return ZIW_CONTACT_COUNT; }

    SimBytes Encode(const SimFrame& frame) const override;
    bool IsConnectCommand(const SimBytes& report) const override;

    // The connect command, byte for byte.
    static SimBytes ConnectCommand();

    // The report of a pen taken from the tray: `code` (BLACK_PAN_COLOUR ..
    // BLUE_PAN_COLOUR) in the first status byte, nothing else.
    static SimBytes PenTrayReport(int code);

    // A report descriptor for a HID interface that carries these reports: a
    // vendor-defined collection with input report 5 and output report 6, 63
    // bytes each after the report id (the connect command's 06 is the output
    // report's id).
    static constexpr std::uint8_t OUTPUT_REPORT_ID = VUQ_CONNECT_REPORT_ID;
    static SimBytes HidReportDescriptor();
};
