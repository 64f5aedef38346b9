/*
 * Lets a test act as a second X client: it finds a mapped window by its title or by the process id
 * the window carries, presses a key over that window through XTest, reads one screen pixel, and
 * reshapes the screen through XRandR. Window lookups go through SearchTolerant, which walks the
 * window tree depth-first from the root with errors ignored, so a window that disappears during
 * the walk counts as absent. XRandR changes run inside Checked, which syncs before and after the
 * requests and records any error in a file-level flag. Both swap Xlib's error handler, which
 * serves the whole process, and then restore the previous one.
 */
#include "tests/support/XHelpers.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <functional>

namespace {

using Match = std::function<bool(Display*, Window)>;

// A window is tested before its children, and children come in XQueryTree's bottom-to-top stacking
// order, so the first match in that order wins and ends the walk. A window that is not viewable or
// does not match still has its children searched.
bool Search(Display* display, Window window, const Match& match, XWindowInfo& info)
{
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable &&
        match(display, window)) {
        Window child;
        info.window = window;
        info.width = attributes.width;
        info.height = attributes.height;
        // Translating the window's own 0,0 to root coordinates gives its top-left corner on the
        // screen; the child out-argument is not used.
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &info.x, &info.y, &child);
        return true;
    }
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return false;
    bool found = false;
    for (unsigned int i = 0; i < count && !found; ++i)
        found = Search(display, children[i], match, info);
    if (children)
        XFree(children);
    return found;
}

// A window may be destroyed while the tree is searched (a dialog that
// closes): the requests about it then fail with BadWindow, which Xlib's
// default handler turns into the end of the process. During a search such
// errors mean "not there".
int IgnoreError(Display*, XErrorEvent*)
{
    return 0;
}

bool SearchTolerant(Display* display, const Match& match, XWindowInfo& info)
{
    // The sync before the swap lets errors from earlier requests reach the previous handler; the
    // sync after it makes the search's own errors arrive while they are still ignored.
    XSync(display, False);
    XErrorHandler previous = XSetErrorHandler(IgnoreError);
    const bool found = Search(display, DefaultRootWindow(display), match, info);
    XSync(display, False);
    XSetErrorHandler(previous);
    return found;
}

} // namespace

bool FindViewableWindow(Display* display, const std::string& name, XWindowInfo& info)
{
    return SearchTolerant(
        display,
        [&](Display* d, Window w) {
            // Only an exact whole-string match of WM_NAME counts, and a window without a name
            // never matches.
            char* title = nullptr;
            if (!XFetchName(d, w, &title) || !title)
                return false;
            bool same = name == title;
            XFree(title);
            return same;
        },
        info);
}

bool FindViewableWindowOfProcess(Display* display, long pid, XWindowInfo& info)
{
    // Interned once before the walk, not once per window.
    Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    return SearchTolerant(
        display,
        [&](Display* d, Window w) {
            Atom type;
            int format;
            unsigned long count, after;
            unsigned char* data = nullptr;
            // Asks for one 32-bit CARDINAL item; Xlib returns format-32 data as an array of long,
            // hence the read through unsigned long. A window without the property yields no item
            // or no data and does not match.
            if (XGetWindowProperty(d, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) !=
                    Success ||
                !data)
                return false;
            bool same = count == 1 && *reinterpret_cast<unsigned long*>(data) == static_cast<unsigned long>(pid);
            XFree(data);
            return same;
        },
        info);
}

void PressReturnOver(Display* display, const XWindowInfo& info)
{
    PressKeyOver(display, info, XK_Return);
}

void PressKeyOver(Display* display, const XWindowInfo& info, unsigned long keysym)
{
    // The pointer moves twice, first just inside the top-left corner and then to the centre: a
    // 200x100 window at 10,20 gets 11,21 and then 110,70. The key then goes down and up with no
    // delay, and XFlush sends everything without waiting for a reply.
    int screen = DefaultScreen(display);
    XTestFakeMotionEvent(display, screen, info.x + 1, info.y + 1, CurrentTime);
    XTestFakeMotionEvent(display, screen, info.x + info.width / 2, info.y + info.height / 2, CurrentTime);
    KeyCode key = XKeysymToKeycode(display, static_cast<KeySym>(keysym));
    XTestFakeKeyEvent(display, key, True, CurrentTime);
    XTestFakeKeyEvent(display, key, False, CurrentTime);
    XFlush(display);
}

bool ScreenPixel(Display* display, int x, int y, unsigned long& rgb)
{
    // Takes a 1x1 image of the root at x,y and keeps only the low 24 bits of the pixel, which on a
    // 24-bit true-colour screen hold red, green and blue.
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image)
        return false;
    rgb = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return true;
}

Display* OpenDisplay(const std::string& name)
{
    // A null name makes Xlib use $DISPLAY.
    return XOpenDisplay(name.empty() ? nullptr : name.c_str());
}

void CloseDisplay(Display* display)
{
    XCloseDisplay(display);
}

void ScreenSize(Display* display, int& width, int& height)
{
    width = DisplayWidth(display, DefaultScreen(display));
    height = DisplayHeight(display, DefaultScreen(display));
}

namespace {

// NoteRefusal sets this on any error, and Checked clears it before each batch; one flag serves
// every call.
bool g_bRefused = false;

int NoteRefusal(Display*, XErrorEvent*)
{
    g_bRefused = true;
    return 0;
}

// Runs `requests` and waits for their answers; false when the server sent
// an error for any of them.
template <typename F>
bool Checked(Display* display, F requests)
{
    // Syncing first keeps errors from earlier requests out of the count; the second sync waits
    // until the server has handled the whole batch, so its errors reach NoteRefusal before the old
    // handler comes back.
    XSync(display, False);
    g_bRefused = false;
    int (*previous)(Display*, XErrorEvent*) = XSetErrorHandler(NoteRefusal);
    requests();
    XSync(display, False);
    XSetErrorHandler(previous);
    return !g_bRefused;
}

} // namespace

bool SetMonitor(Display* display, const std::string& name, int x, int y, int width, int height)
{
    // The monitor is allocated with no outputs. Its physical size in millimetres is a quarter of
    // its pixel size, so 1920x1080 gives 480x270 mm.
    XRRMonitorInfo* monitor = XRRAllocateMonitor(display, 0);
    if (!monitor)
        return false;
    const Window root = DefaultRootWindow(display);
    monitor->name = XInternAtom(display, name.c_str(), False);
    monitor->x = x;
    monitor->y = y;
    monitor->width = width;
    monitor->height = height;
    monitor->mwidth = width / 4;
    monitor->mheight = height / 4;
    int count = 0;
    // Every monitor, active or not, is checked for the same name atom; a match is deleted first
    // and then replaced.
    XRRMonitorInfo* existing = XRRGetMonitors(display, root, False, &count);
    bool known = false;
    for (int i = 0; i < count; ++i)
        known = known || existing[i].name == monitor->name;
    XRRFreeMonitors(existing);
    // The delete and the set run as one checked batch, so an error from either makes the result
    // false.
    const bool ok = Checked(display, [&] {
        if (known)
            XRRDeleteMonitor(display, root, monitor->name);
        XRRSetMonitor(display, root, monitor);
    });
    XRRFreeMonitors(monitor);
    return ok;
}

bool SwitchScreenMode(Display* display, int width, int height)
{
    const Window root = DefaultRootWindow(display);
    XRRScreenResources* resources = XRRGetScreenResources(display, root);
    // Only the first CRTC and the first output are used; a server with none of either fails before
    // anything is sent.
    if (!resources || resources->ncrtc < 1 || resources->noutput < 1) {
        if (resources)
            XRRFreeScreenResources(resources);
        return false;
    }
    // For 1024x768 the mode is named "1024x768", with hTotal 1224, vTotal 808 and a dot clock of
    // 60 x 1224 x 808 = 59,339,520 Hz, which is a 60 Hz refresh.
    const std::string name = std::to_string(width) + "x" + std::to_string(height);
    XRRModeInfo* mode = XRRAllocModeInfo(name.c_str(), static_cast<int>(name.size()));
    mode->width = static_cast<unsigned int>(width);
    mode->height = static_cast<unsigned int>(height);
    mode->dotClock = 60UL * static_cast<unsigned long>(width + 200) * static_cast<unsigned long>(height + 40);
    mode->hTotal = static_cast<unsigned int>(width + 200);
    mode->vTotal = static_cast<unsigned int>(height + 40);
    bool set = false;
    const bool answered = Checked(display, [&] {
        const RRMode id = XRRCreateMode(display, root, mode);
        XRRAddOutputMode(display, resources->outputs[0], id);
        // Makes sure the output's new mode reaches the server before the CRTC is switched to it.
        XSync(display, False);
        set = XRRSetCrtcConfig(display, resources, resources->crtcs[0], CurrentTime, 0, 0, id, RR_Rotate_0,
                               resources->outputs, 1) == RRSetConfigSuccess;
        XRRSetScreenSize(display, root, width, height, width / 4, height / 4);
    });
    XRRFreeModeInfo(mode);
    XRRFreeScreenResources(resources);
    // True only when no request drew an error and the CRTC change itself reported success.
    return answered && set;
}
