#include "bake/view_states.h"

#include "bake/model/document.h"
#include "bake/model/result.h"
#include "bake/workspace.h"
#include "ui/camera_point_transition.h"

#include <QApplication>
#include <QImage>
#include <QJsonArray>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

class ApplicationEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // The views draw nothing yet, so they need no real display.
        if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "tests_project_bake_view_states";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance())
            new QApplication(argc, argv);
    }
};

const auto* registered = ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

QImage filled(Qt::GlobalColor color)
{
    QImage image(4, 4, QImage::Format_RGBA8888);
    image.fill(color);
    return image;
}

void startPivotAnimation(Bake::Viewport& viewport)
{
    viewport.cameraTransition->start([](float) { return true; });
    ASSERT_TRUE(viewport.cameraTransition->isRunning());
}

// A view whose every stored value differs from the defaults.
void moveAway(Bake::Viewport& viewport)
{
    viewport.setStandardView(QStringLiteral("Back"));
    viewport.yaw = 1.25f;
    viewport.pitch = -0.5f;
    viewport.distance = 12.5f;
    viewport.radius = 3.0f;
    viewport.pivot = QVector3D(1.0f, -2.0f, 3.5f);
    viewport.lightYaw = 0.75f;
    viewport.lightPitch = -0.25f;
    viewport.showCage = true;
    viewport.cageOpacity = 0.5f;
    viewport.mapName = QStringLiteral("normal");
    viewport.mapZoom = 2.5f;
    viewport.mapPan = QPointF(10.5, -4.25);
    viewport.restoreBevelSelection(QJsonObject{{"mode", 2},
                                               {"shape", 1},
                                               {"through", true},
                                               {"allFaceEdges", true},
                                               {"object", "low"},
                                               {"topology", "abc"},
                                               {"edges", QJsonArray{"0:1", "1:2"}},
                                               {"vertices", QJsonArray{3}}});
}

TEST(BakeViewState, RoundTripsThroughAnotherView)
{
    Bake::Viewport source;
    moveAway(source);
    const QJsonObject state = TarvoxProject::bakeViewToJson(source);
    EXPECT_EQ(state.size(), 14);
    EXPECT_TRUE(TarvoxProject::isValidViewState(state));

    Bake::Viewport target;
    startPivotAnimation(target);
    TarvoxProject::bakeViewFromJson(target, state);
    EXPECT_FALSE(target.cameraTransition->isRunning());
    EXPECT_EQ(TarvoxProject::bakeViewToJson(target), state);
    EXPECT_EQ(target.viewName, "Back");
    EXPECT_EQ(target.pivot, QVector3D(1.0f, -2.0f, 3.5f));
    EXPECT_EQ(target.mapPan, QPointF(10.5, -4.25));
    // The selection waits for its bevel graph and is saved again unchanged meanwhile.
    const QJsonObject bevel = state.value("bevelSelection").toObject();
    EXPECT_EQ(bevel.value("edges").toArray(), (QJsonArray{"0:1", "1:2"}));
    EXPECT_EQ(bevel.value("topology"), "abc");
}

TEST(BakeViewState, EmptyObjectOnlyStopsThePivotAnimation)
{
    Bake::Viewport viewport;
    moveAway(viewport);
    const QJsonObject before = TarvoxProject::bakeViewToJson(viewport);
    startPivotAnimation(viewport);
    TarvoxProject::bakeViewFromJson(viewport, QJsonObject());
    EXPECT_FALSE(viewport.cameraTransition->isRunning());
    EXPECT_EQ(TarvoxProject::bakeViewToJson(viewport), before);
}

TEST(BakeViewState, MissingOrMistypedValuesReadAsZeroAndDefaults)
{
    Bake::Viewport viewport;
    moveAway(viewport);
    TarvoxProject::bakeViewFromJson(viewport, QJsonObject{{"yaw", "1"}, {"pivot", QJsonArray{4}}, {"mapZoom", 3}});
    EXPECT_EQ(viewport.viewName, "Perspective");
    EXPECT_EQ(viewport.yaw, 0.0f);
    EXPECT_EQ(viewport.pitch, 0.0f);
    EXPECT_EQ(viewport.distance, 0.0f);
    EXPECT_EQ(viewport.pivot, QVector3D(4.0f, 0.0f, 0.0f));
    EXPECT_EQ(viewport.mapZoom, 3.0f);
    EXPECT_FALSE(viewport.showCage);
    EXPECT_TRUE(viewport.mapName.isEmpty());
    EXPECT_EQ(viewport.mapPan, QPointF());
    EXPECT_EQ(viewport.componentMode, 0);
    EXPECT_EQ(viewport.bevelSelectionJson().value("edges").toArray(), QJsonArray());
}

TEST(BakeViewState, BevelSelectionIsClampedOnRestore)
{
    Bake::Viewport viewport;
    viewport.restoreBevelSelection(QJsonObject{{"mode", 7}, {"shape", -1}, {"through", "yes"}});
    EXPECT_EQ(viewport.componentMode, 4);
    EXPECT_EQ(viewport.selectionShape, 0);
    EXPECT_FALSE(viewport.selectThrough);
    // A lower-case view name is not a standard view.
    viewport.setStandardView(QStringLiteral("top"));
    EXPECT_EQ(viewport.viewName, "Perspective");
}

class BakeUiState : public ::testing::Test
{
protected:
    void SetUp() override
    {
        workspace.viewport = new Bake::Viewport(&workspace);
        workspace.workbench = new Bake::NativeWorkbench(&workspace);
        workspace.onStateChanged = [this] { ++stateChanges; };
    }

    void restore(const QJsonObject& state, bool withDocument = true, QHash<QString, QImage> maps = {})
    {
        TarvoxProject::restoreBakeUiState(workspace, withDocument ? document : nullptr, std::move(maps), state);
    }

    Bake::Workspace workspace;
    std::shared_ptr<Bake::Document> document = std::make_shared<Bake::Document>();
    int stateChanges = 0;
};

TEST_F(BakeUiState, StaleAndReadyFlagsFollowTheRestoreRules)
{
    const QHash<QString, QImage> maps{{"normal", filled(Qt::blue)}};
    struct Case {
        const char* name;
        bool withDocument;
        QHash<QString, QImage> maps;
        QJsonObject state;
        bool sourceRebakePending, resultsStale, manualMapsReady;
    };
    const std::vector<Case> cases = {
        {"rebake pending with a document", true, maps, {{"sourceRebakePending", true}, {"resultsStale", false}},
         true, true, true},
        {"rebake pending without a document", false, maps, {{"sourceRebakePending", true}, {"resultsStale", false}},
         false, false, true},
        {"stale results kept without a document", false, {}, {{"resultsStale", true}}, false, true, false},
        {"no baked maps", true, {}, {{"manualMapsReady", true}}, false, false, false},
        {"maps not ready", true, maps, {{"manualMapsReady", false}}, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restore(c.state, c.withDocument, c.maps);
        EXPECT_EQ(workspace.sourceRebakePending, c.sourceRebakePending);
        EXPECT_EQ(workspace.resultsStale, c.resultsStale);
        EXPECT_EQ(workspace.manualMapsReady, c.manualMapsReady);
    }
}

TEST_F(BakeUiState, EmptyStateRestoresDefaults)
{
    workspace.layerPart = QStringLiteral("mask");
    workspace.kind = QStringLiteral("group");
    workspace.viewport->previewSettings = QJsonObject{{"baseColor", "#ffffff"}};
    workspace.previewCache.insert("normal", filled(Qt::red));
    restore(QJsonObject());
    EXPECT_EQ(workspace.layerPart, "effect");
    EXPECT_EQ(workspace.kind, "baker");
    EXPECT_EQ(workspace.viewport->previewSettings, TarvoxProject::normalizePreviewSettings(QJsonObject()));
    EXPECT_TRUE(workspace.previewCache.isEmpty());
    EXPECT_EQ(workspace.statusCode, "ok");
    EXPECT_EQ(workspace.statusMessage, "Project restored");
    EXPECT_EQ(workspace.viewport->document, document);
    EXPECT_EQ(stateChanges, 1);
}

TEST_F(BakeUiState, RestoreDropsEverythingOfThePreviousDocument)
{
    QJsonObject paintEnd;
    workspace.viewport->painting = true;
    workspace.viewport->onCommand = [&](const QString& event, const QJsonObject& arguments) {
        if (event == QLatin1String("paintEnd"))
            paintEnd = arguments;
    };
    auto cancel = std::make_shared<std::atomic_bool>(false);
    workspace.jobCancel = cancel;
    workspace.jobGeneration = 5;
    workspace.pendingResults.push_back(std::make_shared<Bake::Result>());
    workspace.liveBakeTimer->start(450);
    workspace.interactivePending = true;
    workspace.partialMaps.insert("normal", filled(Qt::red));
    workspace.pendingLiveMaps.insert("normal");

    restore(QJsonObject{{"viewport", QJsonObject{{"mapName", "normal"}}}}, true,
            {{"normal", filled(Qt::green)}});

    EXPECT_EQ(paintEnd, (QJsonObject{{"commit", false}}));
    EXPECT_FALSE(workspace.viewport->painting);
    EXPECT_TRUE(cancel->load());
    EXPECT_EQ(workspace.jobGeneration, 6u);
    EXPECT_TRUE(workspace.pendingResults.empty());
    EXPECT_FALSE(workspace.liveBakeTimer->isActive());
    EXPECT_FALSE(workspace.interactivePending);
    EXPECT_TRUE(workspace.partialMaps.isEmpty());
    EXPECT_TRUE(workspace.pendingLiveMaps.isEmpty());
    // The view shows the newly baked map, not the partial output of the cancelled bake.
    EXPECT_EQ(workspace.viewport->displayedMapId, "normal");
    EXPECT_EQ(workspace.viewport->displayedMap, filled(Qt::green));
}

TEST_F(BakeUiState, SavedStateRestoresIntoAnotherWorkspace)
{
    workspace.document = document;
    workspace.bakedMaps = {{"normal", filled(Qt::green)}, {"ao", filled(Qt::gray)}};
    workspace.layerSelection = QStringLiteral("layer-2");
    workspace.layerPart = QStringLiteral("mask");
    workspace.selectedObjectIds = {"b", "a"};
    workspace.selectedObject = QStringLiteral("a");
    workspace.selectedGroup = QStringLiteral("g1");
    workspace.kind = QStringLiteral("object");
    workspace.resultsStale = false;
    workspace.sourceRebakePending = true;
    workspace.manualMapsReady = true;
    workspace.surfaceUVStale = true;
    workspace.surfaceView = true;
    workspace.materialView = true;
    workspace.selectedMap = QStringLiteral("ao");
    workspace.mapStates = QJsonObject{{"ao", "Ready"}};
    workspace.viewport->previewSettings =
        TarvoxProject::normalizePreviewSettings(QJsonObject{{"baseColor", "#112233"}, {"lowWire", true}});
    workspace.viewport->highLightingPreview = true;
    moveAway(*workspace.viewport);
    workspace.viewport->mapName = QStringLiteral("ao");

    const QJsonObject state = TarvoxProject::bakeUiStateToJson(workspace);
    EXPECT_EQ(state.size(), 17);
    EXPECT_EQ(state.value("selectedObjects").toArray(), (QJsonArray{"a", "b"}));
    // Written as stale while a source rebake is pending.
    EXPECT_TRUE(state.value("resultsStale").toBool());

    Bake::Workspace other;
    other.viewport = new Bake::Viewport(&other);
    other.workbench = new Bake::NativeWorkbench(&other);
    TarvoxProject::restoreBakeUiState(other, document, workspace.bakedMaps, state);
    EXPECT_EQ(TarvoxProject::bakeUiStateToJson(other), state);
    EXPECT_EQ(other.viewport->selectedObjectIds, (QSet<QString>{"a", "b"}));
    EXPECT_EQ(other.viewport->selectedObjectId, "a");
    EXPECT_EQ(other.viewport->displayedMap, filled(Qt::gray));
    EXPECT_EQ(other.workbench->viewMode, 1); // the High lighting preview shows the 3D view alone
}

} // namespace
