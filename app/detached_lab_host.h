#pragma once

#include <QEvent>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace QtUi {

class AppShell;

// The top-level window that shows one lab outside the main window, under a header of its own.
class DetachedLabHost : public QWidget
{
public:
    DetachedLabHost(const QString& lab, QWidget* parent = nullptr);
    ~DetachedLabHost() override;

    // Asked when the user closes the window: the window closes only on true (or when unset), so a
    // lab that refuses to return keeps its window.
    std::function<bool()> closeRequest;
    // Runs first in the destructor, so the content is taken home before the window takes it along.
    std::function<void()> destructionHook;
    // Told about every event of the window after it was handled.
    std::function<void(DetachedLabHost* window, QEvent::Type type)> eventObserver;

    AppShell* shell = nullptr;
    QWidget* headerGrip = nullptr;
    QWidget* contentArea = nullptr;
    QVBoxLayout* contentLayout = nullptr;

    bool event(QEvent* event) override;

protected:
    void closeEvent(QCloseEvent* event) override;
};

} // namespace QtUi
