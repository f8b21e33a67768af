#pragma once

// The Retopo lab's inspector. Its panels are not built yet; it carries the status area whose
// height the window's layout of the Retopo lab controls and the composition it was handed.

#include <QJsonObject>
#include <QPointer>
#include <QSplitter>
#include <QWidget>

#include <functional>

namespace Retopo {

class NativeWorkbench : public QWidget
{
    Q_OBJECT
public:
    explicit NativeWorkbench(QWidget* parent = nullptr);

    std::function<void(int)> statusHalfUnitsChanged;
    // Installed by the hub: a tool chosen on the shelf, an action of a panel.
    std::function<void(int tool)> toolSelected;
    std::function<void(const QString& name, const QJsonObject& arguments)> actionRequested;

    // The hub's last published state; the panels show it once they exist.
    QJsonObject hubState;
    using QWidget::update;
    void update(const QJsonObject& state) { hubState = state; }
    QSplitter* statusSplitter() const { return splitter; }

    QJsonObject composition;
    bool toolBusy = false; // a tool operation holds the inspector

    void applyComposition(const QJsonObject& document) { composition = document; }
    // "BUSY" while a tool operation runs, else empty.
    QString statusText() const { return toolBusy ? QStringLiteral("BUSY") : QString(); }

private:
    QPointer<QSplitter> splitter;
};

} // namespace Retopo
