// skrib-demo: runs the real driver against a simulated ZIW board on a mock
// bus and has the board draw a figure (a house) on the screen, or calibrate
// the driver through its calibration application.
//
// usage: skrib-demo [--rate HZ] [--driver-log PATH] [--calibrate COMMAND [--points N]]
//                   [--check-pointer] -- DRIVER [ARGS...]
//
// The program re-executes itself under the mock bus's preload, plugs the
// board in below its hub, starts DRIVER (which inherits the mock), waits
// until the driver has opened the board (its connect command arrives), plays
// the figure at HZ reports per second, and then stops the driver with
// SIGTERM. Exit status 0 when all of that happened.
//
// --calibrate COMMAND: instead of the figure, COMMAND (the calibration
// application and its arguments, separated by blanks; "--points N" is
// added) is started without the mock, and the board touches each target it
// shows (29 reports and a lift) at the target's device position, waiting for
// the application's "point k of N done" before the next target, then for
// "calibration complete" and its exit status 0. The targets must be those
// of OrientTargets for the display's size. Its lines are echoed after
// "orient: ".
//
// --check-pointer: at the end, the board holds a touch at a check point (a
// quarter across, three quarters down) and the pointer of $DISPLAY must come
// to rest within a few pixels of it: the driver converts with a calibration
// of this board's mounting.
//
// For these two options the board lies on the screen of $DISPLAY as a
// mounted board does: slightly shifted, scaled and skewed against the device
// range (Mounted below), so that a calibration of it differs from the
// shipped one.
#include "companions/orient/OrientTargets.h"
#include "tools/demo/OrientRun.h"
#include "tools/mock/MockBoard.h"
#include "tools/sim/SimIo.h"
#include "tools/sim/ZiwReportEncoder.h"

#include <X11/Xlib.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A house with a door and a window, in device units (0..32767 on both axes).
SimFigure House()
{
    const int steps = 24;
    SimFigure figure = RectangleFigure({9000, 15000}, {23000, 28500}, steps);          // the walls
    figure.push_back(Polyline({{8000, 15500}, {16000, 6500}, {24000, 15500}}, steps)); // the roof
    figure.push_back(Polyline({{14500, 28500}, {14500, 21500}, {17800, 21500}, {17800, 28500}}, steps / 2)); // door
    for (const std::vector<SimPoint>& side : RectangleFigure({10500, 17500}, {13200, 20200}, steps / 3))
        figure.push_back(side); // a window
    figure.push_back(Polyline({{11850, 17500}, {11850, 20200}}, steps / 3));
    figure.push_back(Polyline({{10500, 18850}, {13200, 18850}}, steps / 3));
    return figure;
}

pid_t StartDriver(const std::vector<char*>& argv, const std::string& log)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (!log.empty()) {
            int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
        }
        execvp(argv[0], argv.data());
        perror(argv[0]);
        _exit(127);
    }
    return pid;
}

// The mounted board: the device position (0..32767 on both axes) of screen
// pixel sx, sy on a width x height screen. The board's edges lie a little
// inside the device range, a little shifted, and its axes a little skewed.
SimPoint Mounted(double sx, double sy, int width, int height)
{
    const double u = sx / width, v = sy / height;
    return {static_cast<int>(std::lround(32767 * (0.05 + 0.88 * u + 0.03 * v))),
            static_cast<int>(std::lround(32767 * (0.06 + 0.02 * u + 0.86 * v)))};
}

// The size of the screen of $DISPLAY.
bool ScreenSize(int& width, int& height)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    width = DisplayWidth(display, DefaultScreen(display));
    height = DisplayHeight(display, DefaultScreen(display));
    XCloseDisplay(display);
    return true;
}

// One finger held at `at` for `reports` reports, then lifted, at the board's
// report rate (the driver's receive queue holds 16 reports, as the board's
// does).
bool Touch(CMockBoard& bus, const CZiwReportEncoder& encoder, const SimPoint& at, int reports)
{
    const int RATE = 100;
    CBoardScript touch(encoder, RATE);
    SimFrame down;
    down.contacts.push_back(Touching(at));
    for (int r = 0; r < reports; ++r)
        touch.Frame(down);
    touch.Frame(SimFrame());
    CFdSink sink(bus.NodeFd());
    CSteadyPacer pacer;
    return CTimelineFeeder(sink, pacer).Play(touch.Timeline()) == reports + 1;
}

std::vector<std::string> SplitBlanks(const std::string& text)
{
    std::vector<std::string> words;
    std::string word;
    for (char c : text + " ") {
        if (c == ' ' || c == '\t') {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return words;
}

// The calibration through the application `command` (see the top).
bool Calibrate(CMockBoard& bus, const CZiwReportEncoder& encoder, const std::string& command, int points, int width,
               int height)
{
    const int START_MS = 30000;  // the application's start and its link to the driver
    const int POINT_MS = 15000;  // a target shown, a point taken
    const int FINISH_MS = 15000; // the completion shown, the application's end
    // The collector skips the first 8 reports of a touch, samples the next
    // 20 and takes the point with the 29th.
    const int TOUCH_REPORTS = 29;
    auto after = [](int ms) { return COrientRun::Clock::now() + std::chrono::milliseconds(ms); };

    std::vector<std::string> argv = SplitBlanks(command);
    argv.push_back("--points");
    argv.push_back(std::to_string(points));
    COrientRun orient;
    std::string error, line;
    if (!orient.Start(argv, error)) {
        fprintf(stderr, "skrib-demo: the calibration application did not start: %s\n", error.c_str());
        return false;
    }
    if (!orient.WaitLine("calibration of ", after(START_MS), line)) {
        fprintf(stderr, "skrib-demo: the calibration application did not start a calibration with the driver\n");
        return false;
    }
    const std::vector<wxPoint> targets = OrientTargets(points, width, height);
    const std::string ofN = " of " + std::to_string(points);
    for (int k = 0; k < points; ++k) {
        const std::string shown = "target " + std::to_string(k + 1) + ofN + " at ";
        int x = 0, y = 0;
        if (!orient.WaitLine(shown, after(POINT_MS), line)) {
            fprintf(stderr, "skrib-demo: target %d of %d was not shown\n", k + 1, points);
            return false;
        }
        if (sscanf(line.c_str() + shown.size(), "(%d, %d)", &x, &y) != 2 || x != targets[k].x || y != targets[k].y) {
            fprintf(stderr,
                    "skrib-demo: target %d is not where the calibration grid of a %dx%d screen has it (%d, %d): "
                    "\"%s\"\n",
                    k + 1, width, height, targets[k].x, targets[k].y, line.c_str());
            return false;
        }
        const SimPoint at = Mounted(x, y, width, height);
        printf("board: touches target %d of %d at (%d, %d), device (%d, %d)\n", k + 1, points, x, y, at.x, at.y);
        fflush(stdout);
        if (!Touch(bus, encoder, at, TOUCH_REPORTS)) {
            fprintf(stderr, "skrib-demo: the touch of target %d could not be played\n", k + 1);
            return false;
        }
        if (!orient.WaitLine("point " + std::to_string(k + 1) + ofN + " done", after(POINT_MS), line)) {
            fprintf(stderr, "skrib-demo: the driver did not take point %d of %d\n", k + 1, points);
            return false;
        }
    }
    if (!orient.WaitLine("calibration complete", after(FINISH_MS), line)) {
        fprintf(stderr, "skrib-demo: the calibration application did not complete the calibration\n");
        return false;
    }
    int status = 0;
    if (!orient.WaitExit(after(FINISH_MS), status)) {
        fprintf(stderr, "skrib-demo: the calibration application did not end\n");
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "skrib-demo: the calibration application ended with status %d\n",
                WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        return false;
    }
    printf("board: calibrated with %d points through %s\n", points, argv[0].c_str());
    fflush(stdout);
    return true;
}

// The pointer of $DISPLAY after a held touch at the check point (see the top).
bool CheckPointer(CMockBoard& bus, const CZiwReportEncoder& encoder, int width, int height)
{
    const int HOLD_REPORTS = 20; // the pointer's smoothing settles; far from a held right click
    const int TOLERANCE_PX = 3;
    const int REST_MS = 5000;
    const wxPoint check(width / 4, height * 3 / 4);
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        fprintf(stderr, "skrib-demo: --check-pointer needs the display $DISPLAY\n");
        return false;
    }
    const SimPoint at = Mounted(check.x, check.y, width, height);
    bool rests = Touch(bus, encoder, at, HOLD_REPORTS);
    int x = -1, y = -1;
    auto near = [&] {
        Window root, child;
        int wx, wy;
        unsigned int mask;
        if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &wx, &wy, &mask))
            return false;
        return std::abs(x - check.x) <= TOLERANCE_PX && std::abs(y - check.y) <= TOLERANCE_PX;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(REST_MS);
    while (rests && !near()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            rests = false;
            break;
        }
        usleep(20 * 1000); // a poll of the X server's pointer, not a hand-over
    }
    XCloseDisplay(display);
    printf("board: a touch held at (%d, %d), device (%d, %d): the pointer %s (%d, %d)\n", check.x, check.y, at.x, at.y,
           rests ? "rests at" : "did not come near it; it is at", x, y);
    fflush(stdout);
    return rests;
}

bool StopDriver(pid_t pid)
{
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 150; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        usleep(100 * 1000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    const char USAGE[] = "usage: skrib-demo [--rate HZ] [--driver-log PATH] [--calibrate COMMAND [--points N]]\n"
                         "                  [--check-pointer] -- DRIVER [ARGS...]\n";
    std::vector<char*> original(argv, argv + argc + 1);
    int rate = 120;
    std::string driverLog, calibrate;
    int points = 9;
    bool checkPointer = false;
    int i = 1;
    for (; i < argc && strcmp(argv[i], "--") != 0; ++i) {
        if (strcmp(argv[i], "--rate") == 0 && i + 1 < argc)
            rate = atoi(argv[++i]);
        else if (strcmp(argv[i], "--driver-log") == 0 && i + 1 < argc)
            driverLog = argv[++i];
        else if (strcmp(argv[i], "--calibrate") == 0 && i + 1 < argc && !SplitBlanks(argv[i + 1]).empty())
            calibrate = argv[++i];
        else if (strcmp(argv[i], "--points") == 0 && i + 1 < argc && ParseBoundedInt(argv[i + 1], 1, 100, points) &&
                 IsScreenPointCount(points))
            ++i;
        else if (strcmp(argv[i], "--check-pointer") == 0)
            checkPointer = true;
        else {
            fprintf(stderr, "%s(--points: 4, 9, 12 or 20)\n", USAGE);
            return 2;
        }
    }
    if (i + 1 >= argc || rate < 1) {
        fprintf(stderr, "skrib-demo: the driver's command line follows \"--\"; the rate is 1 or more\n");
        return 2;
    }
    if (!RunUnderMockPreload(original.data()))
        return 1;

    int width = 0, height = 0;
    if ((!calibrate.empty() || checkPointer) && !ScreenSize(width, height)) {
        fprintf(stderr, "skrib-demo: --calibrate and --check-pointer need the X display (DISPLAY=%s)\n",
                getenv("DISPLAY") ? getenv("DISPLAY") : "");
        return 1;
    }
    CMockBoard bus;
    std::string error;
    if (!bus.Ready() || !bus.Plug(error)) {
        fprintf(stderr, "skrib-demo: no simulated board: %s\n", error.c_str());
        return 1;
    }
    printf("board: ZIW board 1477:1223 plugged in below hub 1314:1055, node %s\n", bus.Node().c_str());

    std::vector<char*> driverArgv(argv + i + 1, argv + argc);
    driverArgv.push_back(nullptr);
    const pid_t driver = StartDriver(driverArgv, driverLog);
    if (driver < 0) {
        perror("fork");
        return 1;
    }
    CZiwReportEncoder encoder;
    if (!bus.WaitConnectCommand(30000)) {
        fprintf(stderr, "skrib-demo: the driver did not open the board (see %s)\n",
                driverLog.empty() ? "its output" : driverLog.c_str());
        StopDriver(driver);
        return 1;
    }
    printf("board: the driver opened the board and sent the connect command\n");
    if (width > 0)
        printf("board: lies on the %dx%d screen of display %s\n", width, height, getenv("DISPLAY"));
    fflush(stdout);

    bool complete;
    if (!calibrate.empty()) {
        complete = Calibrate(bus, encoder, calibrate, points, width, height);
    } else {
        const SimFigure house = House();
        CBoardScript script(encoder, rate);
        script.Figure(house, 120, 60, 2);
        CFdSink sink(bus.NodeFd());
        CSteadyPacer pacer;
        const Clock::time_point start = Clock::now();
        const int played = CTimelineFeeder(sink, pacer).Play(script.Timeline());
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        printf("board: drew a house in %zu strokes, %d reports at %d reports/s in %.1f s\n", house.size(), played, rate,
               seconds);
        fflush(stdout);
        complete = played == static_cast<int>(script.Timeline().reports.size());
    }
    if (complete && checkPointer)
        complete = CheckPointer(bus, encoder, width, height);
    const bool stopped = StopDriver(driver);
    if (!stopped)
        fprintf(stderr, "skrib-demo: the driver did not end cleanly (see %s)\n", driverLog.c_str());
    return complete && stopped ? 0 : 1;
}
