#pragma once
// The window the merge and preview forms belong to: the one the user is
// working in. The forms are transient for it, so the window manager keeps
// them above it and gives it back the focus when they close.
#include <QWidget>

// The window of the innermost modal dialog (the instance window while it
// is open), else the active window; nullptr when the program has neither.
// The active window alone is not enough: right after a message box has
// closed the window manager may not yet have handed the focus back.
QWidget* DocFormOwner();
