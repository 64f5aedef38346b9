// The simulated board's side of the ZIW family: frames turned into input
// reports, and the connect command recognised among the driver's output
// reports. The byte layout is the protocol's (ZiwCodec.h): a frame's slots
// become its contacts (status 7 touching, 0 lifted, or the slot's raw
// status), slots beyond the second are not sent, and an empty slot is all
// zero.
#pragma once

#include "protocol/ZiwCodec.h"
#include "tools/sim/BoardSim.h"

class CZiwReportEncoder : public CReportEncoder
{
public:
    const char* Name() const override { return "ZIW"; }
    int InputReportSize() const override { return ZIW_REPORT_SIZE; }
    int OutputReportSize() const override { return ZIW_REPORT_SIZE; }
    int MaxContacts() const override { return ZIW_CONTACT_COUNT; }

    SimBytes Encode(const SimFrame& frame) const override;
    bool IsConnectCommand(const SimBytes& report) const override;

    // The connect command, byte for byte.
    static SimBytes ConnectCommand();

    // The report of `frame` with report id `id`, before it becomes bytes
    // (the twin family's encoder uses it with its own id).
    static ZiwReport FrameReport(const SimFrame& frame, int id = ZIW_REPORT_ID);

    // The board's USB identity, and a report descriptor for its HID
    // interface that carries these reports: a vendor-defined collection with
    // input report 1 and output report 2, 63 bytes each after the report id.
    // The driver reads and writes them as 64 bytes, report id first (the
    // connect command's 02 is the output report's id).
    static constexpr int VENDOR_ID = 0x1477;
    static constexpr int PRODUCT_ID = 0x1223;
    static constexpr std::uint8_t OUTPUT_REPORT_ID = ZIW_CONNECT_REPORT_ID;
    static SimBytes HidReportDescriptor();
};
