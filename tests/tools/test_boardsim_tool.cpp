// skrib-boardsim as a program: the reports its scripts write to a node,
// the driver's output reports it prints with --read (from a file, and live
// through a pseudo-terminal handed over with --fd), the items of each
// family's own, and its refusals.
#include "protocol/ZiwCodec.h"
#include "tests/tools/ToolProcess.h"
#include "tools/sim/KaReportEncoder.h"
#include "tools/sim/MoReportEncoder.h"
#include "tools/sim/NeReportEncoder.h"
#include "tools/sim/VuqReportEncoder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Path of the tool under test, taken from the SKRIB_BOARDSIM_EXE macro. Every RunTool and Start
// call puts it first in argv.
const std::string TOOL = SKRIB_BOARDSIM_EXE;

// One contact of a ZIW report: status, X, Y and the two size values.
using C = ZiwContact;

// The 64-byte report with these contacts.
Bytes Report(const std::vector<C>& contacts)
{
    ZiwReport report;
    // Contacts past ZIW_CONTACT_COUNT are dropped silently. Slots left unfilled keep ZiwReport's
    // default values.
    for (size_t i = 0; i < contacts.size() && i < ZIW_CONTACT_COUNT; ++i)
        report.contact[i] = contacts[i];
    // The buffer is sized before EncodeZiwReport writes into r.data().
    Bytes r(ZIW_REPORT_SIZE);
    EncodeZiwReport(report, r.data());
    return r;
}

// The hex of each 64-byte report in `data`, one per element.
std::vector<std::string> Reports(const std::string& data)
{
    std::vector<std::string> out;
    // Splits the data into 64-byte reports. A remainder becomes its own "stray N bytes" element,
    // so a partial report shows up as a mismatch instead of vanishing; for example, 130 bytes give
    // two hex strings and "stray 2 bytes".
    for (size_t at = 0; at + 64 <= data.size(); at += 64)
        out.push_back(Hex(Bytes(data.begin() + at, data.begin() + at + 64)));
    if (data.size() % 64)
        out.push_back("stray " + std::to_string(data.size() % 64) + " bytes");
    return out;
}

Bytes ConnectCommand()
{
    // Copies ZIW_REPORT_SIZE bytes from the driver's ZIW connect command, for use both in writes
    // and in the expected --read lines.
    return Bytes(CONNECT_DEVICE_CMD_ZIW, CONNECT_DEVICE_CMD_ZIW + ZIW_REPORT_SIZE);
}

TEST(BoardSimTool, WritesTheScriptedReportsToANode)
{
    // Each row lists ZIW contacts as status, X, Y and the two sizes. In the stroke, --steps 2 from
    // 100,200 to 300,400 adds the midpoint 200,300, giving three touching reports and then a
    // release (status 0) at the last point. In the pair, the second finger stays at 500,500 with
    // the --size2 values, and --releases 2 repeats the release twice. Without --size, contacts are
    // expected with sizes 100,60. In the rectangle, each side is its own two-point stroke, so the
    // corners repeat; with --releases 0 no release comes between the rectangle and the final
    // stroke, and --silence adds no report.
    const struct
    {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::vector<C>> reports;
    } cases[] = {
        {"stroke",
         {"--steps", "2", "--size", "40,20", "--stroke", "100,200:300,400"},
         {{{7, 100, 200, 40, 20}}, {{7, 200, 300, 40, 20}}, {{7, 300, 400, 40, 20}}, {{0, 300, 400, 40, 20}}}},
        {"pair with two releases",
         {"--steps", "1", "--size", "1,2", "--size2", "3,4", "--releases", "2", "--pair", "0,0:10,10/500,500"},
         {{{7, 0, 0, 1, 2}, {7, 500, 500, 3, 4}},
          {{7, 10, 10, 1, 2}, {7, 500, 500, 3, 4}},
          {{0, 10, 10, 1, 2}, {0, 500, 500, 3, 4}},
          {{0, 10, 10, 1, 2}, {0, 500, 500, 3, 4}}}},
        {"rectangle without releases, silence between",
         {"--steps", "1", "--releases", "0", "--rect", "0,0,10,20", "--silence", "30", "--stroke", "5,5"},
         {{{7, 0, 0, 100, 60}},
          {{7, 10, 0, 100, 60}},
          {{7, 10, 0, 100, 60}},
          {{7, 10, 20, 100, 60}},
          {{7, 10, 20, 100, 60}},
          {{7, 0, 20, 100, 60}},
          {{7, 0, 20, 100, 60}},
          {{7, 0, 0, 100, 60}},
          {{7, 5, 5, 100, 60}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CTempDir dir;
        const std::string node = dir.File("node");
        // Arguments shared by every case come first, then the case's own.
        std::vector<std::string> argv = {TOOL, "--node", node, "--rate", "1000"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // The node must exist, as a device node would.
        close(open(node.c_str(), O_CREAT | O_WRONLY, 0644));
        // On a nonzero exit, the tool's captured output is printed to explain the refusal.
        ASSERT_EQ(RunTool(argv, dir.File("out")), 0) << ReadWholeFile(dir.File("out"));

        std::vector<std::string> expected;
        for (const std::vector<C>& r : c.reports)
            expected.push_back(Hex(Report(r)));
        // Compares report by report, so a failure shows which report differs.
        EXPECT_EQ(Reports(ReadWholeFile(node)), expected);
    }
}

void WriteWholeFile(const std::string& path, const std::string& text)
{
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before the tool reads it.
    std::ofstream(path) << text;
}

// A recording (SkribZIW --record) played again: its bytes in order, at its
// times from the first report on, whatever family the tool would take.
TEST(BoardSimTool, ReplaysARecordingAtItsTimes)
{
    CTempDir dir;
    const std::string recording = dir.File("board.rec");
    const Bytes first = Report({{7, 100, 200, 40, 20}}), second = Report({{0, 100, 200, 40, 20}});
    // Header lines start with '#'; each data line is a time stamp and the report's hex. The gap of
    // 12500 between the two stamps is printed below as +12.500.
    WriteWholeFile(recording, "# SkribZIW report recording\n# family ZIW\n# driver-type 16\n"
                              "# vendor 0x1477\n# product 0x1223\n# report-size 64\n"
                              "1000000 " +
                                  Hex(first) + "\n1012500 " + Hex(second) + "\n");
    ASSERT_EQ(RunTool({TOOL, "--print", "--replay", recording}, dir.File("out")), 0);
    // Offsets count from the first report. A final "end" line repeats the last offset.
    EXPECT_EQ(ReadWholeFile(dir.File("out")), "+0.000 " + Hex(first) + "\n+12.500 " + Hex(second) + "\n+12.500 end\n");

    const std::string node = dir.File("node");
    close(open(node.c_str(), O_CREAT | O_WRONLY, 0644));
    // Written to a node, the replay gives exactly the recorded bytes in order, with no release
    // added after them.
    ASSERT_EQ(RunTool({TOOL, "--node", node, "--replay", recording}, dir.File("out")), 0)
        << ReadWholeFile(dir.File("out"));
    EXPECT_EQ(Reports(ReadWholeFile(node)), (std::vector<std::string>{Hex(first), Hex(second)}));

    // A recording that does not parse, or a script beside it, is refused.
    const std::string broken = dir.File("broken.rec");
    // "0g" is not hex, so the second line fails, and the error message names that line.
    WriteWholeFile(broken, "# SkribZIW report recording\n12 01 0g\n");
    EXPECT_EQ(RunTool({TOOL, "--print", "--replay", broken}, dir.File("out")), 2);
    EXPECT_NE(std::string::npos, ReadWholeFile(dir.File("out")).find("line 2"));
    // A script next to --replay is refused with the same exit code 2 as other argument errors.
    EXPECT_EQ(RunTool({TOOL, "--print", "--replay", recording, "--stroke", "1,1"}, dir.File("out")), 2);
}

// The items of a family's own: the encoder's reports, in script order.
TEST(BoardSimTool, WritesTheItemsOfEachFamily)
{
    // These are the library encoders; the tool's output must match their bytes exactly.
    const CKaReportEncoder kapd(KA_FAMILY_KAPD), ka(KA_FAMILY_KA);
    const CNeReportEncoder ne;
    const CMoReportEncoder mo(MO_FAMILY_MO), mod(MO_FAMILY_MOD);
    const struct
    {
        const char* name;
        std::vector<std::string> args;
        std::vector<Bytes> reports;
    } cases[] = {
        {"KAPD answer, button, second pen, hot key",
         {"--family", "KAPD", "--steps", "1", "--answer", "0xE5,85", "--button", "front:100,200", "--pen2",
          "10,10:20,20", "--hotkey", "0xFA"},
         {CKaReportEncoder::HandshakeReply(0xE5, 0x55), kapd.PenButton(true, {100, 200}),
          kapd.SecondPen(Touching({10, 10})), kapd.SecondPen(Touching({20, 20})), kapd.SecondPen(Lifted({20, 20})),
          kapd.HotKey(0xFA)}},
        {"KA back button", {"--family", "KA", "--button", "back:7,8"}, {ka.PenButton(false, {7, 8})}},
        {"NE buttons and a hot key",
         {"--family", "NE", "--button", "front:6000,6000", "--button", "back:100,90", "--hotkey", "77"},
         {ne.PenButton(true, {6000, 6000}), ne.PenButton(false, {100, 90}), ne.HotKey(77)}},
        {"MOD answer, second pen and a hot key",
         {"--family", "MOD", "--steps", "1", "--answer", "0xC8,0xED", "--pen2", "5,6:7,8", "--hotkey", "0xA2"},
         {CKaReportEncoder::HandshakeReply(0xC8, 0xED), mod.SecondPen(Touching({5, 6})),
          mod.SecondPen(Touching({7, 8})), mod.SecondPen(Lifted({7, 8})), mod.HotKey(0xA2)}},
        {"MO pen value", {"--family", "MO", "--value", "255"}, {mo.PenValue(255)}},
        {"MOD values of both pens and the button held along a path",
         {"--family", "MOD", "--steps", "1", "--value", "65535", "--value2", "300", "--button", "held:5,6:7,8"},
         {mod.PenValue(65535), mod.PenValue(300, true), mod.ButtonDown({5, 6}), mod.ButtonDown({7, 8}),
          mod.Encode(SimFrame{{Lifted({7, 8})}})}},
        {"VUQ tray",
         {"--family", "VUQ", "--tray", "10", "--tray", "13"},
         {CVuqReportEncoder::PenTrayReport(10), CVuqReportEncoder::PenTrayReport(13)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CTempDir dir;
        const std::string node = dir.File("node");
        std::vector<std::string> argv = {TOOL, "--node", node, "--rate", "1000"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        close(open(node.c_str(), O_CREAT | O_WRONLY, 0644));
        ASSERT_EQ(RunTool(argv, dir.File("out")), 0) << ReadWholeFile(dir.File("out"));
        Bytes expected;
        // The reports are joined and compared as one hex string, because report sizes differ by
        // family (8, 10 or 64 bytes), so the 64-byte split of Reports would not apply.
        for (const Bytes& r : c.reports)
            expected.insert(expected.end(), r.begin(), r.end());
        const std::string written = ReadWholeFile(node);
        EXPECT_EQ(Hex(Bytes(written.begin(), written.end())), Hex(expected));
    }
}

TEST(BoardSimTool, ReadPrintsTheDriversOutputReports)
{
    CTempDir dir;
    const std::string node = dir.File("node");
    // The node holds the ZIW connect command, a 64-byte report of 0x5A bytes, and 3 leftover bytes
    // that make no full report.
    Bytes written = ConnectCommand();
    const Bytes other(64, 0x5A);
    written.insert(written.end(), other.begin(), other.end());
    written.insert(written.end(), {2, 1, 1});
    {
        FILE* f = fopen(node.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(written.data(), 1, written.size(), f);
        fclose(f);
    }
    ASSERT_EQ(RunTool({TOOL, "--node", node, "--read"}, dir.File("out")), 0);

    std::istringstream out(ReadWholeFile(dir.File("out")));
    std::vector<std::string> lines;
    for (std::string line; std::getline(out, line);)
        lines.push_back(line[0] == '+' ? line.substr(line.find(' ') + 1) : line); // without the time offset
    const std::vector<std::string> expected = {"connect " + Hex(ConnectCommand()), "report " + Hex(other),
                                               "# 3 bytes of an incomplete report"};
    EXPECT_EQ(lines, expected);
}

// As a test on a mock node would use it: the test holds one end of a
// pseudo-terminal and hands it over with --fd; the other end is the node.
TEST(BoardSimTool, PlaysAndReadsThroughAHandedOverPseudoTerminal)
{
    // The test keeps the slave side as "node" and passes the master to the tool through --fd.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int node = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(node, 0);

    CTempDir dir;
    CToolProcess tool;
    // X = 0x0A0D and sizes 0x0D0A, 0x0304: bytes a terminal would rewrite.
    ASSERT_TRUE(tool.Start({TOOL, "--fd", std::to_string(master), "--rate", "500", "--read", "--size", "3338,772",
                            "--steps", "1", "--stroke", "2573,17:2573,17", "--duration-ms", "60000"},
                           dir.File("out"), master));

    const std::string expected = Hex(Report({{7, 0x0A0D, 17, 0x0D0A, 0x0304}})) + "\n" +
                                 Hex(Report({{7, 0x0A0D, 17, 0x0D0A, 0x0304}})) + "\n" +
                                 Hex(Report({{0, 0x0A0D, 17, 0x0D0A, 0x0304}})) + "\n";
    std::string got;
    Bytes pending;
    // Reads without blocking (a poll timeout of 0) and rebuilds 64-byte reports from chunks of any
    // size. pending keeps a partial report between calls, until enough text has arrived or
    // WaitUntil gives up.
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::uint8_t buf[256];
            pollfd p{node, POLLIN, 0};
            while (poll(&p, 1, 0) > 0) {
                const ssize_t n = read(node, buf, sizeof buf);
                if (n <= 0)
                    break;
                pending.insert(pending.end(), buf, buf + n);
            }
            while (pending.size() >= 64) {
                got += Hex(Bytes(pending.begin(), pending.begin() + 64)) + "\n";
                pending.erase(pending.begin(), pending.begin() + 64);
            }
            return got.size() >= expected.size();
        },
        10000))
        << got;
    // Exact equality also catches any byte that the terminal added or changed.
    EXPECT_EQ(got, expected);

    // The driver's connect command, written in two pieces.
    const Bytes connect = ConnectCommand();
    // Splits the 64-byte command into writes of 10 and 54 bytes, so the tool must join a report
    // across reads before recognising it.
    ASSERT_EQ(write(node, connect.data(), 10), 10);
    ASSERT_EQ(write(node, connect.data() + 10, 54), 54);
    // The leading space follows the time offset that starts each --read line.
    const std::string line = " connect " + Hex(connect) + "\n";
    EXPECT_TRUE(WaitUntil([&] { return ReadWholeFile(dir.File("out")).find(line) != std::string::npos; }, 10000))
        << ReadWholeFile(dir.File("out"));

    tool.Signal(SIGTERM);
    int status = 0;
    ASSERT_TRUE(tool.WaitExit(10000, status));
    // A SIGTERM must end the tool normally with exit status 0, not by the signal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    close(node);
    close(master);
}

TEST(BoardSimTool, RefusesBadArgumentsBeforeTouchingTheNode)
{
    CTempDir dir;
    const std::string node = dir.File("node");
    // The node file is never created beforehand, so FileExists staying false shows each refused
    // command line exits before opening or creating the node. The cases include no target at all,
    // both --node and --fd, --print with --read, malformed or out-of-range values (70000, rate 0,
    // hot key 0x100, MO value 256), an unknown option or family, and items that the chosen family
    // does not have.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--stroke", "1,2:3,4"},
        {"--node", node, "--fd", "1"},
        {"--print", "--read"},
        {"--node", node, "--stroke", "1,2:3"},
        {"--node", node, "--stroke", "70000,1"},
        {"--node", node, "--pair", "1,2:3,4"},
        {"--node", node, "--rect", "1,2,3"},
        {"--node", node, "--rate", "0"},
        {"--node", node, "--size", "1"},
        {"--node", node, "--steps", "x"},
        {"--node", node, "--stroke"},
        {"--node", node, "--bogus", "1"},
        {"--node", node, "--family", "XYZ"},
        {"--node", node, "--tray", "12"},                        // not a ZIW item
        {"--node", node, "--family", "NE", "--tray", "12"},      // nor an NE one
        {"--node", node, "--family", "VUQ", "--tray", "14"},     // not a tray slot
        {"--node", node, "--family", "KA", "--pen2", "1,1:2,2"}, // one pen only
        {"--node", node, "--family", "MO", "--pen2", "1,1:2,2"}, // nor here
        {"--node", node, "--family", "NE", "--answer", "229,85"},
        {"--node", node, "--family", "KAPD", "--button", "middle:1,1"},
        {"--node", node, "--family", "KAPD", "--hotkey", "0x100"},
        {"--node", node, "--family", "MO", "--value", "256"},         // one byte on this board
        {"--node", node, "--family", "MO", "--value2", "1"},          // one pen only
        {"--node", node, "--family", "KA", "--value", "1"},           // no pen values
        {"--node", node, "--family", "KA", "--button", "held:1,1"},   // no held button
        {"--node", node, "--family", "MOD", "--button", "front:1,1"}, // nor front and back
        {"--node", node, "--family", "NE", "--button", "back:1,1:2,2"},
    };
    for (const std::vector<std::string>& args : cases) {
        std::vector<std::string> argv = {TOOL};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string name;
        for (const std::string& a : args)
            name += a + " ";
        SCOPED_TRACE(name);
        EXPECT_EQ(RunTool(argv, dir.File("out")), 2);
        EXPECT_FALSE(FileExists(node));
    }
}

} // namespace
