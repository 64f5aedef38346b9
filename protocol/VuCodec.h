// The VU family's touch frame, byte for byte: the one place that knows its
// 16-byte frames, how sensor positions and weights become a device point,
// and the geometry negotiation that the frame needs before it reports
// touches. Decoding and encoding sit side by side; nothing here does I/O.
//
// Every frame, in both directions, is 16 bytes (on a HID frame behind a
// two-byte report header, 18 in all); byte 15 is the XOR of bytes 0 to 14.
//
// Touch report (frame to driver); 16-bit values big-endian, unsigned:
//
//      0    1    2    3    4    5    6    7    8    9   10   11   12   13   14   15
//   +----+----+----+---------+----+---------+----+---------+----+---------+----+----+
//   |  ?    ? |code|   XA    | wXA|   XB    | wXB|   YA    | wYA|   YB    | wYB| xor|
//   +----+----+----+---------+----+---------+----+---------+----+---------+----+----+
//
//   code  0xB0 .. 0xBF touch (0xB1 a finger, 0xB2 a touch that passes an
//         entry filter first), 0xAA release; other values are negotiation
//         frames or nothing
//   XA/XB the first and the last sensor position that the touch covers on
//         the X axis, wXA/wXB their weights; YA, YB the same on the Y axis
//   bytes 0 and 1 are not interpreted (only the checksum covers them)
//
// Device point, in 1/256 of a sensor pitch (high part: the sensor, low 8
// bits: the fraction), with dx = XB - XA, dy = YB - YA:
//   press value  trunc(sqrt(dx^2 + dy^2))
//   hx = (|dx| / 2) mod 256, cx = XA + hx   (also when XB < XA)
//   fx = trunc(wXA * 255 / (wXB + wXA)) in single precision, low 8 bits;
//        0 when both weights are 0
//   X fraction: |dx| odd: fx; XA = XB: 0; otherwise fx < 128: fx + 126 with
//        cx - 1; fx >= 128: (fx + 130) mod 256
//   X = cx * 256 + fraction; Y = (YA + hy) * 256 + fy, no parity correction.
//
// Command frames (driver to frame): EE CC <command>, zeros, xor. The
// geometry frame is EE CC F5 <h> <v>, zeros, xor: h and v count the sensor
// boards along the horizontal and vertical edge; bit 7 set marks a half
// board on that edge.
//
// The negotiation (CVuNegotiation below): the driver sends the connect
// request until the frame acknowledges; the frame asks for detection
// (F8 35), tells its size code (D0 5B, code in byte 4), asks for the
// geometry (D0 57, its own view in bytes 4 and 5), restarts (C0) or ends it
// (F8 3B, CF).
//
// Threads: none of its own. The functions keep no state; a CVuNegotiation
// belongs to the one thread that runs it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

constexpr int VU_REPORT_SIZE = 16;
constexpr int VU_HID_REPORT_SIZE = 18; // behind the two-byte HID report header

using VuFrame = std::array<std::uint8_t, VU_REPORT_SIZE>;

// Offsets.
constexpr int VU_CODE_OFFSET = 2;
constexpr int VU_XA_OFFSET = 3; // and 4
constexpr int VU_XA_WEIGHT_OFFSET = 5;
constexpr int VU_XB_OFFSET = 6; // and 7
constexpr int VU_XB_WEIGHT_OFFSET = 8;
constexpr int VU_YA_OFFSET = 9; // and 10
constexpr int VU_YA_WEIGHT_OFFSET = 11;
constexpr int VU_YB_OFFSET = 12; // and 13
constexpr int VU_YB_WEIGHT_OFFSET = 14;
constexpr int VU_CHECKSUM_OFFSET = 15;
// Negotiation frames of the board: bytes 2 and 3 say what, 4 and 5 carry
// values.
constexpr int VU_ARG_OFFSET = 3;
constexpr int VU_VALUE1_OFFSET = 4;
constexpr int VU_VALUE2_OFFSET = 5;
// The geometry frame's counts.
constexpr int VU_GEOMETRY_H_OFFSET = 3;
constexpr int VU_GEOMETRY_V_OFFSET = 4;

// Report codes.
constexpr std::uint8_t VU_CODE_TOUCH_FIRST = 0xB0;
constexpr std::uint8_t VU_CODE_TOUCH_LAST = 0xBF;
constexpr std::uint8_t VU_CODE_FINGER = 0xB1;
constexpr std::uint8_t VU_CODE_FILTERED = 0xB2;
constexpr std::uint8_t VU_CODE_RELEASE = 0xAA;

// Command frames: bytes 0 and 1, then the command.
constexpr std::uint8_t VU_COMMAND_HEAD0 = 0xEE;
constexpr std::uint8_t VU_COMMAND_HEAD1 = 0xCC;
constexpr std::uint8_t VU_CMD_CONNECT = 0xF0;
constexpr std::uint8_t VU_CMD_STOP = 0x40; // sent to a HID frame before the negotiation
constexpr std::uint8_t VU_CMD_DETECTION = 0xEB;
constexpr std::uint8_t VU_CMD_GESTURE_ON = 0xAB;
constexpr std::uint8_t VU_CMD_GESTURE_OFF = 0xAC;
constexpr std::uint8_t VU_CMD_GEOMETRY = 0xF5;
constexpr std::uint8_t VU_HALF_BOARD = 0x80;

// Negotiation frames of the board (byte 2, byte 3).
constexpr std::uint8_t VU_NEG_STATUS = 0xF8;
constexpr std::uint8_t VU_NEG_DETECTION_REQUEST = 0x35;
constexpr std::uint8_t VU_NEG_STATUS_DONE = 0x3B;
constexpr std::uint8_t VU_NEG_RESTART = 0xC0;
constexpr std::uint8_t VU_NEG_DONE = 0xCF;
constexpr std::uint8_t VU_NEG_GEOMETRY = 0xD0;
constexpr std::uint8_t VU_NEG_SIZE_CODE = 0x5B;
constexpr std::uint8_t VU_NEG_GEOMETRY_REQUEST = 0x57;

// One touch report, as the bytes say it.
struct VuReport
{
    int code = VU_CODE_RELEASE;
    int xa = 0, xaWeight = 0;
    int xb = 0, xbWeight = 0;
    int ya = 0, yaWeight = 0;
    int yb = 0, ybWeight = 0;
};

bool operator==(const VuReport& a, const VuReport& b);
bool operator!=(const VuReport& a, const VuReport& b);

// XOR of bytes 0 to 14.
std::uint8_t VuChecksum(const std::uint8_t* frame);
// At least VU_REPORT_SIZE bytes whose byte 15 is their checksum.
bool VuChecksumValid(const std::uint8_t* bytes, std::size_t len);
bool VuIsTouchCode(int code);

// Decodes the first VU_REPORT_SIZE of `len` bytes, whatever the checksum
// says (VuChecksumValid tells). False, `out` unchanged, when too short.
bool DecodeVuReport(const std::uint8_t* bytes, std::size_t len, VuReport& out);
// Writes `report` as VU_REPORT_SIZE bytes, bytes 0 and 1 zero, the checksum
// computed. Values are clamped to their fields (positions 0..0xFFFF, code
// and weights 0..0xFF).
void EncodeVuReport(const VuReport& report, std::uint8_t* out);

// The device point (1/256 of a sensor pitch) and the press value of a report.
struct VuPoint
{
    int x = 0;
    int y = 0;
    int pressValue = 0;
};
VuPoint VuDevicePoint(const VuReport& report);

// A command frame EE CC <command>, zeros, checksum.
VuFrame VuCommandFrame(std::uint8_t command);
// The geometry frame EE CC F5 <h> <v>, zeros, checksum.
VuFrame VuGeometryFrame(std::uint8_t h, std::uint8_t v);
// A board's negotiation frame <b0 b1> <code> <arg> <value1> <value2>, zeros,
// checksum (bytes 0 and 1 as the simulated frame sends them: AA 55).
VuFrame VuBoardFrame(std::uint8_t code, std::uint8_t arg, std::uint8_t value1 = 0, std::uint8_t value2 = 0);

// The frame geometry that the configuration gives ("Pcb" of the family's
// section): used instead of the board's size code when `custom` is set.
struct VuGeometrySettings
{
    bool custom = false;
    bool hHalf = false;
    bool vHalf = false;
    int hCount = 0;
    int vCount = 0;
    int i96or100 = 0; // 96 selects one of the two geometries of size code 19
};

// The geometry table: size code, boards along the horizontal and the
// vertical edge.
struct VuPcbRow
{
    int code, h, v;
};
extern const VuPcbRow VU_PCB_INFO[10];

// The answer to a geometry request (D0 57 with the board's own view r4, r5)
// for `sizeCode` (not 0): fills bytes 3 and 4 of `frame` (kept from one
// request to the next) by the geometry rules, and true when it is to be
// sent. `sentBefore`: a geometry frame went out earlier in this
// negotiation. The checksum is not touched.
bool VuAnswerGeometry(const VuGeometrySettings& settings, int sizeCode, int r4, int r5, bool sentBefore,
                      VuFrame& frame);

// The driver's side of the geometry negotiation, as decisions: the thread
// that runs it does the reads, writes and waits, and the bound.
//   each turn: if WantsConnect(), write the connect request (a failed write
//   ends the negotiation as done); read; OnRead(result, frame) says what to
//   write; the detection answer, once written whole, is Acknowledged().
class CVuNegotiation
{
public:
    enum Action
    {
        NOTHING,
        WRITE_DETECTION, // the answer to the detection request; Acknowledged() once written
        WRITE_GEOMETRY,  // GeometryFrame(), the write's result ignored
        DONE,            // the board ended the negotiation
    };

    explicit CVuNegotiation(const VuGeometrySettings& settings);

    bool WantsConnect() const { return !m_bAcknowledged; }
    // `result`: what the read returned (16 a whole frame, 0 nothing in time).
    Action OnRead(int result, const std::uint8_t* frame);
    void Acknowledged() { m_bAcknowledged = true; }

    // The geometry frame to send after WRITE_GEOMETRY, checksum included.
    const VuFrame& GeometryFrame() const { return m_geometry; }
    int SizeCode() const { return m_iSizeCode; }
    int Misses() const { return m_iMisses; }

private:
    VuGeometrySettings m_settings;
    VuFrame m_geometry;
    int m_iSizeCode = 0;
    int m_iMisses = 0;
    bool m_bAcknowledged = false;
    bool m_bGeometrySent = false;
};
