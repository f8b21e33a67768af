#pragma once

// Which lab the workspace shows: lab switches and their preparation, the automation lab command, and
// the links between labs (a linked Bake lab brought up to date, the Paint lab's request for Bake maps).
// Labs that are not built yet answer through their least forms (not shown, not busy, no document).

#include <QJsonObject>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>

#include <memory>

namespace Bake {
struct Document;
}
namespace Paint {
struct Document;
}

namespace Retopo {

class Workspace;

class WorkspaceLabs
{
public:
    explicit WorkspaceLabs(Workspace& hub);

    // Requests a lab; false when refused.
    bool switchLab(const QString& lab);
    // The automation lab command: an upper-case code, empty on success.
    QString setLabCommand(const QJsonObject& arguments, bool* changed = nullptr);
    QJsonObject labStatus();
    void enterLab(const QString& lab, bool force);
    void resetLabState();
    void failLab(const QString& message);
    void hideRetopoView();
    void hideSculptView();
    void showRetopoOrUV(bool retopo);
    // Brings the Retopo (true) or UV (false) lab up.
    void activate(bool retopo);
    // Brings a lab linked to the scene up to date and shows it.
    void updateLinkedBake(bool force, const QString& lab);
    // Fills an empty lab tab from another lab's mesh.
    void prepareCachedTab(const QString& lab, bool force);
    bool isLinkedLabReady(const QString& lab);
    bool isUvLinkedLabReady(const QString& lab);
    bool isRetopoBusy() const;
    bool sceneReadyForLabs() const;
    bool sceneReadyForLinkedLabs() const { return sceneReadyForLabs(); }

    // ---- The Paint lab's request for Bake maps (its request-Bake-maps hook) ----
    // What the Paint lab's Bake maps were taken from when the maps were handed over to it: the Bake
    // lab's document, the maps' inventory revision, the Paint lab's document and the maps' signature.
    struct PaintSourceCapture {
        std::shared_ptr<Bake::Document> bakeDocument;
        QString mapsRevision;
        const Paint::Document* paintDocument = nullptr;
        QString mapSignature;
    };
    // Paint asks this right before it applies handed-over Bake maps: empty while nothing they came
    // from changed, else "SOURCE_CHANGED" - also when the workspace is gone, the Bake maps are busy or
    // the Bake lab cannot vouch for them (any of its checks refuses). Never throws.
    static QString checkSourceUnchanged(const QPointer<Workspace>& workspace, const PaintSourceCapture& captured);
    // Whether the Bake lab's results no longer match their source: it holds a document whose results
    // are stale or whose full rebake is pending.
    bool bakeLinkState() const;
    // Marks the Bake lab's results stale after their source changed. The rebake offer that would follow
    // (`outdated` picks its prompt, `fromPaint` ties it to the Paint document) is not built yet, so no
    // offer is ever pending and the answer is false.
    bool markLinkedResultsStale(bool outdated, bool fromPaint);
    // The hook's body, installed by the hub's constructor. While Paint follows a stale Bake link a
    // selection of maps is refused and an empty one marks the source changed; otherwise the Bake maps
    // (every map for an empty selection) are handed to Paint with the source guard
    // (`checkSourceUnchanged`) it asks before applying them. Throws the refusal text.
    void checkLinkedBakeSource(const QMap<int, QSet<QString>>& selection);
    // Paint's Bake scene follows the Bake lab ("paintBakeLinked") while the Bake results are stale.
    bool paintFollowsStaleBake() const;

    QString pendingLab; // the lab a switch heads for; empty when none
    QString pendingLabAttempt; // the lab whose preparation was last started
    QString preparationError; // failure of the last lab preparation
    quint64 requestSerial = 0; // lab requests for another lab than the pending one
    quint64 labSwitchCount = 0; // lab switches; completions act only while it is unchanged
    bool labSwitchPublishing = false;
    bool referencesLoading = false;
    bool retopoToolsPreparing = false;
    // Labs whose tab was prepared from the mesh asset cache.
    QSet<QString> cachedTabs;

private:
    Workspace& hub;
};

} // namespace Retopo
