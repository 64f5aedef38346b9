/*
 * Every NE input report goes through one helper that fills an NeReport from a device point, a
 * command byte and a level, then serialises it. Encode, the pen buttons and the hot keys differ
 * only in the command they pass.
 */
#include "tools/sim/NeReportEncoder.h"

SimBytes CNeReportEncoder::Report(int command, SimPoint pos, int level)
{
    NeReport report;
    NeRawValues(pos.x, pos.y, report.a, report.b);
    report.command = command;
    // A level of 0 or below becomes DEFAULT_LEVEL, so a slot whose size1 is 0 still sends 255.
    report.level = level > 0 ? level : DEFAULT_LEVEL;
    SimBytes bytes(NE_REPORT_SIZE);
    EncodeNeReport(report, bytes.data());
    return bytes;
}

SimBytes CNeReportEncoder::Encode(const SimFrame& frame) const
{
    if (frame.contacts.empty())
        return Report(NE_CMD_UP, {}, DEFAULT_LEVEL);
    const SimContact& pen = frame.contacts.front();
    const int command = pen.rawStatus >= 0 ? pen.rawStatus : pen.down ? NE_CMD_DOWN : NE_CMD_UP;
    return Report(command, pen.pos, pen.size1);
}

SimBytes CNeReportEncoder::PenButton(bool front, SimPoint pos) const
{
    return Report(front ? NE_CMD_FRONT : NE_CMD_BACK, pos, DEFAULT_LEVEL);
}

SimBytes CNeReportEncoder::HotKey(std::uint8_t code, SimPoint pos) const
{
    return Report(code, pos, DEFAULT_LEVEL);
}

SimBytes CNeReportEncoder::HidReportDescriptor()
{
    return VendorReportDescriptor(NE_HEAD, 0, NE_REPORT_SIZE - 1);
}
