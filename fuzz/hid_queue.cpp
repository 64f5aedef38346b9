// The HID receive queue (g_buf, g_bufLen) under any sequence of pushes,
// takes, resets and closes, on one thread. Takes wait for no time.
//
// Input: a list of operations, one byte each (its value modulo 6) with its
// arguments in the bytes that follow:
//   0  push a report of DATASIZE bytes (the next DATASIZE input bytes)
//   1  push a report of another length: next byte + 1 bytes
//   2  take: length from the next three bytes (-16 to the capacity + 16)
//   3  DATASIZE from the next two bytes (1 to 65536)
//   4  reset            5  close
//
// Checked against a model of the queue's contract: a report of another
// length than DATASIZE is dropped; a whole report is appended, and when it
// would not fit into the capacity (65,536 bytes) the oldest bytes make room
// for it (whole reports' worth, so that reports stay aligned) and one drop
// is counted; a take returns the oldest `len` bytes when they are there, 0
// when not or for a length outside 1..capacity, -1 after a close; the
// queue's bytes are followed by a zero.
#include "device/DeviceBase.h"
#include "device/HidQueue.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>

namespace {

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

constexpr int CAPACITY = RECEIVE_QUEUE_CAPACITY;

struct Input
{
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool More() const { return at < size; }
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    int Word() { return Byte() | Byte() << 8; }
    int Word3() { return Word() | Byte() << 16; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in{data, size};
    HidQueueReset();
    DATASIZE = 64;
    std::deque<unsigned char> model;
    bool closed = false;
    long drops = 0;
    const long dropsBefore = HidQueueDropped();

    while (in.More()) {
        const int op = in.Byte() % 6;
        switch (op) {
        case 0:
        case 1: {
            const int n = op == 0 ? DATASIZE : in.Byte() + 1;
            static unsigned char report[CAPACITY];
            for (int i = 0; i < n; ++i)
                report[i] = in.Byte();
            HidQueuePush(report, n);
            if (n != DATASIZE)
                break;
            const int before = static_cast<int>(model.size());
            if (before + n > CAPACITY) {
                const int drop = before >= n ? n : before;
                model.erase(model.begin(), model.begin() + drop);
                ++drops;
            }
            model.insert(model.end(), report, report + n);
            break;
        }
        case 2: {
            const int len = in.Word3() % (CAPACITY + 33) - 16;
            const bool valid = len > 0 && len <= CAPACITY;
            const bool missing = valid && !closed && static_cast<int>(model.size()) < len;
            static unsigned char got[CAPACITY];
            const int result = HidQueueTake(got, len, 0);
            if (!valid || missing) {
                Check(result == 0);
            } else if (closed) {
                Check(result == -1);
            } else {
                Check(result == len);
                Check(std::equal(got, got + len, model.begin()));
                model.erase(model.begin(), model.begin() + len);
            }
            break;
        }
        case 3:
            DATASIZE = in.Word() % CAPACITY + 1;
            break;
        case 4:
            HidQueueReset();
            model.clear();
            closed = false;
            break;
        case 5:
            HidQueueClose();
            closed = true;
            break;
        }
        Check(g_bufLen == static_cast<int>(model.size()));
        Check(g_bufLen >= 0 && g_bufLen <= CAPACITY && g_buf[g_bufLen] == 0);
        Check(HidQueueDropped() - dropsBefore == drops);
    }
    // Takes compared the bytes on the way; the rest is compared once.
    Check(std::equal(model.begin(), model.end(), g_buf));
    return 0;
}
