#pragma once

// The thin strip under the application header: dragging it up hides the header, dragging it down
// or clicking it shows the header again.

#include <QWidget>

#include <functional>

class QPainter;

namespace QtUi {

class HeaderRestoreGrip : public QWidget
{
    Q_OBJECT
public:
    explicit HeaderRestoreGrip(QWidget* parent = nullptr);

    // Asked to show or hide the header.
    std::function<void(bool)> headerVisibleCallback;
    // Draws a background into the grip; true when it painted.
    std::function<bool(QPainter&)> painterHook;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPoint pressPosition;
    bool pressed = false;
    bool dragged = false;
};

} // namespace QtUi
