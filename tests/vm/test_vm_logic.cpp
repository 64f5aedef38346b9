// The real-kernel test's own logic, on the host: the pointer as a reader of
// its event node reconstructs it, and the expected pointer built from the
// driver's engine.
#include "pointer/linux/MouseCtrlLinux.h"
#include "tests/support/TestSupport.h"
#include "tests/vm/PointerFrames.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace {

input_event Ev(unsigned short type, unsigned short code, int value)
{
    input_event e{};
    e.type = type;
    e.code = code;
    e.value = value;
    return e;
}

const input_event SYN = Ev(EV_SYN, SYN_REPORT, 0);

PointerFrame F(int x, int y, bool left = false, bool right = false)
{
    PointerFrame f;
    f.x = x;
    f.y = y;
    f.left = left;
    f.right = right;
    return f;
}

TEST(PointerTrack, OneFramePerReportWithTheStateSoFar)
{
    struct Case
    {
        const char* name;
        PointerFrame start;
        std::vector<input_event> events;
        std::vector<PointerFrame> frames;
    };
    const Case cases[] = {
        {"move then press",
         F(0, 0),
         {Ev(EV_ABS, ABS_X, 10), Ev(EV_ABS, ABS_Y, 20), SYN, Ev(EV_KEY, BTN_LEFT, 1), SYN},
         {F(10, 20), F(10, 20, true)}},
        // The kernel leaves out an axis that did not change.
        {"one axis changed", F(5, 7, true), {Ev(EV_ABS, ABS_Y, 9), SYN}, {F(5, 9, true)}},
        {"right click",
         F(1, 1),
         {Ev(EV_KEY, BTN_RIGHT, 1), SYN, Ev(EV_KEY, BTN_RIGHT, 0), SYN},
         {F(1, 1, false, true), F(1, 1)}},
        {"other events change nothing",
         F(3, 3),
         {Ev(EV_MSC, MSC_SCAN, 1), Ev(EV_ABS, ABS_PRESSURE, 5), Ev(EV_KEY, KEY_A, 1), SYN},
         {F(3, 3)}},
        {"no boundary, no frame", F(0, 0), {Ev(EV_ABS, ABS_X, 4)}, {}},
        // A touchscreen's contact is the left button; its slot axes are
        // the same place again.
        {"touch contact",
         F(0, 0),
         {Ev(EV_ABS, ABS_MT_TRACKING_ID, 3), Ev(EV_ABS, ABS_MT_POSITION_X, 8), Ev(EV_KEY, BTN_TOUCH, 1),
          Ev(EV_ABS, ABS_X, 8), Ev(EV_ABS, ABS_Y, 9), SYN, Ev(EV_ABS, ABS_MT_TRACKING_ID, -1), Ev(EV_KEY, BTN_TOUCH, 0),
          SYN},
         {F(8, 9, true), F(8, 9)}},
    };
    for (const Case& c : cases) {
        CPointerTrack track(c.start);
        for (const input_event& e : c.events)
            track.Feed(e);
        EXPECT_EQ(ToString(track.Frames()), ToString(c.frames)) << c.name;
        EXPECT_FALSE(track.Dropped()) << c.name;
    }
}

TEST(PointerTrack, LostEventsAreNoted)
{
    CPointerTrack track;
    track.Feed(Ev(EV_SYN, SYN_DROPPED, 0));
    EXPECT_TRUE(track.Dropped());
}

TEST(PointerTrack, CollapseDropsWhatTheKernelWouldNotPassOn)
{
    const std::vector<PointerFrame> frames = {F(0, 0), F(4, 4), F(4, 4), F(4, 4, true), F(4, 4, true), F(0, 0)};
    EXPECT_EQ(ToString(Collapse(frames, F(0, 0))), ToString({F(4, 4), F(4, 4, true), F(0, 0)}));
    EXPECT_TRUE(Collapse({F(2, 2)}, F(2, 2)).empty());
}

// The engine's operations become frames as the uinput engine reports them:
// one per operation, three for the second click of a double click.
TEST(ExpectedPointer, OperationsBecomeFrames)
{
    CWorkingFolder folder; // the shipped settings: filter 0.75 / 0.25
    ASSERT_FALSE(folder.Path().empty());
    CExpectedPointer engine("SkribWorkZIW");
    engine.MouseAction(wxPoint(100, 200), MOUSE_ACTION_DOWN);
    engine.MouseAction(wxPoint(200, 200), MOUSE_ACTION_DOWN);
    engine.MouseAction(wxPoint(200, 200), MOUSE_ACTION_UP);
    EXPECT_EQ(ToString(engine.Take()), ToString({F(100, 200), F(100, 200, true), F(175, 200, true), F(175, 200)}));

    // Two more taps at one spot: the third release of a series brings the
    // double click (up, down, up) before its own release.
    for (int i = 0; i < 2; ++i) {
        engine.MouseAction(wxPoint(175, 200), MOUSE_ACTION_DOWN);
        engine.MouseAction(wxPoint(175, 200), MOUSE_ACTION_UP);
    }
    const PointerFrame up = F(175, 200), down = F(175, 200, true);
    EXPECT_EQ(ToString(engine.Take()), ToString({up, down, up, up, down, up, down, up, up}));
    EXPECT_EQ(engine.State(), up);
}

// The touchscreen engine drives the same engine actions into events; read
// back as a reader of its two nodes would, they give the expected frames
// of both: a stroke, a hold near its press that turns into a right click on
// the small pointer, moves of that contact after it, the release, then taps
// up to a double click.
TEST(ExpectedPointer, TouchFramesMatchWhatTheTouchEngineWrites)
{
    CWorkingFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    CPointerTrack touchTrack, buttonTrack;
    CMouseCtrlTouch touch("SkribWorkZIW", 1280, 800, [&](CMouseCtrlTouch::Part part, const InputEvents& events) {
        for (const input_event& e : events)
            (part == CMouseCtrlTouch::PART_TOUCH ? touchTrack : buttonTrack).Feed(e);
    });
    touch.ReadConfig();
    CExpectedPointer expected("SkribWorkZIW", true);
    const auto both = [&](wxPoint pt, int action) {
        touch.MouseAction(pt, action);
        expected.MouseAction(pt, action);
    };
    both(wxPoint(100, 200), MOUSE_ACTION_DOWN);
    both(wxPoint(300, 200), MOUSE_ACTION_DOWN);
    both(wxPoint(300, 200), MOUSE_ACTION_UP);
    both(wxPoint(300, 200), MOUSE_ACTION_DOWN);
    for (int i = 0; i < 102; ++i) // LIMIT_COUNT 100 of the shipped settings, near the press
        both(wxPoint(302, 201), MOUSE_ACTION_DOWN);
    both(wxPoint(600, 500), MOUSE_ACTION_DOWN);
    both(wxPoint(600, 500), MOUSE_ACTION_UP);
    for (int i = 0; i < 2; ++i) {
        both(wxPoint(600, 500), MOUSE_ACTION_DOWN);
        both(wxPoint(600, 500), MOUSE_ACTION_UP);
    }
    const std::vector<PointerFrame> touchFrames = Collapse(expected.Take(), F(0, 0));
    const std::vector<PointerFrame> buttonFrames = Collapse(expected.TakeButtons(), F(0, 0));
    EXPECT_EQ(ToString(touchFrames), ToString(Collapse(touchTrack.Frames(), F(0, 0))));
    EXPECT_EQ(ToString(buttonFrames), ToString(Collapse(buttonTrack.Frames(), F(0, 0))));
    // The hold's right click, at the filtered place of the contact.
    ASSERT_EQ(3u, buttonFrames.size()) << ToString(buttonFrames);
    EXPECT_TRUE(buttonFrames[1].right);
    EXPECT_FALSE(buttonFrames[2].right);
    // After the hold the contact has ended: its later moves and the release
    // write nothing; the taps that follow end with the double click's.
    EXPECT_FALSE(touchFrames.back().left);
    EXPECT_EQ(600, touchFrames.back().x);
}

} // namespace
