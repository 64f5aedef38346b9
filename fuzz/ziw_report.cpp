// The shipped board's input reports: decoding and the press value, as the
// ZIW work thread uses them for each report.
//
// Input: a run of 64-byte reports; a rest shorter than a report is filled
// with zeros to a whole one (the read loop clears its buffer before each
// read).
//
// Checked, beyond the sanitizers: decoding reads exactly the bytes of the
// report layout (written back in that layout, the report's used bytes come
// back, its unused bytes do not matter), every value is a byte or an
// unsigned 16-bit number, and the press value lies between 0 and the
// largest sum of the size values over 20, contact 2's sizes counting only
// while it touches.
#include "SkribWorkZIW.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

constexpr size_t kReport = 64;

// The used bytes of a report, in the documented layout.
void Encode(const ZiwReport& d, unsigned char* r)
{
    r[0] = static_cast<unsigned char>(d.id);
    for (int c = 0; c < 2; ++c) {
        unsigned char* p = r + 1 + 10 * c;
        p[0] = static_cast<unsigned char>(d.status[c]);
        const int values[4] = {d.x[c], d.y[c], d.sizeA[c], d.sizeB[c]};
        for (int v = 0; v < 4; ++v) {
            p[2 + 2 * v] = static_cast<unsigned char>(values[v] & 0xFF);
            p[3 + 2 * v] = static_cast<unsigned char>(values[v] >> 8);
        }
    }
}

bool Byte(int v) { return v >= 0 && v <= 0xFF; }
bool Word(int v) { return v >= 0 && v <= 0xFFFF; }

void CheckReport(const unsigned char* report)
{
    const ZiwReport d = DecodeZiwReport(report);
    Check(Byte(d.id));
    for (int c = 0; c < 2; ++c)
        Check(Byte(d.status[c]) && Word(d.x[c]) && Word(d.y[c]) && Word(d.sizeA[c]) && Word(d.sizeB[c]));

    // Unused bytes (2, 12, 21-63) set to other values: the same decoding.
    unsigned char back[kReport];
    memset(back, 0x5A, sizeof back);
    Encode(d, back);
    for (size_t i = 0; i < 21; ++i)
        Check(i == 2 || i == 12 || back[i] == report[i]);
    const ZiwReport e = DecodeZiwReport(back);
    Check(memcmp(&d, &e, sizeof d) == 0);

    const int press = ZiwPressValue(d);
    Check(press >= 0 && press <= (d.status[1] == 7 ? 4 : 2) * 0xFFFF / 20);
    // Contact 2's sizes count only while it touches, and then a larger size
    // never lowers the value; positions never count.
    ZiwReport other = d;
    other.sizeA[1] = 0xFFFF - d.sizeA[1];
    other.x[0] = other.y[1] = 0;
    const int otherPress = ZiwPressValue(other);
    if (d.status[1] != 7)
        Check(otherPress == press);
    else
        Check(other.sizeA[1] > d.sizeA[1] ? otherPress >= press : otherPress <= press);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (size_t at = 0; at < size; at += kReport) {
        unsigned char report[kReport] = {};
        memcpy(report, data + at, size - at < kReport ? size - at : kReport);
        CheckReport(report);
    }
    return 0;
}
