// SkribZIW: the whiteboard driver program.
#include "app/SkribShell.h"
#include "device/ReportRecorder.h"
#include "pointer/linux/Injection.h"

#include <wx/init.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    // Before any thread exists, so that every thread inherits the mask and
    // only the watcher thread receives the end signals.
    BlockEndSignals();
    // Xlib is used from more than one thread (the toolkit, the injection).
    InitDisplayThreads();

    CSkribOptions options;
    std::string error;
    if (!ParseOptions(argc, argv, options, error)) {
        fprintf(stderr, "<3>SkribZIW: %s\n%s", error.c_str(), OptionsUsage());
        return 2;
    }
    if (options.help) {
        fputs(OptionsUsage(), stdout);
        return 0;
    }
    if (options.version) {
        printf("SkribZIW %s\n", SKRIB_VERSION);
        return 0;
    }
    SetLogVerbose(options.verbose);

    InjectionKind inject = INJECT_AUTO;
    ParseInjectionKind(options.inject, inject);
    SetInjection(inject, options.screenWidth, options.screenHeight);
    UinputDeviceKind uinputDevice = UINPUT_TOUCH;
    ParseUinputDevice(options.uinputDevice, uinputDevice);
    SetUinputDevice(uinputDevice);
    SetInjectionOutput(options.output);
    // The calibration application covers the same output (before any
    // thread exists: the environment is not thread-safe).
    if (!options.output.empty())
        setenv("SKRIB_OUTPUT", options.output.c_str(), 1);

    if (!options.record.empty()) {
        if (!StartReportRecording(options.record, error)) {
            fprintf(stderr, "SkribZIW: %s\n", error.c_str());
            return 2;
        }
        SkribLog("recording the board's reports into %s", options.record.c_str());
    }

    const bool gui = !options.headless && DisplayReachable();
    if (gui)
        wxApp::SetInstance(new CSkribShell<wxApp>(options));
    else
        wxApp::SetInstance(new CSkribShell<wxAppConsole>(options));
    if (!gui)
        SkribLog("no display: running without windows");

    // The driver's options are not the toolkit's: hand it the program name only.
    int wxArgc = 1;
    char* wxArgv[] = {argv[0], nullptr};
    const int status = wxEntry(wxArgc, wxArgv);
    StopReportRecording();
    return status;
}
