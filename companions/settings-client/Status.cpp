/*
 * Collects and words the facts for the settings client's status report, with no connection to the
 * driver. GatherStatus checks the settings file and the process id recorded in it under the proc
 * root, parses the driver's status file and calls ScanBoardNodes, which keeps the hidraw class
 * entries under the sys root whose HID vendor is BOARD_VENDOR. FormatStatus turns those facts into
 * report lines and one exit status.
 */
#include "companions/settings-client/Status.h"

#include "companions/common/CompanionTypes.h"
#include "config/ConfigXML.h"
#include "config/DriverStatus.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int BOARD_VENDOR = 0x1477;
constexpr int SHIPPED_PRODUCT = 0x1223;
constexpr int HUB_VENDOR = 0x1314, HUB_PRODUCT = 0x1055;

// A missing or unreadable file gives empty text, which each caller treats as absent.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// strtol skips leading blanks and stops at the first non-hex character, so "1a2b\n" gives 0x1a2b;
// when there is no hex digit at all, as in an empty file, the result is -1.
int ReadHex(const std::string& path)
{
    const std::string text = ReadText(path);
    char* end = nullptr;
    const long value = strtol(text.c_str(), &end, 16);
    return end == text.c_str() ? -1 : static_cast<int>(value);
}

std::string Hex4(int value)
{
    char text[16];
    // Only the low 16 bits are printed, so a -1 from ReadHex shows as ffff.
    snprintf(text, sizeof text, "%04x", value & 0xffff);
    return text;
}

// The USB device that holds `path` (the first folder upward with an
// idVendor file) and the hub above that one.
void FindUsbParents(std::string path, tagBoardNode& board)
{
    // Walks upward one path component at a time and counts the folders that hold idVendor: the
    // first is the board's own USB device and is skipped, the second is the hub. With fewer than
    // two, the hub fields keep their defaults.
    int found = 0;
    while (path.size() > 1) {
        path = path.substr(0, path.find_last_of('/'));
        struct stat st;
        if (stat((path + "/idVendor").c_str(), &st) != 0)
            continue;
        if (++found == 2) {
            board.hubVendor = ReadHex(path + "/idVendor");
            board.hubProduct = ReadHex(path + "/idProduct");
            return;
        }
    }
}

// The value of "HID_ID=0003:00001477:00001223" in a uevent file.
bool HidIdentity(const std::string& uevent, int& vendor, int& product)
{
    const size_t at = uevent.find("HID_ID=");
    unsigned bus = 0, v = 0, p = 0;
    if (at == std::string::npos || sscanf(uevent.c_str() + at, "HID_ID=%x:%x:%x", &bus, &v, &p) != 3)
        return false;
    vendor = static_cast<int>(v);
    product = static_cast<int>(p);
    return true;
}

} // namespace

std::vector<tagBoardNode> ScanBoardNodes(const tagStatusRoots& roots)
{
    std::vector<tagBoardNode> boards;
    const std::string classDir = roots.sys + "/class/hidraw";
    DIR* dir = opendir(classDir.c_str());
    if (!dir)
        return boards;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string link = classDir + "/" + entry->d_name;
        tagBoardNode board;
        // An entry whose uevent is unreadable or lacks HID_ID, or whose vendor differs, is not a
        // board and is left out.
        if (!HidIdentity(ReadText(link + "/device/uevent"), board.vendor, board.product) ||
            board.vendor != BOARD_VENDOR)
            continue;
        board.node = roots.dev + "/" + entry->d_name;
        struct stat st;
        board.exists = stat(board.node.c_str(), &st) == 0;
        // The open test runs only on an existing node; when roots.canOpen is set, it replaces the
        // access() check for reading and writing.
        board.canOpen =
            board.exists && (roots.canOpen ? roots.canOpen(board.node) : access(board.node.c_str(), R_OK | W_OK) == 0);
        board.needsHub = board.product == SHIPPED_PRODUCT;
        // The class entry is a link, and its resolved target lies under the USB devices whose
        // folders FindUsbParents walks. realpath allocates its result, hence the free.
        char* real = realpath(link.c_str(), nullptr);
        if (real) {
            FindUsbParents(real, board);
            free(real);
        }
        boards.push_back(board);
    }
    closedir(dir);
    return boards;
}

tagStatusFacts GatherStatus(const std::string& workDir, const tagStatusRoots& roots)
{
    tagStatusFacts facts;
    facts.settingsPath = workDir + "/" CONFIG_FILE;
    struct stat st;
    // A folder or other non-regular file at this path counts as missing.
    facts.settingsExists = stat(facts.settingsPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    facts.settingsWritable = facts.settingsExists && access(facts.settingsPath.c_str(), W_OK) == 0;
    if (facts.settingsExists) {
        CConfigXML config;
        // -1 stays when the file cannot be opened or has no BoardSer entry.
        int pid = -1;
        if (config.open(facts.settingsPath.c_str()))
            config.readInt("Global", "Pid", "BoardSer", pid, -1);
        config.close();
        facts.pid = pid;
    }
    if (facts.pid > 0) {
        const std::string proc = roots.proc + "/" + std::to_string(facts.pid);
        facts.pidAlive = stat(proc.c_str(), &st) == 0;
        // comm holds the process name with a trailing newline, which is stripped here before the
        // name is compared with the driver's.
        std::string name = ReadText(proc + "/comm");
        while (!name.empty() && (name.back() == '\n' || name.back() == ' '))
            name.pop_back();
        facts.pidIsDriver = facts.pidAlive && name == "SkribZIW";
    }
    // This is read even when the driver is not running, and a missing file reaches
    // ParseDriverStatus as empty text.
    facts.driver = ParseDriverStatus(ReadText(workDir + "/" DRIVER_STATUS_FILE));
    facts.boards = ScanBoardNodes(roots);
    return facts;
}

int FormatStatus(const tagStatusFacts& facts, std::string& text)
{
    std::ostringstream out;
    int status = EXIT_DONE;
    // The first problem found sets the status, and later ones leave it: a stopped driver plus a
    // missing settings file gives EXIT_NO_DRIVER.
    const auto worst = [&](int code) {
        if (status == EXIT_DONE)
            status = code;
    };
    const auto driverValue = [&](const char* key) {
        const auto it = facts.driver.find(key);
        return it == facts.driver.end() ? std::string() : it->second;
    };

    // The driver.
    const bool running = facts.pid > 0 && facts.pidIsDriver;
    if (facts.pid <= 0) {
        out << "driver: not running (no process id in the settings file)\n";
        worst(EXIT_NO_DRIVER);
    } else if (!running) {
        out << "driver: not running; the process id " << facts.pid << " in the settings file is stale ("
            << (facts.pidAlive ? "it is another program" : "no such process") << ")\n";
        worst(EXIT_NO_DRIVER);
    } else {
        out << "driver: running, process " << facts.pid << "\n";
    }

    // What it chose and serves.
    bool served = false;
    if (running) {
        const std::string injection = driverValue("injection"), screen = driverValue("screen");
        out << "injection: " << (injection.empty() ? "not told" : injection) << "\n";
        out << "screen: " << (screen.empty() ? "not told" : screen) << "\n";
        const std::string board = driverValue("board");
        // A board value that is empty or starts with "none" counts as not served, so the device
        // and location lines appear only for a served board.
        served = !board.empty() && board.compare(0, 4, "none") != 0;
        out << "board: " << (board.empty() ? "not told" : board) << "\n";
        if (served) {
            if (!driverValue("device").empty())
                out << "  device: " << driverValue("device") << "\n";
            if (!driverValue("location").empty())
                out << "  location id: " << driverValue("location") << "\n";
        }
    }

    // The boards the system shows, and what keeps each from being served.
    if (facts.boards.empty()) {
        out << "board nodes: none (no hidraw node of a board: is it plugged in, and its USB cable?)\n";
    } else {
        for (const tagBoardNode& b : facts.boards) {
            out << "board node: " << b.node << " " << Hex4(b.vendor) << ":" << Hex4(b.product);
            if (b.hubVendor >= 0)
                out << ", below hub " << Hex4(b.hubVendor) << ":" << Hex4(b.hubProduct);
            // Each node gets one reason, the first that holds; a board that needs a hub but has
            // none found above it still reads as usable.
            if (!b.exists)
                out << ": no node in /dev (udev has not made it)";
            else if (!b.canOpen)
                out << ": no permission to open it (install the udev rule 70-skribziw.rules, then "
                       "\"udevadm control --reload\" and plug the board in again)";
            else if (b.needsHub && b.hubVendor >= 0 && (b.hubVendor != HUB_VENDOR || b.hubProduct != HUB_PRODUCT))
                out << ": below the wrong hub (this board is served below hub " << Hex4(HUB_VENDOR) << ":"
                    << Hex4(HUB_PRODUCT) << ", or with --match-hid or --device)";
            else
                out << ": usable";
            out << "\n";
        }
    }
    // Not serving a board counts as a problem only for a running driver; a stopped one has already
    // set EXIT_NO_DRIVER.
    if (running && !served)
        worst(EXIT_NO_BOARD);

    // The settings file.
    out << "settings file: " << facts.settingsPath << " ("
        << (!facts.settingsExists    ? "missing"
            : facts.settingsWritable ? "writable"
                                     : "not writable")
        << ")\n";
    // A missing or not-writable settings file gives EXIT_STATUS_PROBLEM unless an earlier problem
    // already set the status.
    if (!facts.settingsExists || !facts.settingsWritable)
        worst(EXIT_STATUS_PROBLEM);
    text = out.str();
    return status;
}
