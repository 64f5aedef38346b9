// The dual-user link's records from both ends: the driver's framing
// (FormatDualRecord) and the peer tool's decoding and display of a TCP byte
// stream (DualRecord::Decode, DescribeDualRecord, QuoteText).
//
// Input: the bytes the peer receives, cut into 20-byte records as the peer
// does; a rest shorter than a record stays undecoded. Only the first 400
// bytes count (20 records): longer inputs would only repeat the same checks
// more slowly.
//
// Checked, beyond the sanitizers:
// - Decode then FormatDualRecord gives the record back byte for byte when
//   its markers are -1 (and the action and position bytes always).
// - Format then Decode gives back any action and position.
// - DescribeDualRecord names the action, shows the markers only when they
//   are not -1, and ends with the record's 20 bytes in hex.
// - QuoteText shows every byte: printable ASCII only, and unquoting gives
//   the input back.
#include "ipc/SkribDualSock.h"
#include "tools/peer/PeerFormat.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The bytes that a QuoteText text stands for; false when it is not one.
bool Unquote(const std::string& text, std::string& bytes)
{
    if (text.size() < 2 || text.front() != '"' || text.back() != '"')
        return false;
    bytes.clear();
    for (size_t i = 1; i + 1 < text.size(); ++i) {
        const char c = text[i];
        if (c < 0x20 || c >= 0x7F || c == '"')
            return false;
        if (c != '\\') {
            bytes += c;
            continue;
        }
        if (i + 2 >= text.size())
            return false;
        const char e = text[++i];
        if (e == '"' || e == '\\') {
            bytes += e;
        } else if (e == 'x' && i + 3 < text.size()) {
            const int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
            if (hi < 0 || lo < 0)
                return false;
            bytes += static_cast<char>(hi << 4 | lo);
            i += 2;
        } else {
            return false;
        }
    }
    return true;
}

void CheckRecord(const uint8_t* bytes)
{
    const DualRecord r = DualRecord::Decode(bytes);
    unsigned char framed[DUAL_RECORD_SIZE];
    FormatDualRecord(r.action, r.x, r.y, framed);
    Check(memcmp(framed + 8, bytes + 8, 12) == 0);
    const bool markers = r.marker1 == -1 && r.marker2 == -1;
    Check(markers == (memcmp(framed, bytes, 8) == 0));

    const DualRecord back = DualRecord::Decode(framed);
    Check(back.marker1 == -1 && back.marker2 == -1 && back.action == r.action && back.x == r.x && back.y == r.y);

    const std::string text = DescribeDualRecord(bytes);
    static const char* const NAMES[] = {"down ", "move ", "up ", "double "};
    const std::string name =
        r.action >= 0 && r.action <= 3 ? NAMES[r.action] : "action" + std::to_string(r.action) + " ";
    Check(text.compare(0, name.size(), name) == 0);
    Check((text.find(" markers=") != std::string::npos) == !markers);
    std::string hex = " [";
    char cell[4];
    for (size_t i = 0; i < DualRecord::SIZE; ++i) {
        snprintf(cell, sizeof cell, i ? " %02x" : "%02x", bytes[i]);
        hex += cell;
    }
    hex += "]";
    Check(text.size() > hex.size() && text.compare(text.size() - hex.size(), hex.size(), hex) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 400)
        size = 400;
    static_assert(DualRecord::SIZE == DUAL_RECORD_SIZE, "both ends agree on the record size");
    for (size_t at = 0; size - at >= DualRecord::SIZE; at += DualRecord::SIZE)
        CheckRecord(data + at);

    const std::string quoted = QuoteText(reinterpret_cast<const char*>(data), size);
    std::string bytes;
    Check(Unquote(quoted, bytes));
    Check(bytes.size() == size && memcmp(bytes.data(), data, size) == 0);
    return 0;
}
