#pragma once
// Without a window manager nobody hands the keyboard on when a window closes: X leaves
// the input focus on the root window, and a keyboard-only user has to click before typing
// again. Dialogs and windows that another window opened hand it back to that window
// when they close, unless another window of the program has taken it meanwhile (a player
// that an opened address started); any other window of the program that closes with the
// keyboard hands it to the window below it. Main thread only.

class QWidget;

namespace QVFocusReturn {

// Gives the keyboard to `opener`'s window while it shows, unless a window other than
// `closing` (the one that just closed, or null) is the active window.
void giveBack(QWidget* opener, const QWidget* closing = nullptr);

// From now on, each time `window` hides, giveBack(opener, window). A later call for the
// same window replaces the opener; a null opener stops it.
void giveBackOnHide(QWidget* window, QWidget* opener);

// From now on, a window of the program that hides while it holds the keyboard hands it to
// the window below: of the windows still shown, the one shown or given the keyboard last
// (with no window manager, the one on top), or the dialog that blocks that one. Once per
// application; the program's start-up calls it.
void handOnWhenWindowsHide();

// Whether a shown modal dialog other than `window` blocks it: one modal to the whole
// program, or a sheet on `window`.
[[nodiscard]] bool isBlocked(const QWidget* window);

} // namespace QVFocusReturn
