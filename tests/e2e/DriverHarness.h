// The harness of the end-to-end tests: the real driver as a process under a
// private X server, a board on a mock bus (umockdev), and the whiteboard
// application's side on real sockets. Every test has its own X server,
// working folder, lock folder and ports, so tests run in parallel.
//
// The settings turn the pointer smoothing of the board's family off (RC1 1,
// RC2 0): the pointer then lands exactly on the converted position of each
// report, which Screen computes with the driver's own conversion.
#pragma once

// gtest before the X headers, whose macros clash with its names.
#include <gtest/gtest.h>

#include "calib/Conversion.h"
#include "config/ConfigXML.h"
#include "tests/support/TestSupport.h"
#include "tools/mock/MockBoard.h"
#include "tools/peer/PeerFormat.h"

#include "tests/support/XHelpers.h"
#include "tests/support/XObserver.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

using Strings = std::vector<std::string>;

// A record the driver sends over the dual-user link: its action at a screen
// position.
struct ExpectedRecord
{
    int action;
    wxPoint at;
};

// The dual-user link's next record (false when none came in time).
bool NextRecord(int fd, DualRecord& record, int timeoutMs = 10000);
// The next records on the dual-user link `fd` are these, in order.
void ExpectRecords(int fd, const std::vector<ExpectedRecord>& expected);
// Accepts the driver's dual-user connection on `listener` (-1 after 10 s).
int AcceptDual(int listener);

// A descriptor that the test closes.
struct Fd
{
    int fd = -1;
    ~Fd();
};

// The settings client as a process, against a test's driver: its output is
// the file `name`.log in the working folder `workDir`.
class CSettingsClient
{
public:
    CSettingsClient(const std::string& workDir, const std::string& name);
    bool Start(const Strings& args);
    std::string Output() const;
    // Whether `text` appears in its output within 10 s.
    bool WaitOutput(const std::string& text);
    // Its exit code; -1 when it did not end normally in time.
    int Wait();

private:
    std::string m_workDir, m_log;
    CChildProcess m_process;
};

class DriverEndToEnd : public ::testing::Test
{
protected:
    static constexpr int SCREEN_WIDTH = 1440;
    static constexpr int SCREEN_HEIGHT = 900;

    // A board of `model`, served by the work thread whose settings section
    // is `section` ("SkribWorkZIW").
    DriverEndToEnd(const MockBoardModel& model, const std::string& section);

    void SetUp() override;
    void TearDown() override;

    void Configure(const std::function<void(CConfigXML&)>& edit);
    // A calibration of the board's section that spans 4 % to 96 % of the
    // screen with the device range 0 to `range`.
    void CalibrateNominally(double range);
    // `row` (a <Device .../> element) as the settings file's device table,
    // as a user adds a board of another family.
    void AddDeviceRow(const std::string& row);
    std::string Log() const;

    // Plugs the board in and starts the driver with `extra` arguments.
    void PlugAndStart(const Strings& extra = {});

    // The next datagram the whiteboard application's side receives ("" after
    // the time-out).
    std::string NextDatagram(int timeoutMs = 10000);
    void ExpectDatagrams(const Strings& expected);
    void ExpectNoDatagram(int forMs);
    void Send(const std::string& text);

    // The next `size` bytes the driver writes to the board (fewer after the
    // time-out).
    SimBytes NextOutputReport(size_t size, int timeoutMs = 10000);
    void ExpectOutputReport(const SimBytes& expected);

    // The screen position the driver gives a device point.
    wxPoint Screen(double x, double y);

    static Seen Motion(const wxPoint& p, bool held) { return {MotionNotify, held ? Button1Mask : 0, p.x, p.y}; }
    static Seen Press(const wxPoint& p) { return {ButtonPress, 1, p.x, p.y}; }
    static Seen Release(const wxPoint& p) { return {ButtonRelease, 1, p.x, p.y}; }
    // The next `count` pointer events of the kinds the observer collects.
    std::vector<Seen> Pointer(size_t count) { return m_observer->Collect(count, true); }

    const std::string m_section;
    CWorkingFolder m_folder;
    CMockBoard m_bus;
    CXvfb m_xvfb;
    std::unique_ptr<CObserver> m_observer;
    CChildProcess m_driver;
    bool m_driverStarted = false;
    std::string m_lockDir;
    Fd m_peer;
    int m_peerPort = 0;
    int m_softPort = 0;
    std::unique_ptr<CConversionBase> m_conversion;
};
