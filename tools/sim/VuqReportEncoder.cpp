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
    constexpr std::uint8_t PAYLOAD = VUQ_REPORT_SIZE - 1; // bytes after the report id
    return {
        0x06, 0x00,
        0xFF,       // Usage Page (vendor defined 0xFF00)
        0x09, 0x01, // Usage (1)
        0xA1, 0x01, // Collection (Application)
        0x15, 0x00, //   Logical Minimum (0)
        0x26, 0xFF,
        0x00,                   //   Logical Maximum (255)
        0x75, 0x08,             //   Report Size (8 bits)
        0x85, VUQ_REPORT_ID,    //   Report ID (5)
        0x09, 0x02,             //   Usage (2)
        0x95, PAYLOAD,          //   Report Count (63)
        0x81, 0x02,             //   Input (Data, Variable, Absolute)
        0x85, OUTPUT_REPORT_ID, //   Report ID (6)
        0x09, 0x03,             //   Usage (3)
        0x95, PAYLOAD,          //   Report Count (63)
        0x91, 0x02,             //   Output (Data, Variable, Absolute)
        0xC0,                   // End Collection
    };
}
