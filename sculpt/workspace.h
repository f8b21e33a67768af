#pragma once

// The Sculpt lab's workspace. Its document, engine and panels are not built yet; it carries its
// view, the status area whose height the window's layout of the Sculpt lab controls, and the
// interface document it was handed.

#include "bake/viewport.h"
#include "sculpt/model/document.h"

#include <QJsonObject>
#include <QPointer>
#include <QSplitter>
#include <QWidget>

#include <functional>
#include <memory>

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
    // The lab's document (none until the hub or a project gives one).
    std::shared_ptr<Document> document;
    // The document's worker runs.
    bool isBusy() const { return document && document->busy.load(); }
    // Preparing its view: nothing to prepare yet.
    bool isPreparing() const { return false; }
    // Ends the current interaction and leaves the lab.
    void leaveLab() { active = false; }
    // Stops the document's work before the hub goes.
    void shutdown() {}
    // Told when the lab's state changes; installed by the hub.
    std::function<void()> stateChanged;
    std::function<QWidget*()> detachedHost;

    void buildInspector(const QJsonObject& document) { interfaceDocument = document; }
    QString uiBusyReason() const { return interfaceBusy ? QStringLiteral("BUSY") : QString(); }

private:
    QPointer<QSplitter> splitter;
};

} // namespace Sculpt
