#pragma once

// The Bake lab's workbench: its inspector is not built yet; it carries the status area whose height
// the window's layout of the Bake lab controls and the interface document it was handed.

#include <QJsonObject>
#include <QPointer>
#include <QSplitter>
#include <QWidget>

#include <functional>

namespace Bake {

class NativeWorkbench : public QWidget
{
    Q_OBJECT
public:
    explicit NativeWorkbench(QWidget* parent = nullptr);

    std::function<void(int)> statusHalfUnitsChanged;
    QSplitter* statusSplitter() const { return splitter; }

    QJsonObject interfaceDocument;
    bool settingsLeased = false; // a job holds the settings

    void applyInterface(const QJsonObject& document) { interfaceDocument = document; }

    // 0 split, 1 3D view only, 2 map view only.
    int viewMode = 0;
    // Shows the 3D view alone at once, without the layout animation.
    void applyViewModeImmediately();
    // "BUSY" while a job holds the settings, else empty.
    QString settingsLeaseJson() const { return settingsLeased ? QStringLiteral("BUSY") : QString(); }

private:
    QPointer<QSplitter> splitter;
};

} // namespace Bake
