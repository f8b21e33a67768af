#pragma once

// The thin strip under the application header: dragging it up hides the header, dragging it down
// or clicking it shows the header again; Escape cancels a press in progress.

#include <QToolButton>

#include <functional>

namespace QtUi {

class HeaderRestoreGrip : public QToolButton
{
    Q_OBJECT
public:
    explicit HeaderRestoreGrip(QWidget* parent = nullptr);
    ~HeaderRestoreGrip() override;

    // A drag needs this many pixels of vertical travel; less is a click.
    static constexpr int dragDistance = 20;

    QPoint pressPosition;
    bool pressed = false;
    bool dragging = false;
    bool hovered = false;
    // Called after a drag, with true for a downward drag.
    std::function<void(bool)> onDragged;
    // When it answers true the grip leaves its background unpainted (the owner has drawn it).
    std::function<bool()> backgroundCheck;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void cancelPress();
    void endPress();
};

} // namespace QtUi
