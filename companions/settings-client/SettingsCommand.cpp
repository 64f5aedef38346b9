/*
 * Turns the settings client's command line into a SettingsCommand: leading "--" options first,
 * then one command name with exactly its number of arguments. Each command sets a topic, an item
 * and a mode. orient, hotkey and speed fall through to a shared tail that makes their number the
 * item, while the others return early with a fixed item. The usage text lists the same commands
 * and exit numbers.
 */
#include "companions/settings-client/SettingsCommand.h"

#include <climits>
#include <cstring>

const char* SettingsUsage()
{
    return "usage: skrib-settings [--workdir DIR] [--port N] [--count N] COMMAND\n"
           "Talks to the running whiteboard driver through its settings server.\n"
           "\n"
           "  orient N          screen calibration with N targets (4, 9, 12 or 20);\n"
           "                    waits for each point and reports it\n"
           "  hotkey N          hot-key zone calibration with N zones (1 to 30)\n"
           "  sidekey-reload    re-read the side-key switch\n"
           "  penset-reload     re-read the pen settings\n"
           "  driverset-reload  re-read the driver settings (press-value thresholds)\n"
           "  values            print the press value of each touch as it arrives,\n"
           "                    until Ctrl-C (or --count values); on leaving, the driver\n"
           "                    re-reads its driver settings (the thresholds)\n"
           "  auto L            automatic level L (0 to 3)\n"
           "  speed N           speed setting N\n"
           "  raw TOPIC ITEM    start any topic and item; print each advise's bytes\n"
           "  status            for a bug report: whether the driver runs, the board it\n"
           "                    serves or why none, its injection and screen, the\n"
           "                    settings file (needs no connection)\n"
           "\n"
           "  --workdir DIR     the driver's working folder, for its settings file\n"
           "                    (default: the current folder if it holds\n"
           "                    Config/config.xml, else the installed driver's)\n"
           "  --port N          the settings server's port (default: from the settings file)\n"
           "  --count N         with values or raw: leave after N advises\n"
           "\n"
           "Exit status: 0 done, 1 usage, 2 driver not running, 3 topic refused,\n"
           "4 no board active, 5 connection closed by the driver, 6 calibration\n"
           "interrupted, 8 (status) the settings file is missing or not writable.\n";
}

bool ParseSettingsCommand(int argc, const char* const* argv, SettingsCommand& command, std::string& error)
{
    // Reset first, so nothing from an earlier parse stays in command.
    command = SettingsCommand();
    int i = 0;
    // Options end at the first argument that does not start with "--"; that argument is the
    // command name, and any options after it are taken as command arguments.
    for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
        const char* option = argv[i];
        // --help returns at once, whatever follows it, and needs no command.
        if (strcmp(option, "--help") == 0) {
            command.help = true;
            return true;
        }
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        // A --workdir without a value, or with an empty one, falls through to the unknown-option
        // error, which names --workdir.
        if (strcmp(option, "--workdir") == 0 && value && *value) {
            command.workDir = value;
        } else if (strcmp(option, "--port") == 0) {
            if (!ParseBoundedInt(value, 1, 65535, command.port)) {
                error = "--port needs a port number from 1 to 65535";
                return false;
            }
        } else if (strcmp(option, "--count") == 0) {
            // 0 is accepted here, unlike the -1 default, which means waiting for a signal.
            if (!ParseBoundedInt(value, 0, INT_MAX, command.count)) {
                error = "--count needs a number of 0 or more";
                return false;
            }
        } else {
            error = std::string("unknown option ") + option;
            return false;
        }
        // Every option that reaches this point took a value, which this skips.
        ++i;
    }
    // Only options, or no arguments at all: {"--port", "5000"} leaves i at 2, equal to argc.
    if (i >= argc) {
        error = "no command given";
        return false;
    }
    const std::string name = argv[i++];
    // The arguments after the command name: "raw Orient 4" gives rest 2, with arg pointing at
    // "Orient".
    const int rest = argc - i;
    const char* arg = rest > 0 ? argv[i] : nullptr;
    int n = 0;
    // Requires exactly `wanted` arguments; otherwise the error reads, for example, "auto takes 1
    // argument(s)" or "values takes no argument".
    auto expect = [&](int wanted) {
        if (rest == wanted)
            return true;
        error = name + (wanted ? " takes " + std::to_string(wanted) + " argument(s)" : " takes no argument");
        return false;
    };

    if (name == "orient") {
        if (!expect(1))
            return false;
        // The 1 to 100 bound is checked first; IsScreenPointCount then decides which counts form a
        // grid.
        if (!ParseBoundedInt(arg, 1, 100, n) || !IsScreenPointCount(n)) {
            error = "orient needs 4, 9, 12 or 20 targets";
            return false;
        }
        command.topic = "Orient";
        command.mode = MODE_POINTS;
        command.points = n;
    } else if (name == "hotkey") {
        if (!expect(1))
            return false;
        if (!ParseBoundedInt(arg, 1, 30, n)) {
            error = "hotkey needs 1 to 30 zones";
            return false;
        }
        // hotkey shares the SideKey topic with sidekey-reload; its zones start at 1, so its item
        // never equals that command's "0".
        command.topic = "SideKey";
        command.mode = MODE_POINTS;
        command.points = n;
    } else if (name == "sidekey-reload") {
        if (!expect(0))
            return false;
        command.topic = "SideKey";
        command.item = "0";
        return true;
    } else if (name == "penset-reload") {
        if (!expect(0))
            return false;
        command.topic = "PENSET";
        command.item = "0";
        return true;
    } else if (name == "driverset-reload") {
        if (!expect(0))
            return false;
        command.topic = "DriversSet";
        command.item = "save";
        return true;
    } else if (name == "values") {
        if (!expect(0))
            return false;
        command.topic = "DriversSet";
        command.item = "data";
        command.mode = MODE_VALUES;
        return true;
    } else if (name == "auto") {
        if (!expect(1))
            return false;
        if (!ParseBoundedInt(arg, 0, 3, n)) {
            error = "auto needs a level from 0 to 3";
            return false;
        }
        command.topic = "DriversSet";
        // "auto 2" gives item "auto2"; the mode stays MODE_ONCE.
        command.item = "auto" + std::to_string(n);
        return true;
    } else if (name == "speed") {
        if (!expect(1))
            return false;
        if (!ParseBoundedInt(arg, 0, INT_MAX, n)) {
            error = "speed needs a number of 0 or more";
            return false;
        }
        // No return here: speed reaches the shared tail below, which makes its number the item.
        command.topic = "SetSpeed";
    } else if (name == "status") {
        if (!expect(0))
            return false;
        command.mode = MODE_STATUS;
        return true;
    } else if (name == "raw") {
        if (!expect(2))
            return false;
        // Taken as given, unchecked; a topic or item that starts with "--" is kept as well.
        command.topic = argv[i];
        command.item = argv[i + 1];
        command.mode = MODE_RAW;
        return true;
    } else {
        error = "unknown command " + name;
        return false;
    }
    // orient, hotkey, speed: the number is the item.
    command.item = std::to_string(n);
    // "orient 9" ends here with topic Orient, item "9", mode MODE_POINTS and points 9.
    return true;
}
