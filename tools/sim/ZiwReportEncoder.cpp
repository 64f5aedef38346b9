/*
 * Maps a frame's contacts onto a ZIW report, which the VUQ encoder also reuses with its own id.
 * Driver writes are compared byte for byte with the connect command.
 */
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
    // Only the first ZIW_CONTACT_COUNT contacts are copied, so extra slots are dropped, and an
    // empty frame fills no contact.
    const size_t count = std::min<size_t>(frame.contacts.size(), ZIW_CONTACT_COUNT);
    for (size_t i = 0; i < count; ++i) {
        const SimContact& c = frame.contacts[i];
        ZiwContact& contact = report.contact[i];
        // A raw status of 0 or more overrides the down flag, so a script can send any status byte.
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
    return VendorReportDescriptor(ZIW_REPORT_ID, OUTPUT_REPORT_ID, ZIW_REPORT_SIZE - 1);
}
