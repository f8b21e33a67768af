#pragma once

// The Paint lab's workspace. Its document, brushes and panels are not built yet; it carries its
// view, the status area whose height the window's layout of the Paint lab controls, and the
// interface document it was handed.

#include "bake/viewport.h"
#include "bake/workspace.h"

#include <QJsonObject>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QSplitter>
#include <QWidget>

#include <functional>
#include <memory>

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

    // ---- Bake maps handed to the Paint lab ----
    // Maps asked for per UDIM tile; empty asks for every map.
    using MapSelection = QMap<int, QSet<QString>>;
    // Asked when the lab wants Bake maps (installed by the hub); an exception it throws is the refusal
    // shown to the user.
    std::function<void(const MapSelection& selection)> requestBakeMaps;
    // The Bake scene Paint paints on (its "source" carries "paintBakeLinked" while Paint follows the
    // Bake lab); it does not exist until the paint document is built, so it stays empty in this build.
    std::shared_ptr<Bake::Document> bakeDocument;
    // Set when the Bake source changed under Paint: the maps Paint shows no longer match it.
    bool bakeSourceStale = false;
    void onBakeSourceChanged();
    // Applies handed-over Bake maps after `validate` (empty = still valid) agrees. Paint holds no
    // document to apply them to yet, so this always refuses with std::runtime_error.
    void connectBakeMaps(const Bake::Workspace::MapHandoff& readiness, const MapSelection& selection,
                         const std::function<QString()>& validate, bool selected);

    void applyInterface(const QJsonObject& document) { interfaceDocument = document; }
    QString uiBusyReason() const { return interfaceBusy ? QStringLiteral("BUSY") : QString(); }

private:
    QPointer<QSplitter> splitter;
};

} // namespace Paint
