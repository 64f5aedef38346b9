// The settings server's wire format, and a parser for it that holds no
// state, allocates nothing beyond the fields it returns and never waits.
//
// The companion programs connect with the toolkit's TCP IPC client
// (wxTCPClient of wxWidgets 3.2), so the server speaks its protocol byte for
// byte. Every message starts with a one-byte code. A string (topic, item) is
// a 32-bit length, little-endian, then that many bytes of UTF-8 without a
// terminating zero. Data is a 32-bit length, little-endian, then the bytes.
// A format is one byte (wxIPCFormat; the driver's advises use 20, private).
//
//     client to server          bytes after the code     the server answers
//     connect            10     topic                    10 taken, 9 refused (then closes)
//     advise start        4     item                      4 started, 9 refused
//     advise stop         7     item                      7 stopped, 9 refused
//     request             2     item, format              9 (it serves no requests)
//     poke                3     item, format, data        nothing
//     execute             1     format, data              nothing
//     disconnect         11     -                         nothing; it closes
//
//     server to client
//     advise              6     item, format, data
//     disconnect         11     - (then the server closes)
//
// The connect comes first and once. A client that sends anything else, a
// code outside the table, or a length beyond the bounds below is refused:
// the server answers 9 and closes. The toolkit's own reader trusts the
// length fields and reserves what they promise; this parser looks at a
// length field before anything that follows it, so a refusal needs no more
// than the field itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum SettingsCode_Type
{
    SETTINGS_EXECUTE = 1,
    SETTINGS_REQUEST = 2,
    SETTINGS_POKE = 3,
    SETTINGS_ADVISE_START = 4,
    SETTINGS_ADVISE = 6,
    SETTINGS_ADVISE_STOP = 7,
    SETTINGS_FAIL = 9,
    SETTINGS_CONNECT = 10,
    SETTINGS_DISCONNECT = 11,
};

// The driver's advises carry this format (wxIPC_PRIVATE).
enum
{
    SETTINGS_FORMAT_PRIVATE = 20
};

// Bounds of a client's frame. The real clients send topics of at most 10
// bytes ("DriversSet"), items of at most 5 ("auto3", a point count) and no
// data; the string bound leaves room for any future topic or item many times
// over, and the data bound for a short command, while a whole frame stays
// small enough to buffer per connection.
enum
{
    SETTINGS_MAX_STRING = 256,
    SETTINGS_MAX_DATA = 4096,
    // poke: code, item, format, data
    SETTINGS_MAX_FRAME = 1 + 4 + SETTINGS_MAX_STRING + 1 + 4 + SETTINGS_MAX_DATA,
};

enum SettingsParse_Type
{
    SETTINGS_NEED_MORE, // the bytes so far begin a valid frame; wait for the rest
    SETTINGS_FRAME,     // a whole frame: see tagSettingsFrame
    SETTINGS_REFUSE,    // never a valid frame, whatever follows
};

// One client frame as the parser found it.
struct tagSettingsFrame
{
    int code = 0;             // a SettingsCode_Type
    std::string text;         // connect: the topic; advise start and stop, request, poke: the item
    int format = 0;           // request, poke, execute
    size_t dataOffset = 0;    // poke, execute: where the data starts in the parsed bytes
    size_t dataSize = 0;      // ... and its size (at most SETTINGS_MAX_DATA)
    size_t length = 0;        // bytes of the whole frame (at most SETTINGS_MAX_FRAME)
    const char* refusal = ""; // SETTINGS_REFUSE: why, for the log
};

// Parses the frame at the start of `data` (`size` bytes). `connected`: the
// client's connect has been taken (then a connect is refused; before it,
// anything but a connect is). On SETTINGS_FRAME, `frame` describes the frame
// and frame.length bytes belong to it; the rest of `data` is untouched.
SettingsParse_Type ParseSettingsFrame(const std::uint8_t* data, size_t size, bool connected, tagSettingsFrame& frame);

// A frame of `code` followed by the string `text` (connect, advise start,
// advise stop), as a client sends it.
std::vector<std::uint8_t> SettingsStringFrame(int code, const std::string& text);

// The server's advise of `size` bytes at `data` under `item`.
std::vector<std::uint8_t> SettingsAdviseFrame(const std::string& item, int format, const std::uint8_t* data,
                                              size_t size);
