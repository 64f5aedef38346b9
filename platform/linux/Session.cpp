#include "platform/linux/Session.h"

#include "platform/linux/SkribLog.h"

#include <X11/Xlib.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <set>
#include <sys/signalfd.h>
#include <unistd.h>
#include <vector>

// Last: Xlib's internal header defines macros (min, max) that clash with the
// standard library's names. For LockDisplay, see OnThreadDisplayExit.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace {

// Set once by InstallDisplayLossHandler, before other threads use X.
void (*g_onDisplayLost)() = nullptr;
std::function<void()> g_requestEnd;
pthread_t g_mainThread;

std::atomic<bool> g_endRequested{false};
std::mutex g_threadDisplaysLock; // guards g_threadDisplays
// The connections of OpenThreadDisplay (a multiset: a closed connection's
// address may be given to a new one before the old entry is taken out).
std::multiset<Display*> g_threadDisplays;
// Broken connections of OpenThreadDisplay, kept for the rest of the process
// (g_threadDisplaysLock): see CloseThreadDisplay.
std::vector<Display*> g_brokenDisplays;

bool IsThreadDisplay(Display* display)
{
    std::lock_guard<std::mutex> lock(g_threadDisplaysLock);
    return g_threadDisplays.count(display) != 0;
}

void RequestEnd(const char* what)
{
    if (g_endRequested.exchange(true))
        return;
    SkribLog("%s lost: the session ended, stopping", what);
    if (g_requestEnd)
        g_requestEnd();
}

// Called by Xlib after OnXIOError for a connection of OpenThreadDisplay:
// returning lets the failed call return to its caller. Xlib calls it with the
// connection's lock released (it took the lock for the handlers) but returns
// to callers that release it once more: it is taken again here, so that each
// release has its lock (libX11 1.8 does not take it back itself).
void OnThreadDisplayExit(Display* display, void* lost)
{
    static_cast<std::atomic<bool>*>(lost)->store(true);
    LockDisplay(display);
}

int OnXIOError(Display* display)
{
    if (IsThreadDisplay(display)) {
        RequestEnd("X connection of the pointer injection");
        return 0;
    }
    // The toolkit's connection: the teardown runs here, as Xlib may not
    // return into the toolkit.
    if (pthread_equal(pthread_self(), g_mainThread)) {
        if (g_onDisplayLost)
            g_onDisplayLost();
        _exit(0);
    }
    // A connection of another thread without the exit handler, which Xlib
    // would end with status 1: the end is handed over and the thread waits
    // for it (the driver opens none such).
    RequestEnd("X connection of another thread");
    for (;;)
        pause();
}

sigset_t EndSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

void InitDisplayThreads()
{
    XInitThreads();
}

bool DisplayReachable()
{
    const char* wayland = getenv("WAYLAND_DISPLAY");
    if (wayland && *wayland)
        return true;
    const char* name = getenv("DISPLAY");
    if (!name || !*name)
        return false;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    XCloseDisplay(display);
    return true;
}

void InstallDisplayLossHandler(void (*onLost)(), std::function<void()> requestEnd)
{
    g_onDisplayLost = onLost;
    g_requestEnd = std::move(requestEnd);
    g_mainThread = pthread_self();
    XSetIOErrorHandler(OnXIOError);
}

Display* OpenThreadDisplay(const char* name, std::atomic<bool>* lost)
{
    Display* display = XOpenDisplay(name);
    if (!display)
        return nullptr;
    {
        std::lock_guard<std::mutex> lock(g_threadDisplaysLock);
        g_threadDisplays.insert(display);
    }
    XSetIOErrorExitHandler(display, OnThreadDisplayExit, lost);
    return display;
}

void CloseThreadDisplay(Display* display)
{
    if (!display)
        return;
    // A broken connection is not closed through Xlib: its close hooks (the
    // extensions') work on the dead connection and can crash the process
    // (seen in XextFindDisplay when the X server went away during the
    // start's XTest query). Its socket is closed; the structure stays
    // allocated and reachable for the rest of the process, which is ending
    // with its session.
    const bool broken = (display->flags & XlibDisplayIOError) != 0;
    if (broken)
        close(ConnectionNumber(display));
    else
        XCloseDisplay(display); // still known while it closes
    std::lock_guard<std::mutex> lock(g_threadDisplaysLock);
    auto entry = g_threadDisplays.find(display);
    if (entry != g_threadDisplays.end())
        g_threadDisplays.erase(entry);
    if (broken)
        g_brokenDisplays.push_back(display);
}

void BlockEndSignals()
{
    sigset_t set = EndSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A peer that goes away must not end the driver through a write.
    signal(SIGPIPE, SIG_IGN);
}

CEndSignalWatcher::CEndSignalWatcher(std::function<void(int)> onSignal) : m_onSignal(std::move(onSignal))
{}

CEndSignalWatcher::~CEndSignalWatcher()
{
    Stop();
}

bool CEndSignalWatcher::Start()
{
    sigset_t set = EndSignals();
    m_sigFd = signalfd(-1, &set, SFD_CLOEXEC);
    if (m_sigFd < 0 || !m_thread.Start(m_sigFd, [this](short revents) {
            signalfd_siginfo info;
            if ((revents & POLLIN) && read(m_sigFd, &info, sizeof info) == sizeof info)
                m_onSignal(static_cast<int>(info.ssi_signo));
            return !(revents & (POLLERR | POLLNVAL));
        })) {
        Stop();
        return false;
    }
    return true;
}

void CEndSignalWatcher::Stop()
{
    m_thread.Stop();
    if (m_sigFd >= 0)
        close(m_sigFd);
    m_sigFd = -1;
}
