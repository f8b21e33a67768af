#pragma once

// The home screen the window opens on: opening a project file, or going to a lab from the header.

#include <QWidget>

#include <functional>

class QLabel;

namespace QtUi {

class HomeScreen : public QWidget
{
    Q_OBJECT
public:
    explicit HomeScreen(QWidget* parent = nullptr);

    // The readiness text (empty when projects may be opened), clearing it, opening a file, and a
    // notice after each repaint (the header grip draws the same background).
    std::function<QString()> readiness;
    std::function<void()> clear;
    std::function<void(const QString&)> openProject;
    std::function<void()> repaintNotice;

    // Draws the home background for a widget at the given offset inside the home screen.
    void paintBackground(QPainter& painter, const QRect& target, const QPoint& offset) const;

    void setMessage(const QString& text);
    QString message() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void chooseProject();

    QLabel* messageLabel = nullptr;
};

} // namespace QtUi
