// The settings server's frame parser on what a hostile local program sends.
//
// Input: the bytes one client sends on its connection, in order (the seeds
// are real client sessions and hostile frames). They are parsed as the
// server does: frame after frame, the connect first, until a frame needs
// more bytes or is refused.
//
// Checked, beyond the sanitizers:
// - A frame never claims more bytes than it was given, nor more than the
//   bounds (SETTINGS_MAX_FRAME, _STRING, _DATA); its data lies inside it.
// - Bytes that need more are fewer than one frame: the server's buffer of
//   one frame always has room for the rest.
// - Only the codes a client sends are taken; the first frame is the connect
//   and there is no second.
// - A decision does not depend on what follows: the same bytes with more
//   after them give the same frame, or the same refusal.
// - Every beginning of a frame needs more (a valid frame is never refused
//   half-way), and a connect, advise start or stop written back with the
//   encoder is the same bytes.
#include "ipc/SettingsWire.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

bool SameFrame(const tagSettingsFrame& a, const tagSettingsFrame& b)
{
    return a.code == b.code && a.text == b.text && a.format == b.format && a.dataOffset == b.dataOffset &&
           a.dataSize == b.dataSize && a.length == b.length;
}

void CheckFrame(const std::uint8_t* data, size_t size, bool connected, const tagSettingsFrame& frame)
{
    Check(frame.length >= 1 && frame.length <= size && frame.length <= SETTINGS_MAX_FRAME);
    Check(frame.text.size() <= SETTINGS_MAX_STRING && frame.dataSize <= SETTINGS_MAX_DATA);
    Check(frame.dataSize == 0 || frame.dataOffset + frame.dataSize == frame.length);
    Check(frame.code == data[0]);
    switch (frame.code) {
    case SETTINGS_CONNECT:
        Check(!connected);
        break;
    case SETTINGS_ADVISE_START:
    case SETTINGS_ADVISE_STOP:
    case SETTINGS_REQUEST:
    case SETTINGS_POKE:
    case SETTINGS_EXECUTE:
    case SETTINGS_DISCONNECT:
        Check(connected);
        break;
    default:
        Check(false);
    }
    if (frame.code == SETTINGS_CONNECT || frame.code == SETTINGS_ADVISE_START || frame.code == SETTINGS_ADVISE_STOP)
        Check(SettingsStringFrame(frame.code, frame.text) == std::vector<std::uint8_t>(data, data + frame.length));

    // Every beginning of it needs more.
    for (size_t prefix = 0; prefix < frame.length; ++prefix) {
        tagSettingsFrame part;
        Check(ParseSettingsFrame(data, prefix, connected, part) == SETTINGS_NEED_MORE);
    }
}

// The same bytes with more after them decide the same.
void CheckIndependentOfWhatFollows(const std::uint8_t* data, size_t size, bool connected, SettingsParse_Type result,
                                   const tagSettingsFrame& frame)
{
    std::vector<std::uint8_t> longer(data, data + size);
    longer.insert(longer.end(), 16, 0xFF);
    tagSettingsFrame again;
    const SettingsParse_Type other = ParseSettingsFrame(longer.data(), longer.size(), connected, again);
    if (result == SETTINGS_FRAME)
        Check(other == SETTINGS_FRAME && SameFrame(frame, again));
    if (result == SETTINGS_REFUSE)
        Check(other == SETTINGS_REFUSE);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    bool connected = false;
    size_t at = 0;
    for (;;) {
        tagSettingsFrame frame;
        const SettingsParse_Type result = ParseSettingsFrame(data + at, size - at, connected, frame);
        CheckIndependentOfWhatFollows(data + at, size - at, connected, result, frame);
        if (result == SETTINGS_NEED_MORE) {
            Check(size - at < SETTINGS_MAX_FRAME);
            break;
        }
        if (result == SETTINGS_REFUSE) {
            Check(frame.refusal && *frame.refusal);
            break;
        }
        CheckFrame(data + at, size - at, connected, frame);
        if (frame.code == SETTINGS_DISCONNECT)
            break; // the server closes
        connected = true;
        at += frame.length;
    }
    return 0;
}
