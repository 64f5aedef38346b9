// The report framer: a byte stream from a node that merges and splits
// reports, cut into whole reports of a fixed size.
//
// Input: bytes 0-1 the report size (little endian, modulo 300, minus 2:
// -2 to 297, so that sizes the framer refuses come too), byte 2 seeds the
// chunk lengths, the rest is the stream. The stream is fed once whole and once in chunks of
// 0 to 2 x size + 1 bytes.
//
// Checked, beyond the sanitizers: a refused size gives no report; otherwise
// every report has the size, the reports are the stream's whole reports in
// order, however the stream was cut, and a rest shorter than a report is
// kept (completed by the next bytes, never handed out early).
#include "device/ReportFramer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

using Bytes = std::vector<unsigned char>;

struct Collector
{
    int size;
    Bytes out;
    size_t reports = 0;
    void operator()(const unsigned char* r, int n)
    {
        Check(n == size);
        out.insert(out.end(), r, r + n);
        ++reports;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const int reportSize = (data[0] | data[1] << 8) % 300 - 2;
    unsigned seed = data[2];
    const unsigned char* stream = data + 3;
    const size_t len = size - 3;
    const bool refused = reportSize <= 0 || reportSize > 256;

    // Whole.
    Collector whole{reportSize, {}};
    CReportFramer framerWhole(reportSize);
    framerWhole.Feed(stream, len, [&](const unsigned char* r, int n) { whole(r, n); });

    // In chunks; after each chunk exactly the whole reports so far are out.
    Collector chunked{reportSize, {}};
    CReportFramer framerChunked(reportSize);
    size_t at = 0;
    while (at < len) {
        seed = seed * 1103515245u + 12345u;
        const size_t limit = refused ? 8 : 2 * static_cast<size_t>(reportSize) + 2;
        size_t take = (seed >> 16) % limit;
        if (take > len - at)
            take = len - at;
        framerChunked.Feed(stream + at, take, [&](const unsigned char* r, int n) { chunked(r, n); });
        at += take;
        if (!refused)
            Check(chunked.reports == at / static_cast<size_t>(reportSize));
    }

    if (refused) {
        Check(whole.reports == 0 && chunked.reports == 0);
        return 0;
    }
    const size_t expected = len / static_cast<size_t>(reportSize);
    Check(whole.reports == expected && chunked.reports == expected);
    Check(whole.out == Bytes(stream, stream + expected * static_cast<size_t>(reportSize)));
    Check(chunked.out == whole.out);

    // The rest waits for the bytes that complete it.
    const size_t rest = len - expected * static_cast<size_t>(reportSize);
    if (rest > 0) {
        const Bytes pad(static_cast<size_t>(reportSize) - rest, 0xA5);
        framerWhole.Feed(pad.data(), pad.size(), [&](const unsigned char* r, int n) { whole(r, n); });
        Check(whole.reports == expected + 1);
        Bytes last(stream + len - rest, stream + len);
        last.insert(last.end(), pad.begin(), pad.end());
        Check(Bytes(whole.out.end() - reportSize, whole.out.end()) == last);
    }
    return 0;
}
