/*
 * Builds KA and KAPD input reports. Each report is encoded into an 8-byte buffer by EncodeKaReport
 * and then placed behind the HID header by WithHidHeader. m_family chooses the press and release
 * codes and the coordinate origin. The connect command is recognised by comparing it with the
 * exact bytes ConnectCommand builds.
 */
#include "tools/sim/KaReportEncoder.h"

SimBytes CKaReportEncoder::WithHidHeader(const std::uint8_t* report)
{
    // The caller's buffer must hold at least KA_REPORT_SIZE bytes, which are copied after the
    // header.
    SimBytes bytes(KA_HID_REPORT_SIZE);
    for (int i = 0; i < KA_HID_HEADER_SIZE; ++i)
        bytes[static_cast<size_t>(i)] = KA_HID_HEADER[i];
    for (int i = 0; i < KA_REPORT_SIZE; ++i)
        bytes[static_cast<size_t>(KA_HID_HEADER_SIZE + i)] = report[i];
    return bytes;
}

SimBytes CKaReportEncoder::Report(int head, int command, SimPoint pos) const
{
    std::uint8_t report[KA_REPORT_SIZE];
    EncodeKaReport(m_family, KaReport{head, command, pos.x, pos.y}, report);
    return WithHidHeader(report);
}

SimBytes CKaReportEncoder::Pen(int head, const SimContact& pen) const
{
    const bool ka = m_family == KA_FAMILY_KA;
    // A raw status of 0 or more is sent as the command byte as it is. Otherwise the family's own
    // press or release code is used.
    const int command = pen.rawStatus >= 0 ? pen.rawStatus
                        : pen.down         ? (ka ? KA_CMD_PRESS : KAPD_CMD_PRESS)
                                           : (ka ? KA_CMD_RELEASE : KAPD_CMD_RELEASE);
    return Report(head, command, pen.pos);
}

SimBytes CKaReportEncoder::Encode(const SimFrame& frame) const
{
    if (frame.contacts.empty()) {
        // An empty frame becomes a release at the origin of the family's coordinate range.
        const int origin = m_family == KA_FAMILY_KA ? KA_COORD_MIN : KAPD_COORD_MIN;
        return Pen(KA_HEAD_FIRST_PEN, Lifted({origin, origin}));
    }
    return Pen(KA_HEAD_FIRST_PEN, frame.contacts.front());
}

SimBytes CKaReportEncoder::SecondPen(const SimContact& pen) const
{
    return Pen(KA_HEAD_SECOND_PEN, pen);
}

SimBytes CKaReportEncoder::PenButton(bool front, SimPoint pos) const
{
    return Report(KA_HEAD_FIRST_PEN, front ? KA_CMD_FRONT : KA_CMD_BACK, pos);
}

SimBytes CKaReportEncoder::HotKey(std::uint8_t code) const
{
    return Report(KA_HEAD_FIRST_PEN, code, {0, 0});
}

SimBytes CKaReportEncoder::HandshakeReply(std::uint8_t familyCode, std::uint8_t handCode)
{
    // Aggregate initialisation zero-fills every byte after the two codes.
    const std::uint8_t reply[KA_REPORT_SIZE] = {familyCode, handCode};
    return WithHidHeader(reply);
}

SimBytes CKaReportEncoder::ConnectCommand()
{
    return WithHidHeader(KA_CONNECT_CMD);
}

bool CKaReportEncoder::IsConnectCommand(const SimBytes& report) const
{
    // Compared byte for byte, header included, so a report of any other length never matches.
    return report == ConnectCommand();
}

SimBytes CKaReportEncoder::HidReportDescriptor()
{
    // The header's first byte serves as both the input and the output report id. The payload is
    // one byte less than the HID report because the id byte is part of that report.
    return VendorReportDescriptor(KA_HID_HEADER[0], KA_HID_HEADER[0], KA_HID_REPORT_SIZE - 1);
}
