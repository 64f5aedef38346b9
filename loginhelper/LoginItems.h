// Registration of the driver as a login item of every user: a system-wide
// XDG autostart entry (a desktop entry in the autostart folder, by default
// /etc/xdg/autostart) that starts the driver in each graphical session.
//
// One pass: look for an entry that already starts the driver, and only when
// there is none add one, so that the driver is never registered twice. An
// entry counts as the driver's when the program of its Exec line is the
// driver's path or lies inside it, compared by whole path components
// ("/usr/bin/SkribZIW.old" is not "/usr/bin/SkribZIW"). Entries that cannot
// be read are skipped. Adding the entry to a folder this user may not write
// needs an administrator's approval: the program runs itself again through
// the elevation command (pkexec), which asks for it.
//
// Threads: none; plain functions over files.
#pragma once

#include <functional>
#include <string>
#include <vector>

// The file that the registration writes in the autostart folder.
#define LOGIN_ITEM_FILE "skribziw.desktop"

// Exit status of LoginHelper.
enum LoginHelperExit
{
    LOGIN_EXIT_OK = 0,      // registered now, or already
    LOGIN_EXIT_USAGE = 1,   // a bad command line
    LOGIN_EXIT_WRITE = 2,   // the entry could not be written
    LOGIN_EXIT_REFUSED = 3, // the administrator's approval was refused or could not be asked for
};

// Whether `path` is `driver` or a path inside it, by whole path components
// (repeated and trailing slashes do not count). A program named without a
// folder is the driver when it is the driver's file name (the session finds
// it on PATH). Empty paths are never the driver.
bool PathWithin(const std::string& path, const std::string& driver);

// The program of a desktop entry: the first word of the Exec key of its
// "[Desktop Entry]" group, quotes removed; "" when there is none.
std::string EntryProgram(const std::string& text);

// The entry the registration writes for `driverPath`.
std::string LoginItemText(const std::string& driverPath);

// The first "*.desktop" file of `dir` (in name order) that starts the driver,
// as a full path; "" when none does (also when the folder cannot be read).
std::string FindLoginItem(const std::string& dir, const std::string& driverPath);

// Writes LOGIN_ITEM_FILE into `dir` (made when missing), replacing it
// atomically; false with the reason in `error`.
bool AddLoginItem(const std::string& dir, const std::string& driverPath, std::string& error);

struct LoginHelperOptions
{
    std::string autostartDir;
    std::string driverPath;
    std::string elevate = "pkexec"; // the command that asks for the approval ("" never asks)
    std::string self;               // this program's path, for the elevated run
};

// What one registration pass needs from the system, replaceable in tests.
struct LoginHelperSystem
{
    // Whether this process may write into `dir` (or make it).
    std::function<bool(const std::string& dir)> mayWrite;
    // Runs argv and returns its exit status (-1 when it did not start).
    std::function<int(const std::vector<std::string>& argv)> run;
    // One line for the user.
    std::function<void(const std::string& line)> say;
};
LoginHelperSystem RealLoginHelperSystem();

// The registration pass: check, then add (through the elevation command when
// this process may not write the folder). Returns a LoginHelperExit.
int RegisterLoginItem(const LoginHelperOptions& options, const LoginHelperSystem& system);
