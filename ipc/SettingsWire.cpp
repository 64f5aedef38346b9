/*
 * Parses one client frame from the front of a byte buffer, and builds the string and advise frames
 * that go out. ParseSettingsFrame reads the code and checks it against the connect state. It then
 * chains the Take helpers, each moving the shared offset `at` forward, and the first part that is
 * incomplete or refused decides the result. Field32 and Put32 read and write the little-endian
 * length fields, and Refuse stores the reason next to the result.
 */
#include "ipc/SettingsWire.h"

namespace {

// Reads the little-endian 32-bit field at `at`; false when it is not there whole.
bool Field32(const std::uint8_t* data, size_t size, size_t at, std::uint32_t& value)
{
    // Two comparisons, so `at + 4` is never computed and cannot overflow; with at == size - 3 the
    // field is short and the caller waits.
    if (size < at || size - at < 4)
        return false;
    value = std::uint32_t(data[at]) | std::uint32_t(data[at + 1]) << 8 | std::uint32_t(data[at + 2]) << 16 |
            std::uint32_t(data[at + 3]) << 24;
    return true;
}

void Put32(std::vector<std::uint8_t>& out, size_t value)
{
    // Writes the low 32 bits, least significant byte first: 300 becomes 2C 01 00 00.
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

SettingsParse_Type Refuse(tagSettingsFrame& frame, const char* why)
{
    frame.refusal = why;
    return SETTINGS_REFUSE;
}

// The string at `at`: its length field is checked against the bound before
// its bytes are waited for. `at` moves past it.
SettingsParse_Type TakeString(const std::uint8_t* data, size_t size, size_t& at, tagSettingsFrame& frame)
{
    std::uint32_t length = 0;
    if (!Field32(data, size, at, length))
        return SETTINGS_NEED_MORE;
    // The length is refused from its four bytes alone, so a field promising 100000 bytes is never
    // waited for.
    if (length > SETTINGS_MAX_STRING)
        return Refuse(frame, "string longer than the bound");
    at += 4;
    // Field32 proved at + 4 <= size, so this subtraction cannot wrap.
    if (size - at < length)
        return SETTINGS_NEED_MORE;
    frame.text.assign(reinterpret_cast<const char*>(data + at), length);
    at += length;
    return SETTINGS_FRAME;
}

SettingsParse_Type TakeFormat(const std::uint8_t* data, size_t size, size_t& at, tagSettingsFrame& frame)
{
    if (at >= size)
        return SETTINGS_NEED_MORE;
    frame.format = data[at++];
    return SETTINGS_FRAME;
}

SettingsParse_Type TakeData(const std::uint8_t* data, size_t size, size_t& at, tagSettingsFrame& frame)
{
    std::uint32_t length = 0;
    if (!Field32(data, size, at, length))
        return SETTINGS_NEED_MORE;
    if (length > SETTINGS_MAX_DATA)
        return Refuse(frame, "data larger than the bound");
    at += 4;
    if (size - at < length)
        return SETTINGS_NEED_MORE;
    // The bytes stay in the caller's buffer; the offset counts from the code byte. A poke of item
    // "ab" with format byte 1 has its data at 1 + 4 + 2 + 1 + 4 = 12.
    frame.dataOffset = at;
    frame.dataSize = length;
    at += length;
    return SETTINGS_FRAME;
}

} // namespace

SettingsParse_Type ParseSettingsFrame(const std::uint8_t* data, size_t size, bool connected, tagSettingsFrame& frame)
{
    // Clears text, refusal and offsets left from the previous call.
    frame = tagSettingsFrame();
    if (size == 0)
        return SETTINGS_NEED_MORE;
    frame.code = data[0];
    if (!connected && frame.code != SETTINGS_CONNECT)
        return Refuse(frame, "a request before the connect");
    if (connected && frame.code == SETTINGS_CONNECT)
        return Refuse(frame, "a second connect");

    // Each part in turn; the first that is not whole (or not valid) decides.
    size_t at = 1;
    SettingsParse_Type result = SETTINGS_FRAME;
    switch (frame.code) {
    case SETTINGS_CONNECT:
    case SETTINGS_ADVISE_START:
    case SETTINGS_ADVISE_STOP:
        result = TakeString(data, size, at, frame);
        break;
    case SETTINGS_REQUEST:
        result = TakeString(data, size, at, frame);
        if (result == SETTINGS_FRAME)
            result = TakeFormat(data, size, at, frame);
        break;
    case SETTINGS_POKE:
        result = TakeString(data, size, at, frame);
        if (result == SETTINGS_FRAME)
            result = TakeFormat(data, size, at, frame);
        if (result == SETTINGS_FRAME)
            result = TakeData(data, size, at, frame);
        break;
    case SETTINGS_EXECUTE:
        result = TakeFormat(data, size, at, frame);
        if (result == SETTINGS_FRAME)
            result = TakeData(data, size, at, frame);
        break;
    case SETTINGS_DISCONNECT:
        // No fields follow, so at stays 1 and the frame is one byte long.
        break;
    default:
        // Advise, fail and the reply codes only ever go to a client.
        return Refuse(frame, "a code that no client sends");
    }
    // On SETTINGS_NEED_MORE or SETTINGS_REFUSE length stays 0, so a caller that adds it consumes
    // nothing.
    if (result == SETTINGS_FRAME)
        frame.length = at;
    return result;
}

std::vector<std::uint8_t> SettingsStringFrame(int code, const std::string& text)
{
    std::vector<std::uint8_t> out;
    out.reserve(1 + 4 + text.size());
    out.push_back(static_cast<std::uint8_t>(code));
    Put32(out, text.size());
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

std::vector<std::uint8_t> SettingsAdviseFrame(const std::string& item, int format, const std::uint8_t* data,
                                              size_t size)
{
    // The item is laid out as in a string frame; the format byte and the length-prefixed data
    // follow it.
    std::vector<std::uint8_t> out = SettingsStringFrame(SETTINGS_ADVISE, item);
    out.push_back(static_cast<std::uint8_t>(format));
    Put32(out, size);
    out.insert(out.end(), data, data + size);
    return out;
}
