#pragma once

// The UV lab's workbench: its panels are not built yet; it carries the status line whose height the
// window's layout of the UV lab controls, and the shortcut labels it is handed.

#include <QJsonObject>
#include <QList>
#include <QRect>
#include <QWidget>

#include <functional>

class QLabel;

namespace UV {

class NativeWorkbench : public QWidget
{
    Q_OBJECT
public:
    explicit NativeWorkbench(QWidget* parent = nullptr);

    // Called with the new status height (half units) when the user changes it.
    std::function<void(int)> statusHalfUnitsChanged;

    int statusHalfUnits() const { return storedStatusHalfUnits; }
    QJsonObject shortcutLabels() const { return labels; }

    void setStatusMessage(const QString& text);
    QString statusMessage() const;
    // Takes the "uv" object of the shortcut state and re-labels the shortcut hints.
    void applyShortcutLabels(const QJsonObject& uvShortcuts);
    // The rectangles of its 2D and 3D views in its own coordinates; none while it holds no views.
    QList<QRect> viewRectangles() const { return {}; }
    // Rebuilds panels, tooltips and command cards; the completion (may be empty) runs afterwards.
    void rebuild(const std::function<void()>& done);

private:
    friend bool setStatusHalfUnitsOn(NativeWorkbench*, int);
    void relayout();

    QLabel* statusLine = nullptr;
    QJsonObject labels;
    int storedStatusHalfUnits = 0;
    bool relayoutPending = false;
};

bool setStatusHalfUnitsOn(NativeWorkbench* workbench, int halfUnits);

} // namespace UV

namespace QtUi {

// Refuses (false) any height other than 0 and 2 to 8; otherwise stores it, sets the property
// "statusHalfUnits" and schedules one relayout on the next event-loop turn.
bool setStatusHalfUnits(UV::NativeWorkbench* workbench, int halfUnits);

} // namespace QtUi
