#pragma once

// Keeps passwords off the accessibility bus. Qt announces every character
// typed into a line edit as a text-inserted event carrying that character,
// and a cleared password as one deletion carrying all of it, even when the
// box hides its text; any program listening on the desktop's accessibility
// bus could read them. Installed once, the filter below rewrites such
// events of a password box so they tell how many characters changed (as
// asterisks), never which.

#include <QAccessible>

#include <memory>

void protectPasswordsFromAccessibility();

// The event as a screen reader may hear it: for a text event of a line edit
// that hides its text, a copy with every character changed to an asterisk;
// nothing (pass the event on as it is) otherwise.
std::unique_ptr<QAccessibleEvent> maskedForScreenReaders(QAccessibleEvent *event);
