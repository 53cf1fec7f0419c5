#pragma once
// Without a window manager nobody hands the keyboard on when a window closes: X leaves
// the input focus on the root window, and a keyboard-only user has to click before typing
// again. Dialogs and windows that another window opened hand it back to that window
// when they close, unless another window of the program has taken it meanwhile (a player
// that an opened address started). Main thread only.

class QWidget;

namespace QVFocusReturn {

// Gives the keyboard to `opener`'s window while it shows, unless a window other than
// `closing` (the one that just closed, or null) is the active window.
void giveBack(QWidget* opener, const QWidget* closing = nullptr);

// From now on, each time `window` hides, giveBack(opener, window). A later call for the
// same window replaces the opener; a null opener stops it.
void giveBackOnHide(QWidget* window, QWidget* opener);

} // namespace QVFocusReturn
