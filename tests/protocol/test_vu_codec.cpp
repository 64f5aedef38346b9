// The VU touch frame's codec from raw 16-byte frames: the checksum and the
// command frames byte for byte, the sensor-position arithmetic with its
// oddities, decoding and encoding, the geometry rules and the negotiation's
// decisions.
#include "protocol/VuCodec.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies a frame's bytes into a vector, so EXPECT_EQ can compare it with Command's result and
// print both on a failure.
Bytes Of(const VuFrame& f)
{
    return Bytes(f.begin(), f.end());
}

// EE CC <command> <h> <v>, ten zeros, then `checksum`.
Bytes Command(std::uint8_t command, std::uint8_t checksum, std::uint8_t h = 0, std::uint8_t v = 0)
{
    Bytes b(VU_REPORT_SIZE, 0);
    b[0] = 0xEE;
    b[1] = 0xCC;
    b[2] = command;
    b[3] = h;
    b[4] = v;
    // The checksum is passed in, not computed, so each expectation pins the exact byte the codec
    // must produce.
    b[15] = checksum;
    return b;
}

TEST(VuCodec, CommandFramesByteForByte)
{
    // Each checksum is the XOR of bytes 0 to 14: 0xEE ^ 0xCC is 0x22, and 0x22 ^ 0xF0 gives the
    // connect frame's 0xD2.
    EXPECT_EQ(Command(0xF0, 0xD2), Of(VuCommandFrame(VU_CMD_CONNECT)));
    EXPECT_EQ(Command(0x40, 0x62), Of(VuCommandFrame(VU_CMD_STOP)));
    EXPECT_EQ(Command(0xEB, 0xC9), Of(VuCommandFrame(VU_CMD_DETECTION)));
    EXPECT_EQ(Command(0xAB, 0x89), Of(VuCommandFrame(VU_CMD_GESTURE_ON)));
    EXPECT_EQ(Command(0xAC, 0x8E), Of(VuCommandFrame(VU_CMD_GESTURE_OFF)));
    // The geometry command 0xF5 carries its two counts in bytes 3 and 4: 0x22 ^ 0xF5 ^ 0x07 ^ 0x05
    // is 0xD5.
    EXPECT_EQ(Command(0xF5, 0xD5, 0x07, 0x05), Of(VuGeometryFrame(0x07, 0x05)));
}

TEST(VuCodec, ChecksumCoversBytesZeroToFourteen)
{
    Bytes frame = {0x01, 0x02, 0xB1, 0x00, 0x64, 0x3C, 0x00, 0x67, 0x3C, 0x00, 0x32, 0xFF, 0x00, 0x32, 0x00, 0};
    std::uint8_t x = 0;
    for (int i = 0; i < 15; ++i)
        x ^= frame[i];
    // Byte 15, zero in the list, becomes the XOR of the fifteen bytes before it, the sum
    // VuChecksumValid accepts.
    frame[15] = x;
    EXPECT_TRUE(VuChecksumValid(frame.data(), frame.size()));
    for (int i = 0; i < 16; ++i) {
        Bytes bad = frame;
        // One flipped bit in any byte, the checksum byte included, must be caught.
        bad[i] ^= 0x10;
        EXPECT_FALSE(VuChecksumValid(bad.data(), bad.size())) << "byte " << i;
    }
    // Fifteen bytes fail even though they are the valid frame's first fifteen, and a null pointer
    // fails.
    EXPECT_FALSE(VuChecksumValid(frame.data(), 15));
    EXPECT_FALSE(VuChecksumValid(nullptr, 16));
}

TEST(VuCodec, DecodesTheFieldsBigEndian)
{
    // Byte 15 is not the XOR of these bytes, yet decoding succeeds, so DecodeVuReport does not
    // check the checksum. Bytes 0 and 1 are not read.
    const Bytes raw = {0x12, 0x34, 0xB5, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x00};
    VuReport r;
    ASSERT_TRUE(DecodeVuReport(raw.data(), raw.size(), r));
    // Byte 2 is the kind. Then come four pairs, each a 16-bit value high byte first followed by
    // one byte: 0x01, 0x02 at bytes 3 and 4 give 0x0102, byte 5 gives 0x03, and so on to byte 14.
    EXPECT_EQ((VuReport{0xB5, 0x0102, 0x03, 0x0405, 0x06, 0x0708, 0x09, 0x0A0B, 0x0C}), r);
    VuReport unchanged = r;
    // A short buffer fails and leaves the report as it was.
    EXPECT_FALSE(DecodeVuReport(raw.data(), 15, unchanged));
    EXPECT_EQ(r, unchanged);
}

TEST(VuCodec, RoundTripAndClamping)
{
    const VuReport reports[] = {
        {0xB1, 100, 60, 103, 60, 50, 255, 50, 0},
        {0xAA, 0, 0, 0, 0, 0, 0, 0, 0},
        {0xB2, 0xFFFF, 255, 0, 0, 0x1234, 1, 0xFFFF, 254},
    };
    for (const VuReport& r : reports) {
        std::uint8_t bytes[VU_REPORT_SIZE];
        EncodeVuReport(r, bytes);
        EXPECT_TRUE(VuChecksumValid(bytes, sizeof bytes));
        VuReport back;
        ASSERT_TRUE(DecodeVuReport(bytes, sizeof bytes, back));
        EXPECT_EQ(r, back);
    }
    std::uint8_t bytes[VU_REPORT_SIZE];
    // Out-of-range fields are clamped, not wrapped: 0x1B1 becomes 0xFF (wrapping would give 0xB1),
    // -5 and -1 become 0, 300 becomes 255 and 70000 becomes 0xFFFF.
    EncodeVuReport(VuReport{0x1B1, -5, 300, 70000, -1, 0, 0, 0, 0}, bytes);
    VuReport back;
    DecodeVuReport(bytes, sizeof bytes, back);
    EXPECT_EQ((VuReport{0xFF, 0, 255, 0xFFFF, 0, 0, 0, 0, 0}), back);
}

TEST(VuCodec, SensorPositionsBecomeADevicePoint)
{
    // The fields run: kind, XA, its weight, XB, its weight, then the same four for Y. X is (XA +
    // half of |XB - XA|, low 8 bits) * 256 plus a fraction A's weight * 255 / (both weights), so
    // 60 and 60 give 127. For an odd width the fraction stands. For an even one, a fraction below
    // 128 gains 126 and the whole part loses 1; from 128 on it becomes (f + 130) mod 256.
    struct Case
    {
        const char* name;
        VuReport report;
        // x and y carry the whole position times 256 plus an 8-bit fraction.
        int x, y, pressValue;
    } cases[] = {
        // dx = 3 odd: hx 1, fx 127; dy = 0: fy 255.
        {"odd width", {0xB1, 100, 60, 103, 60, 50, 255, 50, 0}, 101 * 256 + 127, 50 * 256 + 255, 3},
        // dx = 2 even, fx 127 below 128: fraction 253, cx one less.
        {"even, fx below 128", {0xB1, 100, 60, 102, 60, 50, 0, 50, 0}, 25853, 50 * 256, 2},
        // fx = 148: (148 + 130) mod 256 = 22.
        {"even, fx 128 or more", {0xB1, 100, 70, 102, 50, 50, 0, 50, 0}, 25878, 50 * 256, 2},
        // XA = XB: no X fraction whatever the weights; Y's from its weights
        // (70 * 255 / 120 = 148.75).
        {"one sensor", {0xB1, 200, 70, 200, 50, 40, 70, 40, 50}, 200 * 256, 40 * 256 + 148, 0},
        // |dx| = 600: the half distance keeps its low 8 bits (300 mod 256).
        {"wide touch", {0xB1, 1000, 0, 1600, 255, 10, 0, 10, 0}, (1000 + 44 - 1) * 256 + 126, 10 * 256, 600},
        // XB < XA: still added to XA.
        {"XB below XA", {0xB1, 110, 255, 107, 0, 10, 0, 13, 0}, (110 + 1) * 256 + 255, (10 + 1) * 256, 4},
        // Both weights 0: fraction 0, no division by zero (even width: 0 + 126).
        {"no weights, odd", {0xB1, 10, 0, 11, 0, 20, 0, 21, 0}, 10 * 256, 20 * 256, 1},
        {"no weights, even", {0xB1, 10, 0, 12, 0, 20, 0, 22, 0}, 10 * 256 + 126, 21 * 256, 2},
        // Press value: sqrt(3^2 + 4^2).
        {"press value", {0xB1, 10, 0, 13, 0, 20, 0, 24, 0}, 11 * 256, 22 * 256, 5},
    };
    // Y takes the same whole part and fraction but no even-width step: YA 50, YB 50 with weights
    // 255 and 0 give 50 * 256 + 255. The press value comes from sqrt(dx^2 + dy^2), 3 and 3 giving
    // 4.
    for (const Case& c : cases) {
        const VuPoint p = VuDevicePoint(c.report);
        EXPECT_EQ(c.x, p.x) << c.name;
        EXPECT_EQ(c.y, p.y) << c.name;
        EXPECT_EQ(c.pressValue, p.pressValue) << c.name;
    }
}

// Bytes 3 and 4 of the geometry answer, and whether it goes out.
struct GeometryCase
{
    const char* name;
    VuGeometrySettings settings;
    // sizeCode, r4 and r5 are the board's values passed to VuAnswerGeometry. sentBefore says a
    // geometry frame already went out, and send is the expected return.
    int sizeCode, r4, r5;
    bool sentBefore;
    bool send;
    int h, v; // with the frame's bytes 3, 4 at 0x55, 0x66 before
};

TEST(VuCodec, GeometryRules)
{
    VuGeometrySettings none;
    VuGeometrySettings custom;
    custom.custom = true;
    custom.hCount = 9;
    custom.hHalf = true;
    custom.vCount = 0x185; // low 8 bits only
    VuGeometrySettings nineSix;
    nineSix.i96or100 = 96;
    VuGeometrySettings hundred;
    hundred.i96or100 = 100;
    // For code 12 the own view is 0x07, 0x05. An r4 equal to the horizontal count sets byte 3's
    // top bit (0x87). An r5 equal to the size code then sets byte 4's top bit (0x85). An r4 equal
    // to the size code puts the vertical count, top bit set, in byte 3. A request no row answers
    // goes out only if a frame was sent before, though "12, other r4" still writes 0x07, 0x05.
    // hHalf sets the top bit over hCount 9, giving 0x89.
    const GeometryCase cases[] = {
        {"custom, half horizontal", custom, 12, 0, 0, false, true, 0x89, 0x85},
        {"19 with 96", nineSix, 19, 0, 0, false, true, 0x0B, 0x08},
        {"19 with 100", hundred, 19, 0, 0, false, true, 0x0C, 0x07},
        {"20, r4 0", none, 20, 0, 0, false, true, 13, 7},
        {"20, r4 12", none, 20, 12, 0, false, true, 0x8C, 8},
        {"20, other r4 leaves the bytes", none, 20, 5, 0, false, true, 0x55, 0x66},
        {"12, own view 0 0", none, 12, 0, 0, false, true, 0x07, 0x05},
        {"12, r4 = h, r5 0", none, 12, 7, 0, false, true, 0x87, 0x05},
        {"12, r4 = h, r5 = code", none, 12, 7, 12, false, true, 0x87, 0x85},
        // The vertical count in byte 3 when r4 equals the size code.
        {"12, r4 = code", none, 12, 12, 3, false, true, 0x85, 0x05},
        {"12, r4 = h, other r5, not sent before", none, 12, 7, 3, false, false, 0x87, 0x05},
        {"12, r4 = h, other r5, sent before", none, 12, 7, 3, true, true, 0x87, 0x05},
        {"12, other r4", none, 12, 9, 0, false, false, 0x07, 0x05},
        {"unknown code", none, 15, 0, 0, false, false, 0x55, 0x66},
        {"unknown code, sent before", none, 15, 0, 0, true, true, 0x55, 0x66},
    };
    for (const GeometryCase& c : cases) {
        // The frame starts at 0x55, 0x66, so a rule that leaves a byte alone shows it unchanged.
        VuFrame frame = VuGeometryFrame(0x55, 0x66);
        EXPECT_EQ(c.send, VuAnswerGeometry(c.settings, c.sizeCode, c.r4, c.r5, c.sentBefore, frame)) << c.name;
        EXPECT_EQ(c.h, frame[VU_GEOMETRY_H_OFFSET]) << c.name;
        EXPECT_EQ(c.v, frame[VU_GEOMETRY_V_OFFSET]) << c.name;
    }
}

// One turn of the negotiation: what a read of `frame` makes the driver do.
struct Turn
{
    // The read's byte count: 16 for a whole frame, 7 for a short read, 0 for an empty one.
    int result;
    VuFrame frame;
    CVuNegotiation::Action action;
    // What WantsConnect() must return once the turn, and any acknowledgement, is over.
    bool wantsConnectAfter;
};

VuFrame Nothing()
{
    return VuFrame{};
}

void Play(CVuNegotiation& n, const std::vector<Turn>& turns, const char* name)
{
    int i = 0;
    for (const Turn& t : turns) {
        EXPECT_EQ(t.action, n.OnRead(t.result, t.frame.data())) << name << " turn " << i;
        // Stands for the driver's write of the detection command. After it, a repeated detection
        // request gets NOTHING.
        if (t.action == CVuNegotiation::WRITE_DETECTION)
            n.Acknowledged();
        EXPECT_EQ(t.wantsConnectAfter, n.WantsConnect()) << name << " turn " << i;
        ++i;
    }
}

TEST(VuNegotiation, SizeCodeTwelveAnsweredByteForByte)
{
    CVuNegotiation n{VuGeometrySettings{}};
    EXPECT_TRUE(n.WantsConnect());
    Play(n,
         {
             {16, VuBoardFrame(VU_NEG_STATUS, VU_NEG_DETECTION_REQUEST), CVuNegotiation::WRITE_DETECTION, false},
             // Acknowledged: a second request is not answered again.
             {16, VuBoardFrame(VU_NEG_STATUS, VU_NEG_DETECTION_REQUEST), CVuNegotiation::NOTHING, false},
             {16, VuBoardFrame(VU_NEG_GEOMETRY, VU_NEG_SIZE_CODE, 12), CVuNegotiation::NOTHING, false},
             {16, VuBoardFrame(VU_NEG_GEOMETRY, VU_NEG_GEOMETRY_REQUEST, 0, 0), CVuNegotiation::WRITE_GEOMETRY, false},
         },
         "size code 12");
    EXPECT_EQ(12, n.SizeCode());
    // Own view 0, 0 for size code 12 gives the defaults 0x07, 0x05 with checksum 0xD5, as in the
    // "12, own view 0 0" rule.
    EXPECT_EQ(Command(0xF5, 0xD5, 0x07, 0x05), Of(n.GeometryFrame()));
    Play(n, {{16, VuBoardFrame(VU_NEG_GEOMETRY, VU_NEG_GEOMETRY_REQUEST, 7, 0), CVuNegotiation::WRITE_GEOMETRY, false}},
         "own view 7 0");
    // An r4 of 7, the horizontal count, sets byte 3's top bit: 0x22 ^ 0xF5 ^ 0x87 ^ 0x05 is 0x55.
    EXPECT_EQ(Command(0xF5, 0x55, 0x87, 0x05), Of(n.GeometryFrame()));
    Play(n, {{16, VuBoardFrame(VU_NEG_STATUS, VU_NEG_STATUS_DONE), CVuNegotiation::DONE, false}}, "done");
}

TEST(VuNegotiation, FramesOfTheBoard)
{
    VuFrame badChecksum = VuBoardFrame(VU_NEG_DONE, 0);
    badChecksum[15] ^= 1;
    // A new negotiation wants connect until a detection request is answered, so most rows expect
    // true even when the action is DONE. A restart frame makes it want connect again.
    const struct
    {
        const char* name;
        std::vector<Turn> turns;
    } cases[] = {
        {"CF ends it", {{16, VuBoardFrame(VU_NEG_DONE, 0x12), CVuNegotiation::DONE, true}}},
        {"F8 with another byte 3", {{16, VuBoardFrame(VU_NEG_STATUS, 0x36), CVuNegotiation::NOTHING, true}}},
        {"a bad checksum is ignored", {{16, badChecksum, CVuNegotiation::NOTHING, true}}},
        {"a geometry request before the size code",
         {{16, VuBoardFrame(VU_NEG_GEOMETRY, VU_NEG_GEOMETRY_REQUEST), CVuNegotiation::NOTHING, true}}},
        {"a touch report", {{16, VuBoardFrame(0xB1, 0x10), CVuNegotiation::NOTHING, true}}},
        {"a short read", {{7, VuBoardFrame(VU_NEG_DONE, 0), CVuNegotiation::NOTHING, true}}},
        {"C0 restarts",
         {{16, VuBoardFrame(VU_NEG_STATUS, VU_NEG_DETECTION_REQUEST), CVuNegotiation::WRITE_DETECTION, false},
          {16, VuBoardFrame(VU_NEG_RESTART, 0), CVuNegotiation::NOTHING, true},
          {16, VuBoardFrame(VU_NEG_STATUS, VU_NEG_DETECTION_REQUEST), CVuNegotiation::WRITE_DETECTION, false}}},
        // Every third empty read in a row sends the connect request again;
        // a frame in between starts the count afresh.
        {"empty reads",
         {{16, VuBoardFrame(VU_NEG_STATUS, VU_NEG_DETECTION_REQUEST), CVuNegotiation::WRITE_DETECTION, false},
          {0, Nothing(), CVuNegotiation::NOTHING, false},
          {0, Nothing(), CVuNegotiation::NOTHING, false},
          {16, VuBoardFrame(0x11, 0), CVuNegotiation::NOTHING, false},
          {0, Nothing(), CVuNegotiation::NOTHING, false},
          {0, Nothing(), CVuNegotiation::NOTHING, false},
          {0, Nothing(), CVuNegotiation::NOTHING, true}}},
    };
    // A new negotiation per case, so no state or empty-read count carries over.
    for (const auto& c : cases) {
        CVuNegotiation n{VuGeometrySettings{}};
        Play(n, c.turns, c.name);
    }
}

// A geometry frame already sent goes out again, as it stands, for a request
// that no row answers.
TEST(VuNegotiation, AnUnansweredRequestRepeatsTheFrameOnceOneWasSent)
{
    // No detection request comes, so WantsConnect stays true. A request with r4 9 goes unanswered
    // while no frame has gone out, but after the 0, 0 answer the same request repeats that frame.
    CVuNegotiation n{VuGeometrySettings{}};
    Play(n,
         {
             {16, VuBoardFrame(VU_NEG_GEOMETRY, VU_NEG_SIZE_CODE, 12), CVuNegotiation::NOTHING, true},
             {16, VuBoardFrame(VU_NEG_GEOMETRY, VU_NEG_GEOMETRY_REQUEST, 9, 0), CVuNegotiation::NOTHING, true},
             {16, VuBoardFrame(VU_NEG_GEOMETRY, VU_NEG_GEOMETRY_REQUEST, 0, 0), CVuNegotiation::WRITE_GEOMETRY, true},
             {16, VuBoardFrame(VU_NEG_GEOMETRY, VU_NEG_GEOMETRY_REQUEST, 9, 0), CVuNegotiation::WRITE_GEOMETRY, true},
         },
         "repeat");
    // The repeated frame is still the 0x07, 0x05 answer.
    EXPECT_EQ(Command(0xF5, 0xD5, 0x07, 0x05), Of(n.GeometryFrame()));
}

} // namespace
