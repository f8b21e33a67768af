#pragma once

// Window-level event hooks shared by the main window, detached lab windows and shortcut editing.

#include <QEvent>
#include <QLineEdit>

class QWidget;

namespace QtUi {

// Gives a top-level window the dark caption of the studio on show, and keeps a border on a
// full-screen native window (without one the window is taken for an exclusive full-screen surface).
// Only Windows has these attributes; elsewhere it does nothing.
void applyDarkTitleBar(QWidget* window, QEvent::Type type);

// A line edit that records key combinations: shortcut overrides are taken here, so the combination
// arrives as a key press instead of firing an application shortcut while the user types it.
class ShortcutCapture : public QLineEdit
{
    Q_OBJECT
public:
    explicit ShortcutCapture(QWidget* parent = nullptr);
    ~ShortcutCapture() override;

protected:
    bool event(QEvent* event) override;
};

} // namespace QtUi
