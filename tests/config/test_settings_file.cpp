// Bad settings files: the store refuses what is beyond its bounds before the
// XML library sees it, refuses what does not parse whole, says so once per
// reason, waits only for a file that may be being written, and never writes
// over a file it could not use.
#include "config/ConfigXML.h"
#include "tests/config/ConfigTestUtil.h"

#include <tinyxml.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using cfgtest::ReadFile;
using cfgtest::TempDir;
using cfgtest::WriteFile;

const char* const HEAD = "<?xml version=\"1.0\" ?>\n<Config>\n  <Global>\n    <Pid BoardSer=\"7\" />\n  </Global>\n";
const char* const TAIL = "</Config>\n";

std::string Settings(const std::string& middle = "")
{
    return std::string(HEAD) + middle + TAIL;
}

// `levels` elements, each inside the one before.
std::string Nested(int levels)
{
    std::string s;
    s.reserve(static_cast<size_t>(levels) * 8);
    for (int i = 0; i < levels; ++i)
        s += "<n>";
    for (int i = 0; i < levels; ++i)
        s += "</n>";
    return s;
}

// One element with `count` attributes, short ones: a0="" a1="" ... with the
// number in base 36, so that 25,000 of them stay within the size bound.
std::string ManyAttributes(int count)
{
    std::string s = "  <Many>\n    <e";
    for (int i = 0; i < count; ++i) {
        std::string name;
        for (int n = i; n > 0 || name.empty(); n /= 36)
            name.insert(name.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[n % 36]);
        s += " a" + name + "=\"\"";
    }
    return s + " />\n  </Many>\n";
}

// A comment that brings the whole file to `size` bytes.
std::string PaddedTo(size_t size)
{
    const std::string bare = Settings("<!---->\n");
    return Settings("<!--" + std::string(size - bare.size(), 'x') + "-->\n");
}

// Back-dates the file so that it does not count as being written right now.
void MakeOld(const std::string& path)
{
    timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 3600;
    times[1] = times[0];
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0)) << strerror(errno);
}

class SettingsFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.ok());
        m_path = m_dir.file("config.xml");
    }

    // Writes `text` as an old file, opens it, tries the driver's process id
    // write and save. Returns whether the open succeeded; the file must be
    // byte for byte what it was when the open failed.
    bool OpenAndWrite(const std::string& text, ConfigLoadResult* result = nullptr)
    {
        WriteFile(m_path, text);
        MakeOld(m_path);
        CConfigXML cfg;
        const bool opened = cfg.open(m_path.c_str());
        EXPECT_EQ(opened, cfg.LoadResult().status == CONFIG_LOADED);
        if (result)
            *result = cfg.LoadResult();
        if (cfg.writeInt("Global", "Pid", "BoardSer", 4242))
            cfg.save();
        cfg.close();
        if (!opened) {
            EXPECT_EQ(text, ReadFile(m_path)) << "a file the store could not use was written over";
        }
        return opened;
    }

    TempDir m_dir;
    std::string m_path;
};

// The two measured faults: 40,000 nested elements overflowed the XML
// library's recursion, 25,000 attributes on one element took 10 s to load.
// Both are refused before the library sees them; files at the bounds load.
TEST_F(SettingsFileTest, FilesBeyondTheBoundsAreRefusedUntouched)
{
    struct Case
    {
        const char* name;
        std::function<std::string()> text;
        ConfigLoadStatus status;
        int line;
    } cases[] = {
        {"40,000 nested elements (280 KB)", [] { return Settings(Nested(40000)); }, CONFIG_TOO_LARGE, 0},
        {"40,000 nested elements left open (120 KB)", [] { return Settings(Nested(40000).substr(0, 3 * 40000)); },
         CONFIG_TOO_DEEP, 6},
        {"25,000 attributes on one element", [] { return Settings(ManyAttributes(25000)); }, CONFIG_TOO_MANY_ATTRIBUTES,
         7},
        {"one byte more than the size bound", [] { return PaddedTo(CONFIG_MAX_BYTES + 1); }, CONFIG_TOO_LARGE, 0},
        {"nesting at the bound", [] { return Settings(Nested(CONFIG_MAX_DEPTH - 1)); }, CONFIG_LOADED, 0},
        {"one level deeper", [] { return Settings(Nested(CONFIG_MAX_DEPTH)); }, CONFIG_TOO_DEEP, 6},
        {"attributes at the bound", [] { return Settings(ManyAttributes(CONFIG_MAX_ATTRIBUTES)); }, CONFIG_LOADED, 0},
        {"one attribute more", [] { return Settings(ManyAttributes(CONFIG_MAX_ATTRIBUTES + 1)); },
         CONFIG_TOO_MANY_ATTRIBUTES, 7},
        {"exactly the size bound", [] { return PaddedTo(CONFIG_MAX_BYTES); }, CONFIG_LOADED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigLoadResult result;
        EXPECT_EQ(c.status == CONFIG_LOADED, OpenAndWrite(c.text(), &result));
        EXPECT_EQ(c.status, result.status) << DescribeConfigLoad(result);
        EXPECT_EQ(c.line, result.line) << DescribeConfigLoad(result);
    }
}

// The XML library stops without an error at text outside any element and at
// some broken declarations, keeping only what it read so far; saving that
// would drop the rest of the user's file.
TEST_F(SettingsFileTest, FilesTheLibraryReadsOnlyInPartAreRefused)
{
    const std::string body = "<Config>\n  <Global>\n    <Pid BoardSer=\"7\" />\n  </Global>\n</Config>\n";
    struct Case
    {
        const char* name;
        std::string text;
        int line;
    } cases[] = {
        {"text before the root", "<?xml version=\"1.0\" ?>\nstray " + body, 2},
        {"broken declaration", "<?xml version=1.0\" ?>\n" + body, 0},
        {"text after the root", body + "stray <More />\n", 6},
        {"a zero byte inside", body + std::string(1, '\0') + "<More />\n", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigLoadResult result;
        EXPECT_FALSE(OpenAndWrite(c.text, &result));
        EXPECT_EQ(CONFIG_NOT_XML, result.status);
        EXPECT_EQ(c.line, result.line) << DescribeConfigLoad(result);
    }
    EXPECT_TRUE(OpenAndWrite(body)) << "the same file without the fault loads";
}

// A file that is there but does not parse, and has not been written for a
// while, is not being rewritten by anyone: one attempt, no waiting.
TEST_F(SettingsFileTest, OldUnusableFileIsTriedOnce)
{
    struct Case
    {
        std::string text;
        ConfigLoadStatus status;
    } cases[] = {
        {"", CONFIG_EMPTY},
        {" \r\n\t\xef\xbb\xbf", CONFIG_EMPTY}, // white space and a byte order mark
        {"<Config><Global>", CONFIG_NOT_XML},
        {"\x7f"
         "ELF\x02\x01\x01",
         CONFIG_NOT_XML},
        {"<a></b>", CONFIG_NOT_XML},
        {Settings(Nested(100)), CONFIG_TOO_DEEP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text.substr(0, 40)));
        const unsigned long before = CConfigXML::LoadAttemptCount();
        ConfigLoadResult result;
        EXPECT_FALSE(OpenAndWrite(c.text, &result));
        EXPECT_EQ(c.status, result.status) << DescribeConfigLoad(result);
        EXPECT_EQ(1u, CConfigXML::LoadAttemptCount() - before);
    }
}

// A companion that rewrites the file in place (truncate, then write) leaves
// a short moment in which the file is empty or cut off. An open in that
// moment waits for the writer instead of failing.
TEST_F(SettingsFileTest, FileBeingRewrittenInPlaceIsWaitedFor)
{
    const std::string full = Settings();
    WriteFile(m_path, full.substr(0, full.size() / 2));

    const unsigned long before = CConfigXML::LoadAttemptCount();
    std::thread writer([&] {
        // Complete the file once the store has tried it cut off.
        while (CConfigXML::LoadAttemptCount() == before)
            std::this_thread::yield();
        const int fd = ::open(m_path.c_str(), O_WRONLY | O_TRUNC);
        if (fd >= 0) {
            EXPECT_EQ(static_cast<ssize_t>(full.size()), ::write(fd, full.data(), full.size()));
            ::close(fd);
        }
    });
    CConfigXML cfg;
    const bool opened = cfg.open(m_path.c_str());
    writer.join();
    EXPECT_TRUE(opened);
    int pid = 0;
    EXPECT_TRUE(cfg.readInt("Global", "Pid", "BoardSer", pid, 0));
    EXPECT_EQ(7, pid);
    EXPECT_GE(CConfigXML::LoadAttemptCount() - before, 2u);
}

// What save() writes must read back as a usable settings file, or the next
// open would refuse the file for good: a write must not take the file or an
// element past a bound. And it must read back as what was written: the XML
// library prints a declaration's values as they are, so a value that holds
// markup (here it opens a comment that swallows the settings) would change
// the file's meaning at the next open.
TEST_F(SettingsFileTest, SaveNeverWritesAFileThatWouldNotReadBack)
{
    std::string crowd = "  <Sec>\n    <Full";
    for (int i = 0; i < CONFIG_MAX_ATTRIBUTES - 2; ++i)
        crowd += " a" + std::to_string(i) + "=\"1\"";
    crowd += " />\n  </Sec>\n";
    struct Case
    {
        const char* name;
        std::string text;
        std::function<bool(CConfigXML&)> write;
    } cases[] = {
        {"points that take the file past the size bound", PaddedTo(CONFIG_MAX_BYTES - 40),
         [](CConfigXML& c) {
             const wxRealPoint dots[4] = {};
             return c.writeDot("Global", "Pid", "dot", 4, dots);
         }},
        {"a declaration that would read back as the start of a comment",
         "<?xml version=\"1.0\" encoding=\"&quot; ?&gt;&lt;!--\" ?>\n<Config>\n  <Global>\n"
         "    <Pid BoardSer=\"7\" />\n  </Global>\n</Config>\n<!-- end -->\n"
         "<Config>\n  <Global>\n    <Pid BoardSer=\"0\" />\n  </Global>\n</Config>\n",
         [](CConfigXML& c) { return c.writeInt("Global", "Pid", "BoardSer", 99); }},
        {"points that take an element past the attribute bound", Settings(crowd),
         [](CConfigXML& c) {
             const wxRealPoint dots[4] = {};
             return c.writeDot("Sec", "Full", "dot", 4, dots);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(m_path, c.text);
        CConfigXML cfg;
        ASSERT_TRUE(cfg.open(m_path.c_str())) << DescribeConfigLoad(cfg.LoadResult());
        ASSERT_TRUE(c.write(cfg));
        std::string text;
        EXPECT_FALSE(cfg.TextToSave(text));
        cfg.save();
        cfg.close();
        EXPECT_EQ(c.text, ReadFile(m_path));
        EXPECT_TRUE(cfg.open(m_path.c_str())) << DescribeConfigLoad(cfg.LoadResult());
    }

    // An ordinary write reads back, and TextToSave is what save() writes.
    WriteFile(m_path, Settings());
    CConfigXML cfg;
    ASSERT_TRUE(cfg.open(m_path.c_str()));
    ASSERT_TRUE(cfg.writeInt("Global", "Pid", "BoardSer", 99));
    std::string text;
    ASSERT_TRUE(cfg.TextToSave(text));
    cfg.save();
    EXPECT_EQ(text, ReadFile(m_path));
}

// A settings file that is a named pipe would block a plain open for good.
TEST_F(SettingsFileTest, NamedPipeDoesNotStallTheOpen)
{
    ASSERT_EQ(0, mkfifo(m_path.c_str(), 0644));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CConfigXML cfg;
        _exit(cfg.open(m_path.c_str()) ? 1 : 0);
    }
    int status = 0;
    pid_t got = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((got = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (got == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the open of a named pipe did not come back";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "the pipe was taken for a settings file";
}

// Every reason a file cannot be used, with the words the report uses, and
// how often each is tried: a missing file may be being replaced and is
// waited for; a missing folder, a folder and a file that may not be read are
// not.
TEST_F(SettingsFileTest, ReasonsAreToldApart)
{
    const std::string folder = m_dir.file("folder.xml"), locked = m_dir.file("locked.xml");
    ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
    struct Case
    {
        std::string path;
        ConfigLoadStatus status;
        unsigned long attempts;
        const char* words;
    } cases[] = {
        {m_dir.file("missing.xml"), CONFIG_MISSING, CONFIG_LOAD_ATTEMPTS, "is missing"},
        {m_dir.file("Config/config.xml"), CONFIG_FOLDER_MISSING, 1, "is missing, and so is its folder"},
        {folder, CONFIG_UNREADABLE, 1, "is a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const unsigned long before = CConfigXML::LoadAttemptCount();
        CConfigXML cfg;
        EXPECT_FALSE(cfg.open(c.path.c_str()));
        EXPECT_EQ(c.status, cfg.LoadResult().status);
        EXPECT_EQ(c.words, DescribeConfigLoad(cfg.LoadResult()));
        EXPECT_EQ(c.attempts, CConfigXML::LoadAttemptCount() - before);
    }

    // Permission: root reads any file, so the check runs as an unprivileged
    // child when the test runs as root.
    WriteFile(locked, Settings());
    ASSERT_EQ(0, chmod(locked.c_str(), 0200));
    auto body = [&]() -> int {
        const unsigned long before = CConfigXML::LoadAttemptCount();
        CConfigXML cfg;
        if (cfg.open(locked.c_str()) || cfg.LoadResult().status != CONFIG_UNREADABLE)
            return 10;
        if (DescribeConfigLoad(cfg.LoadResult()) != "cannot be read: Permission denied")
            return 11;
        return CConfigXML::LoadAttemptCount() - before == 1 ? 0 : 12;
    };
    if (geteuid() == 0) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            _exit(setgid(65534) == 0 && setuid(65534) == 0 ? body() : 20);
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(0, WEXITSTATUS(status));
    } else {
        EXPECT_EQ(0, body());
    }
}

// The words of each refusal of the text itself.
TEST(SettingsText, RefusalsSayWhereAndWhy)
{
    struct Case
    {
        std::string text;
        const char* words;
    } cases[] = {
        {"", "is empty"},
        {"<Config>\n  <Global>\n  </Globl>\n</Config>\n", "is not XML (line 3: Error reading end tag.)"},
        {"<Config/>\n\nstray\n", "is not XML (line 3: text outside the elements)"},
        {"<Config/>\r\n\r\n" + std::string(1, '\0'), "is not XML (line 3: a zero byte)"},
        {"<!-- only a comment -->", "is not XML (no element read)"},
        {"<Config>\r\n\r\n" + Nested(CONFIG_MAX_DEPTH) + "</Config>", "nests elements deeper than 32 levels (line 3)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text.substr(0, 40)));
        CConfigXML cfg;
        EXPECT_FALSE(cfg.openText(c.text.data(), c.text.size()));
        EXPECT_EQ(c.words, DescribeConfigLoad(cfg.LoadResult()));
        EXPECT_EQ(nullptr, cfg.Find_Element("Global", "Pid"));
    }
}

// One line per reason, not one per open: the driver opens the file for every
// value it reads or writes. A new reason is told, and so is the file's
// return to use.
TEST_F(SettingsFileTest, EachReasonIsReportedOnce)
{
    auto linesAbout = [&](const std::string& out) {
        size_t lines = 0;
        for (size_t at = out.find(m_path); at != std::string::npos; at = out.find(m_path, at + 1))
            ++lines;
        return lines;
    };
    auto openTimes = [&](int times) {
        for (int i = 0; i < times; ++i) {
            CConfigXML cfg;
            cfg.open(m_path.c_str());
        }
    };

    WriteFile(m_path, "<Config>\n  <Global>\n  </Globl>\n</Config>\n");
    MakeOld(m_path);
    testing::internal::CaptureStderr();
    openTimes(3);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(1u, linesAbout(out)) << out;
    EXPECT_NE(std::string::npos, out.find("is not XML (line 3: Error reading end tag.)")) << out;

    WriteFile(m_path, "");
    MakeOld(m_path);
    testing::internal::CaptureStderr();
    openTimes(2);
    out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(1u, linesAbout(out)) << out;
    EXPECT_NE(std::string::npos, out.find("is empty")) << out;

    WriteFile(m_path, Settings());
    testing::internal::CaptureStderr();
    openTimes(2);
    out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(1u, linesAbout(out)) << out;
    EXPECT_NE(std::string::npos, out.find("is usable again")) << out;
}

// The depth and attribute measure must never come out below what the XML
// library builds, or a file could slip past the bounds. Each row hides a
// nest deeper than the bound (or a crowd of attributes) behind one of the
// library's reading quirks that a plainer reading of XML gets wrong; the
// library really builds it (checked here), the measure sees it, and the
// file is refused.
int DepthOf(const TiXmlNode* node)
{
    // Iterative: the documents here are deep on purpose.
    int deepest = 0;
    int depth = 0;
    const TiXmlNode* n = node->FirstChild();
    while (n) {
        if (n->ToElement())
            deepest = std::max(deepest, depth + 1);
        if (n->FirstChild()) {
            ++depth;
            n = n->FirstChild();
            continue;
        }
        while (n && !n->NextSibling()) {
            n = n->Parent();
            --depth;
            if (n == node)
                return deepest;
        }
        if (n)
            n = n->NextSibling();
    }
    return deepest;
}

TEST(SettingsText, MeasureSeesWhatTheLibraryBuildsBehindItsQuirks)
{
    const int levels = CONFIG_MAX_DEPTH + 8;
    const std::string nest = Nested(levels);
    std::string crowd = "<c";
    for (int i = 0; i <= CONFIG_MAX_ATTRIBUTES; ++i)
        crowd += " b" + std::to_string(i) + "='1'";
    crowd += "/>";
    struct Case
    {
        const char* quirk;
        std::string text;
        ConfigLoadStatus status;
    } cases[] = {
        {"a comment ends byte by byte, also after a multi-byte lead byte", "<r><!-- \xe0-->" + nest + "</r>",
         CONFIG_TOO_DEEP},
        {"the declaration ends at the first '>' outside its three attributes", "<?xml foo=\"x>" + nest + "\"?>",
         CONFIG_TOO_DEEP},
        {"... whatever the case of its name", "<?XmL foo='x>" + nest + "'?>", CONFIG_TOO_DEEP},
        {"an unknown tag ends at the first '>', quotes or not", "<r><!DOCTYPE \"x>" + nest + "\"></r>",
         CONFIG_TOO_DEEP},
        {"so does a processing instruction", "<r><?pi \"x>" + nest + "\"></r>", CONFIG_TOO_DEEP},
        {"a hexadecimal reference swallows a quote", "<r a=\"&#x\"x;\">" + nest + "</r>", CONFIG_TOO_DEEP},
        {"a decimal reference swallows a quote", "<r a='&#'#;'>" + nest + "</r>", CONFIG_TOO_DEEP},
        {"after a declaration without encoding, a lead byte swallows a quote, also in a declaration",
         "<?xml ?><r><?xml encoding=\"\xef\"><a b=\"x\"?>" + nest + "\"/></r>", CONFIG_TOO_DEEP},
        {"a byte order mark in front of a name",
         "<?xml ?><r>" +
             [&] {
                 std::string s;
                 for (int i = 0; i < levels; ++i)
                     s += "<\xef\xbb\xbfn>";
                 return s;
             }() +
             "</r>",
         CONFIG_TOO_DEEP},
        {"a reference swallows the quote before the attributes", "<r a=\"&#x\"x;\">" + crowd + "</r>",
         CONFIG_TOO_MANY_ATTRIBUTES},
        {"attributes after a quoted '>'", "<r a='>' " + crowd.substr(3) + "", CONFIG_TOO_MANY_ATTRIBUTES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quirk);
        std::string padded = c.text;
        padded.append(4, '\0');
        TiXmlDocument doc;
        doc.Parse(padded.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
        const SettingsShape shape = MeasureSettingsText(padded.c_str());
        if (c.status == CONFIG_TOO_DEEP) {
            EXPECT_GT(DepthOf(&doc), CONFIG_MAX_DEPTH) << "the library does not build the nest";
            EXPECT_GE(shape.depth, DepthOf(&doc));
        } else {
            EXPECT_GT(shape.attributes, CONFIG_MAX_ATTRIBUTES);
        }
        CConfigXML cfg;
        EXPECT_FALSE(cfg.openText(c.text.data(), c.text.size()));
        EXPECT_EQ(c.status, cfg.LoadResult().status) << DescribeConfigLoad(cfg.LoadResult());
    }
}

// The shipped settings file is far inside every bound.
TEST(SettingsText, ShippedFileIsFarInsideTheBounds)
{
    const std::string text = ReadFile(std::string(SKRIB_SOURCE_DIR) + "/data/" CONFIG_FILE);
    ASSERT_FALSE(text.empty());
    CConfigXML cfg;
    SettingsShape shape;
    TiXmlDocument doc;
    EXPECT_EQ(CONFIG_LOADED, ParseSettingsText(text.data(), text.size(), doc, &shape).status);
    EXPECT_EQ(3, shape.depth);
    EXPECT_LE(shape.attributes, 8);
    EXPECT_LT(text.size() * 20, CONFIG_MAX_BYTES);
}

// The settings server's port: only a number a companion can find is taken.
TEST(SettingsPort, OnlyAPortFrom1To65535IsTaken)
{
    struct Case
    {
        const char* text;
        int port; // 0: refused
    } cases[] = {
        {"4869", 4869},   {"1", 1},        {"65535", 65535},
        {" 4870 ", 4870}, {"04869", 4869}, {"0", 0},
        {"65536", 0},     {"99999999", 0}, {"99999999999999999999", 0},
        {"-1", 0},        {"+4869", 0},    {"abc", 0},
        {"", 0},          {"  ", 0},       {"4869abc", 0},
        {"48 69", 0},     {"0x1305", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int port = -7;
        std::string why;
        EXPECT_EQ(c.port != 0, ParseSettingsPort(c.text, port, why));
        if (c.port) {
            EXPECT_EQ(c.port, port);
        } else {
            EXPECT_EQ(-7, port);
            EXPECT_NE(std::string::npos, why.find(std::string("\"") + c.text)) << why;
        }
    }
}

// Through the store: the element missing gives the default silently (the
// settings server's documented default); a value that is there but no port
// gives the default with a line that says so.
TEST(SettingsPort, ReadThroughTheStore)
{
    struct Case
    {
        const char* global;
        int port;
        bool told;
    } cases[] = {
        {"<port num=\"5000\" />", 5000, false},
        {"", SETTINGS_PORT_DEFAULT, false},
        {"<port />", SETTINGS_PORT_DEFAULT, true},
        {"<port num=\"0\" />", SETTINGS_PORT_DEFAULT, true},
        {"<port num=\"99999999\" />", SETTINGS_PORT_DEFAULT, true},
        {"<port num=\"-1\" />", SETTINGS_PORT_DEFAULT, true},
        {"<port num=\"abc\" />", SETTINGS_PORT_DEFAULT, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.global);
        const std::string text = std::string("<Config><Global>") + c.global + "</Global></Config>";
        CConfigXML cfg;
        ASSERT_TRUE(cfg.openText(text.data(), text.size()));
        std::string problem;
        EXPECT_EQ(c.port, ReadSettingsPort(cfg, &problem));
        EXPECT_EQ(c.told, !problem.empty()) << problem;
    }
    CConfigXML failed;
    EXPECT_FALSE(failed.openText("", 0));
    std::string problem;
    EXPECT_EQ(SETTINGS_PORT_DEFAULT, ReadSettingsPort(failed, &problem));
    EXPECT_EQ("", problem) << "the unusable file is reported by the store";
}

} // namespace
