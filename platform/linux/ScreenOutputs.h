// The outputs of an X screen as XRandR tells them: each monitor's name
// ("HDMI-1", "eDP-1", or a name given with xrandr --setmonitor) and its
// rectangle in root-window pixels, and the rectangle that a name stands for.
// Also answers through Xwayland, which lists the compositor's outputs.
//
// Threads: each call uses the connection it is given, from the thread that
// owns that connection.
#pragma once

#include <string>
#include <vector>

typedef struct _XDisplay Display;

struct tagScreenRect
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

inline bool operator==(const tagScreenRect& a, const tagScreenRect& b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}
inline bool operator!=(const tagScreenRect& a, const tagScreenRect& b)
{
    return !(a == b);
}

struct tagScreenOutput
{
    std::string name;
    tagScreenRect rect;
};

// The active monitors of the default screen; empty without XRandR 1.5.
std::vector<tagScreenOutput> ListScreenOutputs(Display* display);

// The rectangle of output `name`, or of the whole screen for an empty name.
// False when no active output has that name (then `rect` is the whole
// screen).
bool FindScreenRect(Display* display, const std::string& name, tagScreenRect& rect);

// The same through a connection of its own to $DISPLAY, closed again; false
// also when no display answers.
bool FindScreenRectOfDisplay(const std::string& name, tagScreenRect& rect);

// "HDMI-1 1920x1080+1366+0, eDP-1 1366x768+0+0": for messages.
std::string DescribeScreenOutputs(const std::vector<tagScreenOutput>& outputs);

// Asks for the XRandR events that tell a change of the screen or of its
// outputs (a projector plugged in, a resolution changed) on `display`;
// false without XRandR. IsScreenChangeEvent tells such an event (of type
// `type`) among the connection's events, and ScreenChanged (given the
// XEvent) brings Xlib's idea of the screen's size up to date with it.
bool WatchScreenChanges(Display* display);
bool IsScreenChangeEvent(Display* display, int type);
void ScreenChanged(void* xevent);
