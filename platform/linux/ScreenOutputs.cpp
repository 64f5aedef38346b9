/*
 * Reads the X screen's monitors through XRandR and turns a monitor name into a rectangle.
 * ListScreenOutputs copies each monitor's atom name and geometry into plain structs and frees the
 * Xlib memory. FindScreenRect searches that list and falls back to the whole default screen.
 * FindScreenRectOfDisplay does the same over a short-lived connection of its own. The watch
 * functions select RandR change events and hand them to XRRUpdateConfiguration.
 */
#include "platform/linux/ScreenOutputs.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace {

tagScreenRect WholeScreen(Display* display)
{
    tagScreenRect rect;
    rect.width = DisplayWidth(display, DefaultScreen(display));
    rect.height = DisplayHeight(display, DefaultScreen(display));
    return rect;
}

bool HasMonitors(Display* display)
{
    int event = 0, error = 0, major = 0, minor = 0;
    // Monitors need RandR 1.5 or later: for example 1.4 gives false, while 1.5 and 2.0 give true.
    return XRRQueryExtension(display, &event, &error) && XRRQueryVersion(display, &major, &minor) &&
           (major > 1 || (major == 1 && minor >= 5));
}

} // namespace

std::vector<tagScreenOutput> ListScreenOutputs(Display* display)
{
    std::vector<tagScreenOutput> outputs;
    if (!display || !HasMonitors(display))
        return outputs;
    int count = 0;
    // True asks for active monitors only.
    XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
    for (int i = 0; monitors && i < count; ++i) {
        tagScreenOutput output;
        char* name = XGetAtomName(display, monitors[i].name);
        // XGetAtomName can return null. The name is copied into the string before XFree releases
        // it.
        output.name = name ? name : "";
        XFree(name);
        output.rect.x = monitors[i].x;
        output.rect.y = monitors[i].y;
        output.rect.width = monitors[i].width;
        output.rect.height = monitors[i].height;
        outputs.push_back(output);
    }
    if (monitors)
        XRRFreeMonitors(monitors);
    return outputs;
}

bool FindScreenRect(Display* display, const std::string& name, tagScreenRect& rect)
{
    // Set first so that `rect` holds the whole screen on every return, including false.
    rect = WholeScreen(display);
    if (name.empty())
        return true;
    for (const tagScreenOutput& output : ListScreenOutputs(display))
        if (output.name == name && output.rect.width > 0 && output.rect.height > 0) {
            rect = output.rect;
            return true;
        }
    return false;
}

bool FindScreenRectOfDisplay(const std::string& name, tagScreenRect& rect)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const bool found = FindScreenRect(display, name, rect);
    XCloseDisplay(display);
    return found;
}

std::string DescribeScreenOutputs(const std::vector<tagScreenOutput>& outputs)
{
    std::string text;
    for (const tagScreenOutput& o : outputs) {
        if (!text.empty())
            text += ", ";
        text += o.name + " " + std::to_string(o.rect.width) + "x" + std::to_string(o.rect.height) + "+" +
                std::to_string(o.rect.x) + "+" + std::to_string(o.rect.y);
    }
    // An empty list gives "none" rather than an empty string.
    return text.empty() ? "none" : text;
}

bool WatchScreenChanges(Display* display)
{
    int event = 0, error = 0;
    if (!display || !XRRQueryExtension(display, &event, &error))
        return false;
    XRRSelectInput(display, DefaultRootWindow(display),
                   RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    return true;
}

bool IsScreenChangeEvent(Display* display, int type)
{
    int event = 0, error = 0;
    return XRRQueryExtension(display, &event, &error) &&
           (type == event + RRScreenChangeNotify || type == event + RRNotify);
}

void ScreenChanged(void* xevent)
{
    XRRUpdateConfiguration(static_cast<XEvent*>(xevent));
}
