// The serial board kind against a pseudo-terminal pair standing in for the
// bridge's tty: the line settings applied, the time-outs of a quiet line,
// reports cut into pieces or run together by the line reassembled whole,
// writes, a line that hangs up, and the port's descriptor handling (closed
// also when it is descriptor 0, a failing wait that ends).
#include "device/DeviceCom.h"
#include "device/linux/SerialPort.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// A pseudo-terminal pair: the test holds the master, the code under test
// opens the slave by its name.
struct Pty
{
    Pty()
    {
        int slave = -1;
        char name[64] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) == 0) {
            path = name;
            // Kept open so that the line does not hang up between opens.
            holder = slave;
        }
    }
    ~Pty()
    {
        CloseMaster();
        if (holder >= 0)
            close(holder);
    }
    void CloseMaster()
    {
        if (master >= 0)
            close(master);
        master = -1;
    }
    bool Send(const Bytes& b) { return write(master, b.data(), b.size()) == static_cast<ssize_t>(b.size()); }
    // What the code wrote to the line, `n` bytes (fewer after 5 s).
    Bytes Take(size_t n)
    {
        Bytes got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
            unsigned char buf[64];
            fcntl(master, F_SETFL, O_NONBLOCK);
            const ssize_t r = read(master, buf, std::min(sizeof buf, n - got.size()));
            if (r > 0)
                got.insert(got.end(), buf, buf + r);
            else
                usleep(1000);
        }
        return got;
    }
    int master = -1;
    int holder = -1;
    std::string path;
};

Bytes Report(unsigned char first)
{
    Bytes r(16);
    for (size_t i = 0; i < r.size(); ++i)
        r[i] = static_cast<unsigned char>(first + i);
    return r;
}

TEST(SerialPort, LineSettingsAreApplied)
{
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    CSerial serial;
    ASSERT_TRUE(serial.Open(pty.path));
    ASSERT_TRUE(serial.Init(115200));
    termios t;
    ASSERT_EQ(0, tcgetattr(serial.fd, &t));
    EXPECT_EQ(static_cast<tcflag_t>(CS8), t.c_cflag & CSIZE);
    EXPECT_NE(0u, t.c_cflag & CREAD);
    EXPECT_NE(0u, t.c_cflag & CLOCAL);
    EXPECT_EQ(0u, t.c_cflag & (PARENB | PARODD | CSTOPB | CRTSCTS));
    EXPECT_EQ(0u, t.c_iflag & (ICRNL | IXON | IXOFF | ISTRIP | INLCR | IGNCR));
    EXPECT_EQ(0u, t.c_oflag & OPOST);
    EXPECT_EQ(0u, t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
    EXPECT_EQ(0, t.c_cc[VMIN]);
    EXPECT_EQ(2, t.c_cc[VTIME]);
    EXPECT_EQ(static_cast<speed_t>(B115200), cfgetispeed(&t));
    EXPECT_EQ(static_cast<speed_t>(B115200), cfgetospeed(&t));
    EXPECT_NE(0, fcntl(serial.fd, F_GETFL) & O_NONBLOCK);

    EXPECT_FALSE(serial.Init(12345)) << "a speed termios does not name";
    CSerial closed;
    EXPECT_FALSE(closed.Init(9600));
    EXPECT_FALSE(closed.Open("/dev/no-such-tty"));
    EXPECT_EQ(-1, closed.Read(nullptr, 1, 10));
}

TEST(SerialPort, ReadsWhatTheLineHasAndTimesOut)
{
    Pty pty;
    CSerial serial;
    ASSERT_TRUE(serial.Open(pty.path));
    ASSERT_TRUE(serial.Init(9600));
    unsigned char buf[16];
    EXPECT_EQ(0, serial.Read(buf, sizeof buf, 50)) << "a quiet line";
    ASSERT_TRUE(pty.Send({1, 2, 3}));
    EXPECT_EQ(3, serial.Read(buf, sizeof buf, 5000)) << "less than asked";
    EXPECT_EQ(Bytes({1, 2, 3}), Bytes(buf, buf + 3));
    EXPECT_EQ(2, serial.Write(buf, 2));
    EXPECT_EQ(Bytes({1, 2}), pty.Take(2));
    pty.CloseMaster();
    EXPECT_EQ(-1, serial.Read(buf, sizeof buf, 5000)) << "a line that hung up";
}

// Any valid descriptor is closed, descriptor 0 too.
TEST(SerialPort, CloseReleasesDescriptorZero)
{
    Pty pty;
    const int savedStdin = dup(0);
    ASSERT_GE(savedStdin, 0);
    close(0);
    {
        CSerial serial;
        ASSERT_TRUE(serial.Open(pty.path));
        ASSERT_EQ(0, serial.fd);
        serial.Close();
        EXPECT_EQ(-1, serial.fd);
    }
    const bool stillOpen = fcntl(0, F_GETFD) >= 0;
    dup2(savedStdin, 0);
    close(savedStdin);
    EXPECT_FALSE(stillOpen);
}

// A wait that fails for good (the descriptor was closed underneath) ends
// with -1 instead of waiting again and again.
TEST(SerialPort, AFailingWaitEnds)
{
    Pty pty;
    CSerial serial;
    ASSERT_TRUE(serial.Open(pty.path));
    const int fd = serial.fd;
    close(fd);
    auto read = std::async(std::launch::async, [&] {
        unsigned char buf[4];
        return serial.Read(buf, sizeof buf, 100);
    });
    ASSERT_EQ(std::future_status::ready, read.wait_for(std::chrono::seconds(5)));
    EXPECT_EQ(-1, read.get());
    serial.fd = -1; // already closed
}

tagDevice_Info ComInfo(const std::string& node, tagDriverType type = DRIVER_VUG)
{
    tagDevice_Info info;
    info.vid = 0x10C4;
    info.pid = 0xEA60;
    info.devType = DEVICE_COM;
    info.baudRate = 115200;
    info.driverType = type;
    info.location = "0x1130000";
    info.service = node.c_str();
    return info;
}

TEST(SerialBoard, ReportsCutOrRunTogetherArriveWhole)
{
    Pty pty;
    CDeviceCom board(ComInfo(pty.path));
    EXPECT_EQ(16, DATASIZE);
    ASSERT_TRUE(board.Open());
    EXPECT_TRUE(board.m_bSerial);
    EXPECT_EQ(pty.path, board.Node());
    ASSERT_TRUE(board.Init());

    unsigned char got[16];
    const Bytes a = Report(0x10), b = Report(0x40), c = Report(0x80);
    // Half a report: the read waits its time and counts as silence.
    ASSERT_TRUE(pty.Send(Bytes(a.begin(), a.begin() + 7)));
    EXPECT_EQ(0, board.Read(got, 16));
    ASSERT_TRUE(pty.Send(Bytes(a.begin() + 7, a.end())));
    ASSERT_EQ(16, board.Read(got, 16));
    EXPECT_EQ(a, Bytes(got, got + 16));
    // One and a half reports, then the rest.
    Bytes run(b);
    run.insert(run.end(), c.begin(), c.begin() + 8);
    ASSERT_TRUE(pty.Send(run));
    ASSERT_TRUE(pty.Send(Bytes(c.begin() + 8, c.end())));
    ASSERT_EQ(16, board.Read(got, 16));
    EXPECT_EQ(b, Bytes(got, got + 16));
    ASSERT_EQ(16, board.Read(got, 16));
    EXPECT_EQ(c, Bytes(got, got + 16));

    // Writes reach the line whole.
    EXPECT_EQ(16, board.Write(a.data(), 16));
    EXPECT_EQ(a, pty.Take(16));

    // The bridge goes: reads fail, the board is gone.
    EXPECT_TRUE(board.Present());
    pty.CloseMaster();
    close(pty.holder);
    pty.holder = -1;
    EXPECT_EQ(-1, board.Read(got, 16));
    EXPECT_FALSE(board.Present());
    board.Close();
    EXPECT_EQ(-1, board.Read(got, 16));
    EXPECT_EQ(-1, board.Write(a.data(), 16));
}

TEST(SerialBoard, OpenFailsWithoutANodeAndCloseEndsAWaitingRead)
{
    CDeviceCom none(ComInfo("/sys/devices/no/such/usb/device"));
    EXPECT_FALSE(none.Open());
    EXPECT_EQ(8, ComReportSize(DRIVER_MOD));
    EXPECT_EQ(16, ComReportSize(DRIVER_VU));

    Pty pty;
    CDeviceCom board(ComInfo(pty.path));
    ASSERT_TRUE(board.Open());
    ASSERT_TRUE(board.Init());
    auto read = std::async(std::launch::async, [&] {
        unsigned char got[16];
        int r = 0;
        // Silent reads until the close makes one fail.
        while ((r = board.Read(got, 16)) == 0) {
        }
        return r;
    });
    board.Close();
    ASSERT_EQ(std::future_status::ready, read.wait_for(std::chrono::seconds(5)));
    EXPECT_EQ(-1, read.get());
}

} // namespace
