/*
 * Builds the event lists that the uinput engines write. Each helper returns ready reports, each
 * closed by the shared EV_SYN/SYN_REPORT event, and Event zero-fills each input_event so its time
 * fields stay 0.
 */
#include "pointer/linux/UinputEvents.h"

namespace {

input_event Event(unsigned short type, unsigned short code, int value)
{
    input_event e{};
    e.type = type;
    e.code = code;
    e.value = value;
    return e;
}

const input_event SYN = Event(EV_SYN, SYN_REPORT, 0);

} // namespace

InputEvents UinputMove(int x, int y)
{
    return {Event(EV_ABS, ABS_X, x), Event(EV_ABS, ABS_Y, y), SYN};
}

InputEvents UinputButton(unsigned short button, bool down)
{
    return {Event(EV_KEY, button, down ? 1 : 0), SYN};
}

InputEvents UinputDoubleClick()
{
    InputEvents events;
    // Each step carries its own SYN, so joining the three gives three separate reports in order:
    // up, down, up.
    for (const InputEvents& step :
         {UinputButton(BTN_LEFT, false), UinputButton(BTN_LEFT, true), UinputButton(BTN_LEFT, false)})
        events.insert(events.end(), step.begin(), step.end());
    return events;
}

InputEvents TouchBegin(int trackingId, int x, int y)
{
    // The slot's tracking id and position, BTN_TOUCH and the single-touch axes share one report,
    // so a reader gets the contact and where it is together.
    return {Event(EV_ABS, ABS_MT_TRACKING_ID, trackingId),
            Event(EV_ABS, ABS_MT_POSITION_X, x),
            Event(EV_ABS, ABS_MT_POSITION_Y, y),
            Event(EV_KEY, BTN_TOUCH, 1),
            Event(EV_ABS, ABS_X, x),
            Event(EV_ABS, ABS_Y, y),
            SYN};
}

InputEvents TouchMove(int x, int y)
{
    return {Event(EV_ABS, ABS_MT_POSITION_X, x), Event(EV_ABS, ABS_MT_POSITION_Y, y), Event(EV_ABS, ABS_X, x),
            Event(EV_ABS, ABS_Y, y), SYN};
}

InputEvents TouchEnd()
{
    // A tracking id of -1 ends the slot's contact; no position is sent with it.
    return {Event(EV_ABS, ABS_MT_TRACKING_ID, -1), Event(EV_KEY, BTN_TOUCH, 0), SYN};
}
