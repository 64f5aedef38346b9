// The injection engines.
//
// Threads: each engine serialises its operations with a mutex of its own;
// the pointer engine calls them from the work thread and from the main
// thread's time-outs.
#pragma once

#include "platform/linux/ScreenOutputs.h"
#include "pointer/MouseCtrl.h"
#include "pointer/linux/UinputEvents.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

typedef struct _XDisplay Display;

// XTest on the X display of $DISPLAY, through a connection of its own.
// Button events act where the last move put the pointer. When the X server
// goes away the connection is closed and the engine injects nothing more
// (the session's end is the main thread's business, see Session.h).
//
// Points are pixels of the rectangle that the engine started with (the
// chosen output's, or the whole screen's): the engine adds the output's
// origin, and after a change of the screen (XRandR events on its own
// connection, looked at before each move) scales them onto the output's new
// rectangle.
class CMouseCtrlXTest : public CMouseCtrlBase
{
public:
    // `output`: the XRandR output to map onto; empty for the whole screen.
    explicit CMouseCtrlXTest(const wxString& name, const std::string& output = std::string());
    ~CMouseCtrlXTest() override;
    bool IsReady() const { return m_pDisplay != nullptr; }
    // The rectangle that points are mapped onto now.
    tagScreenRect Target();

    void LButtonDown() override;
    void RButton() override;
    void LButtonUp() override;
    void RButtonUp() override;
    void LButtonDoubleClick() override;
    void MouseMove(int x, int y) override;

private:
    void Button(unsigned int button, bool down);
    // Sends the requests; closes the connection when the call found it
    // broken. m_mutex held.
    void Flush();
    // Takes the connection's pending events; a screen change finds the
    // output's rectangle again. m_mutex held.
    void FollowScreen();

    std::mutex m_mutex; // one Xlib request stream at a time; guards m_pDisplay and the rectangles
    Display* m_pDisplay = nullptr;
    std::atomic<bool> m_bLost{false}; // set by Xlib's handler of a broken connection
    std::string m_strOutput;
    tagScreenRect m_base;   // the rectangle at the start: the pixels' frame
    tagScreenRect m_target; // the rectangle now
};

// One virtual input device made through /dev/uinput with libevdev's uinput
// helpers: an absolute pointer (ABS_X/ABS_Y, BTN_LEFT, BTN_RIGHT) or a
// direct-touch screen (INPUT_PROP_DIRECT, BTN_TOUCH, ABS_X/ABS_Y and one
// multi-touch slot), axes in screen pixels. Not thread-safe: its engine
// serialises the writes.
class CUinputDevice
{
public:
    enum Kind
    {
        POINTER,
        TOUCH,
    };

    CUinputDevice() = default;
    ~CUinputDevice();
    CUinputDevice(const CUinputDevice&) = delete;
    CUinputDevice& operator=(const CUinputDevice&) = delete;

    // Creates the device named `name`; false with an errno value in `error`.
    bool Create(Kind kind, const char* name, int product, int width, int height, int& error);
    bool IsReady() const { return m_pUidev != nullptr; }
    // Its event node ("/dev/input/eventN"), when the kernel tells it.
    std::string Node() const;
    void Write(const InputEvents& events);

private:
    struct libevdev* m_pDev = nullptr;
    struct libevdev_uinput* m_pUidev = nullptr;
};

// A virtual absolute pointer ("SkribZIW pointer"), axes in screen pixels.
// `sink` replaces the device (tests see the events it would get).
class CMouseCtrlUinput : public CMouseCtrlBase
{
public:
    using Sink = std::function<void(const InputEvents&)>;

    CMouseCtrlUinput(const wxString& name, int width, int height, Sink sink = Sink());
    ~CMouseCtrlUinput() override;
    bool IsReady() const { return m_device.IsReady() || m_sink != nullptr; }

    void LButtonDown() override;
    void RButton() override;
    void LButtonUp() override;
    void RButtonUp() override;
    void LButtonDoubleClick() override;
    void MouseMove(int x, int y) override;

private:
    void Emit(const InputEvents& events);

    std::mutex m_mutex; // one writer at a time; guards the device
    CUinputDevice m_device;
    Sink m_sink;
};

// A virtual direct-touch screen ("SkribZIW touch"), so that a compositor
// treats the board as a touchscreen and maps it onto one output, with a
// small absolute pointer beside it ("SkribZIW touch buttons") for what a
// touch cannot say.
//
// The pointer engine's operations become:
//   LButtonDown          a contact begins at the last position
//   MouseMove            the contact moves; without a contact only the
//                        position is kept (a touch cannot hover)
//   LButtonUp            the contact ends
//   LButtonDoubleClick   the contact ends, then a second tap (begin, end)
//                        at the same place: two taps in quick succession,
//                        which toolkits take as a double click
//   RButton, RButtonUp   the right button of the small pointer, moved to the
//                        last position first (the engine has ended the
//                        contact by then)
// `sink` replaces both devices (tests see what each would get).
class CMouseCtrlTouch : public CMouseCtrlBase
{
public:
    enum Part
    {
        PART_TOUCH,
        PART_BUTTONS,
    };
    using Sink = std::function<void(Part, const InputEvents&)>;

    CMouseCtrlTouch(const wxString& name, int width, int height, Sink sink = Sink());
    ~CMouseCtrlTouch() override;
    bool IsReady() const { return (m_touch.IsReady() && m_buttons.IsReady()) || m_sink != nullptr; }

    void LButtonDown() override;
    void RButton() override;
    void LButtonUp() override;
    void RButtonUp() override;
    void LButtonDoubleClick() override;
    void MouseMove(int x, int y) override;

private:
    void Emit(Part part, const InputEvents& events); // m_mutex held
    void Begin();                                    // m_mutex held
    void End();                                      // m_mutex held

    std::mutex m_mutex; // one writer at a time; guards the devices and the state below
    CUinputDevice m_touch;
    CUinputDevice m_buttons;
    Sink m_sink;
    int m_x = 0;
    int m_y = 0;
    bool m_bTouching = false;
    int m_trackingId = 0;
};

// Injects nothing.
class CMouseCtrlNull : public CMouseCtrlBase
{
public:
    explicit CMouseCtrlNull(const wxString& name) : CMouseCtrlBase(name) {}
    void LButtonDown() override {}
    void RButton() override {}
    void LButtonUp() override {}
    void RButtonUp() override {}
    void LButtonDoubleClick() override {}
    void MouseMove(int, int) override {}
};
