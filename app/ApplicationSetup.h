#pragma once

// How the program dresses Qt before its window is made: the style and the
// font the form's captions are sized for. main() and the start-up bench
// both call it, so that what is measured is what a user starts.

class QApplication;
class QString;

void prepareApplication(QApplication &app);

// The family the form's text is drawn in: MS Sans Serif where it is
// installed, else the first installed of the narrow sans serifs standing in
// for it. Needs the application made.
QString formFontFamily();
