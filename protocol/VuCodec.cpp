/*
 * Implements the VU frame codec and the driver's geometry negotiation. Every frame built here goes
 * through Seal or EncodeVuReport, so byte 15 holds the XOR of bytes 0 to 14, and any byte changed
 * after sealing needs a new seal. Decoding reads big-endian positions and raw weights without
 * checking the checksum; VuDevicePoint then turns a decoded report into a point in 1/256 of a
 * sensor pitch. CVuNegotiation takes each read in OnRead, keeps the size code, the miss count and
 * the acknowledgement between calls, and uses VuAnswerGeometry to fill its kept geometry frame,
 * sealing it again before it asks for the write.
 */
#include "protocol/VuCodec.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

int Get16(const std::uint8_t* bytes, int offset)
{
    // High byte first: 0x01 0x2C gives 300.
    return bytes[offset] << 8 | bytes[offset + 1];
}

void Put16(std::uint8_t* bytes, int offset, int value)
{
    // Clamped before splitting, so 70000 is written as 0xFFFF and -5 as 0, never a wrapped value.
    value = std::clamp(value, 0, 0xFFFF);
    bytes[offset] = static_cast<std::uint8_t>(value >> 8);
    bytes[offset + 1] = static_cast<std::uint8_t>(value & 0xFF);
}

std::uint8_t Byte(int value)
{
    return static_cast<std::uint8_t>(std::clamp(value, 0, 0xFF));
}

// weight(A) * 255 / (weight(B) + weight(A)) in single precision, truncated,
// low 8 bits; 0 when both weights are 0.
int Fraction(int weightA, int weightB)
{
    if (weightA + weightB == 0)
        return 0;
    // Weights 100 and 50 give 100 * 255 / 150 = 170.
    const float f = static_cast<float>(weightA) * 255.0f / static_cast<float>(weightB + weightA);
    return static_cast<int>(f) & 0xFF;
}

void Seal(VuFrame& frame)
{
    // Recomputed over the bytes as they are now, so it must follow the frame's last change.
    frame[VU_CHECKSUM_OFFSET] = VuChecksum(frame.data());
}

} // namespace

// VuAnswerGeometry searches these rows only after its own cases for size codes 19 and 20.
const VuPcbRow VU_PCB_INFO[10] = {{11, 6, 5},  {12, 7, 5},  {13, 8, 5},  {14, 8, 6},  {17, 10, 7},
                                  {18, 10, 8}, {20, 13, 7}, {20, 12, 8}, {22, 14, 8}, {24, 15, 9}};

bool operator==(const VuReport& a, const VuReport& b)
{
    return a.code == b.code && a.xa == b.xa && a.xaWeight == b.xaWeight && a.xb == b.xb && a.xbWeight == b.xbWeight &&
           a.ya == b.ya && a.yaWeight == b.yaWeight && a.yb == b.yb && a.ybWeight == b.ybWeight;
}

bool operator!=(const VuReport& a, const VuReport& b)
{
    return !(a == b);
}

std::uint8_t VuChecksum(const std::uint8_t* frame)
{
    std::uint8_t x = 0;
    // An all-zero frame gives 0, and changing any one byte changes the result.
    for (int i = 0; i < VU_CHECKSUM_OFFSET; ++i)
        x ^= frame[i];
    return x;
}

bool VuChecksumValid(const std::uint8_t* bytes, std::size_t len)
{
    // The length is checked before byte 15 is read.
    return bytes && len >= static_cast<std::size_t>(VU_REPORT_SIZE) && VuChecksum(bytes) == bytes[VU_CHECKSUM_OFFSET];
}

bool VuIsTouchCode(int code)
{
    return code >= VU_CODE_TOUCH_FIRST && code <= VU_CODE_TOUCH_LAST;
}

bool DecodeVuReport(const std::uint8_t* bytes, std::size_t len, VuReport& out)
{
    if (!bytes || len < static_cast<std::size_t>(VU_REPORT_SIZE))
        return false;
    out.code = bytes[VU_CODE_OFFSET];
    out.xa = Get16(bytes, VU_XA_OFFSET);
    out.xaWeight = bytes[VU_XA_WEIGHT_OFFSET];
    out.xb = Get16(bytes, VU_XB_OFFSET);
    out.xbWeight = bytes[VU_XB_WEIGHT_OFFSET];
    out.ya = Get16(bytes, VU_YA_OFFSET);
    out.yaWeight = bytes[VU_YA_WEIGHT_OFFSET];
    out.yb = Get16(bytes, VU_YB_OFFSET);
    out.ybWeight = bytes[VU_YB_WEIGHT_OFFSET];
    return true;
}

void EncodeVuReport(const VuReport& report, std::uint8_t* out)
{
    out[0] = 0;
    out[1] = 0;
    out[VU_CODE_OFFSET] = Byte(report.code);
    Put16(out, VU_XA_OFFSET, report.xa);
    out[VU_XA_WEIGHT_OFFSET] = Byte(report.xaWeight);
    Put16(out, VU_XB_OFFSET, report.xb);
    out[VU_XB_WEIGHT_OFFSET] = Byte(report.xbWeight);
    Put16(out, VU_YA_OFFSET, report.ya);
    out[VU_YA_WEIGHT_OFFSET] = Byte(report.yaWeight);
    Put16(out, VU_YB_OFFSET, report.yb);
    out[VU_YB_WEIGHT_OFFSET] = Byte(report.ybWeight);
    // Computed last, after every field has been written.
    out[VU_CHECKSUM_OFFSET] = VuChecksum(out);
}

VuPoint VuDevicePoint(const VuReport& r)
{
    VuPoint p;
    const int dx = r.xb - r.xa, dy = r.yb - r.ya;
    // Doubles keep the squares from overflowing int (65535 squared exceeds it); dx = 4 and dy = 3
    // give 5.
    p.pressValue = static_cast<int>(std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy));

    // X: the middle of the covered sensors, the half distance kept to its
    // low 8 bits and added to XA whichever end is larger, with the parity
    // correction of the fraction.
    int cx = r.xa + (std::abs(dx) / 2) % 256;
    const int fx = Fraction(r.xaWeight, r.xbWeight);
    int fraction;
    // XA 10, XB 14, weights 100 and 50: dx 4 is even, hx 2, cx 12, fx 170 >= 128 gives fraction
    // 44, so X = 3116; with fx 50 the fraction is 176 and cx becomes 11, so X = 2992. With dx 3
    // (odd), cx is 11 and fx is used unchanged.
    if (std::abs(dx) % 2 == 1) {
        fraction = fx;
    } else if (dx == 0) {
        fraction = 0;
    } else if (fx < 128) {
        fraction = fx + 126;
        cx -= 1;
    } else {
        fraction = (fx + 130) % 256;
    }
    p.x = cx * 256 + fraction;

    // No parity case on Y: YA = YB = 20 with both weights 0 gives 5120.
    const int cy = r.ya + (std::abs(dy) / 2) % 256;
    p.y = cy * 256 + Fraction(r.yaWeight, r.ybWeight);
    return p;
}

VuFrame VuCommandFrame(std::uint8_t command)
{
    // Zero-initialized, so the unused bytes are 0 before the checksum.
    VuFrame f{};
    f[0] = VU_COMMAND_HEAD0;
    f[1] = VU_COMMAND_HEAD1;
    f[VU_CODE_OFFSET] = command;
    Seal(f);
    return f;
}

VuFrame VuGeometryFrame(std::uint8_t h, std::uint8_t v)
{
    // Starts from an already sealed command frame, so writing h and v needs a second seal.
    VuFrame f = VuCommandFrame(VU_CMD_GEOMETRY);
    f[VU_GEOMETRY_H_OFFSET] = h;
    f[VU_GEOMETRY_V_OFFSET] = v;
    Seal(f);
    return f;
}

VuFrame VuBoardFrame(std::uint8_t code, std::uint8_t arg, std::uint8_t value1, std::uint8_t value2)
{
    VuFrame f{};
    // A board frame's head, used to build negotiation frames as the simulated board sends them.
    f[0] = 0xAA;
    f[1] = 0x55;
    f[VU_CODE_OFFSET] = code;
    f[VU_ARG_OFFSET] = arg;
    f[VU_VALUE1_OFFSET] = value1;
    f[VU_VALUE2_OFFSET] = value2;
    Seal(f);
    return f;
}

bool VuAnswerGeometry(const VuGeometrySettings& s, int sizeCode, int r4, int r5, bool sentBefore, VuFrame& frame)
{
    // References into the caller's frame: each branch writes in place, so bytes a branch leaves
    // alone keep the previous answer.
    std::uint8_t& h = frame[VU_GEOMETRY_H_OFFSET];
    std::uint8_t& v = frame[VU_GEOMETRY_V_OFFSET];
    if (s.custom) {
        // XOR with 0x80: hCount 12 with hHalf gives 0x8C, and a count that already has bit 7 set
        // loses it.
        h = static_cast<std::uint8_t>((s.hCount & 0xFF) ^ (s.hHalf ? VU_HALF_BOARD : 0));
        v = static_cast<std::uint8_t>((s.vCount & 0xFF) ^ (s.vHalf ? VU_HALF_BOARD : 0));
        return true;
    }
    if (sizeCode == 19) {
        h = s.i96or100 == 96 ? 11 : 12;
        v = s.i96or100 == 96 ? 8 : 7;
        return true;
    }
    if (sizeCode == 20) {
        // Any r4 other than 0 or 12 leaves both bytes from the earlier answer (or 0 and 0 from the
        // constructor) and still answers true.
        if (r4 == 0) {
            h = 13;
            v = 7;
        } else if (r4 == 12) {
            h = 0x8C;
            v = 8;
        }
        return true;
    }
    for (const VuPcbRow& row : VU_PCB_INFO) {
        if (row.code != sizeCode)
            continue;
        h = static_cast<std::uint8_t>(row.h);
        v = static_cast<std::uint8_t>(row.v);
        // Row {14, 8, 6}: r4 0 and r5 0 give 8, 6; r4 8 and r5 0 give 0x88, 6; r4 8 and r5 14 give
        // 0x88, 0x86; r4 14 gives 0x86, 6; r4 8 with any other r5 writes 0x88 and falls through to
        // the final return.
        if (r4 == 0 && r5 == 0)
            return true;
        if (r4 == row.h) {
            h = static_cast<std::uint8_t>(row.h | VU_HALF_BOARD);
            if (r5 == 0)
                return true;
            if (r5 == row.code) {
                v = static_cast<std::uint8_t>(row.v | VU_HALF_BOARD);
                return true;
            }
        } else if (r4 == row.code) {
            // The vertical count in the horizontal byte, as the frames of
            // this kind expect it.
            h = static_cast<std::uint8_t>(row.v | VU_HALF_BOARD);
            return true;
        }
    }
    // No rule settled the answer: it is sent only if a geometry frame went out before, with
    // whatever bytes the frame holds now.
    return sentBefore;
}

// The kept frame starts as EE CC F5 00 00, sealed.
CVuNegotiation::CVuNegotiation(const VuGeometrySettings& settings)
    : m_settings(settings), m_geometry(VuGeometryFrame(0, 0))
{}

CVuNegotiation::Action CVuNegotiation::OnRead(int result, const std::uint8_t* frame)
{
    // Three empty reads make the count 3 and clear the acknowledgement, so WantsConnect turns true
    // again; the same happens at 6, 9 and so on.
    if (result == 0) {
        // Every third empty read in a row the connect request goes out again.
        if (++m_iMisses % 3 == 0)
            m_bAcknowledged = false;
        return NOTHING;
    }
    // Partial reads are ignored and leave the miss count as it is.
    if (result != VU_REPORT_SIZE)
        return NOTHING;
    // A whole frame resets the count even when its checksum then fails.
    m_iMisses = 0;
    if (!VuChecksumValid(frame, VU_REPORT_SIZE))
        return NOTHING;
    const int code = frame[VU_CODE_OFFSET], arg = frame[VU_ARG_OFFSET];
    switch (code) {
    case VU_NEG_STATUS:
        if (arg == VU_NEG_DETECTION_REQUEST)
            return m_bAcknowledged ? NOTHING : WRITE_DETECTION;
        return arg == VU_NEG_STATUS_DONE ? DONE : NOTHING;
    case VU_NEG_RESTART:
        // The connect request goes out again on the next turn.
        m_bAcknowledged = false;
        return NOTHING;
    case VU_NEG_DONE:
        return DONE;
    case VU_NEG_GEOMETRY:
        if (arg == VU_NEG_SIZE_CODE) {
            m_iSizeCode = frame[VU_VALUE1_OFFSET];
            return NOTHING;
        }
        // A request before any size code is ignored, since VuAnswerGeometry needs a code other
        // than 0.
        if (arg != VU_NEG_GEOMETRY_REQUEST || m_iSizeCode == 0)
            return NOTHING;
        if (!VuAnswerGeometry(m_settings, m_iSizeCode, frame[VU_VALUE1_OFFSET], frame[VU_VALUE2_OFFSET],
                              m_bGeometrySent, m_geometry))
            return NOTHING;
        // VuAnswerGeometry leaves the checksum alone, so the frame is sealed here before the
        // write.
        m_bGeometrySent = true;
        Seal(m_geometry);
        return WRITE_GEOMETRY;
    default:
        return NOTHING;
    }
}
