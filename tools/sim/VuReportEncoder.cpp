/*
 * Turns a frame's first contact into a VU report and wraps 16-byte frames for the HID or the
 * serial link. Encode runs each coordinate through Axis, then EncodeVuReport, then OnLink. Answers
 * looks at the last 16 bytes of a driver write and checks its checksum and command head before
 * choosing the board's replies.
 */
#include "tools/sim/VuReportEncoder.h"

#include <algorithm>

namespace {

constexpr std::uint8_t HEADER[2] = {0x02, 0x10};

// Sensor positions and weights of one axis for device coordinate `c` and
// an odd width 2k + 1: the first sensor k before the point's sensor, the
// weights 255 apart so that the fraction is exact.
void Axis(int c, int k, int& first, int& firstWeight, int& last, int& lastWeight)
{
    // c holds eight fraction bits: the high part picks the sensor and the low byte is the weight.
    // For c = 0x1234 and k = 2 this gives sensor 0x12, first 0x10, last 0x15, and weights 0x34 and
    // 0xCB. k is cut to the sensor number, so first never drops below 0.
    c = std::clamp(c, 0, 0xFFFF * 256);
    const int sensor = c >> 8;
    k = std::min(k, sensor);
    first = sensor - k;
    last = sensor + k + 1;
    firstWeight = c & 0xFF;
    lastWeight = 255 - firstWeight;
}

} // namespace

SimBytes CVuReportEncoder::WithHidHeader(const VuFrame& frame)
{
    SimBytes bytes(HEADER, HEADER + 2);
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    return bytes;
}

SimBytes CVuReportEncoder::OnLink(const VuFrame& frame) const
{
    return m_link == Link::HID ? WithHidHeader(frame) : SimBytes(frame.begin(), frame.end());
}

SimBytes CVuReportEncoder::Encode(const SimFrame& frame) const
{
    VuReport report;
    if (!frame.contacts.empty()) {
        const SimContact& c = frame.contacts.front();
        // k is half the press value clamped to 0..255, so a size1 of 6 or 7 gives k 3, a width of
        // 7. The y axis always uses width 1 (k 0).
        const int k = std::clamp(c.size1, 0, 255) / 2;
        Axis(c.pos.x, k, report.xa, report.xaWeight, report.xb, report.xbWeight);
        Axis(c.pos.y, 0, report.ya, report.yaWeight, report.yb, report.ybWeight);
        report.code = c.rawStatus >= 0 ? c.rawStatus : c.down ? VU_CODE_FINGER : VU_CODE_RELEASE;
    }
    VuFrame bytes;
    EncodeVuReport(report, bytes.data());
    return OnLink(bytes);
}

SimBytes CVuReportEncoder::Written(std::uint8_t command)
{
    const VuFrame f = VuCommandFrame(command);
    // On HID the driver's writes begin with two zero bytes, not the input header.
    SimBytes bytes(2, 0);
    bytes.insert(bytes.end(), f.begin(), f.end());
    return bytes;
}

SimBytes CVuReportEncoder::WrittenGeometry(std::uint8_t h, std::uint8_t v)
{
    const VuFrame f = VuGeometryFrame(h, v);
    SimBytes bytes(2, 0);
    bytes.insert(bytes.end(), f.begin(), f.end());
    return bytes;
}

bool CVuReportEncoder::IsConnectCommand(const SimBytes& report) const
{
    const VuFrame connect = VuCommandFrame(VU_CMD_CONNECT);
    return m_link == Link::HID ? report == Written(VU_CMD_CONNECT) : report == SimBytes(connect.begin(), connect.end());
}

std::vector<SimBytes> CVuReportEncoder::Answers(const SimBytes& output) const
{
    if (output.size() != static_cast<size_t>(OutputReportSize()))
        return {};
    // Taking the last 16 bytes lets the same check serve 18-byte HID writes and bare serial
    // frames.
    const std::uint8_t* frame = output.data() + (output.size() - VU_REPORT_SIZE);
    if (!VuChecksumValid(frame, VU_REPORT_SIZE) || frame[0] != VU_COMMAND_HEAD0 || frame[1] != VU_COMMAND_HEAD1)
        return {};
    switch (frame[VU_CODE_OFFSET]) {
    case VU_CMD_CONNECT:
        return {OnLink(VuBoardFrame(VU_NEG_STATUS, VU_NEG_DETECTION_REQUEST))};
    case VU_CMD_DETECTION:
        return {OnLink(VuBoardFrame(VU_NEG_GEOMETRY, VU_NEG_SIZE_CODE, static_cast<std::uint8_t>(m_iSizeCode))),
                OnLink(VuBoardFrame(VU_NEG_GEOMETRY, VU_NEG_GEOMETRY_REQUEST, 0, 0))};
    case VU_CMD_GEOMETRY:
        return {OnLink(VuBoardFrame(VU_NEG_STATUS, VU_NEG_STATUS_DONE))};
    default:
        return {};
    }
}

SimBytes CVuReportEncoder::HidReportDescriptor()
{
    return VendorReportDescriptor(HEADER[0], 0, VU_HID_REPORT_SIZE - 1);
}
