#pragma once

// How the program dresses Qt before its window is made: the style and the
// font the form's captions are sized for. main() and the start-up bench
// both call it, so that what is measured is what a user starts.

class QApplication;

void prepareApplication(QApplication &app);
