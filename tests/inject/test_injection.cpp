// Pointer injection: the choice from the session, XTest seen by a second X
// client on a private server, and the events that the uinput engines write.
#include "pointer/linux/Injection.h"
#include "pointer/linux/MouseCtrlLinux.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include "tests/support/XHelpers.h"
#include "tests/support/XObserver.h" // after gtest: Xlib defines macros that gtest uses as names

#include <X11/Xlib.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

TEST(InjectionChoice, FollowsTheSessionUnlessForced)
{
    struct Case
    {
        const char* name;
        tagInjectionEnv env;
        InjectionKind kind;
        const char* because; // a word of the reason
    };
    const Case cases[] = {
        {"X11 session with XTest", {INJECT_AUTO, true, "", "x11"}, INJECT_XTEST, "XTest"},
        {"X display, no session type", {INJECT_AUTO, true, "", ""}, INJECT_XTEST, "XTest"},
        {"Wayland with Xwayland",
         {INJECT_AUTO, true, "wayland-0", "wayland"},
         INJECT_UINPUT,
         "WAYLAND_DISPLAY=wayland-0"},
        {"Wayland display named alone", {INJECT_AUTO, true, "wayland-1", ""}, INJECT_UINPUT, "Xwayland"},
        {"session type alone", {INJECT_AUTO, true, "", "wayland"}, INJECT_UINPUT, "XDG_SESSION_TYPE=wayland"},
        {"Wayland without Xwayland", {INJECT_AUTO, false, "wayland-0", "wayland"}, INJECT_UINPUT, "Wayland"},
        {"no display (console)", {INJECT_AUTO, false, "", "tty"}, INJECT_UINPUT, "no Wayland session"},
        {"X display without XTest", {INJECT_AUTO, false, "", "x11"}, INJECT_UINPUT, "no Wayland session"},
        {"forced XTest under Wayland", {INJECT_XTEST, true, "wayland-0", "wayland"}, INJECT_XTEST, "--inject"},
        {"forced uinput under X11", {INJECT_UINPUT, true, "", "x11"}, INJECT_UINPUT, "--inject"},
        {"forced none", {INJECT_NONE, true, "", "x11"}, INJECT_NONE, "--inject"},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(c.kind, ChooseInjection(c.env, &why)) << c.name;
        EXPECT_NE(std::string::npos, why.find(c.because)) << c.name << ": " << why;
    }
}

TEST(InjectionChoice, UinputFailureTellsTheMend)
{
    struct Case
    {
        int error;
        std::vector<std::string> says;
    };
    const Case cases[] = {
        {EACCES, {"Permission denied", SKRIB_UDEV_RULE_PATH, "udevadm control --reload"}},
        {EPERM, {SKRIB_UDEV_RULE_PATH}},
        {ENOENT, {"modprobe uinput", "modules-load.d"}},
        {EBUSY, {"/dev/uinput cannot be opened"}},
    };
    for (const Case& c : cases) {
        const std::string hint = UinputAccessHint(c.error);
        for (const std::string& part : c.says)
            EXPECT_NE(std::string::npos, hint.find(part)) << c.error << ": " << hint;
    }
    EXPECT_EQ(std::string::npos, UinputAccessHint(EBUSY).find("udev rule"));
}

class XTestInjection : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_xvfb.Start(1440, 900));
        setenv("DISPLAY", m_xvfb.Display().c_str(), 1);
        // An X11 session, whatever session runs the tests.
        unsetenv("WAYLAND_DISPLAY");
        setenv("XDG_SESSION_TYPE", "x11", 1);
        m_observer.reset(new CObserver(m_xvfb.Display()));
        ASSERT_TRUE(m_observer->Ready());
        SetInjection(INJECT_AUTO, 0, 0);
        m_engine.reset(new CMouseCtrlXTest("SkribWorkZIW"));
        ASSERT_TRUE(m_engine->IsReady());
    }

    CXvfb m_xvfb;
    std::unique_ptr<CObserver> m_observer;
    std::unique_ptr<CMouseCtrlXTest> m_engine;
};

TEST_F(XTestInjection, ChosenForAnXDisplayWithItsScreenSize)
{
    std::string why;
    EXPECT_EQ(INJECT_XTEST, ResolveInjection(&why)) << why;
    int width = 0, height = 0;
    ASSERT_TRUE(InjectionScreenSize(width, height));
    EXPECT_EQ(1440, width);
    EXPECT_EQ(900, height);
}

TEST_F(XTestInjection, AWaylandSessionTakesUinputThoughXwaylandAnswers)
{
    // The private server stands for Xwayland: it answers with XTest, but the
    // session is a Wayland one. The uinput device then takes the X screen's
    // size, unless one is given.
    setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    std::string why;
    EXPECT_EQ(INJECT_UINPUT, ResolveInjection(&why));
    EXPECT_NE(std::string::npos, why.find("Wayland")) << why;
    int width = 0, height = 0;
    ASSERT_TRUE(InjectionScreenSize(width, height));
    EXPECT_EQ(1440, width);
    EXPECT_EQ(900, height);

    SetInjection(INJECT_AUTO, 1280, 800);
    ASSERT_TRUE(InjectionScreenSize(width, height));
    EXPECT_EQ(1280, width);
    EXPECT_EQ(800, height);

    SetInjection(INJECT_XTEST, 0, 0);
    EXPECT_EQ(INJECT_XTEST, ResolveInjection(&why));
    unsetenv("WAYLAND_DISPLAY");
    SetInjection(INJECT_AUTO, 0, 0);
}

TEST(UinputScreen, WithoutAnyDisplayTheSizeIsTheDefault)
{
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    SetInjection(INJECT_AUTO, 0, 0);
    EXPECT_EQ(INJECT_UINPUT, ResolveInjection());
    int width = 0, height = 0;
    ASSERT_TRUE(InjectionScreenSize(width, height));
    EXPECT_EQ(1920, width);
    EXPECT_EQ(1080, height);
}

TEST_F(XTestInjection, AnOutputTakesTheBoardOntoItsRectangle)
{
    // Two monitors side by side on the private server; the board is
    // projected onto the right one.
    Display* display = OpenDisplay(m_xvfb.Display());
    ASSERT_NE(nullptr, display);
    ASSERT_TRUE(SetMonitor(display, "LEFT", 0, 0, 720, 900));
    ASSERT_TRUE(SetMonitor(display, "RIGHT", 720, 0, 720, 900));
    CloseDisplay(display);

    SetInjectionOutput("RIGHT");
    int width = 0, height = 0;
    ASSERT_TRUE(InjectionScreenSize(width, height));
    EXPECT_EQ(720, width);
    EXPECT_EQ(900, height);
    {
        CMouseCtrlXTest engine("SkribWorkZIW", "RIGHT");
        const tagScreenRect target = engine.Target();
        EXPECT_EQ(720, target.x);
        EXPECT_EQ(720, target.width);
        engine.MouseMove(0, 0);
        engine.LButtonDown();
        engine.MouseMove(360, 450);
        engine.MouseMove(720, 900); // the conversion's far edge stays on the output
        engine.LButtonUp();
        const std::vector<Seen> expected = {
            {MotionNotify, 0, 720, 0},
            {ButtonPress, 1, 720, 0},
            {MotionNotify, Button1Mask, 1080, 450},
            {MotionNotify, Button1Mask, 1439, 899},
            {ButtonRelease, 1, 1439, 899},
        };
        EXPECT_EQ(expected, m_observer->Collect(expected.size(), true));
    }

    // An output that is not there: the whole screen.
    SetInjectionOutput("HDMI-9");
    ASSERT_TRUE(InjectionScreenSize(width, height));
    EXPECT_EQ(1440, width);
    SetInjectionOutput("");
}

TEST_F(XTestInjection, AScreenChangeIsFollowedWithoutARestart)
{
    // Pixels of the 1440 x 900 screen that the engine started with; then the
    // resolution changes to 1024 x 768 and they land scaled onto it.
    m_engine->MouseMove(1000, 600);
    Display* display = OpenDisplay(m_xvfb.Display());
    ASSERT_NE(nullptr, display);
    ASSERT_TRUE(SwitchScreenMode(display, 1024, 768));
    CloseDisplay(display);
    EXPECT_TRUE(WaitUntil(
        [&] {
            m_engine->MouseMove(1000, 600);
            return m_engine->Target().width == 1024;
        },
        5000));
    m_engine->MouseMove(720, 450);
    // The moves made while waiting for the change land at 1000,600 before it
    // and at 711,512 after it; the last one at 512,384.
    std::vector<Seen> seen;
    for (int i = 0; i < 50 && (seen.empty() || !(seen.back() == Seen{MotionNotify, 0, 512, 384})); ++i) {
        const std::vector<Seen> next = m_observer->Collect(1, true);
        if (next.empty())
            break;
        seen.insert(seen.end(), next.begin(), next.end());
    }
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ((Seen{MotionNotify, 0, 1000, 600}), seen.front());
    EXPECT_EQ((Seen{MotionNotify, 0, 512, 384}), seen.back());
    bool changed = false;
    for (size_t i = 1; i + 1 < seen.size(); ++i) {
        changed = changed || seen[i] == Seen{MotionNotify, 0, 711, 512};
        EXPECT_TRUE(seen[i] == (changed ? Seen{MotionNotify, 0, 711, 512} : Seen{MotionNotify, 0, 1000, 600}))
            << i << ": " << seen[i];
    }
}

TEST_F(XTestInjection, PressDragReleaseLandsWhereItShould)
{
    m_engine->MouseMove(100, 120);
    m_engine->LButtonDown();
    m_engine->MouseMove(300, 240);
    m_engine->MouseMove(1439, 899);
    m_engine->LButtonUp();
    std::vector<Seen> seen = m_observer->Collect(5, true);
    const std::vector<Seen> expected = {
        {MotionNotify, 0, 100, 120},           {ButtonPress, 1, 100, 120},
        {MotionNotify, Button1Mask, 300, 240}, {MotionNotify, Button1Mask, 1439, 899},
        {ButtonRelease, 1, 1439, 899},
    };
    EXPECT_EQ(expected, seen);
}

TEST_F(XTestInjection, DoubleClickAndRightClickSequencesArriveInOrder)
{
    // A release that is preceded by the double click, then a right click by
    // holding still (left up, right down, right up), all at the last point.
    m_engine->MouseMove(500, 400);
    m_engine->LButtonDown();
    m_engine->LButtonDoubleClick();
    m_engine->LButtonUp();
    m_engine->MouseMove(700, 300);
    m_engine->LButtonDown();
    m_engine->LButtonUp();
    m_engine->RButton();
    m_engine->RButtonUp();
    // The release's own left up after the double click finds the button up
    // already: the X server sends no second release for it.
    std::vector<Seen> seen = m_observer->Collect(8, false);
    const std::vector<Seen> expected = {
        {ButtonPress, 1, 500, 400},   {ButtonRelease, 1, 500, 400}, {ButtonPress, 1, 500, 400},
        {ButtonRelease, 1, 500, 400}, {ButtonPress, 1, 700, 300},   {ButtonRelease, 1, 700, 300},
        {ButtonPress, 3, 700, 300},   {ButtonRelease, 3, 700, 300},
    };
    EXPECT_EQ(expected, seen);
}

std::vector<std::string> Describe(const InputEvents& events)
{
    std::vector<std::string> out;
    for (const input_event& e : events)
        out.push_back(std::to_string(e.type) + ":" + std::to_string(e.code) + "=" + std::to_string(e.value));
    return out;
}

TEST(UinputInjection, WritesOneReportPerAction)
{
    std::vector<std::string> written;
    CMouseCtrlUinput engine("SkribWorkZIW", 1440, 900, [&](const InputEvents& events) {
        for (const std::string& e : Describe(events))
            written.push_back(e);
        written.push_back("|");
    });
    engine.MouseMove(1439, 899);
    engine.LButtonDown();
    engine.LButtonDoubleClick();
    engine.LButtonUp();
    engine.RButton();
    engine.RButtonUp();
    const std::string syn = "0:0=0", x = "3:0=", y = "3:1=", left = "1:272=", right = "1:273=";
    const std::vector<std::string> expected = {
        x + "1439",  y + "899", syn,        "|",                               // move
        left + "1",  syn,       "|",                                           // left down
        left + "0",  syn,       left + "1", syn,         left + "0", syn, "|", // second click of a double click
        left + "0",  syn,       "|",                                           // left up
        right + "1", syn,       "|",        right + "0", syn,        "|",
    };
    EXPECT_EQ(expected, written);
}

TEST(TouchInjection, ATouchscreenContactWithTheRightButtonBeside)
{
    // What the engine does for a press, a drag, a right click by holding
    // (left up, right down, right up), later moves of that contact, its
    // release, and a double click at a release.
    std::vector<std::string> written;
    CMouseCtrlTouch engine("SkribWorkZIW", 1440, 900, [&](CMouseCtrlTouch::Part part, const InputEvents& events) {
        written.push_back(part == CMouseCtrlTouch::PART_TOUCH ? "touch:" : "buttons:");
        for (const std::string& e : Describe(events))
            written.push_back(e);
        written.push_back("|");
    });
    engine.MouseMove(100, 120); // no contact yet: nothing to say
    engine.LButtonDown();
    engine.MouseMove(300, 240);
    engine.LButtonUp();
    engine.RButton();
    engine.RButtonUp();
    engine.MouseMove(310, 250); // the contact has ended: kept only
    engine.LButtonUp();
    engine.MouseMove(500, 400);
    engine.LButtonDown();
    engine.LButtonDoubleClick();
    engine.LButtonUp();
    const std::string syn = "0:0=0", x = "3:0=", y = "3:1=", id = "3:57=", mtx = "3:53=", mty = "3:54=",
                      touch = "1:330=", right = "1:273=";
    const std::vector<std::string> expected = {
        // press at the last position, contact 0
        "touch:",
        id + "0",
        mtx + "100",
        mty + "120",
        touch + "1",
        x + "100",
        y + "120",
        syn,
        "|",
        // drag
        "touch:",
        mtx + "300",
        mty + "240",
        x + "300",
        y + "240",
        syn,
        "|",
        // the right click: the contact ends, the small pointer clicks where it was
        "touch:",
        id + "-1",
        touch + "0",
        syn,
        "|",
        "buttons:",
        x + "300",
        y + "240",
        syn,
        "|",
        "buttons:",
        right + "1",
        syn,
        "|",
        "buttons:",
        right + "0",
        syn,
        "|",
        // a double click: the contact ends, a second tap at the same place
        "touch:",
        id + "1",
        mtx + "500",
        mty + "400",
        touch + "1",
        x + "500",
        y + "400",
        syn,
        "|",
        "touch:",
        id + "-1",
        touch + "0",
        syn,
        "|",
        "touch:",
        id + "2",
        mtx + "500",
        mty + "400",
        touch + "1",
        x + "500",
        y + "400",
        syn,
        "|",
        "touch:",
        id + "-1",
        touch + "0",
        syn,
        "|",
    };
    EXPECT_EQ(expected, written);
}

} // namespace
