/*
 * Builds the Linux injection engines and makes the choice between them. The settings (kind, uinput
 * size and device, output name) live in globals under one mutex; ResolveInjection,
 * InjectionScreenSize and CreateMouseCtrl copy them out under that lock. The XTest engine opens
 * its own X connection and maps pixels of the output's starting rectangle onto its current one,
 * re-measured on moves after a screen change. The uinput engines hand batches of input events to a
 * CUinputDevice, or to a sink when one is given. The touch engine turns the left button into a
 * touch contact at the last moved point and sends the right button through a second, pointer
 * device.
 */
#include "pointer/linux/MouseCtrlLinux.h"

#include "platform/linux/Session.h"
#include "platform/linux/SkribLog.h"
#include "pointer/linux/Injection.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

namespace {

std::mutex g_injectionMutex; // guards the choice below (set once at start)
InjectionKind g_kind = INJECT_AUTO;
UinputDeviceKind g_uinputDevice = UINPUT_TOUCH;
// SetInjection stores both sizes only when both are positive, so a single zero never pairs with a
// real size.
int g_uinputWidth = 0, g_uinputHeight = 0; // 0: from the session
std::string g_output;                      // the XRandR output to map onto; empty: the whole screen

constexpr int DEFAULT_WIDTH = 1920, DEFAULT_HEIGHT = 1080;
// The virtual devices' USB-style identity.
constexpr int VIRTUAL_VENDOR = 0x1477;
// Separate product codes tell apart the pointer engine's device, the touch screen and the touch
// engine's button device.
constexpr int POINTER_PRODUCT = 0x0001, TOUCH_PRODUCT = 0x0002, BUTTONS_PRODUCT = 0x0003;
// Axis resolution of the touch screen in units per millimetre: a screen
// pixel is taken as a quarter of a millimetre (about 100 dpi), since the
// real size is not known here.
constexpr int TOUCH_RESOLUTION = 4;
// Also the maximum of the tracking-ID axis; Begin wraps the ID from here back to 0.
constexpr int TRACKING_ID_MAX = 65535;

// Returns a copy made under the lock, so a later SetInjectionOutput cannot change the caller's
// string.
std::string Output()
{
    std::lock_guard<std::mutex> lock(g_injectionMutex);
    return g_output;
}

// Whether an X display with XTest answers; `width` and `height` take the
// size of the chosen output (the whole screen when none is chosen or it is
// not there).
bool XTestAvailable(int* width, int* height)
{
    // With no DISPLAY, or an empty one, no connection is tried; `width` and `height` are then left
    // as they were.
    const char* name = getenv("DISPLAY");
    if (!name || !*name)
        return false;
    std::atomic<bool> lost{false};
    Display* display = OpenThreadDisplay(nullptr, &lost);
    if (!display)
        return false;
    int event, error, major, minor;
    // The answer counts only if `lost` is still false after the query.
    bool ok = XTestQueryExtension(display, &event, &error, &major, &minor) && !lost;
    // The size is filled whenever it is asked for, even when XTest is missing, so false can come
    // with a filled size.
    if (width || height) {
        tagScreenRect rect;
        FindScreenRect(display, Output(), rect);
        if (width)
            *width = rect.width;
        if (height)
            *height = rect.height;
    }
    // Each call opens and closes its own connection.
    CloseThreadDisplay(display);
    return ok;
}

std::string EnvText(const char* name)
{
    const char* value = getenv(name);
    return value ? value : "";
}

bool IsWaylandSession(const tagInjectionEnv& env)
{
    // Either signal is enough; the session type must be exactly "wayland".
    return !env.waylandDisplay.empty() || env.sessionType == "wayland";
}

} // namespace

InjectionKind ChooseInjection(const tagInjectionEnv& env, std::string* why)
{
    std::string reason;
    InjectionKind kind;
    // The tests run in this order: forced, Wayland, XTest, fallback. Example: not forced,
    // waylandDisplay "wayland-0", xtest true gives INJECT_UINPUT.
    if (env.forced != INJECT_AUTO) {
        kind = env.forced;
        reason = "chosen by --inject";
    } else if (IsWaylandSession(env)) {
        kind = INJECT_UINPUT;
        reason = "a Wayland session (";
        // When both signals are set, the reason names WAYLAND_DISPLAY.
        reason += env.waylandDisplay.empty() ? "XDG_SESSION_TYPE=wayland" : "WAYLAND_DISPLAY=" + env.waylandDisplay;
        reason += "): XTest through Xwayland would reach X11 windows only; a virtual device through /dev/uinput";
    } else if (env.xtest) {
        kind = INJECT_XTEST;
        reason = "an X display with the XTest extension answers";
    } else {
        kind = INJECT_UINPUT;
        reason = "no Wayland session and no X display with XTest; a virtual device through /dev/uinput";
    }
    if (why)
        *why = reason;
    return kind;
}

void SetInjection(InjectionKind kind, int uinputWidth, int uinputHeight)
{
    std::lock_guard<std::mutex> lock(g_injectionMutex);
    g_kind = kind;
    // Example: SetInjection(kind, 1280, 0) stores 0 x 0, so the size comes from the session.
    if (uinputWidth > 0 && uinputHeight > 0) {
        g_uinputWidth = uinputWidth;
        g_uinputHeight = uinputHeight;
    } else {
        g_uinputWidth = g_uinputHeight = 0;
    }
}

void SetUinputDevice(UinputDeviceKind kind)
{
    std::lock_guard<std::mutex> lock(g_injectionMutex);
    g_uinputDevice = kind;
}

void SetInjectionOutput(const std::string& name)
{
    std::lock_guard<std::mutex> lock(g_injectionMutex);
    g_output = name;
}

bool ParseInjectionKind(const std::string& text, InjectionKind& kind)
{
    static const struct
    {
        const char* name;
        InjectionKind kind;
    } NAMES[] = {{"auto", INJECT_AUTO}, {"xtest", INJECT_XTEST}, {"uinput", INJECT_UINPUT}, {"none", INJECT_NONE}};
    // Names match exactly and are case-sensitive; on no match `kind` is left unchanged and the
    // result is false.
    for (const auto& n : NAMES)
        if (text == n.name) {
            kind = n.kind;
            return true;
        }
    return false;
}

bool ParseUinputDevice(const std::string& text, UinputDeviceKind& kind)
{
    if (text == "touch")
        kind = UINPUT_TOUCH;
    else if (text == "pointer")
        kind = UINPUT_POINTER;
    else
        return false;
    return true;
}

std::string UinputAccessHint(int error)
{
    std::string text = std::string("/dev/uinput cannot be opened: ") + strerror(error);
    // Only these four errors get advice; any other error gives just the strerror text.
    switch (error) {
    case EACCES:
    case EPERM:
        text += "; the user needs write access to it: install the udev rule " SKRIB_UDEV_RULE_PATH
                " (its uinput line gives it to the logged-in user), then run "
                "\"udevadm control --reload && udevadm trigger /dev/uinput\" or log in again";
        break;
    case ENOENT:
    case ENODEV:
        text += "; the kernel's uinput module is not loaded: \"modprobe uinput\" (and \"uinput\" in "
                "/etc/modules-load.d/ to load it at boot)";
        break;
    default:
        break;
    }
    return text;
}

InjectionKind ResolveInjection(std::string* why)
{
    tagInjectionEnv env;
    {
        std::lock_guard<std::mutex> lock(g_injectionMutex);
        // Only the forced kind comes from the settings; the environment is read again on every
        // call.
        env.forced = g_kind;
    }
    env.waylandDisplay = EnvText("WAYLAND_DISPLAY");
    env.sessionType = EnvText("XDG_SESSION_TYPE");
    // The X display is asked only when its answer decides.
    if (env.forced == INJECT_AUTO && env.waylandDisplay.empty() && env.sessionType != "wayland")
        env.xtest = XTestAvailable(nullptr, nullptr);
    return ChooseInjection(env, why);
}

bool InjectionScreenSize(int& width, int& height)
{
    // For XTest the result is XTestAvailable's answer, so it can be false.
    InjectionKind kind = ResolveInjection();
    if (kind == INJECT_XTEST)
        return XTestAvailable(&width, &height);
    {
        std::lock_guard<std::mutex> lock(g_injectionMutex);
        width = g_uinputWidth;
        height = g_uinputHeight;
    }
    // A size given to SetInjection wins, then the session's, then 1920 x 1080; this path always
    // returns true. Example: nothing set and no DISPLAY gives 1920 x 1080.
    if (width > 0 && height > 0)
        return true;
    // The session's screen, also through Xwayland.
    if (XTestAvailable(&width, &height) && width > 0 && height > 0)
        return true;
    width = DEFAULT_WIDTH;
    height = DEFAULT_HEIGHT;
    return true;
}

CMouseCtrlBase* CMouseCtrlBase::CreateMouseCtrl(const wxString& name)
{
    std::string why;
    InjectionKind kind = ResolveInjection(&why);
    switch (kind) {
    case INJECT_XTEST: {
        // The engine is returned even when its display failed to open; the log line says so.
        CMouseCtrlXTest* engine = new CMouseCtrlXTest(name, Output());
        const tagScreenRect r = engine->Target();
        SkribLog("pointer injection: XTest onto %dx%d+%d+%d (%s)%s", r.width, r.height, r.x, r.y, why.c_str(),
                 engine->IsReady() ? "" : ", but the display is gone");
        return engine;
    }
    case INJECT_UINPUT: {
        int width = 0, height = 0;
        // Resolves the choice again, reading the environment a second time.
        InjectionScreenSize(width, height);
        UinputDeviceKind device;
        {
            std::lock_guard<std::mutex> lock(g_injectionMutex);
            device = g_uinputDevice;
        }
        bool ready;
        CMouseCtrlBase* engine;
        // IsReady is read through the derived pointer before the engine is stored as a base
        // pointer.
        if (device == UINPUT_TOUCH) {
            CMouseCtrlTouch* touch = new CMouseCtrlTouch(name, width, height);
            ready = touch->IsReady();
            engine = touch;
        } else {
            CMouseCtrlUinput* pointer = new CMouseCtrlUinput(name, width, height);
            ready = pointer->IsReady();
            engine = pointer;
        }
        SkribLog("pointer injection: uinput %s %dx%d (%s)%s", device == UINPUT_TOUCH ? "touchscreen" : "pointer", width,
                 height, why.c_str(), ready ? "" : ", but /dev/uinput cannot be used: the pointer will not move");
        return engine;
    }
    // INJECT_NONE, and any other value, gives the null engine.
    default:
        SkribLog("pointer injection: none (%s)", why.c_str());
        return new CMouseCtrlNull(name);
    }
}

CUinputDevice::~CUinputDevice()
{
    // The uinput device is destroyed before the description it was created from is freed.
    if (m_pUidev)
        libevdev_uinput_destroy(m_pUidev);
    if (m_pDev)
        libevdev_free(m_pDev);
}

bool CUinputDevice::Create(Kind kind, const char* name, int product, int width, int height, int& error)
{
    // `error` receives a positive errno: ENOMEM, EINVAL, or the one libevdev reports.
    m_pDev = libevdev_new();
    if (!m_pDev) {
        error = ENOMEM;
        return false;
    }
    libevdev_set_name(m_pDev, name);
    libevdev_set_id_bustype(m_pDev, BUS_VIRTUAL);
    libevdev_set_id_vendor(m_pDev, VIRTUAL_VENDOR);
    libevdev_set_id_product(m_pDev, product);
    input_absinfo x{}, y{};
    // The axes run from 0 to size-1, and a size of 0 or 1 still gets a maximum of 1. Example: 1920
    // gives 0..1919.
    x.maximum = width > 1 ? width - 1 : 1;
    y.maximum = height > 1 ? height - 1 : 1;
    bool ok = libevdev_enable_event_type(m_pDev, EV_SYN) == 0 && libevdev_enable_event_type(m_pDev, EV_KEY) == 0 &&
              libevdev_enable_event_type(m_pDev, EV_ABS) == 0;
    // INPUT_PROP_DIRECT marks a direct-touch screen. The multi-touch and single-touch axes share
    // `x` and `y`, so both carry the touch resolution.
    if (kind == TOUCH) {
        x.resolution = y.resolution = TOUCH_RESOLUTION;
        input_absinfo slot{}, tracking{};
        tracking.maximum = TRACKING_ID_MAX;
        ok = ok && libevdev_enable_property(m_pDev, INPUT_PROP_DIRECT) == 0 &&
             libevdev_enable_event_code(m_pDev, EV_KEY, BTN_TOUCH, nullptr) == 0 &&
             libevdev_enable_event_code(m_pDev, EV_ABS, ABS_MT_SLOT, &slot) == 0 &&
             libevdev_enable_event_code(m_pDev, EV_ABS, ABS_MT_TRACKING_ID, &tracking) == 0 &&
             libevdev_enable_event_code(m_pDev, EV_ABS, ABS_MT_POSITION_X, &x) == 0 &&
             libevdev_enable_event_code(m_pDev, EV_ABS, ABS_MT_POSITION_Y, &y) == 0;
    } else {
        ok = ok && libevdev_enable_event_code(m_pDev, EV_KEY, BTN_LEFT, nullptr) == 0 &&
             libevdev_enable_event_code(m_pDev, EV_KEY, BTN_RIGHT, nullptr) == 0;
    }
    // ABS_X and ABS_Y are enabled for both kinds, with the same ranges.
    ok = ok && libevdev_enable_event_code(m_pDev, EV_ABS, ABS_X, &x) == 0 &&
         libevdev_enable_event_code(m_pDev, EV_ABS, ABS_Y, &y) == 0;
    // If any enable fails, no device is made; m_pDev stays set and the destructor frees it.
    if (!ok) {
        error = EINVAL;
        return false;
    }
    // In managed mode libevdev opens /dev/uinput itself; a failure comes back as a negative errno.
    const int rc = libevdev_uinput_create_from_device(m_pDev, LIBEVDEV_UINPUT_OPEN_MANAGED, &m_pUidev);
    if (rc < 0) {
        // Reset so that Write and Node treat the device as absent.
        m_pUidev = nullptr;
        error = -rc;
        return false;
    }
    return true;
}

std::string CUinputDevice::Node() const
{
    // Empty when the device was not created or has no known node.
    const char* node = m_pUidev ? libevdev_uinput_get_devnode(m_pUidev) : nullptr;
    return node ? node : "";
}

void CUinputDevice::Write(const InputEvents& events)
{
    // Without a device the events are dropped, so a failed creation only leaves the pointer still.
    if (!m_pUidev)
        return;
    for (const input_event& e : events)
        libevdev_uinput_write_event(m_pUidev, e.type, e.code, e.value);
}

namespace {

// Creates `device`, or logs why it cannot be made.
void CreateDevice(CUinputDevice& device, CUinputDevice::Kind kind, const char* name, int product, int width, int height)
{
    int error = 0;
    if (device.Create(kind, name, product, width, height, error)) {
        SkribLog("uinput: \"%s\" created (%s)", name, device.Node().c_str());
        return;
    }
    // The same four errors that UinputAccessHint gives advice for; anything else is logged
    // plainly.
    if (error == EACCES || error == EPERM || error == ENOENT || error == ENODEV)
        SkribLog("%s", UinputAccessHint(error).c_str());
    else
        SkribLog("/dev/uinput: cannot create \"%s\": %s", name, strerror(error));
}

} // namespace

CMouseCtrlXTest::CMouseCtrlXTest(const wxString& name, const std::string& output)
    : CMouseCtrlBase(name), m_strOutput(output)
{
    // When the display cannot be opened, m_pDisplay stays null and every operation returns early.
    m_pDisplay = OpenThreadDisplay(nullptr, &m_bLost);
    if (!m_pDisplay)
        return;
    if (!FindScreenRect(m_pDisplay, m_strOutput, m_base))
        SkribLog("pointer injection: no output \"%s\" (outputs: %s); the whole screen", m_strOutput.c_str(),
                 DescribeScreenOutputs(ListScreenOutputs(m_pDisplay)).c_str());
    // The start and target rectangles match, so pixels map 1:1 until the screen changes.
    m_target = m_base;
    // The flush sends the watch request to the server now; FollowScreen reads the change events
    // later.
    WatchScreenChanges(m_pDisplay);
    XFlush(m_pDisplay);
}

tagScreenRect CMouseCtrlXTest::Target()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_target;
}

// Runs inside MouseMove with the engine's mutex held. It drains every pending event, hands screen
// changes to ScreenChanged, and re-measures the output only after a change.
void CMouseCtrlXTest::FollowScreen()
{
    bool changed = false;
    while (m_pDisplay && !m_bLost && XPending(m_pDisplay) > 0) {
        XEvent event;
        XNextEvent(m_pDisplay, &event);
        if (IsScreenChangeEvent(m_pDisplay, event.type)) {
            ScreenChanged(&event);
            changed = true;
        }
    }
    if (!changed || !m_pDisplay || m_bLost)
        return;
    tagScreenRect rect;
    const bool found = FindScreenRect(m_pDisplay, m_strOutput, rect);
    // When the rectangle is the same, nothing is replaced or logged.
    if (rect == m_target)
        return;
    m_target = rect;
    SkribLog("pointer injection: the screen changed; now onto %s%dx%d+%d+%d", found ? "" : "the whole screen, ",
             rect.width, rect.height, rect.x, rect.y);
}

CMouseCtrlXTest::~CMouseCtrlXTest()
{
    CloseThreadDisplay(m_pDisplay);
}

// Callers hold the engine's mutex. When the connection is lost, the display is closed and nulled,
// so later operations return early.
void CMouseCtrlXTest::Flush()
{
    XFlush(m_pDisplay);
    if (!m_bLost)
        return;
    // Closed on this thread, right after the call that found the break.
    CloseThreadDisplay(m_pDisplay);
    m_pDisplay = nullptr;
    SkribLog("pointer injection: the X display is gone; the pointer is no longer moved");
}

void CMouseCtrlXTest::Button(unsigned int button, bool down)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pDisplay)
        return;
    // Buttons 1 and 3 are X's left and right; CurrentTime means no delay.
    XTestFakeButtonEvent(m_pDisplay, button, down ? True : False, CurrentTime);
    Flush();
}

void CMouseCtrlXTest::LButtonDown()
{
    Button(1, true);
}

void CMouseCtrlXTest::RButton()
{
    Button(3, true);
}

void CMouseCtrlXTest::LButtonUp()
{
    Button(1, false);
}

void CMouseCtrlXTest::RButtonUp()
{
    Button(3, false);
}

void CMouseCtrlXTest::LButtonDoubleClick()
{
    // X clients tell a double click by the time between clicks: the second
    // click follows at once.
    Button(1, false);
    // Begins with a release, so it ends the press already made, then adds a second full click.
    Button(1, true);
    Button(1, false);
}

void CMouseCtrlXTest::MouseMove(int x, int y)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pDisplay)
        return;
    FollowScreen();
    if (!m_pDisplay)
        return;
    // Pixels of the starting rectangle, onto the rectangle now.
    const tagScreenRect& to = m_target;
    // The product is computed in long long. Example: base 1920 wide, target 1280 wide at x 1920:
    // 960 becomes 640, is clamped to 0..1279, and gives 2560.
    long long tx = x, ty = y;
    if (to.width != m_base.width && m_base.width > 0)
        tx = tx * to.width / m_base.width;
    if (to.height != m_base.height && m_base.height > 0)
        ty = ty * to.height / m_base.height;
    tx = std::min<long long>(std::max<long long>(tx, 0), to.width > 0 ? to.width - 1 : 0) + to.x;
    ty = std::min<long long>(std::max<long long>(ty, 0), to.height > 0 ? to.height - 1 : 0) + to.y;
    // A motion with the left button held is a drag for X clients.
    XTestFakeMotionEvent(m_pDisplay, -1, static_cast<int>(tx), static_cast<int>(ty), CurrentTime);
    Flush();
}

CMouseCtrlUinput::CMouseCtrlUinput(const wxString& name, int width, int height, Sink sink)
    : CMouseCtrlBase(name), m_sink(std::move(sink))
{
    // With a sink no device is created, and every event goes to the sink.
    if (!m_sink)
        CreateDevice(m_device, CUinputDevice::POINTER, "SkribZIW pointer", POINTER_PRODUCT, width, height);
}

CMouseCtrlUinput::~CMouseCtrlUinput() = default;

void CMouseCtrlUinput::Emit(const InputEvents& events)
{
    // One lock per batch keeps the events of two threads from interleaving.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_sink)
        m_sink(events);
    else
        m_device.Write(events);
}

void CMouseCtrlUinput::LButtonDown()
{
    Emit(UinputButton(BTN_LEFT, true));
}

void CMouseCtrlUinput::RButton()
{
    Emit(UinputButton(BTN_RIGHT, true));
}

void CMouseCtrlUinput::LButtonUp()
{
    Emit(UinputButton(BTN_LEFT, false));
}

void CMouseCtrlUinput::RButtonUp()
{
    Emit(UinputButton(BTN_RIGHT, false));
}

void CMouseCtrlUinput::LButtonDoubleClick()
{
    Emit(UinputDoubleClick());
}

void CMouseCtrlUinput::MouseMove(int x, int y)
{
    Emit(UinputMove(x, y));
}

CMouseCtrlTouch::CMouseCtrlTouch(const wxString& name, int width, int height, Sink sink)
    : CMouseCtrlBase(name), m_sink(std::move(sink))
{
    // With a sink neither device is made. The button device is made only after the touch device,
    // so a failed touch leaves both absent.
    if (m_sink)
        return;
    CreateDevice(m_touch, CUinputDevice::TOUCH, "SkribZIW touch", TOUCH_PRODUCT, width, height);
    if (m_touch.IsReady())
        CreateDevice(m_buttons, CUinputDevice::POINTER, "SkribZIW touch buttons", BUTTONS_PRODUCT, width, height);
}

CMouseCtrlTouch::~CMouseCtrlTouch() = default;

void CMouseCtrlTouch::Emit(Part part, const InputEvents& events)
{
    // No lock is taken here; every caller holds the engine's mutex.
    if (m_sink)
        m_sink(part, events);
    else
        (part == PART_TOUCH ? m_touch : m_buttons).Write(events);
}

void CMouseCtrlTouch::Begin()
{
    // While a contact is on, this does nothing, so a repeated press does not start a second
    // contact.
    if (m_bTouching)
        return;
    m_bTouching = true;
    Emit(PART_TOUCH, TouchBegin(m_trackingId, m_x, m_y));
    // The ID advances after each contact begins. Example: after 65535 comes 0.
    m_trackingId = m_trackingId == TRACKING_ID_MAX ? 0 : m_trackingId + 1;
}

void CMouseCtrlTouch::End()
{
    if (!m_bTouching)
        return;
    m_bTouching = false;
    Emit(PART_TOUCH, TouchEnd());
}

void CMouseCtrlTouch::LButtonDown()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Begin();
}

void CMouseCtrlTouch::LButtonUp()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    End();
}

void CMouseCtrlTouch::LButtonDoubleClick()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Ends any current contact, then makes a full tap at the same point with a new tracking ID.
    End();
    Begin();
    End();
}

void CMouseCtrlTouch::RButton()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The touch device has no buttons, so the pointer device is first moved to the last touch
    // point.
    Emit(PART_BUTTONS, UinputMove(m_x, m_y));
    Emit(PART_BUTTONS, UinputButton(BTN_RIGHT, true));
}

void CMouseCtrlTouch::RButtonUp()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Emit(PART_BUTTONS, UinputButton(BTN_RIGHT, false));
}

void CMouseCtrlTouch::MouseMove(int x, int y)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The point is always stored; the contact moves only while touching, and otherwise the point
    // waits for the next Begin or RButton.
    m_x = x;
    m_y = y;
    if (m_bTouching)
        Emit(PART_TOUCH, TouchMove(x, y));
}
