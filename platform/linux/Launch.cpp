#include "platform/linux/Launch.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace {

bool IsExecutableFile(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool IsFolder(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

std::string ResolveLaunchTarget(const std::string& path)
{
    if (path.empty())
        return std::string();
    if (IsExecutableFile(path))
        return path;

    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    const std::string suffix = ".app";
    if (!IsFolder(folder) || folder.size() <= suffix.size() ||
        folder.compare(folder.size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::string();

    size_t slash = folder.find_last_of('/');
    std::string base = folder.substr(slash == std::string::npos ? 0 : slash + 1);
    base.resize(base.size() - suffix.size());
    if (base.empty())
        return std::string();
    for (const std::string& candidate : {folder + "/" + base, folder + "/Contents/MacOS/" + base})
        if (IsExecutableFile(candidate))
            return candidate;
    return std::string();
}

bool LaunchApplication(const std::string& path)
{
    const std::string target = ResolveLaunchTarget(path);
    if (target.empty())
        return false;

    std::vector<char> arg0(target.begin(), target.end());
    arg0.push_back('\0');
    char* const argv[] = {arg0.data(), nullptr};

    // The C library's spawn: its child runs no code of the driver's and none
    // of a preloaded library's between the clone and the exec, so a lock
    // that another thread held at that moment cannot hang it, as it could
    // the child of a fork.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigemptyset(&all);
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP)
            sigaddset(&all, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions, 0, 1);
    posix_spawn_file_actions_adddup2(&actions, 0, 2);
    // Every descriptor of the driver above the standard streams (close_range,
    // or one by one on kernels without it).
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    pid_t pid = -1;
    const int err = posix_spawn(&pid, target.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (err != 0)
        return false;
    // The program is the driver's child, in a session of its own; a thread
    // waits for its end so that it leaves no zombie behind.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

std::string ExecutablePath()
{
    char buf[4096];
    ssize_t len = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (len <= 0)
        return std::string();
    return std::string(buf, static_cast<size_t>(len));
}

void SystemLog(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    vsyslog(LOG_USER | LOG_NOTICE, fmt, args);
    va_end(args);
}
