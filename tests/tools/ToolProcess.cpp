/*
 * Runs tools as child processes for tests, together with small helpers for hex text, whole-file
 * reads and a temporary folder that deletes itself. CToolProcess owns one child pid: Start forks
 * and execs it with stdout and stderr appended to a file, WaitExit polls for the child through
 * WaitUntil and forgets the pid once reaped, and the destructor kills and reaps a child still
 * held. RunTool puts these together into one run that yields the exit code.
 */
#include "tests/tools/ToolProcess.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

std::string Hex(const std::vector<std::uint8_t>& bytes)
{
    std::string text;
    char h[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Four bytes fit a blank, two digits and the terminator; only bytes after the first get
        // the blank, so {0x0a, 0xff} prints "0a ff".
        snprintf(h, sizeof h, i ? " %02x" : "%02x", bytes[i]);
        text += h;
    }
    return text;
}

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool FileExists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

CTempDir::CTempDir()
{
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp fills in the XXXXXX in place; on failure the path
    // stays empty and the destructor does nothing.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/skribtool.XXXXXX";
    if (mkdtemp(&pattern[0]))
        m_path = pattern;
}

CTempDir::~CTempDir()
{
    if (m_path.empty())
        return;
    // FTW_DEPTH removes each folder's contents before the folder itself, and FTW_PHYS removes
    // symlinks rather than following them.
    nftw(
        m_path.c_str(), [](const char* path, const struct stat*, int, FTW*) { return remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

CToolProcess::~CToolProcess()
{
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
}

bool CToolProcess::Start(const std::vector<std::string>& argv, const std::string& outputFile, int inheritFd)
{
    // O_APPEND lets several runs share one output file. O_CLOEXEC keeps this descriptor out of
    // other children, while dup2's copies lose that flag and so survive exec as stdout and stderr.
    const int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out < 0)
        return false;
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    m_pid = fork();
    if (m_pid == 0) {
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        if (inheritFd >= 0)
            fcntl(inheritFd, F_SETFD, 0);
        // execv does no PATH search, so argv[0] must be a path; exit code 127 marks a failed exec.
        execv(args[0], args.data());
        _exit(127);
    }
    close(out);
    return m_pid > 0;
}

void CToolProcess::Signal(int sig)
{
    if (m_pid > 0)
        kill(m_pid, sig);
}

bool CToolProcess::WaitExit(int timeoutMs, int& status)
{
    if (m_pid <= 0)
        return false;
    // Polls with WNOHANG; once the child is reaped the pid is dropped, so the destructor never
    // signals a reaped and possibly reused id. After a timeout the pid stays, and the destructor
    // kills that child.
    const bool ended = WaitUntil([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, timeoutMs);
    if (ended)
        m_pid = -1;
    return ended;
}

int RunTool(const std::vector<std::string>& argv, const std::string& outputFile, int timeoutMs)
{
    CToolProcess tool;
    int status = 0;
    // -1 covers a failed start, a timeout and death by a signal.
    if (!tool.Start(argv, outputFile) || !tool.WaitExit(timeoutMs, status) || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}
