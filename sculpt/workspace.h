#pragma once

// The Sculpt lab's workspace. Its document, engine and panels are not built yet; it carries its
// view, the status area whose height the window's layout of the Sculpt lab controls, and the
// interface document it was handed.

#include "bake/viewport.h"

#include <QJsonObject>
#include <QPointer>
#include <QSplitter>
#include <QWidget>

#include <functional>

namespace Sculpt {

class Workspace : public QWidget
{
    Q_OBJECT
public:
    explicit Workspace(QWidget* parent = nullptr);

    QPointer<Bake::Viewport> viewport;
    std::function<void(int)> statusHalfUnitsChanged;
    QSplitter* statusSplitter() const { return splitter; }

    QJsonObject interfaceDocument;
    bool interfaceBusy = false; // a stroke or the pen set-up holds the interface
    bool active = false;        // the lab is shown
    std::function<QWidget*()> detachedHost;

    void buildInspector(const QJsonObject& document) { interfaceDocument = document; }
    QString uiBusyReason() const { return interfaceBusy ? QStringLiteral("BUSY") : QString(); }

private:
    QPointer<QSplitter> splitter;
};

} // namespace Sculpt
