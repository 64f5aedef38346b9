// The input events that the uinput engines write for each pointer
// operation, one report (ending in EV_SYN) per step.
//
// The absolute pointer: position in screen pixels, left and right buttons.
// The direct-touch screen: one contact (a single multi-touch slot, as a
// touchscreen reports it, with the single-touch axes beside it), positions in
// screen pixels; a contact cannot hover, so it only begins, moves and ends.
#pragma once

#include <linux/input.h>

#include <vector>

using InputEvents = std::vector<input_event>;

InputEvents UinputMove(int x, int y);
InputEvents UinputButton(unsigned short button, bool down);
// Up, down, up of the left button: the second click of a double click.
InputEvents UinputDoubleClick();

// A contact with `trackingId` (0 to 65535) begins at (x, y).
InputEvents TouchBegin(int trackingId, int x, int y);
// The contact moves to (x, y).
InputEvents TouchMove(int x, int y);
// The contact ends.
InputEvents TouchEnd();
