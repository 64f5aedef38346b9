// The toolkit application that carries the driver's application object: a
// GUI application when a display can be reached, a console application
// otherwise. Both end in order on SIGTERM, SIGINT and SIGHUP, and when the
// X display they work with (the GUI's, or the one injected into) goes away
// with the desktop session.
#pragma once

#include "app/SkribApp.h"
#include "platform/linux/Session.h"
#include "platform/linux/SkribLog.h"

#include <wx/app.h>

#include <csignal>
#include <memory>

// The toolkit's log lines as the driver's, at the matching level (with the
// driver's time stamp, not a second one of the toolkit's).
class CSkribWxLog : public wxLog
{
protected:
    void DoLogRecord(wxLogLevel level, const wxString& text, const wxLogRecordInfo&) override
    {
        const SkribLogLevel at = level <= wxLOG_Error     ? SKRIB_LOG_ERROR
                                 : level == wxLOG_Warning ? SKRIB_LOG_WARNING
                                 : level <= wxLOG_Info    ? SKRIB_LOG_INFO
                                                          : SKRIB_LOG_DEBUG;
        SkribLogAt(at, "%s", text.utf8_str().data());
    }
};

template <class TBase>
class CSkribShell : public TBase
{
public:
    explicit CSkribShell(const CSkribOptions& options) : m_options(options) {}

    bool OnInit() override
    {
        // Diagnostics of the toolkit go to the driver's log, with their
        // levels; a background driver never answers them with a message box.
        delete wxLog::SetActiveTarget(new CSkribWxLog);

        m_pApp.reset(new CSkribApp(m_options));
        m_pSignals.reset(new CEndSignalWatcher([this](int sig) {
            // Watcher thread: only queue the request for the main thread.
            this->CallAfter([sig]() {
                SkribLog("signal %d: stopping", sig);
                EndMainLoop();
            });
        }));
        if (!m_pSignals->Start())
            SkribLog("cannot watch SIGTERM/SIGINT/SIGHUP; the driver stops only with its session");
        // Before any other thread uses X. A broken injection connection is
        // found on the thread that injects: it only queues the request.
        InstallDisplayLossHandler(&CSkribShell::OnDisplayLost, [this] { this->CallAfter([] { EndMainLoop(); }); });
        return m_pApp->OnInit();
    }

    int OnExit() override
    {
        if (m_pSignals)
            m_pSignals->Stop();
        int result = m_pApp ? m_pApp->OnExit() : 0;
        return result;
    }

    ~CSkribShell() override
    {
        m_pSignals.reset();
        m_pApp.reset();
    }

private:
    static void EndMainLoop()
    {
        if (wxAppConsole* app = wxAppConsole::GetInstance())
            app->ExitMainLoop();
    }

    // Main thread, inside Xlib: the process ends right after.
    static void OnDisplayLost()
    {
        SkribLog("display connection lost: the session ended, stopping");
        if (HasSkribApp())
            wxGetApp().OnExit();
    }

    CSkribOptions m_options;
    std::unique_ptr<CSkribApp> m_pApp;
    std::unique_ptr<CEndSignalWatcher> m_pSignals;
};
