#pragma once

// The Paint lab's workspace. Its document, brushes and panels are not built yet; it carries its
// view, the status area whose height the window's layout of the Paint lab controls, and the
// interface document it was handed.

#include "bake/viewport.h"

#include <QJsonObject>
#include <QPointer>
#include <QSplitter>
#include <QWidget>

#include <functional>

namespace Paint {

struct Document;

class Workspace : public QWidget
{
    Q_OBJECT
public:
    explicit Workspace(QWidget* parent = nullptr);

    QPointer<Bake::Viewport> viewport;
    std::function<void(int)> statusHalfUnitsChanged;
    QSplitter* statusSplitter() const { return splitter; }

    QJsonObject interfaceDocument;
    bool interfaceBusy = false; // a stroke, job or dialog holds the interface
    bool active = false;        // the lab is shown
    // Work of the lab runs: none exists yet beyond the interface hold.
    bool isBusy() const { return interfaceBusy; }
    // The paint document (layers, texture sets, history) is not built yet: the lab never holds one, so
    // the pointer, compared by identity by the lab links, is always null.
    const Document* document() const { return nullptr; }
    bool hasDocument() const { return document() != nullptr; }

    void applyInterface(const QJsonObject& document) { interfaceDocument = document; }
    QString uiBusyReason() const { return interfaceBusy ? QStringLiteral("BUSY") : QString(); }

private:
    QPointer<QSplitter> splitter;
};

} // namespace Paint
