// LoginHelper: makes the whiteboard driver start with every user's
// graphical session (a system-wide autostart entry), with an
// administrator's approval when needed, then quits.
#include "loginhelper/LoginItems.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

const char USAGE[] = "usage: LoginHelper [--autostart-dir DIR] [--driver PATH] [--elevate CMD | --no-elevate]\n"
                     "  --autostart-dir DIR  the system-wide autostart folder (default " SKRIB_AUTOSTART_DIR ")\n"
                     "  --driver PATH        the driver that the entry starts (default " SKRIB_DRIVER_PATH ")\n"
                     "  --elevate CMD        asks for an administrator's approval when the folder needs it\n"
                     "                       (default pkexec)\n"
                     "  --no-elevate         never asks: a folder this user may not write is an error\n"
                     "Exit status: 0 registered (now or already), 1 bad usage, 2 the entry could not be\n"
                     "written, 3 the administrator's approval was refused.\n";

} // namespace

int main(int argc, char** argv)
{
    LoginHelperOptions options;
    options.autostartDir = SKRIB_AUTOSTART_DIR;
    options.driverPath = SKRIB_DRIVER_PATH;
    // readlink does not add a zero, so its length is used; the resolved path lets the elevated run
    // start this same program, with argv[0] as the fallback.
    char self[4096];
    const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    options.self = len > 0 ? std::string(self, static_cast<size_t>(len)) : std::string(argv[0]);

    for (int i = 1; i < argc; ++i) {
        // The next argument, or null after the last one.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        // --help and --version answer and stop wherever they appear.
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            fputs(USAGE, stdout);
            return LOGIN_EXIT_OK;
        }
        if (strcmp(argv[i], "--version") == 0) {
            printf("LoginHelper %s\n", SKRIB_VERSION);
            return LOGIN_EXIT_OK;
        }
        // A later --elevate sets the command again: the last one counts.
        if (strcmp(argv[i], "--no-elevate") == 0) {
            options.elevate.clear();
            continue;
        }
        // Each option that takes a value maps to the field it sets; null marks an unknown option.
        std::string* field = strcmp(argv[i], "--autostart-dir") == 0 ? &options.autostartDir
                             : strcmp(argv[i], "--driver") == 0      ? &options.driverPath
                             : strcmp(argv[i], "--elevate") == 0     ? &options.elevate
                                                                     : nullptr;
        // Rejects unknown options, a missing or empty value, and a folder or driver not starting
        // with '/'; the elevate command may be a bare name. "--driver ./x" exits with 1.
        if (!field || !value || !*value || (field != &options.elevate && value[0] != '/')) {
            fprintf(stderr, "LoginHelper: %s %s\n%s", argv[i],
                    field ? "needs a value (folders and the driver as full paths)" : "is no option", USAGE);
            return LOGIN_EXIT_USAGE;
        }
        *field = value;
        // Skips the value just taken.
        ++i;
    }
    // The pass's LoginHelperExit becomes the exit status.
    return RegisterLoginItem(options, RealLoginHelperSystem());
}
