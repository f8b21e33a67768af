#pragma once

class QWidget;

namespace QtUi {

// Shows a top-level widget maximized on its screen without activating it, frameless and not on top.
void showMaximizedOnScreen(QWidget* widget);

} // namespace QtUi
