/*
 * Implements the check-then-add registration of the driver's autostart entry. RegisterLoginItem
 * first scans the folder with FindLoginItem, which reads each "*.desktop" file, takes its program
 * with EntryProgram and compares it to the driver with PathWithin. Only when no entry matches does
 * it write one with AddLoginItem, or, when the folder is not writable, run the program again
 * through the elevation command. The writability test, the spawning and the messages go through
 * the LoginHelperSystem callbacks, which RealLoginHelperSystem fills with access(2), posix_spawnp
 * and stderr.
 */
#include "loginhelper/LoginItems.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <spawn.h>

// The process environment, handed unchanged to the elevation command.
extern char** environ;

namespace {

// "/a//b/" -> "/a/b".
std::string Tidy(const std::string& path)
{
    // A slash is skipped when the output already ends in one; the later loop keeps a lone "/" so
    // the root stays "/", and "" stays "".
    std::string out;
    for (char c : path)
        if (c != '/' || out.empty() || out.back() != '/')
            out += c;
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

bool EndsWith(const std::string& text, const std::string& end)
{
    // The size test comes first so that the subtraction cannot wrap.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string ReadText(const std::string& path)
{
    // A file that cannot be opened yields empty text, which EntryProgram turns into "" and
    // PathWithin rejects, so unreadable entries are skipped.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

bool PathWithin(const std::string& path, const std::string& driver)
{
    if (path.empty() || driver.empty())
        return false;
    const std::string p = Tidy(path), d = Tidy(driver);
    // A bare name is compared with the driver's last component; a driver without a slash gives
    // rfind npos, and npos + 1 is 0, so the whole name is compared.
    if (p.find('/') == std::string::npos)
        return p == d.substr(d.rfind('/') + 1);
    // After the prefix the next character must be a slash: "/usr/bin/SkribZIW.old" fails at the
    // '.', while "/usr/bin/SkribZIW/run" passes.
    if (p.compare(0, d.size(), d) != 0)
        return false;
    return p.size() == d.size() || p[d.size()] == '/';
}

std::string EntryProgram(const std::string& text)
{
    std::istringstream lines(text);
    std::string line;
    bool inEntry = false;
    while (std::getline(lines, line)) {
        // Lets files with CRLF line ends parse.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Every group header switches the flag, so an Exec key in any other group, such as an
        // action group, is ignored.
        if (!line.empty() && line[0] == '[') {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntry)
            continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq);
        // Trailing blanks of the key go, so "Exec = x" still matches.
        key.erase(key.find_last_not_of(" \t") + 1);
        if (key != "Exec")
            continue;
        std::string value = line.substr(eq + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        // The first Exec key of the group decides, even when it is empty; later ones are never
        // read.
        if (value.empty())
            return "";
        // A quoted program runs to the closing quote, a backslash taking the next character as it
        // is: "\"/opt/a b/drv\" --x" gives "/opt/a b/drv".
        if (value[0] == '"') {
            std::string word;
            for (size_t i = 1; i < value.size() && value[i] != '"'; ++i) {
                if (value[i] == '\\' && i + 1 < value.size())
                    ++i;
                word += value[i];
            }
            return word;
        }
        // With no blank, npos keeps the whole value.
        return value.substr(0, value.find_first_of(" \t"));
    }
    return "";
}

std::string LoginItemText(const std::string& driverPath)
{
    // The program of the Exec line is what FindLoginItem compares on later passes.
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Whiteboard driver\n"
           "Comment=Serves the interactive whiteboard in this session\n"
           "Exec=" +
           driverPath +
           "\n"
           "TryExec=" +
           driverPath +
           "\n"
           "Terminal=false\n"
           "NoDisplay=true\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::string FindLoginItem(const std::string& dir, const std::string& driverPath)
{
    DIR* folder = opendir(dir.c_str());
    if (!folder)
        return "";
    std::vector<std::string> names;
    while (const dirent* entry = readdir(folder))
        if (EndsWith(entry->d_name, ".desktop"))
            names.push_back(entry->d_name);
    closedir(folder);
    // Sorting makes the answer independent of the folder's listing order.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = dir + "/" + name;
        // Any entry that starts the driver counts, not only LOGIN_ITEM_FILE.
        if (PathWithin(EntryProgram(ReadText(path)), driverPath))
            return path;
    }
    return "";
}

bool AddLoginItem(const std::string& dir, const std::string& driverPath, std::string& error)
{
    // An existing folder is accepted; only the last level is made.
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        error = "cannot make \"" + dir + "\": " + strerror(errno);
        return false;
    }
    const std::string target = dir + "/" LOGIN_ITEM_FILE;
    std::string tmp = target + ".XXXXXX";
    // The temporary file lies in the same folder, so the rename below replaces the entry
    // atomically; mkostemp fills in the XXXXXX in place.
    const int fd = mkostemp(&tmp[0], O_CLOEXEC);
    if (fd < 0) {
        error = "cannot write in \"" + dir + "\": " + strerror(errno);
        return false;
    }
    const std::string text = LoginItemText(driverPath);
    const char* step = nullptr;
    // The first failing step is recorded and stops the chain; a short write counts as a failure,
    // and the mode is set to 0644 so every user's session can read the entry.
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        step = "write";
    else if (fchmod(fd, 0644) != 0)
        step = "fchmod";
    else if (fsync(fd) != 0)
        step = "fsync";
    // Saved before close, which may change errno.
    int err = errno;
    close(fd);
    // The rename comes only after the data is synced, so readers see either the old entry or the
    // complete new one.
    if (!step && rename(tmp.c_str(), target.c_str()) != 0) {
        step = "rename";
        err = errno;
    }
    if (step) {
        error = "cannot write \"" + target + "\": " + step + ": " + strerror(err);
        // On any failure the temporary file is removed.
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

LoginHelperSystem RealLoginHelperSystem()
{
    LoginHelperSystem system;
    // For "/etc/xdg/autostart" when it is missing, "/etc/xdg" is tested; a folder directly under
    // the root tests "/".
    system.mayWrite = [](const std::string& dir) {
        // A missing folder is made in its parent.
        if (access(dir.c_str(), F_OK) != 0)
            return access(dir.substr(0, std::max<size_t>(dir.rfind('/'), 1)).c_str(), W_OK) == 0;
        // access(2) checks with the real user and group ids.
        return access(dir.c_str(), W_OK) == 0;
    };
    system.run = [](const std::vector<std::string>& argv) {
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_t pid = 0;
        // posix_spawnp looks args[0] up on PATH; a failure to spawn gives -1.
        if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
            return -1;
        int status = 0;
        // Retries a wait interrupted by a signal.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // A child killed by a signal also gives -1, which RegisterLoginItem reports as not
        // started.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    system.say = [](const std::string& line) { fprintf(stderr, "LoginHelper: %s\n", line.c_str()); };
    return system;
}

int RegisterLoginItem(const LoginHelperOptions& options, const LoginHelperSystem& system)
{
    // 1. Check: an entry that starts the driver already.
    const std::string found = FindLoginItem(options.autostartDir, options.driverPath);
    // Checking first makes repeat runs, and the elevated run, succeed without writing anything.
    if (!found.empty()) {
        system.say("the driver already starts with every session (" + found + ")");
        return LOGIN_EXIT_OK;
    }
    // 2. Add, here when this process may write the folder.
    if (system.mayWrite(options.autostartDir)) {
        std::string error;
        if (!AddLoginItem(options.autostartDir, options.driverPath, error)) {
            system.say(error);
            system.say("the driver was not registered: it will not start with the sessions");
            return LOGIN_EXIT_WRITE;
        }
        system.say("the driver now starts with every session (" + options.autostartDir + "/" LOGIN_ITEM_FILE ")");
        return LOGIN_EXIT_OK;
    }
    // Else through the elevation command, which asks for the approval and
    // runs the same pass again (checking again first).
    if (options.elevate.empty()) {
        system.say("\"" + options.autostartDir + "\" may only be changed by an administrator; run LoginHelper as root");
        system.say("the driver was not registered: it will not start with the sessions");
        return LOGIN_EXIT_REFUSED;
    }
    // The elevated run gets --no-elevate, so when it still may not write it returns
    // LOGIN_EXIT_REFUSED instead of asking again.
    const int status = system.run({options.elevate, options.self, "--autostart-dir", options.autostartDir, "--driver",
                                   options.driverPath, "--no-elevate"});
    // pkexec: 126 the approval was refused or the dialog dismissed, 127 not
    // authorised (or no agent to ask); -1: the command is missing.
    if (status == LOGIN_EXIT_OK)
        return LOGIN_EXIT_OK;
    // The child's own LOGIN_EXIT_REFUSED counts as refused; any other status, for example 2, is
    // reported with its number and gives LOGIN_EXIT_WRITE.
    const bool refused = status == 126 || status == 127 || status == -1 || status == LOGIN_EXIT_REFUSED;
    if (status == -1)
        system.say("cannot ask for an administrator's approval (\"" + options.elevate + "\" did not start)");
    else if (status == 126 || status == 127)
        system.say("the administrator's approval was refused");
    else
        system.say("the registration as administrator failed (status " + std::to_string(status) + ")");
    system.say("the driver was not registered: it will not start with the sessions");
    return refused ? LOGIN_EXIT_REFUSED : LOGIN_EXIT_WRITE;
}
