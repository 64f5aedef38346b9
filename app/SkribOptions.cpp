/*
 * Turns the command line into CSkribOptions, stopping at the first bad argument with false and a
 * message in error. Bare flags set booleans. Numeric options parse and range-check the next
 * argument. Every other name is looked up in a table of string fields that take the next argument
 * as is. Checks across options run once the whole line is read. OptionsUsage returns the help text
 * matching these names.
 */
#include "app/SkribOptions.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

bool ParseOptions(int argc, const char* const* argv, CSkribOptions& options, std::string& error)
{
    // A name paired with a pointer to a string member, so one code path stores any of these
    // options.
    struct ValueOption
    {
        const char* name;
        std::string CSkribOptions::*field;
    };
    static const ValueOption VALUE_OPTIONS[] = {
        {"--workdir", &CSkribOptions::workDir},      {"--lockdir", &CSkribOptions::lockDir},
        {"--board-app", &CSkribOptions::boardApp},   {"--board-app2", &CSkribOptions::boardApp1},
        {"--orient-app", &CSkribOptions::orientApp}, {"--device", &CSkribOptions::device},
        {"--inject", &CSkribOptions::inject},        {"--uinput-device", &CSkribOptions::uinputDevice},
        {"--record", &CSkribOptions::record},        {"--output", &CSkribOptions::output},
    };

    // Index 0, the program name, is skipped; each option that takes a value advances i past it.
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (strcmp(arg, "--headless") == 0) {
            options.headless = true;
            continue;
        }
        if (strcmp(arg, "--match-hid") == 0) {
            options.matchHid = true;
            continue;
        }
        if (strcmp(arg, "--verbose") == 0 || strcmp(arg, "-v") == 0) {
            options.verbose = true;
            continue;
        }
        if (strcmp(arg, "--version") == 0) {
            options.version = true;
            continue;
        }
        if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            options.help = true;
            continue;
        }
        if (strcmp(arg, "--driver-type") == 0) {
            char* end = nullptr;
            // The repeated i + 1 >= argc test keeps end from being read when no argument followed.
            // Example: "16" passes, "16x" fails because end stops at 'x', and "20" and "24" are
            // refused.
            long type = i + 1 < argc ? strtol(argv[i + 1], &end, 10) : -1;
            if (i + 1 >= argc || end == argv[i + 1] || *end != '\0' || type < 0 || type > 23 || type == 20) {
                error = "--driver-type needs a driver type from 0 to 23 (not 20)";
                return false;
            }
            options.driverType = static_cast<int>(type);
            ++i;
            continue;
        }
        if (strcmp(arg, "--soft-port") == 0 || strcmp(arg, "--soft-peer-port") == 0) {
            char* end = nullptr;
            long port = i + 1 < argc ? strtol(argv[i + 1], &end, 10) : -1;
            if (i + 1 >= argc || end == argv[i + 1] || *end != '\0' || port < 1 || port > 65535) {
                error = std::string(arg) + " needs a UDP port from 1 to 65535";
                return false;
            }
            (strcmp(arg, "--soft-port") == 0 ? options.softPort : options.softPeerPort) = static_cast<int>(port);
            ++i;
            continue;
        }
        if (strcmp(arg, "--screen") == 0) {
            int w = 0, h = 0;
            char extra = 0;
            // The trailing %c detects extra characters. "1920x1080" gives 2 conversions and
            // passes, "1920x1080p" gives 3 and fails, and "1920" gives 1 and fails.
            if (i + 1 >= argc || sscanf(argv[i + 1], "%dx%d%c", &w, &h, &extra) != 2 || w <= 0 || h <= 0) {
                error = "--screen needs WIDTHxHEIGHT in pixels, e.g. 1920x1080";
                return false;
            }
            options.screenWidth = w;
            options.screenHeight = h;
            ++i;
            continue;
        }
        const ValueOption* match = nullptr;
        // There is no break, but the table's names are distinct, so at most one matches.
        for (const ValueOption& option : VALUE_OPTIONS)
            if (strcmp(arg, option.name) == 0)
                match = &option;
        // Any unmatched argument ends parsing, including a stray value without an option.
        if (!match) {
            error = std::string("unknown option ") + arg;
            return false;
        }
        // Only an empty or absent next argument is refused; one that begins with "--" is still
        // taken as the value.
        if (i + 1 >= argc || argv[i + 1][0] == '\0') {
            error = std::string(arg) + " needs a value";
            return false;
        }
        options.*(match->field) = argv[++i];
    }
    // Checked after the loop, so the order of the two options on the line does not matter.
    if (options.matchHid && !options.device.empty()) {
        error = "--match-hid and --device exclude each other";
        return false;
    }
    // Compared after parsing, so the field's initial value in CSkribOptions must be one of these
    // when --inject is not given.
    const std::string kinds[] = {"auto", "xtest", "uinput", "none"};
    if (std::find(std::begin(kinds), std::end(kinds), options.inject) == std::end(kinds)) {
        error = "--inject takes auto, xtest, uinput or none";
        return false;
    }
    // The same rule applies here: the initial value of uinputDevice has to be "touch" or "pointer"
    // for a line without the option to pass.
    if (options.uinputDevice != "touch" && options.uinputDevice != "pointer") {
        error = "--uinput-device takes touch or pointer";
        return false;
    }
    return true;
}

// One string literal with the default folders spliced in from macros at compile time; it has
// static lifetime, so callers may keep the pointer.
const char* OptionsUsage()
{
    return "usage: SkribZIW [--workdir DIR] [--lockdir DIR] [--board-app PATH] [--board-app2 PATH]\n"
           "                [--orient-app PATH] [--device /dev/hidrawN [--driver-type N] | --match-hid]\n"
           "                [--inject auto|xtest|uinput|none] [--uinput-device touch|pointer]\n"
           "                [--output NAME] [--screen WxH] [--headless] [--record FILE]\n"
           "                [--soft-port N] [--soft-peer-port N] [--verbose] [--version]\n"
           "  --workdir DIR      working folder holding Config/config.xml and LANG/ (default \"" SKRIB_DEFAULT_WORKDIR
           "\")\n"
           "  --lockdir DIR      folder of the single-instance lock (default " SKRIB_DEFAULT_LOCKDIR ")\n"
           "  --board-app PATH   whiteboard application, first place\n"
           "  --board-app2 PATH  whiteboard application, second place\n"
           "  --orient-app PATH  calibration application (default: Orient.app next to the driver)\n"
           "  --device NODE      serve this hidraw node, without the device table and the hub rule\n"
           "  --driver-type N    family of the board given with --device (default 16, the ZIW board)\n"
           "  --match-hid        find the boards of the device table by the identity of their HID\n"
           "                     device, without USB parent and hub rule (virtual boards, uhid)\n"
           "  --inject KIND      pointer injection: xtest (X display), uinput (/dev/uinput), none;\n"
           "                     auto (default): uinput in a Wayland session (WAYLAND_DISPLAY set or\n"
           "                     XDG_SESSION_TYPE=wayland), since XTest through Xwayland reaches X11\n"
           "                     windows only; else XTest when an X display answers, else uinput\n"
           "  --uinput-device D  the uinput device: touch (default), a touchscreen that the desktop\n"
           "                     maps onto one output, or pointer, an absolute pointer\n"
           "  --output NAME      the output (XRandR name, as xrandr lists it) that the board is\n"
           "                     projected onto: the board maps onto it, the calibration covers it\n"
           "                     (default: the whole screen); followed when the screen changes\n"
           "  --screen WxH       screen size of the uinput device (default: the X screen's size where\n"
           "                     one answers, also through Xwayland, or of --output, else 1920x1080)\n"
           "  --headless         never open a window, even when a display is reachable\n"
           "  --record FILE      write every raw report the board sends, with its time, into FILE\n"
           "                     (text; skrib-boardsim --replay FILE plays it again)\n"
           "  --soft-port N      UDP port of the whiteboard application link on 127.0.0.1 (default 9999)\n"
           "  --soft-peer-port N UDP port of the whiteboard application on 127.0.0.1 (default 10000)\n"
           "  --verbose, -v      also write the debug lines (the log goes to standard error, each\n"
           "                     line with its priority: <3> error, <4> warning, <6> info, <7> debug)\n"
           "  --version          print the version and exit\n";
}
