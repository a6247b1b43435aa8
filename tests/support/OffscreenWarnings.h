#pragma once

// The offscreen platform, which the suites and the bench run on, cannot pass
// a window's size limits on to a window system and says so with a plain
// qWarning, "This plugin does not support propagateSizeHints()", each time a
// shown window's minimum or fixed size changes: every message box does. It
// is in the default category, so no logging rule can silence it alone, and
// hundreds of them would use up QtTest's limit of logged warnings.
//
// Installs a message handler that drops that one message and hands every
// other to the handler it replaces. A suite calls it in initTestCase, once
// QtTest's own handler is in place, so QTest::ignoreMessage and the test
// log keep working.
void dropSizeHintsWarnings();
