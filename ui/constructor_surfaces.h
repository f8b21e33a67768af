#pragma once

// The interface constructors' top-level windows (the preview and the tool window). A surface is never
// destroyed by closing it: a close only hides it, so the constructor that owns it can show it again.

#include <QEvent>
#include <QObject>
#include <QWidget>

#include <functional>

namespace QtUi {

class ConstructorSurfaces : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    class Surface : public QWidget
    {
    public:
        // Takes "show without activating" and "never on screen" from the parent, so a surface of a
        // window that must not take the focus (or is drawn off screen) behaves the same.
        explicit Surface(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

        std::function<void(QEvent::Type)> onEvent;
        std::function<void()> onClose;

    protected:
        bool event(QEvent* event) override;
        void closeEvent(QCloseEvent* event) override;
    };
};

} // namespace QtUi
