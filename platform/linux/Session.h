// The driver's link to the session it runs in: whether a display can be
// reached, and the signals and events that end the session.
//
// Threads: an X server that goes away breaks every connection to it at once,
// and Xlib reports each break on the thread that uses the connection, through
// one handler for the whole process. The toolkit's connection belongs to the
// main thread; the injection's connections (OpenThreadDisplay) to the work
// thread, the hot-plug monitor's thread, and the main thread's calls into the
// work thread. Only the main thread ends the process: a break found on an
// injection connection is handed to it (requestEnd) and the thread goes on.
#pragma once

#include "platform/linux/PollThread.h"

#include <atomic>
#include <functional>

typedef struct _XDisplay Display;

// Makes Xlib safe for use from several threads; before any other Xlib call.
void InitDisplayThreads();

// True when an X display answers (DISPLAY), or a Wayland display is named.
bool DisplayReachable();

// Installs the handler of broken X connections (the X server or the desktop
// session ended); on the main thread, before other threads use X.
// - The toolkit's connection, on the main thread: `onLost` runs there and
//   then (the teardown), and the process ends with status 0. Xlib allows no
//   return into the toolkit, which would otherwise end the process without
//   any teardown.
// - A connection of OpenThreadDisplay, on any thread: `requestEnd` asks the
//   main thread to end the process in order (it must only queue the request),
//   once; the Xlib call returns to its caller.
// - Any other connection of another thread: the end is requested as above
//   and the thread waits for the process to end (Xlib must not get back to
//   it). No such connection exists in the driver.
void InstallDisplayLossHandler(void (*onLost)(), std::function<void()> requestEnd = {});

// An X connection for pointer injection (XOpenDisplay's `name`; null when
// none can be made). Its break does not end the process from the thread that
// finds it: `lost` turns true and the calls on the connection do nothing
// more. Close a lost connection on the thread whose call found the loss
// (Xlib keeps it locked to that thread), right after that call.
Display* OpenThreadDisplay(const char* name, std::atomic<bool>* lost);
void CloseThreadDisplay(Display* display);

// SIGTERM, SIGINT and SIGHUP end the driver in order. They are blocked in
// every thread (call BlockEndSignals() in main before any thread exists) and
// taken by one watcher thread, which hands them to `onSignal`.
void BlockEndSignals();

class CEndSignalWatcher
{
public:
    explicit CEndSignalWatcher(std::function<void(int)> onSignal);
    ~CEndSignalWatcher(); // stops and joins the watcher thread

    bool Start();
    void Stop();

private:
    std::function<void(int)> m_onSignal;
    int m_sigFd = -1;
    CPollThread m_thread;
};
