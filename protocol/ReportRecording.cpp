/*
 * Writes and reads the plain-text report recording: RecordingHeader and RecordingLine build the
 * header block and the per-report lines that ParseRecording later reads back into a tagRecording.
 * The parser walks the text line by line and counts title lines to tell board arrivals apart. Only
 * the first header block's keys fill the board, while every report line after any header is
 * appended in order, with its time checked against the previous one. Parsing stops at the first
 * bad line and names its one-based number.
 */
#include "protocol/ReportRecording.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

// Marks each header block: the parser looks for it anywhere in a '#' line, so the writer's first
// header line must contain it exactly.
const char TITLE[] = "SkribZIW report recording";

// Returns -1 for anything that is not a hex digit, which the parser turns into an error.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A whole decimal or "0x" hexadecimal number.
bool ParseNumber(const std::string& text, long long& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    // The text counts as hex only with something after the prefix; "0x" alone is read as decimal
    // and fails at the 'x'.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    // strtoll would skip blanks and accept a sign, so checking the first digit here rejects " 5",
    // "-1" and "+1".
    if (!std::isxdigit(static_cast<unsigned char>(text[hex ? 2 : 0])))
        return false;
    value = std::strtoll(text.c_str(), &end, hex ? 16 : 10);
    // Trailing characters fail the parse: "12a" stops at 'a'.
    return *end == '\0';
}

} // namespace

const char* RecordingFamily(int driverType)
{
    // Types that share a family map to one name; any unlisted value, such as 13 or 17, gives "".
    switch (driverType) {
    case 0:
    case 1:
        return "KA";
    case 2:
    case 3:
        return "MO";
    case 4:
    case 5:
        return "MOD";
    case 6:
    case 7:
    case 8:
    case 9:
        return "VU";
    case 10:
    case 11:
        return "VUQ";
    case 12:
        return "NE";
    case 16:
        return "ZIW";
    case 18:
    case 19:
        return "KAPD";
    default:
        return "";
    }
}

std::string RecordingHeader(const tagRecordingBoard& board)
{
    char numbers[160];
    // %04x pads to four hex digits (0x1477 stays "0x1477"); the four lines stay well under 160
    // bytes, since each int takes at most 11 characters.
    snprintf(numbers, sizeof numbers, "# driver-type %d\n# vendor 0x%04x\n# product 0x%04x\n# report-size %d\n",
             board.driverType, board.vendor, board.product, board.reportSize);
    // The family as it is (a file's family may hold any byte but blanks).
    return std::string("# ") + TITLE + "\n# family " + (board.family.empty() ? "-" : board.family) + "\n" + numbers;
}

std::string RecordingLine(long long atUs, const std::uint8_t* bytes, int length)
{
    static const char HEX[] = "0123456789abcdef";
    std::string line = std::to_string(atUs);
    // Three characters per byte plus the newline; a negative length reserves nothing, and the loop
    // does not run.
    line.reserve(line.size() + 3 * static_cast<size_t>(length > 0 ? length : 0) + 1);
    for (int i = 0; i < length; ++i) {
        line += ' ';
        // High nibble first, so byte 0xA8 is written as " a8".
        line += HEX[bytes[i] >> 4];
        line += HEX[bytes[i] & 0x0f];
    }
    line += '\n';
    return line;
}

bool ParseRecording(const std::string& text, tagRecording& recording, std::string& error)
{
    // Reset first so nothing from an earlier parse mixes in; on failure it keeps what was read
    // before the bad line.
    recording = tagRecording();
    std::istringstream in(text);
    std::string line;
    // Counts every line, comments and blanks included, so error numbers match the line numbers of
    // the text.
    int number = 0;
    int boards = 0;
    const auto fail = [&](const std::string& what) {
        error = "line " + std::to_string(number) + ": " + what;
        return false;
    };
    while (std::getline(in, line)) {
        ++number;
        // Dropping a trailing '\r' lets files with CRLF line ends parse the same way.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        if (line[0] == '#') {
            std::istringstream fields(line.substr(1));
            std::string key, value, rest;
            // "# vendor 0x1477" gives key "vendor" and value "0x1477"; a value with blanks keeps
            // only its first word.
            fields >> key >> value;
            std::getline(fields, rest);
            // The title test comes before the key test: a second title makes boards 2, so every
            // key of a later block is skipped.
            if (line.find(TITLE) != std::string::npos) {
                ++boards;
                continue;
            }
            if (boards != 1)
                continue; // a later board's header, or a comment before any
            long long n = 0;
            tagRecordingBoard& b = recording.board;
            // A number that does not parse leaves its field as it was, so "driver-type x" keeps
            // -1.
            if (key == "family")
                b.family = value == "-" ? "" : value;
            else if (key == "driver-type" && ParseNumber(value, n))
                b.driverType = static_cast<int>(n);
            else if (key == "vendor" && ParseNumber(value, n))
                b.vendor = static_cast<int>(n);
            else if (key == "product" && ParseNumber(value, n))
                b.product = static_cast<int>(n);
            else if (key == "report-size" && ParseNumber(value, n))
                b.reportSize = static_cast<int>(n);
            continue;
        }
        if (boards == 0)
            return fail("a report before the recording's header");
        std::istringstream fields(line);
        std::string word;
        fields >> word;
        tagRecordedReport report;
        // The time: decimal digits only, at most 18 (no overflow).
        const bool digits =
            !word.empty() && word.size() <= 18 && word.find_first_not_of("0123456789") == std::string::npos;
        if (!digits)
            return fail("no time in microseconds at the start");
        // The word is all digits and at most 18 of them, so strtoll consumes it whole and cannot
        // overflow.
        report.atUs = std::strtoll(word.c_str(), nullptr, 10);
        // Checked across board blocks too; equal times are accepted.
        if (!recording.reports.empty() && report.atUs < recording.reports.back().atUs)
            return fail("the time goes back");
        while (fields >> word) {
            // Each byte must be exactly two hex characters: "a8" gives 168, while "8" and "0a8"
            // are rejected.
            const int hi = word.size() == 2 ? HexDigit(word[0]) : -1;
            const int lo = word.size() == 2 ? HexDigit(word[1]) : -1;
            if (hi < 0 || lo < 0)
                return fail("\"" + word + "\" is not a byte in two hex digits");
            report.bytes.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
        }
        // A line that holds only a time fails.
        if (report.bytes.empty())
            return fail("a report without bytes");
        recording.reports.push_back(std::move(report));
    }
    // Text that is empty or holds only comments has no header and fails.
    if (boards == 0) {
        error = "no \"# " + std::string(TITLE) + "\" header";
        return false;
    }
    return true;
}
