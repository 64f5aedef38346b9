// The settings server's frames: what the parser makes of the real client's
// frames, of every beginning of them and of hostile ones, and the bytes the
// toolkit's client really sends and understands (the settings client against
// a scripted server on a raw socket).
#include "ipc/SettingsWire.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes the left side by value and appends the right, so frames can be built as a prefix plus a
// payload without changing either constant.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Only the characters, with no terminating zero, as a text field carries them after its length.
Bytes Text(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// The client's frames, written out by hand from the toolkit's format.
const Bytes CONNECT_ORIENT = {10, 6, 0, 0, 0, 'O', 'r', 'i', 'e', 'n', 't'};
// Code byte, the text's length as four little-endian bytes, then the text; STOP_NINE has the same
// layout, and DISCONNECT is a code byte alone.
const Bytes START_NINE = {4, 1, 0, 0, 0, '9'};
const Bytes STOP_NINE = {7, 1, 0, 0, 0, '9'};
const Bytes DISCONNECT = {11};

// What ParseSettingsFrame should report for one complete frame; `connected` is the parser state
// passed in, and `format` is 0 for frames that carry none.
struct WholeFrame
{
    const char* name;
    bool connected;
    Bytes bytes;
    int code;
    std::string text;
    int format;
    Bytes data;
};

// Sizes are built up field by field; for example, "poke" is 13 bytes: code 1, length 4, 'x' 1,
// format 1, data length 4, data 2. The last two sit at the limits: 256 text bytes and 4096 data
// bytes.
const WholeFrame WHOLE_FRAMES[] = {
    {"connect", false, CONNECT_ORIENT, 10, "Orient", 0, {}},
    {"advise start", true, START_NINE, 4, "9", 0, {}},
    {"advise stop", true, STOP_NINE, 7, "9", 0, {}},
    {"disconnect", true, DISCONNECT, 11, "", 0, {}},
    {"empty item", true, {4, 0, 0, 0, 0}, 4, "", 0, {}},
    {"request", true, {2, 4, 0, 0, 0, 'i', 't', 'e', 'm', 1}, 2, "item", 1, {}},
    {"poke", true, {3, 1, 0, 0, 0, 'x', 20, 2, 0, 0, 0, 0xAB, 0xCD}, 3, "x", 20, {0xAB, 0xCD}},
    {"execute", true, {1, 20, 3, 0, 0, 0, 'g', 'o', 0}, 1, "", 20, {'g', 'o', 0}},
    {"longest item", true, Bytes{4, 0, 1, 0, 0} + Bytes(256, 'n'), 4, std::string(256, 'n'), 0, {}},
    {"largest data", true, Bytes{1, 20, 0, 16, 0, 0} + Bytes(4096, 7), 1, "", 20, Bytes(4096, 7)},
};

TEST(SettingsWireTest, WholeFramesAreTakenAndWhatFollowsIsLeft)
{
    for (const WholeFrame& c : WHOLE_FRAMES) {
        // The next frame's first bytes after it stay where they are.
        const Bytes input = c.bytes + Bytes{4, 1, 0};
        tagSettingsFrame frame;
        ASSERT_EQ(SETTINGS_FRAME, ParseSettingsFrame(input.data(), input.size(), c.connected, frame)) << c.name;
        EXPECT_EQ(c.bytes.size(), frame.length) << c.name;
        EXPECT_EQ(c.code, frame.code) << c.name;
        EXPECT_EQ(c.text, frame.text) << c.name;
        EXPECT_EQ(c.format, frame.format) << c.name;
        // The payload is not copied into the frame: it is located by offset and size within the
        // caller's buffer.
        EXPECT_EQ(c.data, Bytes(input.begin() + frame.dataOffset, input.begin() + frame.dataOffset + frame.dataSize))
            << c.name;
    }
}

TEST(SettingsWireTest, EveryBeginningOfAFrameNeedsMore)
{
    // Each proper prefix, the empty one included, must ask for more instead of refusing; for
    // DISCONNECT that is only size 0.
    for (const WholeFrame& c : WHOLE_FRAMES)
        for (size_t size = 0; size < c.bytes.size(); ++size) {
            tagSettingsFrame frame;
            ASSERT_EQ(SETTINGS_NEED_MORE, ParseSettingsFrame(c.bytes.data(), size, c.connected, frame))
                << c.name << ", first " << size << " bytes";
        }
}

// A refusal comes from the bytes up to the field at fault: nothing that a
// length field promises is waited for.
TEST(SettingsWireTest, HostileFramesAreRefusedAtTheFieldAtFault)
{
    // Each case is only as long as needed to reach the bad field: "topic of 257 bytes" is five
    // bytes, so the parser must judge the length field alone, and a refusal also depends on
    // `connected` and on the code byte.
    const struct
    {
        const char* name;
        bool connected;
        Bytes bytes;
    } cases[] = {
        {"topic of 4 GB", false, {10, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"topic of 257 bytes", false, {10, 1, 1, 0, 0}},
        {"item of 4 GB", true, {4, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"stop item of 4 GB", true, {7, 0xF0, 0xFF, 0xFF, 0xFF}},
        {"request item of 4 GB", true, {2, 0xFF, 0xFF, 0xFF, 0x7F}},
        {"poke item of 4 GB", true, {3, 0, 0, 0, 0x80}},
        {"poke data of 4 GB", true, {3, 1, 0, 0, 0, 'x', 20, 0xF0, 0xFF, 0xFF, 0xFF}},
        {"execute data of 4 GB", true, {1, 20, 0xF0, 0xFF, 0xFF, 0xFF}},
        {"execute data of 4097 bytes", true, {1, 20, 1, 16, 0, 0}},
        {"advise start before the connect", false, START_NINE},
        {"disconnect before the connect", false, DISCONNECT},
        {"second connect", true, CONNECT_ORIENT},
        {"advise from a client", true, {6}},
        {"fail from a client", true, {9}},
        {"advise request", true, {5}},
        {"request reply", true, {8}},
        {"code 0", true, {0}},
        {"code 12", true, {12}},
        {"code 255", true, {255}},
    };
    for (const auto& c : cases) {
        tagSettingsFrame frame;
        EXPECT_EQ(SETTINGS_REFUSE, ParseSettingsFrame(c.bytes.data(), c.bytes.size(), c.connected, frame)) << c.name;
        // A refusal must come with a non-empty reason.
        EXPECT_STRNE("", frame.refusal) << c.name;
    }
}

TEST(SettingsWireTest, FramesTheServerWrites)
{
    // The expected bytes run: code 6, length 1, the text '4', format 20, data length 4, then the
    // same four bytes as `fin`.
    const std::uint8_t fin[] = {'f', 'i', 'n', 0};
    EXPECT_EQ((Bytes{6, 1, 0, 0, 0, '4', 20, 4, 0, 0, 0, 0x66, 0x69, 0x6E, 0x00}),
              SettingsAdviseFrame("4", SETTINGS_FORMAT_PRIVATE, fin, sizeof fin));
    // A string frame is the code, the text's length, then the text, so these rebuild the client's
    // constants exactly.
    EXPECT_EQ(CONNECT_ORIENT, SettingsStringFrame(SETTINGS_CONNECT, "Orient"));
    EXPECT_EQ(START_NINE, SettingsStringFrame(SETTINGS_ADVISE_START, "9"));
}

// ---------------------------------------------------------------------------
// The toolkit's client (the settings client) against a server that answers
// from a script on a raw socket: the format above is the client's, byte for
// byte, in both directions.

class CScriptedServer
{
public:
    // Listens on the fixed port the client will look up, so it must be running before the client
    // starts; SO_REUSEADDR lets a rerun bind while an earlier connection on that port is still
    // closing.
    explicit CScriptedServer(int port)
    {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_ok = bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(m_listen, 1) == 0;
    }
    ~CScriptedServer()
    {
        if (m_peer >= 0)
            close(m_peer);
        close(m_listen);
    }
    bool Ok() const { return m_ok; }

    // Waits up to 10 s for the client and keeps a single connection in `m_peer`.
    bool Accept()
    {
        pollfd p{m_listen, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1)
            return false;
        m_peer = accept(m_listen, nullptr, nullptr);
        return m_peer >= 0;
    }
    // The next `count` bytes from the client (fewer when it stops).
    Bytes Read(size_t count)
    {
        Bytes out;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
            pollfd p{m_peer, POLLIN, 0};
            if (poll(&p, 1, 100) != 1)
                continue;
            std::uint8_t buffer[512];
            const ssize_t n = recv(m_peer, buffer, std::min(sizeof buffer, count - out.size()), 0);
            if (n <= 0)
                break;
            out.insert(out.end(), buffer, buffer + n);
        }
        return out;
    }
    bool Write(const Bytes& bytes)
    {
        // MSG_NOSIGNAL makes a client that has gone away fail the send rather than raise SIGPIPE;
        // a partial send also counts as failure.
        return send(m_peer, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }

private:
    int m_listen = -1;
    int m_peer = -1;
    bool m_ok = false;
};

TEST(SettingsWireTest, TheToolkitsClientSpeaksThisFormat)
{
    const std::string workDir = MakeWorkDir();
    // The port comes from the work directory, the same one passed to the client below, so both
    // sides agree on it.
    CScriptedServer server(ReadSettingsPort(workDir));
    ASSERT_TRUE(server.Ok());
    CChildProcess client;
    const std::string log = workDir + "/client.log";
    ASSERT_TRUE(
        client.Start(SettingsClientArgv(SKRIB_SETTINGS_EXE, workDir, {"--count", "1", "raw", "Orient", "9"}), {}, log));
    ASSERT_TRUE(server.Accept());

    EXPECT_EQ(CONNECT_ORIENT, server.Read(CONNECT_ORIENT.size()));
    // Each answer to a client request is the bare code byte, echoing the request's code as an
    // acknowledgement.
    ASSERT_TRUE(server.Write({SETTINGS_CONNECT}));
    EXPECT_EQ(START_NINE, server.Read(START_NINE.size()));
    ASSERT_TRUE(server.Write({SETTINGS_ADVISE_START}));
    const std::uint8_t fin[] = {'f', 'i', 'n', 0};
    // With "--count 1" this single advise is all the client waits for before it stops.
    ASSERT_TRUE(server.Write(SettingsAdviseFrame("9", SETTINGS_FORMAT_PRIVATE, fin, sizeof fin)));
    // Its one advise taken, it stops the loop and says goodbye.
    EXPECT_EQ(STOP_NINE, server.Read(STOP_NINE.size()));
    ASSERT_TRUE(server.Write({SETTINGS_ADVISE_STOP}));
    EXPECT_EQ(DISCONNECT, server.Read(DISCONNECT.size()));

    int status = 0;
    ASSERT_TRUE(client.WaitExit(10000, status));
    EXPECT_EQ(0, ExitCode(status)) << ReadFile(log);
    // The client logs an advise's item followed by its data bytes in hex, here those of `fin`.
    EXPECT_NE(std::string::npos, ReadFile(log).find("advise 9 66 69 6E 00")) << ReadFile(log);
    RemoveTree(workDir);
}

TEST(SettingsWireTest, TheToolkitsClientReadsARefusal)
{
    const std::string workDir = MakeWorkDir();
    CScriptedServer server(ReadSettingsPort(workDir));
    ASSERT_TRUE(server.Ok());
    CChildProcess client;
    const std::string log = workDir + "/client.log";
    ASSERT_TRUE(client.Start(SettingsClientArgv(SKRIB_SETTINGS_EXE, workDir, {"raw", "Calibrate", "4"}), {}, log));
    ASSERT_TRUE(server.Accept());
    // 14 bytes: code 1, length 4, "Calibrate" 9.
    EXPECT_EQ((Bytes{10, 9, 0, 0, 0} + Text("Calibrate")), server.Read(14));
    // A single SETTINGS_FAIL byte answers the connect, and the client is expected to exit with
    // code 3 rather than send anything more.
    ASSERT_TRUE(server.Write({SETTINGS_FAIL}));
    int status = 0;
    ASSERT_TRUE(client.WaitExit(10000, status));
    EXPECT_EQ(3, ExitCode(status)) << ReadFile(log); // the driver refused the topic
    RemoveTree(workDir);
}

} // namespace
