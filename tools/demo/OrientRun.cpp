#include "tools/demo/OrientRun.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

const char MOCK_PRELOAD[] = "libumockdev-preload.so.0";
const int STOP_WAIT_MS = 5000;

// LD_PRELOAD without the mock's library (entries are separated by colons or
// blanks); empty when nothing else is preloaded.
std::string WithoutMockPreload(const std::string& preload)
{
    std::string kept, entry;
    auto flush = [&] {
        if (!entry.empty() && entry.find(MOCK_PRELOAD) == std::string::npos)
            kept += (kept.empty() ? "" : ":") + entry;
        entry.clear();
    };
    for (char c : preload) {
        if (c == ':' || c == ' ')
            flush();
        else
            entry += c;
    }
    flush();
    return kept;
}

// This process's environment without the mock: no preload of it, no folder
// of it, no mark that the process runs under it.
std::vector<std::string> EnvironmentWithoutMock()
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (name == "UMOCKDEV_DIR" || name == "SKRIB_UMOCKDEV_CHILD")
            continue;
        if (name == "LD_PRELOAD") {
            const std::string kept = WithoutMockPreload(entry.substr(entry.find('=') + 1));
            if (!kept.empty())
                env.push_back("LD_PRELOAD=" + kept);
            continue;
        }
        env.push_back(entry);
    }
    return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& s : strings)
        pointers.push_back(&s[0]);
    pointers.push_back(nullptr);
    return pointers;
}

int MillisecondsUntil(COrientRun::Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - COrientRun::Clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

} // namespace

COrientRun::~COrientRun()
{
    Stop();
}

bool COrientRun::Start(const std::vector<std::string>& argv, std::string& error)
{
    if (argv.empty()) {
        error = "no calibration application given";
        return false;
    }
    // Everything the child needs is made before the fork: after it, the child
    // only redirects and executes.
    std::vector<std::string> args = argv;
    std::vector<std::string> env = EnvironmentWithoutMock();
    std::vector<char*> argp = Pointers(args), envp = Pointers(env);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + strerror(errno);
        return false;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        error = std::string("fork: ") + strerror(errno);
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        execvpe(argp[0], argp.data(), envp.data());
        const char* why = strerror(errno);
        dprintf(2, "%s: %s\n", argp[0], why);
        _exit(127);
    }
    close(fds[1]);
    m_pid = pid;
    m_fd = fds[0];
    m_bEnded = false;
    m_strPartial.clear();
    m_lines.clear();
    return true;
}

bool COrientRun::ReadMore(Clock::time_point deadline)
{
    if (m_bEnded)
        return false;
    pollfd p = {m_fd, POLLIN, 0};
    int ready;
    do
        ready = poll(&p, 1, MillisecondsUntil(deadline));
    while (ready < 0 && errno == EINTR);
    if (ready <= 0)
        return false;
    char chunk[4096];
    ssize_t n;
    do
        n = read(m_fd, chunk, sizeof chunk);
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
        // The end of the output: a last line without its newline counts.
        m_bEnded = true;
        if (!m_strPartial.empty())
            m_lines.push_back(m_strPartial);
        m_strPartial.clear();
        return !m_lines.empty();
    }
    m_strPartial.append(chunk, static_cast<size_t>(n));
    for (size_t end; (end = m_strPartial.find('\n')) != std::string::npos;) {
        m_lines.push_back(m_strPartial.substr(0, end));
        m_strPartial.erase(0, end + 1);
    }
    return true;
}

bool COrientRun::NextLine(Clock::time_point deadline, std::string& line)
{
    while (m_lines.empty())
        if (!ReadMore(deadline))
            return false;
    line = m_lines.front();
    m_lines.pop_front();
    printf("orient: %s\n", line.c_str());
    fflush(stdout);
    return true;
}

bool COrientRun::WaitLine(const std::string& start, Clock::time_point deadline, std::string& line)
{
    while (NextLine(deadline, line))
        if (line.compare(0, start.size(), start) == 0)
            return true;
    return false;
}

bool COrientRun::WaitExit(Clock::time_point deadline, int& status)
{
    if (m_pid < 0)
        return false;
    std::string line;
    for (;;) {
        const pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid || done < 0) {
            m_pid = -1;
            // What it wrote last, without waiting for a process that it
            // may have handed its end of the pipe to.
            while (NextLine(Clock::now(), line)) {
            }
            return done > 0;
        }
        if (Clock::now() >= deadline)
            return false;
        // Its output meanwhile, in short turns: the process's end is not
        // announced on the pipe.
        if (!NextLine(std::min(deadline, Clock::now() + std::chrono::milliseconds(20)), line) && m_bEnded)
            usleep(20 * 1000); // the output ended; only the process's state is left to poll
    }
}

void COrientRun::Stop()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        if (!WaitExit(Clock::now() + std::chrono::milliseconds(STOP_WAIT_MS), status)) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
    }
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
}
