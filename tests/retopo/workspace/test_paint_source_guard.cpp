#include "workspace_test_support.h"

#include "bake/model/document.h"
#include "bake/workspace.h"
#include "paint/workspace.h"
#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_labs.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

using Retopo::Workspace;

// The Bake lab cannot inspect its maps in this build: every map call refuses, none vouches.
TEST(PaintSourceGuard, BakeMapCallsRefuseInsteadOfAnswering)
{
    Workspace hub;
    const Bake::Workspace& bake = *hub.bakeWorkspace;
    const std::function<void()> calls[] = {
        [&] { bake.mapsJson(); },
        [&] { bake.mapSourceSignature(); },
        [&] { bake.paintHandoffReadiness(); },
        [&] { bake.exportReadiness({}); },
        [&] { bake.exportReadiness({{1001, {QStringLiteral("normal_base")}}}); },
    };
    for (const auto& call : calls) {
        try {
            call();
            ADD_FAILURE() << "a Bake map call answered";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Bake map inventory is not available in this build");
        }
    }
    EXPECT_FALSE(hub.paintWorkspace->hasDocument());
    EXPECT_EQ(hub.paintWorkspace->document(), nullptr);
}

TEST(PaintSourceGuard, AnswersSourceChangedForEveryChangeAndEveryBakeRefusal)
{
    // Only its address matters: the guard compares Paint documents by identity.
    int paintDocumentStandIn = 0;
    const auto* somePaintDocument = reinterpret_cast<const Paint::Document*>(&paintDocumentStandIn);
    struct Case {
        const char* what;
        std::function<void(std::unique_ptr<Workspace>&, Retopo::WorkspaceLabs::PaintSourceCapture&)> change;
    } cases[] = {
        {"workspace gone",
         [](std::unique_ptr<Workspace>& hub, Retopo::WorkspaceLabs::PaintSourceCapture&) { hub.reset(); }},
        {"Bake document replaced",
         [](std::unique_ptr<Workspace>& hub, Retopo::WorkspaceLabs::PaintSourceCapture&) {
             hub->bakeWorkspace->document = std::make_shared<Bake::Document>();
         }},
        {"Bake document dropped",
         [](std::unique_ptr<Workspace>& hub, Retopo::WorkspaceLabs::PaintSourceCapture&) {
             hub->bakeWorkspace->document.reset();
         }},
        {"Paint document replaced",
         [somePaintDocument](std::unique_ptr<Workspace>&, Retopo::WorkspaceLabs::PaintSourceCapture& captured) {
             captured.paintDocument = somePaintDocument; // Paint now holds another (no) document
         }},
        // Same documents: the guard then asks the Bake lab, whose refusal means the maps cannot be
        // vouched for.
        {"nothing replaced, Bake maps unavailable",
         [](std::unique_ptr<Workspace>&, Retopo::WorkspaceLabs::PaintSourceCapture&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto hub = std::make_unique<Workspace>();
        hub->bakeWorkspace->document = std::make_shared<Bake::Document>();
        Retopo::WorkspaceLabs::PaintSourceCapture captured;
        captured.bakeDocument = hub->bakeWorkspace->document;
        captured.mapsRevision = QStringLiteral("r1");
        captured.paintDocument = hub->paintWorkspace->document();
        captured.mapSignature = QStringLiteral("s1");
        const QPointer<Workspace> guarded(hub.get());
        c.change(hub, captured);
        QString answer;
        EXPECT_NO_THROW(answer = Retopo::WorkspaceLabs::checkSourceUnchanged(guarded, captured));
        EXPECT_EQ(answer, QStringLiteral("SOURCE_CHANGED"));
    }
}

} // namespace
