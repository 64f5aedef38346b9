#include "tools/sim/ZiwReportEncoder.h"

#include <algorithm>

SimBytes CZiwReportEncoder::Encode(const SimFrame& frame) const
{
    SimBytes bytes(ZIW_REPORT_SIZE, 0);
    EncodeZiwReport(FrameReport(frame), bytes.data());
    return bytes;
}

ZiwReport CZiwReportEncoder::FrameReport(const SimFrame& frame, int id)
{
    ZiwReport report;
    report.id = id;
    const size_t count = std::min<size_t>(frame.contacts.size(), ZIW_CONTACT_COUNT);
    for (size_t i = 0; i < count; ++i) {
        const SimContact& c = frame.contacts[i];
        ZiwContact& contact = report.contact[i];
        contact.status = c.rawStatus >= 0 ? c.rawStatus : c.down ? ZIW_STATUS_TOUCHING : ZIW_STATUS_NOT_TOUCHING;
        contact.x = c.pos.x;
        contact.y = c.pos.y;
        contact.sizeA = c.size1;
        contact.sizeB = c.size2;
    }
    return report;
}

SimBytes CZiwReportEncoder::ConnectCommand()
{
    return SimBytes(CONNECT_DEVICE_CMD_ZIW, CONNECT_DEVICE_CMD_ZIW + ZIW_REPORT_SIZE);
}

bool CZiwReportEncoder::IsConnectCommand(const SimBytes& report) const
{
    return report == ConnectCommand();
}

SimBytes CZiwReportEncoder::HidReportDescriptor()
{
    constexpr std::uint8_t PAYLOAD = ZIW_REPORT_SIZE - 1; // bytes after the report id
    return {
        0x06, 0x00,
        0xFF,       // Usage Page (vendor defined 0xFF00)
        0x09, 0x01, // Usage (1)
        0xA1, 0x01, // Collection (Application)
        0x15, 0x00, //   Logical Minimum (0)
        0x26, 0xFF,
        0x00,                   //   Logical Maximum (255)
        0x75, 0x08,             //   Report Size (8 bits)
        0x85, ZIW_REPORT_ID,    //   Report ID (1)
        0x09, 0x02,             //   Usage (2)
        0x95, PAYLOAD,          //   Report Count (63)
        0x81, 0x02,             //   Input (Data, Variable, Absolute)
        0x85, OUTPUT_REPORT_ID, //   Report ID (2)
        0x09, 0x03,             //   Usage (3)
        0x95, PAYLOAD,          //   Report Count (63)
        0x91, 0x02,             //   Output (Data, Variable, Absolute)
        0xC0,                   // End Collection
    };
}
