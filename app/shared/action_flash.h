#pragma once

// A short green or red flash on a button that reports how the action it started ended.

class QAbstractButton;

namespace QtUi {

// Saves the button's style sheet, shows the outcome for a moment and restores the saved sheet.
void flashActionResult(QAbstractButton* button, bool succeeded);
// Ends a running flash at once (restores the saved sheet when the flash is still the button's own).
void clearActionFlash(QAbstractButton* button);

} // namespace QtUi
