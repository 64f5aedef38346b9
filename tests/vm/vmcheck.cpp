// skrib-vmcheck: the driver against a real kernel. tests/vm/run.sh boots a
// virtual machine whose /init runs this program. It plugs a simulated ZIW
// board in through uhid, starts the real SkribZIW (headless, uinput
// injection), plays touches and reads the driver's virtual touchscreen (or
// pointer) back from evdev; then an unplug, a replug and the driver's stop.
// It does so twice, once for each way a driver can find a board that has no
// USB parent:
// - [node] the board's hidraw node named with --device, with the virtual
//   touchscreen (a direct-touch device, BTN_TOUCH): arrival, a one- and a
//   two-contact stroke, a held touch whose right click comes from the small
//   pointer beside the touchscreen, a silence and the board's return,
//   unplug, replug;
// - [hid] --match-hid, the device table matched against the HID identity of
//   hidraw nodes, with the absolute pointer (--uinput-device pointer):
//   arrival, a stroke, unplug, replug;
// then one board of each other family that the driver serves (VUQ, KA,
// KAPD, NE), each added by a row of the settings file and found with
// --match-hid by one driver run, one after the other: arrival (with the
// connect handshake for the rows that ask for it), a stroke on the
// touchscreen, unplug; then a VU frame behind an emulated USB-to-UART
// bridge (RunBridge).
// One line per check, then "VMCHECK passed=N failed=M".
//
// Expected pointer positions come from the real conversion and pointer
// engine with the settings of the driver's working folder, fed with the
// positions that the board reports: the pointer follows contact 1, or the
// middle of two contacts, and lets go when the contacts lift.
#include "calib/Conversion.h"
#include "config/ConfigXML.h"
#include "core/DeviceInfo.h"
#include "device/linux/UsbBridge.h"
#include "protocol/MoCodec.h"
#include "protocol/VuCodec.h"
#include "tests/support/TestSupport.h"
#include "tests/vm/EvdevPointer.h"
#include "tests/vm/FfsBridge.h"
#include "tests/vm/PointerFrames.h"
#include "tools/peer/PeerSockets.h"
#include "tools/sim/BoardSim.h"
#include "tools/sim/KaReportEncoder.h"
#include "tools/sim/MoReportEncoder.h"
#include "tools/sim/NeReportEncoder.h"
#include "tools/sim/SimIo.h"
#include "tools/sim/UhidBoard.h"
#include "tools/sim/VuReportEncoder.h"
#include "tools/sim/VuqReportEncoder.h"
#include "tools/sim/ZiwReportEncoder.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const char POINTER_NAME[] = "SkribZIW pointer";
const char TOUCH_NAME[] = "SkribZIW touch";
const char BUTTONS_NAME[] = "SkribZIW touch buttons";
const char FAMILY[] = "SkribWorkZIW";
const char HID_ID[] = "HID_ID=0003:00001477:00001223";
constexpr int REPORT_RATE = 100;

struct Options
{
    std::string driver;
    std::string workDir;
    std::string log = "/tmp/driver.log";
    int width = 1280;
    int height = 800;
};

class CChecks
{
public:
    bool operator()(bool ok, const std::string& what, const std::string& detail = std::string())
    {
        const double at = std::chrono::duration<double>(Clock::now() - m_start).count();
        if (ok) {
            ++m_passed;
            printf("ok   %6.2f s  %s%s\n", at, m_tag.c_str(), what.c_str());
        } else {
            ++m_failed;
            printf("FAIL %6.2f s  %s%s%s%s\n", at, m_tag.c_str(), what.c_str(), detail.empty() ? "" : ": ",
                   detail.c_str());
        }
        fflush(stdout);
        return ok;
    }
    int Passed() const { return m_passed; }
    int Failed() const { return m_failed; }
    double Seconds() const { return std::chrono::duration<double>(Clock::now() - m_start).count(); }
    // Put before the checks that follow ("[node] ").
    void Tag(const std::string& tag) { m_tag = tag; }

private:
    std::string m_tag;
    Clock::time_point m_start = Clock::now();
    int m_passed = 0;
    int m_failed = 0;
};

// The board's hidraw node, found as a driver finds it: by the HID identity
// of the node's hid parent. Empty while there is none.
std::string FindBoardNode(std::string* sysPath = nullptr)
{
    DIR* dir = opendir("/sys/class/hidraw");
    if (!dir)
        return "";
    std::string found;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string link = std::string("/sys/class/hidraw/") + entry->d_name;
        if (ReadFile(link + "/device/uevent").find(HID_ID) == std::string::npos)
            continue;
        const std::string node = std::string("/dev/") + entry->d_name;
        if (access(node.c_str(), F_OK) != 0)
            continue;
        found = node;
        if (sysPath) {
            char* real = realpath(link.c_str(), nullptr);
            *sysPath = real ? real : link;
            free(real);
        }
        break;
    }
    closedir(dir);
    return found;
}

// Whether process `pid` has a descriptor open on `node` (also once the node
// was removed: the link then reads "<node> (deleted)").
bool HoldsNode(pid_t pid, const std::string& node)
{
    const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(fdDir.c_str());
    if (!dir)
        return false;
    bool holds = false;
    while (dirent* entry = readdir(dir)) {
        char target[PATH_MAX] = {};
        const ssize_t n = readlink((fdDir + "/" + entry->d_name).c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)).compare(0, node.size(), node) == 0 &&
            (static_cast<size_t>(n) == node.size() || target[node.size()] == ' '))
            holds = true;
    }
    closedir(dir);
    return holds;
}

// A touch as the board senses it: one frame per report, then the lift.
std::vector<SimFrame> Touch(const std::vector<SimPoint>& first, const std::vector<SimPoint>& second = {})
{
    std::vector<SimPath> paths = {{first, 100, 60}};
    if (!second.empty())
        paths.push_back({second, 100, 60});
    return TouchFrames(paths, paths.size());
}

std::string Shorten(const std::string& text)
{
    return text.size() <= 600 ? text : text.substr(0, 600) + " ...";
}

// The pointer engine's call that a family's work thread makes.
enum class PointerCall
{
    PLAIN,     // MouseAction
    TWO_STAGE, // MouseAction3: the pen's two-stage smoothing (MOD)
    VU,        // VUMouseAction: the VU filter
};

// What the driver's pointer should do for `frames`, from the real
// conversion and pointer engine; `screen` is the last converted point,
// where a lift lets go.
std::vector<PointerFrame> Expect(const std::vector<SimFrame>& frames, CConversionBase& conversion,
                                 CExpectedPointer& engine, wxPoint& screen, PointerCall call = PointerCall::PLAIN)
{
    auto act = [&](int action) {
        if (call == PointerCall::TWO_STAGE)
            engine.MouseAction3(screen, action);
        else if (call == PointerCall::VU)
            engine.VUMouseAction(screen, action);
        else
            engine.MouseAction(screen, action);
    };
    const PointerFrame before = engine.State();
    for (const SimFrame& frame : frames) {
        const size_t n = frame.contacts.size();
        const bool first = n > 0 && frame.contacts[0].down;
        const bool second = n > 1 && frame.contacts[1].down;
        if (!first) {
            act(MOUSE_ACTION_UP);
            continue;
        }
        SimPoint device = frame.contacts[0].pos;
        if (second) // the middle of the two contacts, in whole device units
            device = {(device.x + frame.contacts[1].pos.x) / 2, (device.y + frame.contacts[1].pos.y) / 2};
        screen = conversion.Conversion(wxRealPoint(device.x, device.y));
        act(MOUSE_ACTION_DOWN);
    }
    return Collapse(engine.Take(), before);
}

// The driver as it serves one board arrival: its pointer, and the expected
// pointer of its work thread.
struct Served
{
    CEvdevPointer pointer; // the touchscreen, or the absolute pointer
    CEvdevPointer buttons; // the small pointer beside the touchscreen
    std::unique_ptr<CExpectedPointer> engine;
    wxPoint screen{0, 0};
};

class CScenario
{
public:
    // `matchHid`: the driver finds the board with --match-hid, else with --device.
    CScenario(const Options& options, CChecks& check, bool matchHid)
        : m_options(options),
          m_check(check),
          m_bMatchHid(matchHid),
          m_bTouch(!matchHid),
          m_conversion(CConversionBase::CreateConversion(FAMILY))
    {
        m_conversion->Init(options.width, options.height);
    }

    int Run();

private:
    bool Plug(const char* when);
    bool Arrival(const char* when, Served& served);
    void Play(const char* what, const std::vector<SimFrame>& frames, Served& served);
    bool DriverRunning() { return m_driver.Running(); }

    const Options& m_options;
    CChecks& m_check;
    bool m_bMatchHid;
    bool m_bTouch; // the virtual touchscreen, else the absolute pointer
    std::unique_ptr<CConversionBase> m_conversion;
    CZiwReportEncoder m_encoder;
    CUhidBoard m_board;
    CChildProcess m_driver;
    std::string m_node;
};

bool CScenario::Plug(const char* when)
{
    UhidIdentity identity;
    identity.name = "ZIW board (uhid)";
    identity.vendor = CZiwReportEncoder::VENDOR_ID;
    identity.product = CZiwReportEncoder::PRODUCT_ID;
    identity.descriptor = CZiwReportEncoder::HidReportDescriptor();
    std::string error;
    if (!m_check(m_board.Create(identity, error), std::string(when) + ": the uhid board is created", error))
        return false;
    std::string node, sysPath;
    WaitUntil([&] { return !(node = FindBoardNode(&sysPath)).empty(); }, 5000);
    if (!m_check(!node.empty(), std::string(when) + ": the kernel makes a hidraw node for the board"))
        return false;
    printf("     board node %s at %s\n", node.c_str(), sysPath.c_str());
    if (m_node.empty() || m_bMatchHid)
        m_node = node;
    // A driver given the node serves that node only: the board must come
    // back under its name (the kernel reuses it once the old one is closed).
    return m_bMatchHid ||
           m_check(node == m_node, std::string(when) + ": the board's node is " + m_node, "it is " + node);
}

bool CScenario::Arrival(const char* when, Served& served)
{
    const std::string prefix = std::string(when) + ": ";
    m_check(m_board.WaitFor([](const UhidState& s) { return s.started; }, 5000) &&
                (m_board.State().startFlags & (UHID_DEV_NUMBERED_INPUT_REPORTS | UHID_DEV_NUMBERED_OUTPUT_REPORTS)) ==
                    (UHID_DEV_NUMBERED_INPUT_REPORTS | UHID_DEV_NUMBERED_OUTPUT_REPORTS),
            prefix + "the kernel binds the board and numbers its input and output reports");
    m_check(m_board.WaitFor([](const UhidState& s) { return s.open; }, 15000), prefix + "the driver opens the board");
    const bool sent = m_board.WaitFor([](const UhidState& s) { return !s.outputs.empty(); }, 10000);
    const UhidState state = m_board.State();
    std::string detail;
    bool exact = sent;
    for (const UhidOutput& out : state.outputs) {
        if (out.reportType != UHID_OUTPUT_REPORT || out.bytes != CZiwReportEncoder::ConnectCommand()) {
            exact = false;
            detail = "type " + std::to_string(out.reportType) + ", " + std::to_string(out.bytes.size()) +
                     " bytes: " + HexBytes(out.bytes);
        }
    }
    if (sent)
        printf("     the board received %d output report(s), the first %d bytes: %s\n",
               static_cast<int>(state.outputs.size()), static_cast<int>(state.outputs[0].bytes.size()),
               HexBytes(SimBytes(state.outputs[0].bytes.begin(),
                                 state.outputs[0].bytes.begin() + std::min<size_t>(8, state.outputs[0].bytes.size())))
                   .c_str());
    m_check(exact, prefix + "the board receives the connect command as an output report, byte for byte",
            sent ? detail : "nothing arrived");

    std::string node;
    const char* name = m_bTouch ? TOUCH_NAME : POINTER_NAME;
    WaitUntil([&] { return !(node = FindEventNode(name)).empty(); }, 10000);
    if (!m_check(!node.empty(), prefix + "the driver's uinput device \"" + name + "\" appears"))
        return false;
    std::string error;
    if (!m_check(served.pointer.Open(node, error), prefix + "its event node " + node + " opens", error))
        return false;
    const int maxX = served.pointer.AbsMaximum(ABS_X), maxY = served.pointer.AbsMaximum(ABS_Y);
    m_check(maxX == m_options.width - 1 && maxY == m_options.height - 1,
            prefix + "the device spans the screen given by --screen",
            "axes end at " + std::to_string(maxX) + "," + std::to_string(maxY));
    if (m_bTouch) {
        const int mtX = served.pointer.AbsMaximum(ABS_MT_POSITION_X);
        m_check(served.pointer.HasProperty(INPUT_PROP_DIRECT) && served.pointer.HasKey(BTN_TOUCH) &&
                    !served.pointer.HasKey(BTN_LEFT) && mtX == maxX,
                prefix + "it is a direct-touch screen (INPUT_PROP_DIRECT, BTN_TOUCH, one contact slot)",
                "multi-touch x ends at " + std::to_string(mtX));
        std::string buttons;
        WaitUntil([&] { return !(buttons = FindEventNode(BUTTONS_NAME)).empty(); }, 5000);
        m_check(!buttons.empty() && served.buttons.Open(buttons, error) && served.buttons.HasKey(BTN_RIGHT),
                prefix + "the small pointer for the right button appears beside it", error);
    }
    // The driver's work thread starts its pointer engine afresh.
    served.engine.reset(new CExpectedPointer(FAMILY, m_bTouch));
    served.screen = wxPoint(0, 0);
    return true;
}

void CScenario::Play(const char* what, const std::vector<SimFrame>& frames, Served& served)
{
    const PointerFrame buttonsBefore = served.buttons.Track().State();
    const std::vector<PointerFrame> expected = Expect(frames, *m_conversion, *served.engine, served.screen);
    const std::vector<PointerFrame> expectedButtons = Collapse(served.engine->TakeButtons(), buttonsBefore);
    const size_t mark = served.pointer.Track().Frames().size();
    const size_t buttonsMark = served.buttons.Track().Frames().size();

    CBoardScript script(m_encoder, REPORT_RATE);
    for (const SimFrame& frame : frames)
        script.Frame(frame);
    CSteadyPacer pacer;
    CTimelineFeeder feeder(m_board, pacer);
    const int played = feeder.Play(script.Timeline());
    if (!m_check(played == static_cast<int>(frames.size()), std::string(what) + ": the board sends its reports",
                 std::to_string(played) + " of " + std::to_string(frames.size())))
        return;

    served.pointer.WaitFor([&](const CPointerTrack& t) { return t.Frames().size() >= mark + expected.size(); }, 5000);
    const CPointerTrack track = served.pointer.Track();
    const std::vector<PointerFrame> got(
        track.Frames().begin() + static_cast<long>(std::min(mark, track.Frames().size())), track.Frames().end());
    m_check(!track.Dropped() && got == expected,
            std::string(what) + ": " + std::to_string(expected.size()) + " pointer reports arrive in order at " +
                "the expected positions",
            std::string(track.Dropped() ? "events were dropped; " : "") + "expected " + Shorten(ToString(expected)) +
                "; got " + Shorten(ToString(got)));
    if (expectedButtons.empty())
        return;
    served.buttons.WaitFor(
        [&](const CPointerTrack& t) { return t.Frames().size() >= buttonsMark + expectedButtons.size(); }, 5000);
    const CPointerTrack buttons = served.buttons.Track();
    const std::vector<PointerFrame> gotButtons(buttons.Frames().begin() +
                                                   static_cast<long>(std::min(buttonsMark, buttons.Frames().size())),
                                               buttons.Frames().end());
    m_check(gotButtons == expectedButtons,
            std::string(what) + ": the right click arrives on the small pointer at the contact's place",
            "expected " + ToString(expectedButtons) + "; got " + ToString(gotButtons));
}

int CScenario::Run()
{
    // 1. The board is there before the driver starts.
    if (!Plug("plug"))
        return 1;
    std::vector<std::string> argv = {m_options.driver,
                                     "--workdir",
                                     m_options.workDir,
                                     "--lockdir",
                                     "/tmp",
                                     "--inject",
                                     "uinput",
                                     "--screen",
                                     std::to_string(m_options.width) + "x" + std::to_string(m_options.height),
                                     "--headless",
                                     "--uinput-device",
                                     m_bTouch ? "touch" : "pointer"};
    if (m_bMatchHid)
        argv.push_back("--match-hid");
    else
        argv.insert(argv.end(), {"--device", m_node, "--driver-type", "16"});
    if (!m_check(m_driver.Start(argv, {{"DISPLAY", ""}}, m_options.log), "the driver starts"))
        return 1;

    // 2. Arrival and the strokes.
    {
        Served served;
        if (!Arrival("arrival", served))
            return 1;
        Play("one-contact stroke", Touch(Stroke({6000, 8000}, {26000, 12000}, 16)), served);
        if (!m_bMatchHid) {
            Play("two-contact stroke",
                 Touch(Stroke({8000, 20000}, {12000, 24000}, 12), Stroke({16000, 20000}, {20000, 24000}, 12)), served);
            // Still for longer than LIMIT_COUNT reports: the engine's right
            // click.
            Play("a held touch", Touch(Stroke({20000, 10000}, {20000, 10000}, 110)), served);

            // 3. A silence: the driver asks the board to connect again, and
            // takes it back when it speaks.
            const size_t before = m_board.State().outputs.size();
            const Clock::time_point quiet = Clock::now();
            const bool asked = m_board.WaitFor([&](const UhidState& s) { return s.outputs.size() > before; }, 6000);
            const double after = std::chrono::duration<double>(Clock::now() - quiet).count();
            const UhidState state = m_board.State();
            bool connect = asked;
            for (size_t i = before; i < state.outputs.size(); ++i)
                connect = connect && state.outputs[i].bytes == CZiwReportEncoder::ConnectCommand();
            // Not before a whole read wait (1 s) has passed in silence.
            m_check(connect && after >= 1.0, "silence: the driver sends the connect command again to the silent board",
                    asked ? "after " + std::to_string(after) + " s" : "nothing came");
            printf("     asked again after %.2f s of silence\n", after);
            Play("after the silence", Touch(Stroke({28000, 28000}, {20000, 26000}, 12)), served);
        }

        // 4. Unplug.
        m_board.Destroy();
        m_check(WaitUntil([&] { return !HoldsNode(m_driver.Pid(), m_node); }, 5000),
                "unplug: the driver lets go of the board's node");
        m_check(WaitUntil([&] { return FindEventNode(m_bTouch ? TOUCH_NAME : POINTER_NAME).empty(); }, 5000),
                "unplug: the driver's uinput device goes with the board");
        m_check(DriverRunning(), "unplug: the driver stays alive");
    }

    // 5. Replug: served again.
    {
        Served served;
        if (!Plug("replug") || !Arrival("replug", served))
            return 1;
        Play("stroke after the replug", Touch(Stroke({4000, 30000}, {12000, 16000}, 12)), served);
    }

    // 6. The driver stops in order and lets go of the board.
    m_driver.Signal(SIGTERM);
    int status = 0;
    const bool ended = m_driver.WaitExit(10000, status);
    m_check(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0, "stop: the driver ends cleanly on SIGTERM",
            ended ? "status " + std::to_string(status) : "still running");
    m_check(m_board.WaitFor([](const UhidState& s) { return !s.open; }, 3000), "stop: the board's node is closed");
    m_board.Destroy();
    return 0;
}

// A board of another family, as a user adds it: its row's ids and driver
// type, how it answers the connect handshake (family code < 0: it is not
// asked), the settings section of its work thread and the device range
// that a nominal calibration spans.
struct FamilyBoard
{
    const char* tag;
    const char* encoder;
    const char* section;
    int product;
    int driver;
    SimBytes descriptor;
    int familyCode;
    int handCode;
    double range;
    std::vector<SimPoint> stroke; // corners of the stroke, in device units
    bool followsAfterRelease;     // after a release the pointer goes to the pen's point (KA, MOD)
    bool twoStage;                // the pen's two-stage smoothing (MOD)
};

std::vector<FamilyBoard> FamilyBoards()
{
    return {
        {"[VUQ]  ",
         "VUQ",
         "SkribWorkVUQ",
         0x1224,
         DRIVER_VUQG,
         CVuqReportEncoder::HidReportDescriptor(),
         -1,
         -1,
         32768,
         {{6000, 8000}, {26000, 12000}},
         false,
         false},
        {"[KA]   ",
         "KA",
         "SkribWorkKAPD",
         0x1230,
         DRIVER_DETECT_KA_MO,
         CKaReportEncoder::HidReportDescriptor(),
         0xE5,
         0xED,
         16384,
         {{500, 600}, {3500, 2600}},
         true,
         false},
        {"[KAPD] ",
         "KAPD",
         "SkribWorkKAPD",
         0x1231,
         DRIVER_DETECT_KAPD,
         CKaReportEncoder::HidReportDescriptor(),
         0xE5,
         0x55,
         16384,
         {{3000, 4000}, {13000, 6000}},
         false,
         false},
        // Along the diagonal, where the board's second value is 0 and the
        // family's smoothing weight is 0.4 throughout.
        {"[NE]   ",
         "NE",
         "SkribWorkNE",
         0x1240,
         DRIVER_NE,
         CNeReportEncoder::HidReportDescriptor(),
         -1,
         -1,
         16384,
         {{3000, 3000}, {12000, 12000}},
         false,
         false},
        {"[MO]   ",
         "MO",
         "SkribWorkMO",
         0x1250,
         DRIVER_DETECT_KA_MO,
         CMoReportEncoder::HidReportDescriptor(),
         0xC8,
         0xED,
         MO_COORD_MAX + 1,
         {{500, 600}, {3500, 2600}},
         false,
         false},
        {"[MOD]  ",
         "MOD",
         "SkribWorkMOD",
         0x1251,
         DRIVER_DETECT_KAD_MOD,
         CMoReportEncoder::HidReportDescriptor(),
         0xC8,
         0xED,
         MO_COORD_MAX + 1,
         {{800, 3000}, {3200, 1000}},
         true,
         true},
    };
}

// Adds device rows (XML) to the settings file of the working folder (the
// current folder), and to each settings section a nominal calibration
// that spans the device range given with it.
bool AddRows(const std::string& rows, const std::vector<std::pair<std::string, double>>& calibrations)
{
    std::string settings = ReadFile(CONFIG_FILE);
    const size_t empty = settings.find("<DeviceTable />"), end = settings.find("</DeviceTable>");
    if (empty != std::string::npos)
        settings.replace(empty, 15, "<DeviceTable>" + rows + "</DeviceTable>");
    else if (end != std::string::npos)
        settings.insert(end, rows);
    else
        return false;
    WriteFile(CONFIG_FILE, settings);
    return EditSettings(CONFIG_FILE, [&](CConfigXML& c) {
        for (const auto& section : calibrations) {
            const double lo = 0.04 * section.second, hi = 0.96 * section.second;
            const wxRealPoint dots[4] = {{lo, lo}, {lo, hi}, {hi, lo}, {hi, hi}};
            c.writeInt(section.first.c_str(), "coordinate", "dotNum", 4);
            c.writeDot(section.first.c_str(), "coordinate", "dot", 4, dots);
        }
        return true;
    });
}

// The rows and nominal calibrations of `boards`.
bool AddFamilyRows(const std::vector<FamilyBoard>& boards)
{
    std::string rows;
    std::vector<std::pair<std::string, double>> calibrations;
    for (const FamilyBoard& b : boards) {
        char row[128];
        snprintf(row, sizeof row, "<Device VID=\"0x1477\" PID=\"0x%04x\" TRANSPORT=\"HID\" DRIVER=\"%d\" />", b.product,
                 b.driver);
        rows += row;
        calibrations.emplace_back(b.section, b.range);
    }
    return AddRows(rows, calibrations);
}

// One driver run with --match-hid serves each board of FamilyBoards() in
// turn.
int RunFamilies(const Options& options, CChecks& check)
{
    const std::vector<FamilyBoard> boards = FamilyBoards();
    check.Tag("[rows] ");
    if (!check(AddFamilyRows(boards), "the boards' rows and calibrations go into the settings file"))
        return 1;
    CChildProcess driver;
    const std::vector<std::string> argv = {
        options.driver, "--workdir",  options.workDir,
        "--lockdir",    "/tmp",       "--inject",
        "uinput",       "--screen",   std::to_string(options.width) + "x" + std::to_string(options.height),
        "--headless",   "--match-hid"};
    if (!check(driver.Start(argv, {{"DISPLAY", ""}}, options.log + ".families"), "the driver starts"))
        return 1;

    for (const FamilyBoard& b : boards) {
        check.Tag(b.tag);
        const std::unique_ptr<CReportEncoder> encoder = CReportEncoder::Create(b.encoder);
        CUhidBoard board;
        UhidIdentity identity;
        identity.name = std::string(b.encoder) + " board (uhid)";
        identity.vendor = 0x1477;
        identity.product = b.product;
        identity.descriptor = b.descriptor;
        std::string error;
        if (!check(encoder && board.Create(identity, error), "the uhid board is created", error))
            continue;
        if (b.familyCode >= 0) {
            const bool asked = board.WaitFor([](const UhidState& s) { return !s.outputs.empty(); }, 15000);
            const UhidState state = board.State();
            check(asked && state.outputs[0].bytes == CKaReportEncoder::ConnectCommand(),
                  "the driver sends the connect command of the handshake",
                  asked ? HexBytes(state.outputs[0].bytes) : "nothing came");
            board.Write(CKaReportEncoder::HandshakeReply(static_cast<std::uint8_t>(b.familyCode),
                                                         static_cast<std::uint8_t>(b.handCode)));
        }
        std::string node;
        WaitUntil([&] { return !(node = FindEventNode(TOUCH_NAME)).empty(); }, 15000);
        Served served;
        if (!check(!node.empty() && served.pointer.Open(node, error),
                   "the driver serves the board: its touchscreen appears", error)) {
            board.Destroy();
            continue;
        }
        served.engine.reset(new CExpectedPointer(b.section, true));
        if (std::string(b.encoder) == "NE")
            served.engine->SetWeights(0.4f, 0.6f);
        std::unique_ptr<CConversionBase> conversion(CConversionBase::CreateConversion(b.section));
        conversion->Init(options.width, options.height);

        const std::vector<SimFrame> frames = Touch(Stroke(b.stroke[0], b.stroke[1], 12));
        std::vector<PointerFrame> expected = Expect(frames, *conversion, *served.engine, served.screen,
                                                    b.twoStage ? PointerCall::TWO_STAGE : PointerCall::PLAIN);
        if (b.followsAfterRelease) {
            // Straight to the release report's point, without the smoothing.
            const SimPoint last = frames.back().contacts[0].pos;
            const PointerFrame before = served.engine->State();
            const wxPoint at = conversion->Conversion(wxRealPoint(last.x, last.y));
            if (b.twoStage)
                served.engine->MouseAction3(at, MOUSE_ACTION_MOVE);
            else
                served.engine->MouseAction(at, MOUSE_ACTION_MOVE);
            for (const PointerFrame& f : Collapse(served.engine->Take(), before))
                expected.push_back(f);
        }
        CBoardScript script(*encoder, REPORT_RATE);
        for (const SimFrame& frame : frames)
            script.Frame(frame);
        CSteadyPacer pacer;
        CTimelineFeeder feeder(board, pacer);
        check(feeder.Play(script.Timeline()) == static_cast<int>(frames.size()), "the board sends its reports");
        served.pointer.WaitFor([&](const CPointerTrack& t) { return t.Frames().size() >= expected.size(); }, 5000);
        const CPointerTrack track = served.pointer.Track();
        check(!track.Dropped() && track.Frames() == expected,
              "a stroke: " + std::to_string(expected.size()) +
                  " pointer reports arrive in order at the expected positions",
              "expected " + Shorten(ToString(expected)) + "; got " + Shorten(ToString(track.Frames())));

        board.Destroy();
        check(WaitUntil([] { return FindEventNode(TOUCH_NAME).empty(); }, 5000),
              "unplug: the driver's touchscreen goes with the board");
        check(driver.Running(), "unplug: the driver stays alive");
    }

    check.Tag("[rows] ");
    driver.Signal(SIGTERM);
    int status = 0;
    const bool ended = driver.WaitExit(10000, status);
    check(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0, "stop: the driver ends cleanly on SIGTERM",
          ended ? "status " + std::to_string(status) : "still running");
    return 0;
}

// The tty node that the kernel's USB serial driver made (there is one
// bridge at most); empty while there is none.
std::string FindBridgeTty()
{
    std::string found;
    if (DIR* dir = opendir("/sys/bus/usb-serial/devices")) {
        while (dirent* entry = readdir(dir)) {
            const std::string node = std::string("/dev/") + entry->d_name;
            if (entry->d_name[0] != '.' && access(node.c_str(), F_OK) == 0)
                found = node;
        }
        closedir(dir);
    }
    return found;
}

// Waits for an announcement of the driver to the whiteboard application
// (a datagram on `fd`) that is `text`.
bool Announced(int fd, const std::string& text, int timeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (Clock::time_point now = Clock::now(); now < deadline; now = Clock::now()) {
        const int left =
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
        if (!WaitReadable(fd, left))
            return false;
        char buf[256];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n > 0 && std::string(buf, static_cast<size_t>(n)) == text)
            return true;
    }
    return false;
}

bool HasRequest(const std::vector<BridgeRequest>& requests, size_t from, std::uint8_t request, std::uint16_t value,
                const SimBytes& data = {})
{
    for (size_t i = from; i < requests.size(); ++i) {
        const BridgeRequest& r = requests[i];
        if (r.type == usbline::TYPE_OUT && r.request == request && r.value == value && r.data == data)
            return true;
    }
    return false;
}

// A VU frame behind an emulated USB-to-UART bridge on the kernel's USB
// stack (tests/vm/FfsBridge.h), found by its row of transport COM with the
// bridge's ids: the kernel's bridge driver makes its tty node; the driver
// takes the bridge's interface from it through libusb (the node goes), sets
// the line with the bridge's vendor requests, negotiates the frame's
// geometry on the bulk pipes and injects a stroke; when it stops, the
// kernel's driver gets the interface back (the node returns). A second run
// ends with the bridge unplugged under the driver.
int RunBridge(const Options& options, CChecks& check)
{
    check.Tag("[bridge] ");
    constexpr int VID = 0x10c4, PID = 0xea60;
    constexpr double RANGE = 32 * 256; // the frame's device units
    const char SECTION[] = "SkribWorkVU";
    constexpr int BOARD_APP_PORT = 10000;
    char row[160];
    snprintf(row, sizeof row,
             "<Device VID=\"0x%04x\" PID=\"0x%04x\" TRANSPORT=\"COM\" DRIVER=\"%d\" BAUD=\"115200\" />", VID, PID,
             DRIVER_VUG);
    if (!check(AddRows(row, {{SECTION, RANGE}}),
               "the frame's row (transport COM) and calibration go into the settings"))
        return 1;

    // The frame answers the geometry negotiation on the line.
    const CVuReportEncoder frame(12, CVuReportEncoder::Link::SERIAL);
    CFfsBridge bridge;
    auto answer = [&](const SimBytes& packet) {
        for (const SimBytes& a : frame.Answers(packet))
            bridge.Write(a);
    };
    std::string error;
    // A line the driver has to mend: odd parity, 1.5 stop bits, 9600 bit/s.
    if (!check(bridge.Plug(VID, PID, 0x0811, 9600, answer, error),
               "the emulated bridge is plugged in (dummy_hcd, FunctionFS)", error))
        return 1;
    std::string tty;
    WaitUntil([&] { return !(tty = FindBridgeTty()).empty(); }, 10000);
    if (!check(!tty.empty(), "the kernel's bridge driver binds it and makes its tty node"))
        return 1;
    printf("     tty node %s\n", tty.c_str());

    const std::vector<std::string> argv = {
        options.driver, "--workdir", options.workDir,
        "--lockdir",    "/tmp",      "--inject",
        "uinput",       "--screen",  std::to_string(options.width) + "x" + std::to_string(options.height),
        "--headless"};
    // The whiteboard application's port: the driver announces a frame it
    // serves once the negotiation is over.
    int boundPort = 0;
    const int app = BindLoopback(SOCK_DGRAM, BOARD_APP_PORT, boundPort, error);
    if (!check(app >= 0, "the whiteboard application's port is bound", error))
        return 1;
    for (int run = 1; run <= 2; ++run) {
        const std::string when = run == 1 ? "first run: " : "second run: ";
        const size_t mark = bridge.State().requests.size(), packets = bridge.State().received.size();
        CChildProcess driver;
        if (!check(driver.Start(argv, {{"DISPLAY", ""}}, options.log + ".bridge" + std::to_string(run)),
                   when + "the driver starts"))
            return 1;
        check(Announced(app, "#TQ@Connect@StyleVUG", 30000),
              when + "the driver negotiates with the frame and announces it (#TQ@Connect@StyleVUG)");
        std::string node = FindEventNode(TOUCH_NAME);
        Served served;
        if (!check(!node.empty() && served.pointer.Open(node, error),
                   when + "the driver serves the frame: its touchscreen is there", error))
            return 1;
        check(FindBridgeTty().empty(), when + "the tty node is gone while the driver holds the bridge's interface");

        // The line, as the bridge saw it.
        const BridgeState state = bridge.State();
        for (size_t i = mark; i < state.requests.size(); ++i) {
            const BridgeRequest& r = state.requests[i];
            printf("     request %02x %02x value %04x index %04x data %s\n", r.type, r.request, r.value, r.index,
                   HexBytes(r.data).c_str());
        }
        using namespace usbline;
        check(state.ifcEnabled && HasRequest(state.requests, mark, IFC_ENABLE, 1),
              when + "the bridge's interface is enabled (interface enable 1)");
        // (The second run finds the line as the first left it.)
        check(state.lineCtl == 0x0800 && (run == 2 || HasRequest(state.requests, mark, SET_LINE_CTL, 0x0800)),
              when + "8 data bits, no parity, one stop bit (line control 0x0800)",
              "the line control word is " + std::to_string(state.lineCtl));
        check(state.baud == 115200 && HasRequest(state.requests, mark, SET_BAUDRATE, 0, {0x00, 0xC2, 0x01, 0x00}),
              when + "the row's line speed (115200 as 00 C2 01 00)", "the bridge has " + std::to_string(state.baud));
        check(state.modemLines == 0x0303 && HasRequest(state.requests, mark, SET_MHS, 0x0303),
              when + "DTR and RTS on (modem lines 0x0303)");
        const VuFrame geometry = VuGeometryFrame(0x07, 0x05);
        check(std::find(state.received.begin() + static_cast<long>(packets), state.received.end(),
                        SimBytes(geometry.begin(), geometry.end())) != state.received.end(),
              when + "the geometry negotiated on the bulk pipes (size code 12: 7 by 5 boards)");

        if (run == 1) {
            served.engine.reset(new CExpectedPointer(SECTION, true));
            std::unique_ptr<CConversionBase> conversion(CConversionBase::CreateConversion(SECTION));
            conversion->Init(options.width, options.height);
            const std::vector<SimFrame> frames = Touch(Stroke({1000, 1200}, {7000, 6000}, 12));
            const std::vector<PointerFrame> expected =
                Expect(frames, *conversion, *served.engine, served.screen, PointerCall::VU);
            CBoardScript script(frame, REPORT_RATE);
            for (const SimFrame& f : frames)
                script.Frame(f);
            CSteadyPacer pacer;
            CTimelineFeeder feeder(bridge, pacer);
            check(feeder.Play(script.Timeline()) == static_cast<int>(frames.size()),
                  when + "the frame sends its reports on the bulk-in pipe");
            served.pointer.WaitFor([&](const CPointerTrack& t) { return t.Frames().size() >= expected.size(); }, 5000);
            const CPointerTrack track = served.pointer.Track();
            check(!track.Dropped() && track.Frames() == expected,
                  when + "a stroke: " + std::to_string(expected.size()) +
                      " pointer reports arrive in order at the expected positions",
                  "expected " + Shorten(ToString(expected)) + "; got " + Shorten(ToString(track.Frames())));
        } else {
            bridge.Unplug();
            check(Announced(app, "#TQ@DisConnect@StyleVUG", 5000) &&
                      WaitUntil([] { return FindEventNode(TOUCH_NAME).empty(); }, 5000),
                  when + "unplug: the driver announces the frame gone and its touchscreen goes");
            check(driver.Running(), when + "unplug: the driver stays alive");
        }
        driver.Signal(SIGTERM);
        int status = 0;
        const bool ended = driver.WaitExit(10000, status);
        check(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0, when + "stop: the driver ends cleanly on SIGTERM",
              ended ? "status " + std::to_string(status) : "still running");
        if (run == 1)
            check(WaitUntil([] { return !FindBridgeTty().empty(); }, 10000),
                  when + "stop: the kernel's bridge driver has the interface again (its tty node is back)");
    }
    close(app);
    return 0;
}

bool ParseArgs(int argc, char** argv, Options& options)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i], value = argv[i + 1];
        if (name == "--driver")
            options.driver = value;
        else if (name == "--workdir")
            options.workDir = value;
        else if (name == "--log")
            options.log = value;
        else if (name == "--screen") {
            if (sscanf(value.c_str(), "%dx%d", &options.width, &options.height) != 2 || options.width <= 1 ||
                options.height <= 1)
                return false;
        } else
            return false;
    }
    return argc % 2 == 1 && !options.driver.empty() && !options.workDir.empty();
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseArgs(argc, argv, options)) {
        fprintf(stderr, "usage: skrib-vmcheck --driver PATH --workdir DIR [--screen WxH] [--log FILE]\n");
        return 2;
    }
    // The expected pointer reads the settings as the driver does: from the
    // working folder.
    if (chdir(options.workDir.c_str()) != 0) {
        fprintf(stderr, "skrib-vmcheck: working folder %s: %s\n", options.workDir.c_str(), strerror(errno));
        return 2;
    }
    CChecks check;
    for (bool matchHid : {false, true}) {
        check.Tag(matchHid ? "[hid]  " : "[node] ");
        CScenario scenario(options, check, matchHid);
        if (scenario.Run() != 0)
            check(false, "the scenario stopped early");
    }
    if (RunFamilies(options, check) != 0)
        check(false, "the families' scenario stopped early");
    if (RunBridge(options, check) != 0)
        check(false, "the bridge's scenario stopped early");
    check.Tag("");
    if (check.Failed() > 0) {
        printf("---- driver output (%s)\n%s\n----\n", options.log.c_str(), ReadFile(options.log).c_str());
        printf("---- driver output, other families (%s.families)\n%s\n----\n", options.log.c_str(),
               ReadFile(options.log + ".families").c_str());
        for (const char* run : {".bridge1", ".bridge2"})
            printf("---- driver output, the frame behind the bridge (%s%s)\n%s\n----\n", options.log.c_str(), run,
                   ReadFile(options.log + run).c_str());
    }
    printf("VMCHECK time %.2f s\n", check.Seconds());
    printf("VMCHECK passed=%d failed=%d\n", check.Passed(), check.Failed());
    fflush(stdout);
    return check.Failed() == 0 ? 0 : 1;
}
