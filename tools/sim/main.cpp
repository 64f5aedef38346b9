// skrib-boardsim: plays touches into a board's report node as the board
// would send them, and shows what the driver writes to the board.
#include "protocol/ReportRecording.h"
#include "tools/sim/BoardSim.h"
#include "tools/sim/KaReportEncoder.h"
#include "tools/sim/MoReportEncoder.h"
#include "tools/sim/NeReportEncoder.h"
#include "tools/sim/SimIo.h"
#include "tools/sim/VuReportEncoder.h"
#include "tools/sim/VuqReportEncoder.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>

namespace {

// Printed for --help or -h and after every argument error. The exit status tells the two apart: 0
// for help, 2 for an error.
const char USAGE[] = "usage: skrib-boardsim (--node PATH | --fd N | --print) [options] [script...]\n"
                     "Plays a script of touches as a board family's input reports (ZIW unless\n"
                     "--family says otherwise) into a report node, one report per write at the report\n"
                     "rate; with --read, prints the driver's output reports (a VU frame also answers\n"
                     "the driver's geometry negotiation).\n"
                     "\n"
                     "  --family NAME    the board family whose reports are played: ZIW (default),\n"
                     "                   VUQ, VU, KA, KAPD, NE, MO or MOD\n"
                     "  --node PATH      open PATH (a hidraw node, a mock node's pty, a file)\n"
                     "  --fd N           use the inherited descriptor N\n"
                     "  --print          print the reports with their time offsets instead of playing\n"
                     "  --rate HZ        reports per second (default 100)\n"
                     "  --read           print the driver's output reports in hex while playing, and\n"
                     "                   after the script until --duration-ms, end of file or a signal\n"
                     "  --duration-ms N  with --read: how long to go on reading after the script\n"
                     "  --replay FILE    instead of a script: the reports of a recording (SkribZIW\n"
                     "                   --record FILE) at their recorded times; the family is the\n"
                     "                   recording's unless --family says otherwise\n"
                     "\n"
                     "Script, played in order (settings apply to the items after them):\n"
                     "  --stroke X,Y:X,Y[:X,Y...]   one contact along the path, then release\n"
                     "  --pair PATH/PATH            two contacts at once, contact 1 / contact 2\n"
                     "  --rect X1,Y1,X2,Y2          a rectangle figure: one stroke per side\n"
                     "  --silence MS                no reports for MS milliseconds\n"
                     "  --steps N                   reports per segment of a path (default 10)\n"
                     "  --size A,B                  size values of contact 1 (default 100,60)\n"
                     "  --size2 A,B                 size values of contact 2 (default 100,60)\n"
                     "  --releases N                release reports after each touch (default 1)\n"
                     "Items of a family's own:\n"
                     "  --answer F,H                the answer to the connect handshake: family code F\n"
                     "                              and hand code H (KA, KAPD, MO, MOD)\n"
                     "  --button front|back:X,Y     a pen button pressed with the pen at X,Y (KA, KAPD, NE)\n"
                     "  --button held:X,Y[:X,Y...]  the pen along the path with its button held, then lifted\n"
                     "                              (MOD)\n"
                     "  --hotkey CODE               one of the board's own hot-key codes (KA, KAPD, NE, MO,\n"
                     "                              MOD)\n"
                     "  --pen2 X,Y:X,Y[:X,Y...]     the second pen along the path, then lifted (KAPD, MOD)\n"
                     "  --tray CODE                 a pen taken from the tray, 10 to 13 (VUQ)\n"
                     "  --value N                   the pen's value: MO 0 to 255, MOD 0 to 65535\n"
                     "  --value2 N                  the second pen's value (MOD)\n"
                     "Codes are decimal or hexadecimal after 0x.\n"
                     "Positions and sizes are device units, 0 to 65535.\n";

// Set only from the SIGINT and SIGTERM handler. The pacers and the read-on loop poll it, and once
// it is set a short write count in main is not reported as a failure.
std::atomic<bool> g_stop{false};

// Only raises the flag; stopping happens in the loops that poll it.
void OnSignal(int)
{
    g_stop = true;
}

// Accepts only decimal text that strtol consumes to its end within [min, max]. For example, "12x"
// and "" are refused, and so is an out-of-range value such as 70000 for a point. errno is cleared
// first so that an overflow from this call alone is detected.
bool ParseInt(const std::string& text, long min, long max, long& out)
{
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < min || v > max)
        return false;
    out = v;
    return true;
}

// "A,B,..." into exactly `count` integers within [min, max].
bool ParseInts(const std::string& text, size_t count, long min, long max, std::vector<long>& out)
{
    out.clear();
    size_t start = 0;
    // Each comma-separated piece goes through ParseInt, so an empty piece such as the middle of
    // "1,,2" fails. The count is checked only after all pieces: with count 2, "1,2,3" parses three
    // values and then returns false.
    while (true) {
        const size_t comma = text.find(',', start);
        long v;
        // When no comma is left, comma is npos and comma - start spans the rest of the string.
        if (!ParseInt(text.substr(start, comma - start), min, max, v))
            return false;
        out.push_back(v);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return out.size() == count;
}

// A point is exactly two values, each within 0 to 65535. For example, "300,400" gives {300, 400}.
bool ParsePoint(const std::string& text, SimPoint& p)
{
    std::vector<long> v;
    if (!ParseInts(text, 2, 0, 65535, v))
        return false;
    p = {static_cast<int>(v[0]), static_cast<int>(v[1])};
    return true;
}

// A byte: decimal, or hexadecimal after "0x".
bool ParseCode(const std::string& text, long& out)
{
    // The hex branch needs at least one character after "0x". A bare "0x" falls through to
    // ParseInt, which refuses the 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        char* end = nullptr;
        errno = 0;
        const long v = std::strtol(text.c_str() + 2, &end, 16);
        // The isxdigit check on the first hex character refuses a sign or leading space that
        // strtol would otherwise accept, such as "0x-1". "0x1F" gives 31, and "0x100" (256) is
        // refused.
        if (errno != 0 || *end != '\0' || !std::isxdigit(static_cast<unsigned char>(text[2])) || v > 0xFF)
            return false;
        out = v;
        return true;
    }
    // Decimal codes use the same 0 to 255 range, so "300" is refused.
    return ParseInt(text, 0, 0xFF, out);
}

// Colon-separated points, at least one. "1,2:3,4" gives two corners, while a trailing colon as in
// "1,2:" leaves an empty piece and fails.
bool ParseCorners(const std::string& text, std::vector<SimPoint>& corners)
{
    corners.clear();
    size_t start = 0;
    while (true) {
        const size_t colon = text.find(':', start);
        SimPoint p;
        if (!ParsePoint(text.substr(start, colon - start), p))
            return false;
        corners.push_back(p);
        if (colon == std::string::npos)
            return true;
        start = colon + 1;
    }
}

// The script settings in force when an item is read. Each item keeps its own copy, so a later
// --steps or --size does not reach back to earlier items.
struct Settings
{
    long steps = 10;
    // Indexed [contact][value]: row 0 is contact 1 (--size), row 1 is contact 2 (--size2). Each
    // row holds the A and B size values.
    long size[2][2] = {{100, 60}, {100, 60}};
    long releases = 1;
};

// One script entry. STROKE and PEN2 use corners[0] as a path, PAIR uses corners[0] and corners[1]
// for the two contacts, and RECT uses two points in corners[0] as opposite corners.
struct Item
{
    enum Kind
    {
        STROKE,
        PAIR,
        RECT,
        SILENCE,
        ANSWER,
        BUTTON,
        HOTKEY,
        PEN2,
        TRAY,
        VALUE
    } kind;
    // ANSWER: family and hand code; HOTKEY, TRAY: the code; BUTTON: 1 front,
    // 0 back, 2 held along a path; VALUE: the value, and 1 for the second pen.
    long code[2] = {0, 0};
    // BUTTON also uses corners[0]: one point for front or back, a path for held.
    std::vector<SimPoint> corners[2];
    long silenceMs = 0;
    Settings settings;
};

struct Options
{
    std::string family = "ZIW";
    // Distinguishes an explicit --family from the ZIW default, so that a replayed recording's
    // family replaces only the default.
    bool familyGiven = false;
    std::string replay; // a recording to play instead of the script
    std::string node;
    // -1 means no --fd was given; the target check in ParseArgs counts a descriptor only when it
    // is 0 or more.
    int fd = -1;
    bool print = false;
    bool read = false;
    long rate = 100;
    // -1 means that with --read, reading continues after the script until end of file or a signal
    // rather than for a fixed time.
    long durationMs = -1;
    std::vector<Item> script;
};

// Fills `opt`; on a mistake returns false with the offending argument in `bad`.
bool ParseArgs(int argc, char** argv, Options& opt, std::string& bad)
{
    Settings current;
    // Every option except --print and --read consumes the next argument as its value. A
    // value-taking option in last place fails with the option itself in bad.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        bad = arg;
        const bool flag = arg == "--print" || arg == "--read";
        if (!flag && i + 1 >= argc)
            return false;
        const std::string value = flag ? std::string() : argv[++i];
        if (!flag)
            bad = arg + " " + value;
        std::vector<long> v;
        long n;
        // Built fresh for each argument with the current settings copied in. For example, "--steps
        // 5 --stroke A --steps 20 --stroke B" plays A with 5 steps and B with 20.
        Item item{};
        item.settings = current;
        if (arg == "--print") {
            opt.print = true;
        } else if (arg == "--read") {
            opt.read = true;
        } else if (arg == "--family") {
            // The family name is checked by asking the encoder factory for it, so only names the
            // simulator can encode are accepted.
            if (!CReportEncoder::Create(value))
                return false;
            opt.family = value;
            opt.familyGiven = true;
        } else if (arg == "--replay") {
            opt.replay = value;
        } else if (arg == "--node") {
            opt.node = value;
        } else if (arg == "--fd") {
            if (!ParseInt(value, 0, INT_MAX, n))
                return false;
            opt.fd = static_cast<int>(n);
        } else if (arg == "--rate") {
            if (!ParseInt(value, 1, 100000, opt.rate))
                return false;
        } else if (arg == "--duration-ms") {
            // The upper bounds of LONG_MAX / 1000 here and for --silence keep a later conversion
            // to smaller units within a long.
            if (!ParseInt(value, 0, LONG_MAX / 1000, opt.durationMs))
                return false;
        } else if (arg == "--steps") {
            if (!ParseInt(value, 1, 100000, current.steps))
                return false;
        } else if (arg == "--releases") {
            if (!ParseInt(value, 0, 1000, current.releases))
                return false;
        } else if (arg == "--size" || arg == "--size2") {
            if (!ParseInts(value, 2, 0, 65535, v))
                return false;
            // Size changes go to current and add no item, so they affect only the touches that
            // follow.
            const int c = arg == "--size" ? 0 : 1;
            current.size[c][0] = v[0];
            current.size[c][1] = v[1];
        } else if (arg == "--stroke") {
            item.kind = Item::STROKE;
            if (!ParseCorners(value, item.corners[0]))
                return false;
            opt.script.push_back(item);
        } else if (arg == "--pair") {
            item.kind = Item::PAIR;
            // The first '/' splits the two contacts' paths. Both sides must parse as corner lists,
            // and a value without a slash is refused.
            const size_t slash = value.find('/');
            if (slash == std::string::npos || !ParseCorners(value.substr(0, slash), item.corners[0]) ||
                !ParseCorners(value.substr(slash + 1), item.corners[1]))
                return false;
            opt.script.push_back(item);
        } else if (arg == "--rect") {
            item.kind = Item::RECT;
            if (!ParseInts(value, 4, 0, 65535, v))
                return false;
            item.corners[0] = {{static_cast<int>(v[0]), static_cast<int>(v[1])},
                               {static_cast<int>(v[2]), static_cast<int>(v[3])}};
            opt.script.push_back(item);
        } else if (arg == "--answer") {
            item.kind = Item::ANSWER;
            const size_t comma = value.find(',');
            if (comma == std::string::npos || !ParseCode(value.substr(0, comma), item.code[0]) ||
                !ParseCode(value.substr(comma + 1), item.code[1]))
                return false;
            opt.script.push_back(item);
        } else if (arg == "--button") {
            item.kind = Item::BUTTON;
            const size_t colon = value.find(':');
            const std::string which = value.substr(0, colon);
            // The part before the first colon names the kind and the rest is the position or path.
            // A value without a colon is refused.
            if (colon == std::string::npos || !ParseCorners(value.substr(colon + 1), item.corners[0]))
                return false;
            if (which == "held")
                item.code[0] = 2;
            else if ((which == "front" || which == "back") && item.corners[0].size() == 1)
                item.code[0] = which == "front" ? 1 : 0;
            else
                return false;
            opt.script.push_back(item);
        } else if (arg == "--hotkey" || arg == "--tray") {
            item.kind = arg == "--hotkey" ? Item::HOTKEY : Item::TRAY;
            if (!ParseCode(value, item.code[0]))
                return false;
            opt.script.push_back(item);
        } else if (arg == "--value" || arg == "--value2") {
            item.kind = Item::VALUE;
            if (!ParseInt(value, 0, 65535, item.code[0]))
                return false;
            // code[1] marks the second pen (--value2). The range each family allows is checked
            // only when the timeline is built.
            item.code[1] = arg == "--value2" ? 1 : 0;
            opt.script.push_back(item);
        } else if (arg == "--pen2") {
            item.kind = Item::PEN2;
            if (!ParseCorners(value, item.corners[0]))
                return false;
            opt.script.push_back(item);
        } else if (arg == "--silence") {
            item.kind = Item::SILENCE;
            if (!ParseInt(value, 0, LONG_MAX / 1000, item.silenceMs))
                return false;
            opt.script.push_back(item);
        } else {
            // An unknown option is reported alone, without the value consumed for it.
            bad = arg;
            return false;
        }
    }
    // Exactly one target must be given. For example, --node with --print gives the "more than one"
    // message.
    const int targets = (opt.node.empty() ? 0 : 1) + (opt.fd >= 0 ? 1 : 0) + (opt.print ? 1 : 0);
    if (targets != 1) {
        bad = targets == 0 ? "no --node, --fd or --print" : "more than one of --node, --fd and --print";
        return false;
    }
    if (opt.print && opt.read) {
        bad = "--read with --print";
        return false;
    }
    // Only script items count. Settings such as --steps add no item, so they are accepted with
    // --replay and have no effect.
    if (!opt.replay.empty() && !opt.script.empty()) {
        bad = "--replay with a script";
        return false;
    }
    return true;
}

// The family's own reports of an item (empty with `bad` set when the
// family has no such thing).
std::vector<SimBytes> FamilyReports(const CReportEncoder& encoder, const Item& item, int steps, std::string& bad)
{
    const auto* ka = dynamic_cast<const CKaReportEncoder*>(&encoder);
    const auto* ne = dynamic_cast<const CNeReportEncoder*>(&encoder);
    const auto* mo = dynamic_cast<const CMoReportEncoder*>(&encoder);
    const bool kapd = ka && std::string(encoder.Name()) == "KAPD";
    const bool mod = mo && std::string(encoder.Name()) == "MOD";
    const auto code = [&](int i) { return static_cast<std::uint8_t>(item.code[i]); };
    std::vector<SimBytes> reports;
    // Each case sets bad whether or not it produced reports. The message is cleared at the end
    // only when reports were made, so an empty result always carries a reason.
    switch (item.kind) {
    case Item::ANSWER:
        if (ka || mo) // the MO boards answer as the KA boards do
            reports.push_back(CKaReportEncoder::HandshakeReply(code(0), code(1)));
        bad = "--answer is for KA, KAPD, MO and MOD boards";
        break;
    case Item::BUTTON:
        // Held button, MOD only: one ButtonDown report per Polyline point, then a lifted frame at
        // the path's last point.
        if (item.code[0] == 2) {
            if (mod) {
                const std::vector<SimPoint> points = Polyline(item.corners[0], steps);
                for (const SimPoint& p : points)
                    reports.push_back(mo->ButtonDown(p));
                reports.push_back(mo->Encode(SimFrame{{Lifted(points.back())}}));
            }
            bad = "--button held is for MOD boards";
        } else {
            if (ka)
                reports.push_back(ka->PenButton(item.code[0] == 1, item.corners[0][0]));
            else if (ne)
                reports.push_back(ne->PenButton(item.code[0] == 1, item.corners[0][0]));
            bad = "--button front|back is for KA, KAPD and NE boards";
        }
        break;
    case Item::VALUE:
        // MO takes 0 to 255 for the first pen only, and MOD takes 0 to 65535 for either pen. For
        // example, --value 300 on MO, or --value2 on MO, yields no report.
        if (mo && item.code[0] <= (mod ? 65535 : 255) && (mod || item.code[1] == 0))
            reports.push_back(mo->PenValue(static_cast<int>(item.code[0]), item.code[1] == 1));
        bad = "--value is for MO (0 to 255) and MOD boards, --value2 for MOD boards";
        break;
    case Item::HOTKEY:
        if (ka)
            reports.push_back(ka->HotKey(code(0)));
        else if (ne)
            reports.push_back(ne->HotKey(code(0)));
        else if (mo)
            reports.push_back(mo->HotKey(code(0)));
        bad = "--hotkey is for KA, KAPD, NE, MO and MOD boards";
        break;
    case Item::PEN2:
        // Second pen: a touching report at each path point, then a lifted report at the last one,
        // through whichever of the KA or MO encoders the family uses.
        if (kapd || mod) {
            const std::vector<SimPoint> points = Polyline(item.corners[0], steps);
            auto second = [&](const SimContact& c) { return kapd ? ka->SecondPen(c) : mo->SecondPen(c); };
            for (const SimPoint& p : points)
                reports.push_back(second(Touching(p)));
            reports.push_back(second(Lifted(points.back())));
        }
        bad = "--pen2 is for KAPD and MOD boards";
        break;
    case Item::TRAY:
        // The code must lie within BLACK_PAN_COLOUR to BLUE_PAN_COLOUR, and the encoder must be
        // the VUQ one.
        if (dynamic_cast<const CVuqReportEncoder*>(&encoder) && item.code[0] >= BLACK_PAN_COLOUR &&
            item.code[0] <= BLUE_PAN_COLOUR)
            reports.push_back(CVuqReportEncoder::PenTrayReport(static_cast<int>(item.code[0])));
        bad = "--tray is for VUQ boards, codes 10 to 13";
        break;
    default:
        break;
    }
    if (!reports.empty())
        bad.clear();
    return reports;
}

// The timeline of the script; false with `bad` set for an item that the
// family does not have.
bool BuildTimeline(const CReportEncoder& encoder, const Options& opt, SimTimeline& timeline, std::string& bad)
{
    // The script is paced at the given report rate. Items are appended in command-line order, each
    // with the settings copied when it was parsed.
    CBoardScript script(encoder, static_cast<int>(opt.rate));
    for (const Item& item : opt.script) {
        const Settings& s = item.settings;
        const int steps = static_cast<int>(s.steps);
        const int releases = static_cast<int>(s.releases);
        // Pairs contact c's path, split into steps reports per segment, with that contact's two
        // size values.
        auto path = [&](int c) {
            return SimPath{Polyline(item.corners[c], steps), static_cast<int>(s.size[c][0]),
                           static_cast<int>(s.size[c][1])};
        };
        switch (item.kind) {
        case Item::STROKE:
            script.Touch({path(0)}, releases);
            break;
        case Item::PAIR:
            script.Touch({path(0), path(1)}, releases);
            break;
        case Item::RECT:
            // A rectangle uses contact 1's sizes. Its two points are the opposite corners given to
            // --rect.
            script.Figure(RectangleFigure(item.corners[0][0], item.corners[0][1], steps),
                          static_cast<int>(s.size[0][0]), static_cast<int>(s.size[0][1]), releases);
            break;
        case Item::SILENCE:
            script.Silence(std::chrono::milliseconds(item.silenceMs));
            break;
        default: {
            // Every other kind is a family's own item, and its reports are appended unchanged. The
            // first one the family lacks stops the build with FamilyReports's reason in bad.
            const std::vector<SimBytes> reports = FamilyReports(encoder, item, steps, bad);
            if (reports.empty())
                return false;
            for (const SimBytes& r : reports)
                script.Report(r);
            break;
        }
        }
    }
    timeline = script.Timeline();
    return true;
}

// Converts a microsecond offset to milliseconds for printing; for example, 1500 µs prints as
// 1.500.
double Millis(std::chrono::microseconds t)
{
    return static_cast<double>(t.count()) / 1000.0;
}

// Appends the whole file to text in 64 KiB chunks. ferror tells a read error from end of file, and
// the file is closed in both cases.
bool ReadWholeFile(const std::string& path, std::string& text, std::string& error)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        text.append(chunk, n);
    const bool ok = !std::ferror(file);
    std::fclose(file);
    if (!ok)
        error = "read error";
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    Options opt;
    std::string bad;
    // Help is recognised only as the first argument. Elsewhere, --help is an unknown option.
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    if (!ParseArgs(argc, argv, opt, bad)) {
        std::fprintf(stderr, "skrib-boardsim: bad arguments: %s\n\n%s", bad.c_str(), USAGE);
        return 2;
    }
    SimTimeline timeline;
    if (!opt.replay.empty()) {
        std::string text, error;
        tagRecording recording;
        if (!ReadWholeFile(opt.replay, text, error) || !ParseRecording(text, recording, error)) {
            std::fprintf(stderr, "skrib-boardsim: %s: %s\n", opt.replay.c_str(), error.c_str());
            return 2;
        }
        timeline = TimelineFromRecording(recording);
        // The recording's family, when the simulator knows it (for --read).
        if (!opt.familyGiven && CReportEncoder::Create(recording.board.family))
            opt.family = recording.board.family;
    }
    std::unique_ptr<CReportEncoder> encoder = CReportEncoder::Create(opt.family);
    if (!encoder) {
        std::fprintf(stderr, "skrib-boardsim: bad arguments: no family %s\n\n%s", opt.family.c_str(), USAGE);
        return 2;
    }
    // Without --replay, the timeline comes from the script. An item the family cannot produce is
    // an argument error, reported together with the family name.
    if (opt.replay.empty() && !BuildTimeline(*encoder, opt, timeline, bad)) {
        std::fprintf(stderr, "skrib-boardsim: bad arguments: %s (family %s)\n\n%s", bad.c_str(), opt.family.c_str(),
                     USAGE);
        return 2;
    }

    // Print mode writes each report's offset in milliseconds and its hex bytes, then the
    // timeline's end offset, and opens no descriptor.
    if (opt.print) {
        for (const SimTimedReport& r : timeline.reports)
            std::printf("+%.3f %s\n", Millis(r.at), HexBytes(r.bytes).c_str());
        std::printf("+%.3f end\n", Millis(timeline.end));
        return 0;
    }

    // With SIGPIPE ignored, a write to a closed reader fails with an error code instead of ending
    // the process, so the write-failure message can be printed.
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction sa = {};
    sa.sa_handler = OnSignal;
    // SIGINT and SIGTERM only set g_stop. Playing and reading then end through the polling loops,
    // and the pending-bytes note is still printed.
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    std::unique_ptr<CFdSink> sink;
    if (!opt.node.empty()) {
        std::string error;
        sink = CFdSink::Open(opt.node, error);
        if (!sink) {
            std::fprintf(stderr, "skrib-boardsim: %s\n", error.c_str());
            return 1;
        }
    } else {
        // An inherited descriptor is first checked to be open, then switched to raw mode if it is
        // a terminal, so report bytes pass through unaltered.
        if (fcntl(opt.fd, F_GETFD) < 0) {
            std::fprintf(stderr, "skrib-boardsim: descriptor %d is not open\n", opt.fd);
            return 1;
        }
        if (!MakeRawIfTty(opt.fd)) {
            std::fprintf(stderr, "skrib-boardsim: cannot switch descriptor %d to raw mode: %s\n", opt.fd,
                         std::strerror(errno));
            return 1;
        }
        sink = std::make_unique<CFdSink>(opt.fd, false);
    }
    // Line buffering shows each output-report line at once, even when stdout is a pipe.
    setvbuf(stdout, nullptr, _IOLBF, 0);

    COutputReportReader reader(*encoder);
    const auto started = std::chrono::steady_clock::now();
    // Called for each complete output report that the reader assembles. The report is stamped with
    // its time since playback started and labelled connect or report.
    auto onReport = [&](const SimBytes& report) {
        const auto at =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
        std::printf("+%.3f %s %s\n", Millis(at), encoder->IsConnectCommand(report) ? "connect" : "report",
                    HexBytes(report).c_str());
        // A VU frame answers the geometry negotiation as it goes.
        if (const auto* vu = dynamic_cast<const CVuReportEncoder*>(encoder.get()))
            for (const SimBytes& answer : vu->Answers(report))
                sink->Write(answer);
    };
    // With --read, the reading pacer feeds bytes from the sink's descriptor to the reader while it
    // waits between writes. Otherwise the steady pacer only waits. Both stop early on g_stop.
    CReadingPacer readingPacer(
        sink->Fd(), [&](const std::uint8_t* data, std::size_t len) { reader.Feed(data, len, onReport); }, &g_stop);
    CSteadyPacer steadyPacer(&g_stop);
    CPacer& pacer = opt.read ? static_cast<CPacer&>(readingPacer) : steadyPacer;

    CTimelineFeeder feeder(*sink, pacer);
    const int written = feeder.Play(timeline);
    // A short count is an error only if no signal asked to stop. The message numbers reports from
    // 1, so written + 1 is the one that failed.
    if (written != static_cast<int>(timeline.reports.size()) && !g_stop) {
        std::fprintf(stderr, "skrib-boardsim: writing report %d of %zu failed: %s\n", written + 1,
                     timeline.reports.size(), std::strerror(errno));
        return 1;
    }
    if (opt.read) {
        // A fixed read time is counted from the script's end. For example, a timeline ending at 2
        // s with --duration-ms 500 reads until 2.5 s after the start.
        if (opt.durationMs >= 0) {
            readingPacer.WaitUntil(timeline.end + std::chrono::milliseconds(opt.durationMs));
        } else {
            // Until end of file or a signal.
            for (auto t = timeline.end; !g_stop && !readingPacer.Ended(); t += std::chrono::milliseconds(20))
                readingPacer.WaitUntil(t);
        }
        // Bytes left in the reader when reading ends did not complete a report; their count is
        // noted.
        if (reader.Pending())
            std::printf("# %zu bytes of an incomplete report\n", reader.Pending());
    }
    return 0;
}
