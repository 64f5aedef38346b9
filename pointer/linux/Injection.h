// Pointer injection on Linux: the engines that carry the pointer engine's
// six operations to the display. XTest drives an X server; uinput creates a
// virtual device in the kernel (works under Wayland and on a console): a
// direct-touch screen by default, or an absolute pointer.
// CMouseCtrlBase::CreateMouseCtrl builds the chosen one.
//
// The choice follows the session: a Wayland session (WAYLAND_DISPLAY set, or
// XDG_SESSION_TYPE=wayland) takes uinput even when Xwayland answers on
// DISPLAY, since XTest through Xwayland reaches X11 windows only; an X11
// session with XTest takes XTest; anything else takes uinput. A forced kind
// (--inject) wins over all of that.
//
// Threads: the settings below are made once at start, before any work
// thread exists; reading them is safe from any thread.
#pragma once

#include <string>

enum InjectionKind
{
    INJECT_AUTO = 0, // from the session (see above)
    INJECT_XTEST,
    INJECT_UINPUT,
    INJECT_NONE, // no injection (tests, measurements)
};

// The virtual device that uinput injection creates.
enum UinputDeviceKind
{
    UINPUT_TOUCH = 0, // a direct-touch screen, with a small pointer for the right button
    UINPUT_POINTER,   // an absolute pointer with left and right buttons
};

// What the choice looks at.
struct tagInjectionEnv
{
    InjectionKind forced = INJECT_AUTO; // --inject
    bool xtest = false;                 // an X display with the XTest extension answers
    std::string waylandDisplay;         // $WAYLAND_DISPLAY
    std::string sessionType;            // $XDG_SESSION_TYPE
};

// The engine for `env`, with the reason in `why` (one line for the log).
InjectionKind ChooseInjection(const tagInjectionEnv& env, std::string* why = nullptr);

// Chosen once at start (before any work thread exists). The uinput device
// spans `width` x `height` pixels; 0 x 0 takes the size that the session
// tells (the X display's screen, also through Xwayland), else 1920 x 1080.
// XTest takes the X screen's size.
void SetInjection(InjectionKind kind, int uinputWidth, int uinputHeight);
void SetUinputDevice(UinputDeviceKind kind);
// The X output (XRandR monitor name, "HDMI-1") that the board is projected
// onto: XTest maps the board onto that output's rectangle, and the uinput
// device's default size is that output's. Empty: the whole screen.
void SetInjectionOutput(const std::string& name);

// The engine that CreateMouseCtrl builds, with the reason, as chosen for
// the current environment (resolves INJECT_AUTO).
InjectionKind ResolveInjection(std::string* why = nullptr);

// The screen that injected points address, in pixels: the chosen output's
// size, or the whole screen's. XTest adds the output's origin; when the
// output changes later (RandR), XTest scales these pixels onto its new
// rectangle.
bool InjectionScreenSize(int& width, int& height);

bool ParseInjectionKind(const std::string& text, InjectionKind& kind);
bool ParseUinputDevice(const std::string& text, UinputDeviceKind& kind);

// The one line that tells a user why /dev/uinput failed (`error` an errno
// value) and how to mend it.
std::string UinputAccessHint(int error);

// Where the udev rule that grants /dev/uinput to the logged-in user is
// installed.
#define SKRIB_UDEV_RULE_PATH "/etc/udev/rules.d/70-skribziw.rules"
