/*
 * Turns two sources into comparable lists of pointer frames, each being the position and
 * left/right state at one report. CPointerTrack::Feed folds kernel axis and button events into a
 * running state and snapshots it at each SYN_REPORT. CExpectedPointer overrides the engine's
 * pointer callbacks, updating its own state and pushing one frame per operation. In touch mode it
 * skips what a touchscreen would not write and sends the right button to a separate list. Take and
 * TakeButtons hand over these lists, and Collapse drops frames that repeat the previous one.
 */
#include "tests/vm/PointerFrames.h"

bool operator==(const PointerFrame& a, const PointerFrame& b)
{
    return a.x == b.x && a.y == b.y && a.left == b.left && a.right == b.right;
}

std::string ToString(const PointerFrame& frame)
{
    std::string text = std::to_string(frame.x) + "," + std::to_string(frame.y);
    if (frame.left)
        text += " L";
    if (frame.right)
        text += " R";
    return text;
}

std::string ToString(const std::vector<PointerFrame>& frames)
{
    std::string text;
    for (const PointerFrame& frame : frames)
        text += (text.empty() ? "" : " | ") + ToString(frame);
    // Each frame's text is non-empty ("x,y"), so an empty result means an empty list.
    return text.empty() ? "(none)" : text;
}

void CPointerTrack::Feed(const input_event& event)
{
    switch (event.type) {
    case EV_ABS:
        if (event.code == ABS_X)
            m_state.x = event.value;
        else if (event.code == ABS_Y)
            m_state.y = event.value;
        break;
    case EV_KEY:
        // BTN_TOUCH counts as left, so a contact and a mouse press give the same frames; any
        // nonzero value counts as down.
        if (event.code == BTN_LEFT || event.code == BTN_TOUCH)
            m_state.left = event.value != 0;
        else if (event.code == BTN_RIGHT)
            m_state.right = event.value != 0;
        break;
    case EV_SYN:
        if (event.code == SYN_REPORT)
            m_frames.push_back(m_state);
        else if (event.code == SYN_DROPPED)
            m_dropped = true;
        break;
    default:
        break;
    }
}

std::vector<PointerFrame> Collapse(const std::vector<PointerFrame>& frames, PointerFrame start)
{
    std::vector<PointerFrame> kept;
    PointerFrame last = start;
    for (const PointerFrame& frame : frames) {
        // Example: start (0,0) with frames (0,0),(4,4),(4,4) keeps only the one (4,4).
        if (frame != last)
            kept.push_back(frame);
        last = frame;
    }
    return kept;
}

CExpectedPointer::CExpectedPointer(const wxString& family, bool touch) : CMouseCtrlBase(family), m_bTouch(touch)
{
    ReadConfig();
}

std::vector<PointerFrame> CExpectedPointer::Take()
{
    std::vector<PointerFrame> frames;
    // Swapping leaves the member empty, so the next Take returns only newer frames.
    frames.swap(m_frames);
    return frames;
}

std::vector<PointerFrame> CExpectedPointer::TakeButtons()
{
    std::vector<PointerFrame> frames;
    frames.swap(m_buttonFrames);
    return frames;
}

void CExpectedPointer::Push()
{
    m_frames.push_back(m_state);
}

void CExpectedPointer::LButtonDown()
{
    // A contact that has begun cannot begin again, nor end when it has not
    // begun: the touchscreen writes nothing then.
    if (m_bTouch && m_state.left)
        return;
    m_state.left = true;
    Push();
}

void CExpectedPointer::RButton()
{
    if (m_bTouch) {
        // Moved to the contact's last place, then the button.
        m_buttons.x = m_state.x;
        m_buttons.y = m_state.y;
        m_buttonFrames.push_back(m_buttons);
        m_buttons.right = true;
        m_buttonFrames.push_back(m_buttons);
        return;
    }
    m_state.right = true;
    Push();
}

void CExpectedPointer::LButtonUp()
{
    if (m_bTouch && !m_state.left)
        return;
    m_state.left = false;
    Push();
}

void CExpectedPointer::RButtonUp()
{
    if (m_bTouch) {
        m_buttons.right = false;
        m_buttonFrames.push_back(m_buttons);
        return;
    }
    m_state.right = false;
    Push();
}

void CExpectedPointer::LButtonDoubleClick()
{
    // Up, down, up: three reports.
    for (bool down : {false, true, false}) {
        // If the contact has already ended, the first up is skipped, so only down and up remain:
        // two frames, not three.
        if (m_bTouch && !down && !m_state.left)
            continue;
        m_state.left = down;
        Push();
    }
}

void CExpectedPointer::MouseMove(int x, int y)
{
    // The position is kept even when nothing is pushed, so the next contact begins there.
    m_state.x = x;
    m_state.y = y;
    // A touch cannot hover: without a contact nothing is written.
    if (!m_bTouch || m_state.left)
        Push();
}
