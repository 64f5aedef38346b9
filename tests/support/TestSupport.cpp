/*
 * Support helpers for the tests: scratch work folders copied from the staged tree with a random
 * free port written into their settings, reads and edits of the settings file, launching and
 * reaping child processes and an Xvfb server, and readers of thread and process state under /proc.
 * CWorkingFolder builds its folder with MakeWorkDir, changes into it, and on destruction changes
 * back and removes it. CChildProcess and CXvfb each own one pid and reap it when stopped or
 * destroyed.
 */
#include "tests/support/TestSupport.h"

#include "config/ConfigXML.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

pid_t ThisThreadId()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

bool WaitThreadAsleep(pid_t tid, int timeoutMs)
{
    // The state is the first field after the command name in parentheses:
    // "S" while the thread waits. Seen twice in a row, so that a passing
    // moment of sleep on the thread's way to its wait does not count.
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    int asleep = 0;
    return WaitUntil(
        [&] {
            const std::string stat = ReadFile(path);
            const size_t end = stat.rfind(')');
            // rfind is used because the command name may itself contain ')'; in "12 (a) S 1" the
            // last ')' is at index 5 and the state letter at index 7.
            const bool now = end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'S';
            // Any reading that is not 'S' resets the count, so the two readings must be
            // consecutive.
            asleep = now ? asleep + 1 : 0;
            return asleep >= 2;
        },
        timeoutMs);
}

std::string MakeTempDir()
{
    char pattern[] = "/tmp/skribtest.XXXXXX";
    // mkdtemp fills in the X characters in place; an empty string signals failure.
    const char* dir = mkdtemp(pattern);
    return dir ? dir : "";
}

void RemoveTree(const std::string& path)
{
    std::error_code ignored;
    // The error code keeps a missing or partly removed tree from throwing.
    std::filesystem::remove_all(path, ignored);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& text, int mode)
{
    // The temporary stream is flushed and closed at the end of this statement, so chmod applies
    // the mode to the finished file.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    chmod(path.c_str(), static_cast<mode_t>(mode));
}

std::string MakeWorkDir()
{
    std::string dir = MakeTempDir();
    std::filesystem::copy(SKRIB_STAGE_DIR, dir, std::filesystem::copy_options::recursive);
    const int port = FreeTcpPort();
    // A port of 0 means none was found, and the copied settings keep their own port.
    if (port > 0)
        WriteSettingsPort(dir, port);
    return dir;
}

int FreeTcpPort()
{
    // Outgoing connections take ports from this range; stay below it.
    int low = 32768;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
    // With the default low of 32768 (kept when the file cannot be read), ports are picked from
    // 10000 to 32767; last never drops below 11000.
    const int first = 10000, last = std::max(first + 1000, low - 1);
    std::mt19937 random(static_cast<unsigned>(getpid()) ^
                        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::uniform_int_distribution<int> pick(first, last);
    // At most 100 random tries; 0 is returned when every bind failed.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int port = pick(random);
        // Free when a socket can bind it on every interface, as the driver does.
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        const bool free = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (fd >= 0)
            close(fd);
        if (free)
            return port;
    }
    return 0;
}

std::vector<std::string> SettingsClientArgv(const std::string& exe, const std::string& workDir,
                                            const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {exe, "--workdir", workDir};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

int ExitCode(int status)
{
    // -1 stands for a child that ended by a signal rather than by exit.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int ReadSettingsPort(const std::string& workDir)
{
    int port = -1;
    CConfigXML config;
    // CONFIG_FILE is a string literal joined at compile time; a file that fails to open, or a
    // missing entry, leaves -1.
    if (config.open((workDir + "/" CONFIG_FILE).c_str()))
        config.readInt("Global", "port", "num", port, -1);
    config.close();
    return port;
}

bool EditSettings(const std::string& file, const std::function<bool(CConfigXML&)>& edit)
{
    CConfigXML config;
    // The file is saved only when it opened and the edit reported success; it is closed either
    // way.
    const bool edited = config.open(file.c_str()) && edit(config);
    if (edited)
        config.save();
    config.close();
    return edited;
}

void WriteSettingsPort(const std::string& workDir, int port)
{
    EditSettings(workDir + "/" CONFIG_FILE, [&](CConfigXML& c) { return c.writeInt("Global", "port", "num", port); });
}

CWorkingFolder::CWorkingFolder() : m_path(MakeWorkDir())
{
    // getcwd with a null buffer allocates the string, which is freed once copied.
    char* previous = getcwd(nullptr, 0);
    m_previous = previous ? previous : "/";
    free(previous);
    if (chdir(m_path.c_str()) != 0)
        m_path.clear();
}

CWorkingFolder::~CWorkingFolder()
{
    // The tree is removed only after leaving it successfully.
    if (chdir(m_previous.c_str()) == 0)
        RemoveTree(m_path);
}

int ReadPidEntry(const std::string& workDir, const char* attribute)
{
    // INT_MIN marks an absent file or entry.
    int value = INT_MIN;
    CConfigXML config;
    if (config.open((workDir + "/" CONFIG_FILE).c_str()))
        config.readInt("Global", "Pid", attribute, value, INT_MIN);
    config.close();
    return value;
}

bool ReadProcessUsage(pid_t pid, ProcessUsage& usage)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    std::error_code error;
    int fds = 0;
    // Each entry under fd is one open descriptor; an error, such as a process that has exited,
    // makes the whole reading fail.
    for (std::filesystem::directory_iterator it(proc + "/fd", error), end; !error && it != end; it.increment(error))
        ++fds;
    if (error)
        return false;
    std::istringstream status(ReadFile(proc + "/status"));
    bool threads = false, rss = false;
    for (std::string line; std::getline(status, line);) {
        // The number follows the label; VmRSS is given in kB.
        if (line.compare(0, 8, "Threads:") == 0)
            threads = static_cast<bool>(std::istringstream(line.substr(8)) >> usage.threads);
        else if (line.compare(0, 6, "VmRSS:") == 0)
            rss = static_cast<bool>(std::istringstream(line.substr(6)) >> usage.rssKiB);
    }
    usage.fds = fds;
    return threads && rss;
}

CChildProcess::~CChildProcess()
{
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
}

bool CChildProcess::Start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                          const std::string& outputFile, const std::string& cwd)
{
    std::vector<std::string> envText;
    // Inherited variables named in env are dropped, and env entries with an empty value are not
    // added, so {"LD_PRELOAD", ""} removes that variable.
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (env.count(entry.substr(0, entry.find('='))) == 0)
            envText.push_back(entry);
    }
    for (const auto& kv : env)
        if (!kv.second.empty())
            envText.push_back(kv.first + "=" + kv.second);
    std::vector<char*> envp, args;
    // The pointers point into envText and argCopy, which live until execve replaces the child.
    for (std::string& e : envText)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::vector<std::string> argCopy = argv;
    for (std::string& a : argCopy)
        args.push_back(&a[0]);
    args.push_back(nullptr);

    m_pid = fork();
    if (m_pid < 0)
        return false;
    if (m_pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        // The child starts with no blocked signals, whatever the parent blocked.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (!outputFile.empty()) {
            int fd = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
        }
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(126);
        // execve does no PATH search, so args[0] must be a path; exit codes 126 (chdir failed) and
        // 127 (exec failed) tell the two failures apart.
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    return true;
}

bool CChildProcess::Running()
{
    if (m_pid <= 0)
        return false;
    // With WNOHANG, waitpid returns 0 while the child is still running.
    return waitpid(m_pid, nullptr, WNOHANG) == 0;
}

void CChildProcess::Signal(int sig)
{
    if (m_pid > 0)
        kill(m_pid, sig);
}

bool CChildProcess::WaitExit(int timeoutMs, int& status)
{
    if (m_pid <= 0)
        return false;
    bool ended = WaitUntil(
        [&] {
            pid_t got = waitpid(m_pid, &status, WNOHANG);
            return got == m_pid;
        },
        timeoutMs);
    // Clearing the pid keeps the destructor from signalling a reaped process.
    if (ended)
        m_pid = -1;
    return ended;
}

CXvfb::~CXvfb()
{
    Stop();
}

bool CXvfb::Start(int width, int height)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    // The display number comes back on descriptor 3 of the server.
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // When the write end already is descriptor 3, closing it would lose it.
        if (fds[1] != 3) {
            dup2(fds[1], 3);
            close(fds[1]);
        }
        int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        unsetenv("LD_PRELOAD"); // the X server has no business with the mock bus
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-extension", "GLX", "-screen", "0",
               screen.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    pollfd pfd = {fds[0], POLLIN, 0};
    char c;
    // Characters are read until a newline, with each wait lasting up to ten seconds; timeout or
    // end of file stops the loop.
    while (poll(&pfd, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    // No display number means the server did not come up, so it is killed and reaped.
    if (number.empty()) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return false;
    }
    m_display = ":" + number;
    m_serverPid = pid;
    return true;
}

void CXvfb::Stop()
{
    if (m_serverPid > 0) {
        // Stop lets the server end on SIGTERM, while Kill sends SIGKILL; both reap it and forget
        // the pid.
        kill(m_serverPid, SIGTERM);
        waitpid(m_serverPid, nullptr, 0);
        m_serverPid = -1;
    }
}

void CXvfb::Kill()
{
    if (m_serverPid > 0) {
        kill(m_serverPid, SIGKILL);
        waitpid(m_serverPid, nullptr, 0);
        m_serverPid = -1;
    }
}
