/*
 * Builds MO and MOD reports by encoding them with EncodeMoReport and framing them the KA way. The
 * KA encoder supplies the HID header, the connect command and the report descriptor, so both kinds
 * of board travel in the same 10-byte reports. Frames go out on head T, the second pen on head S.
 * m_family is passed on to the codec.
 */
#include "tools/sim/MoReportEncoder.h"

#include "tools/sim/KaReportEncoder.h"

int CMoReportEncoder::InputReportSize() const
{
    return KA_HID_REPORT_SIZE;
}

int CMoReportEncoder::OutputReportSize() const
{
    return KA_HID_REPORT_SIZE;
}

SimBytes CMoReportEncoder::Report(int head, int command, SimPoint pos, int value) const
{
    // WithHidHeader reads KA_REPORT_SIZE bytes from this buffer.
    std::uint8_t report[MO_REPORT_SIZE];
    EncodeMoReport(m_family, MoReport{head, command, pos.x, pos.y, value}, report);
    return CKaReportEncoder::WithHidHeader(report);
}

SimBytes CMoReportEncoder::Pen(int head, const SimContact& pen) const
{
    // Unlike KA, one press code and one release code serve both families.
    const int command = pen.rawStatus >= 0 ? pen.rawStatus : pen.down ? MO_CMD_PRESS : MO_CMD_RELEASE;
    return Report(head, command, pen.pos);
}

SimBytes CMoReportEncoder::Encode(const SimFrame& frame) const
{
    // An empty frame is a release at MO_COORD_MIN on both axes.
    if (frame.contacts.empty())
        return Pen(MO_HEAD_T, Lifted({MO_COORD_MIN, MO_COORD_MIN}));
    return Pen(MO_HEAD_T, frame.contacts.front());
}

bool CMoReportEncoder::IsConnectCommand(const SimBytes& report) const
{
    return report == CKaReportEncoder::ConnectCommand();
}

SimBytes CMoReportEncoder::SecondPen(const SimContact& pen) const
{
    return Pen(MO_HEAD_S, pen);
}

SimBytes CMoReportEncoder::PenValue(int value, bool secondPen) const
{
    // The value travels in its own field, with the position left at (0,0).
    return Report(secondPen ? MO_HEAD_S : MO_HEAD_T, MO_CMD_VALUE, {0, 0}, value);
}

SimBytes CMoReportEncoder::ButtonDown(SimPoint pos, bool secondPen) const
{
    // Sends MOD_CMD_BUTTON whatever m_family is.
    return Report(secondPen ? MO_HEAD_S : MO_HEAD_T, MOD_CMD_BUTTON, pos);
}

SimBytes CMoReportEncoder::HotKey(std::uint8_t code) const
{
    return Report(MO_HEAD_T, code, {0, 0});
}

SimBytes CMoReportEncoder::DualModeCommand(bool start)
{
    return CKaReportEncoder::WithHidHeader(start ? MOD_DUAL_START_CMD : MOD_DUAL_END_CMD);
}

SimBytes CMoReportEncoder::HidReportDescriptor()
{
    return CKaReportEncoder::HidReportDescriptor();
}
