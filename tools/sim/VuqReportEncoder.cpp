/*
 * Reuses the ZIW mapping of a frame, with the VUQ report id and the VUQ byte layout. Pen tray
 * picks and the connect command are fixed reports of their own.
 */
#include "tools/sim/VuqReportEncoder.h"

#include "tools/sim/ZiwReportEncoder.h"

SimBytes CVuqReportEncoder::Encode(const SimFrame& frame) const
{
    SimBytes bytes(VUQ_REPORT_SIZE, 0);
    EncodeVuqReport(CZiwReportEncoder::FrameReport(frame, VUQ_REPORT_ID), bytes.data());
    return bytes;
}

SimBytes CVuqReportEncoder::PenTrayReport(int code)
{
    VuqReport report;
    // Only the first status byte is set; nothing else of the report is filled.
    report.contact[0].status = code;
    SimBytes bytes(VUQ_REPORT_SIZE, 0);
    EncodeVuqReport(report, bytes.data());
    return bytes;
}

SimBytes CVuqReportEncoder::ConnectCommand()
{
    return SimBytes(CONNECT_DEVICE_CMD_VUQ, CONNECT_DEVICE_CMD_VUQ + VUQ_REPORT_SIZE);
}

bool CVuqReportEncoder::IsConnectCommand(const SimBytes& report) const
{
    return report == ConnectCommand();
}

SimBytes CVuqReportEncoder::HidReportDescriptor()
{
    return VendorReportDescriptor(VUQ_REPORT_ID, OUTPUT_REPORT_ID, VUQ_REPORT_SIZE - 1);
}
