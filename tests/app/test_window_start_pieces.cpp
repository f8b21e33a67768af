// Pieces start-up adds to the window: the cold-start capture, the Bake eye report probe, the
// detached-lab registry and its hooks, the built-in shortcut document, the UV workspace gateway and the preference registries.

#include "shared/app_test_support.h"

#include "app/bake_eye_report.h"
#include "app/cold_start.h"
#include "app/startup_hooks.h"
#include "app/window.h"
#include "bake/native_workbench.h"
#include "bake/workspace.h"
#include "retopo/workspace/workspace.h"
#include "ui/shortcut_rules.h"
#include "uv/document_service.h"
#include "uv/native_workbench.h"
#include "uv/workspace_gateway.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class WindowStartPieces : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(settingsDir.isValid());
        useTemporarySettings(settingsDir);
    }

    QTemporaryDir settingsDir;
};

} // namespace

TEST_F(WindowStartPieces, ColdStartWritesTheImageAndWhatTheUVLabShowed)
{
    QTemporaryDir smoke;
    ASSERT_TRUE(smoke.isValid());
    Window window;
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.show();
    window.uvStateKnown = true;
    window.uvDocumentState = QJsonObject{{"active", true}};

    const QJsonObject record = Startup::captureColdStart(window, smoke.path());
    EXPECT_GT(QFileInfo(smoke.filePath("cold-start.png")).size(), 0);
    QFile file(smoke.filePath("cold-start.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(file.readAll()).object(), record);
    EXPECT_EQ(record,
              (QJsonObject{{"saved", true}, {"initialized", true}, {"active", true}, {"visible", false},
                           {"loading", false}, {"twoViews", false}, {"covered", false}}));

    // A folder that cannot take the files says so instead of claiming the image was saved.
    const QJsonObject failed = Startup::captureColdStart(window, smoke.filePath("missing/folder"));
    EXPECT_FALSE(failed.value("saved").toBool());
}

namespace {

// The hub's Bake lab has no workbench of its own yet; the tests give it one.
void addBakeLab(Window& window)
{
    Bake::Workspace* bake = window.labHub->bakeWorkspace;
    if (!bake->workbench)
        bake->workbench = new Bake::NativeWorkbench(bake);
}

} // namespace

TEST_F(WindowStartPieces, BakeEyeProbeFindsTheEyeOnlyInTheBakeLab)
{
    Window window;
    BakeEyeReport::Probe* probe = makeBakeEyeReportProbe(&window);
    ASSERT_EQ(probe->parent(), &window);
    // The hub's Bake lab exists from the start, but without a workbench there is no eye to report.
    EXPECT_FALSE(probe->report(false).value("available").toBool());
    addBakeLab(window);
    auto* eye = new QPushButton(window.labHub->bakeWorkspace->workbench);
    eye->setObjectName("bakeLayerEye_layer-1");
    auto* footer = new QLabel("Layers ready", window.labHub->bakeWorkspace->workbench);
    footer->setObjectName("bakeLayersStatus");

    EXPECT_EQ(window.currentLabId(), "retopo");
    EXPECT_TRUE(probe->eyeButton("layer-1").isNull());
    window.labHub->switchLab("bake");
    ASSERT_EQ(window.currentLabId(), "bake");
    EXPECT_EQ(probe->eyeButton("layer-1").data(), eye);
    EXPECT_TRUE(probe->eyeButton("layer-2").isNull());

    probe->targetLayerId = "layer-1";
    const QJsonObject report = probe->report(true);
    EXPECT_TRUE(report.value("available").toBool());
    EXPECT_EQ(report.value("activeLab").toString(), "bake");
    EXPECT_EQ(report.value("footer").toString(), "Layers ready");
    EXPECT_TRUE(report.value("widgets").toObject().value("targetEye").toObject().value("present").toBool());
    EXPECT_EQ(report.value("widgets").toObject().value("eyeCandidates").toArray().size(), 1);
    EXPECT_FALSE(report.value("documentSameAsBefore").toBool());
    EXPECT_EQ(report.value("acceptedMapHashes").toObject(), QJsonObject());
    EXPECT_EQ(report.value("rootPid").toString(), QString::number(QCoreApplication::applicationPid()));
}

TEST_F(WindowStartPieces, EyeSamplesStopAtTheLimit)
{
    Window window;
    BakeEyeReport::Probe* probe = makeBakeEyeReportProbe(&window);
    probe->clock.start();
    probe->sample("first");
    ASSERT_EQ(probe->samples.size(), 1);
    const QJsonObject first = probe->samples.first().toObject();
    EXPECT_EQ(first.value("phase").toString(), "first");
    EXPECT_TRUE(first.value("elapsedMs").isDouble());
    // No Bake layer state exists, so the sample carries no layer fields.
    EXPECT_FALSE(first.contains("domainUpdating"));

    while (probe->samples.size() < BakeEyeReport::Probe::maxSamples)
        probe->samples.append(first);
    probe->timer.start();
    probe->sample("timer");
    EXPECT_EQ(probe->samples.size(), BakeEyeReport::Probe::maxSamples);
    EXPECT_TRUE(probe->full);
    EXPECT_FALSE(probe->timer.isActive());
}

TEST_F(WindowStartPieces, ReattachedLabRemembersItsRectangleAndEndsThePendingSwitch)
{
    Window window;
    // The registry deletes a returned lab's window itself.
    auto* labWindow = new QWidget;
    labWindow->setGeometry(40, 50, 800, 600);
    const QString key = "ui/detachedLaboratoryWindows/v1/bake/normalRect";

    addBakeLab(window);
    window.pendingLabLeft = "retopo";
    window.pendingLabEntered = "bake";
    window.labHub->bakeWorkspace->setEnabled(false);
    window.labRegistry.detach("bake", labWindow);
    window.labRegistry.reattach("bake");
    EXPECT_EQ(QSettings().value(key).toRect(), QRect(40, 50, 800, 600));
    EXPECT_EQ(window.labRegistry.storedNormalRect("bake"), QRect(40, 50, 800, 600));
    EXPECT_TRUE(window.pendingLabEntered.isEmpty());
    EXPECT_TRUE(window.pendingLabLeft.isEmpty());
    EXPECT_TRUE(window.labHub->bakeWorkspace->isEnabled());

    // Unknown labs and invalid rectangles are never stored.
    window.labRegistry.storeNormalRect("Bake", QRect(1, 2, 3, 4));
    window.labRegistry.storeNormalRect("paint", QRect());
    EXPECT_FALSE(QSettings().contains("ui/detachedLaboratoryWindows/v1/Bake/normalRect"));
    EXPECT_FALSE(QSettings().contains("ui/detachedLaboratoryWindows/v1/paint/normalRect"));
    EXPECT_FALSE(window.labRegistry.storedNormalRect("Bake").isValid());
}

TEST(DetachedLabRegistry, StateCountsEveryChange)
{
    QtUi::DetachedLabRegistry registry;
    EXPECT_EQ(QtUi::DetachedLabRegistry::state(registry, "uv"),
              (QJsonObject{{"lab", "uv"}, {"detached", false}, {"revision", "0"}}));
    auto* window = new QWidget;
    registry.detach("bake", window);
    registry.reattach("uv"); // no entry: no change
    EXPECT_EQ(QtUi::DetachedLabRegistry::state(registry, "bake").value("detached").toBool(), true);
    EXPECT_EQ(QtUi::DetachedLabRegistry::state(registry, "uv").value("revision").toString(), "1");
    delete window;
    EXPECT_EQ(QtUi::DetachedLabRegistry::state(registry, "bake").value("detached").toBool(), false);
    registry.reattach("bake");
    EXPECT_EQ(QtUi::DetachedLabRegistry::state(registry, "paint").value("revision").toString(), "2");
}

TEST(WindowShortcuts, DefaultsAreTheBuiltInDocument)
{
    const QJsonObject document = Window::defaultWorkspaceShortcuts();
    EXPECT_EQ(document.keys(), (QStringList{"bake", "retopo", "shared", "uv"}));
    EXPECT_EQ(document, QtUi::defaultWorkspaceShortcuts());
}

TEST_F(WindowStartPieces, GatewayOperationsAnswerExactlyOnce)
{
    Window window;
    struct Case {
        QString operation;
        bool busy;
        QString error;
    };
    // Whether the UV service process runs here depends on the machine; each refusal names why.
    const bool running = window.uvService && window.uvService->isRunning();
    const QString unavailable = "UV document service is unavailable";
    const QList<Case> cases{
        {"frobnicate", false, running ? "Unknown UV workspace operation" : unavailable},
        {"clear", true, running ? "Finish the current UV operation first" : unavailable},
    };
    for (const Case& c : cases) {
        window.uvRequestInFlight = c.busy;
        int answers = 0;
        QString error;
        window.uvGateway->request(c.operation, {}, [&](const QJsonObject&, const QString& text) {
            ++answers;
            error = text;
        }, 1000);
        EXPECT_EQ(answers, 1) << c.operation.toStdString();
        EXPECT_EQ(error, c.error) << c.operation.toStdString();
        EXPECT_EQ(window.uvGateway->pendingCount(), 0);
    }
}

TEST_F(WindowStartPieces, PortableSettingsListTheFourteenCategoriesWithoutImportsYet)
{
    Window window;
    Window::configurePortableSettings(window);
    Window::configureLayoutSnapshots(window);
    EXPECT_EQ(window.portableSettings.categoryIds().size(), 14);
    for (const QString& id : window.portableSettings.categoryIds())
        EXPECT_TRUE(window.portableSettings.supportedModes(id).isEmpty()) << id.toStdString();

    const QtUi::PortableSettings::Category* uvBooks = window.portableSettings.category("uvLayoutSnapshots");
    ASSERT_TRUE(uvBooks && uvBooks->value);
    EXPECT_EQ(uvBooks->value().toObject(), QtUi::LayoutSnapshots::emptyBook("uv"));
    const QJsonObject fixed = window.portableSettings.category("fixedLayoutSnapshots")->value().toObject();
    EXPECT_EQ(fixed.keys(), (QStringList{"bake", "paint", "retopo", "sculpt"}));

    // The UV book's revision follows the UV lab's interface document.
    QtUi::LayoutSnapshots* uv = window.laboratorySnapshotStore("uv");
    ASSERT_TRUE(uv);
    const QString before = QtUi::LayoutSnapshots::state(*uv).value("revision").toString();
    window.laboratoryRecord("uv")->interface = QJsonObject{{"blocks", QJsonArray{QJsonObject{{"id", "ui-block-a"}}}}};
    EXPECT_NE(QtUi::LayoutSnapshots::state(*uv).value("revision").toString(), before);
    EXPECT_EQ(window.laboratorySnapshotStore("Paint"), nullptr);
}

TEST_F(WindowStartPieces, NativeShortcutReportLeavesMissingLabelsOut)
{
    Window window;
    const QJsonObject report = Startup::nativeShortcutReport(window);
    EXPECT_EQ(report.value("activeLab").toString(), "retopo");
    EXPECT_EQ(report.contains("retopoCreateText"), report.value("retopoReady").toBool());
    EXPECT_EQ(report.contains("bakeFrameHint"), report.value("bakeReady").toBool());
}
