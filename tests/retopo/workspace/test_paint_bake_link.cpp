#include "workspace_test_support.h"

#include "bake/model/document.h"
#include "bake/workspace.h"
#include "paint/workspace.h"
#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_labs.h"
#include "sculpt/workspace.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace {

using Retopo::Workspace;
using Selection = QMap<int, QSet<QString>>;

const char* const selectedRefusal = "Bake source changed; rebake before updating the selected map.";
const char* const bakeRefusal = "Bake map inventory is not available in this build";

// The text the Paint lab's request-Bake-maps hook throws, or nothing when it returns.
std::optional<std::string> askForMaps(Workspace& hub, const Selection& selection)
{
    EXPECT_TRUE(hub.paintWorkspace->requestBakeMaps) << "the hub installed no request-Bake-maps hook";
    try {
        hub.paintWorkspace->requestBakeMaps(selection);
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
    return std::nullopt;
}

// Paint shown on a Bake scene that follows the Bake lab, whose results wait for a full rebake.
void linkPaintToStaleBake(Workspace& hub)
{
    hub.bakeWorkspace->document = std::make_shared<Bake::Document>();
    hub.bakeWorkspace->sourceRebakePending = true;
    hub.paintWorkspace->bakeDocument = std::make_shared<Bake::Document>();
    hub.paintWorkspace->bakeDocument->source.insert(QStringLiteral("paintBakeLinked"), true);
    hub.paintWorkspace->active = true;
}

TEST(PaintBakeLink, TheHookRefusesMarksStaleOrPassesTheBakeRefusalOn)
{
    const Selection normalMap{{1001, {QStringLiteral("normal_base")}}};
    struct Case {
        const char* what;
        std::function<void(Workspace&)> arrange;
        Selection selection;
        std::optional<std::string> thrown;
        bool paintMarked; // Paint told its Bake source changed and the Bake results marked stale
    } cases[] = {
        {"linked, a map selected", linkPaintToStaleBake, normalMap, selectedRefusal, false},
        {"linked, nothing selected", linkPaintToStaleBake, {}, std::nullopt, true},
        {"linked through stale results", [](Workspace& hub) {
             linkPaintToStaleBake(hub);
             hub.bakeWorkspace->sourceRebakePending = false;
             hub.bakeWorkspace->resultsStale = true;
         }, normalMap, selectedRefusal, false},
        // Any condition of the link missing: the maps are asked of the Bake lab, which refuses.
        {"Paint not shown", [](Workspace& hub) { linkPaintToStaleBake(hub); hub.paintWorkspace->active = false; },
         normalMap, bakeRefusal, false},
        {"Sculpt shown over Paint", [](Workspace& hub) { linkPaintToStaleBake(hub); hub.sculptWorkspace->active = true; },
         {}, bakeRefusal, false},
        {"Bake results up to date", [](Workspace& hub) {
             linkPaintToStaleBake(hub);
             hub.bakeWorkspace->sourceRebakePending = false;
         }, normalMap, bakeRefusal, false},
        {"no Bake document", [](Workspace& hub) { linkPaintToStaleBake(hub); hub.bakeWorkspace->document.reset(); },
         {}, bakeRefusal, false},
        {"Paint's scene not linked", [](Workspace& hub) {
             linkPaintToStaleBake(hub);
             hub.paintWorkspace->bakeDocument->source.insert(QStringLiteral("paintBakeLinked"), false);
         }, normalMap, bakeRefusal, false},
        {"Paint without a Bake scene", [](Workspace& hub) {
             linkPaintToStaleBake(hub);
             hub.paintWorkspace->bakeDocument.reset();
         }, {}, bakeRefusal, false},
        {"fresh hub", [](Workspace&) {}, {}, bakeRefusal, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Workspace hub;
        c.arrange(hub);
        const bool resultsStaleBefore = hub.bakeWorkspace->resultsStale;
        EXPECT_EQ(askForMaps(hub, c.selection), c.thrown);
        EXPECT_EQ(hub.paintWorkspace->bakeSourceStale, c.paintMarked);
        EXPECT_EQ(hub.bakeWorkspace->resultsStale, c.paintMarked || resultsStaleBefore);
    }
}

TEST(PaintBakeLink, LinkStateNeedsABakeDocumentWithStaleResults)
{
    Workspace hub;
    EXPECT_FALSE(hub.labs->bakeLinkState());
    hub.bakeWorkspace->resultsStale = true;
    EXPECT_FALSE(hub.labs->bakeLinkState()) << "stale results without a document";
    hub.bakeWorkspace->document = std::make_shared<Bake::Document>();
    EXPECT_TRUE(hub.labs->bakeLinkState());
    hub.bakeWorkspace->resultsStale = false;
    EXPECT_FALSE(hub.labs->bakeLinkState());
    hub.bakeWorkspace->sourceRebakePending = true;
    EXPECT_TRUE(hub.labs->bakeLinkState());

    // Marking needs a document; no rebake offer exists to report.
    Workspace empty;
    EXPECT_FALSE(empty.labs->markLinkedResultsStale(true, false));
    EXPECT_FALSE(empty.bakeWorkspace->resultsStale);
}

// Showing Paint over a stale linked Bake marks the linked results stale; an unlinked Paint scene does not.
TEST(PaintBakeLink, EnteringPaintOverAStaleLinkedBakeMarksTheResultsStale)
{
    for (const bool linked : {true, false}) {
        SCOPED_TRACE(linked ? "linked" : "not linked");
        Workspace hub;
        linkPaintToStaleBake(hub);
        hub.paintWorkspace->active = false;
        hub.paintWorkspace->bakeDocument->source.insert(QStringLiteral("paintBakeLinked"), linked);
        hub.labs->enterLab(QStringLiteral("paint"), true);
        EXPECT_EQ(hub.currentLabId(), QStringLiteral("paint"));
        EXPECT_EQ(hub.bakeWorkspace->resultsStale, linked);
    }
}

// Paint holds no document: handed maps are refused, never reported applied, and the check is not asked.
TEST(PaintBakeLink, PaintRefusesMapsItHasNoDocumentFor)
{
    Workspace hub;
    int asked = 0;
    try {
        hub.paintWorkspace->connectBakeMaps({}, {}, [&] { ++asked; return QString(); }, false);
        ADD_FAILURE() << "Paint accepted Bake maps without a document";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Paint has no document to apply the Bake maps to");
    }
    EXPECT_EQ(asked, 0);
    hub.paintWorkspace->onBakeSourceChanged();
    EXPECT_TRUE(hub.paintWorkspace->bakeSourceStale);
}

} // namespace
