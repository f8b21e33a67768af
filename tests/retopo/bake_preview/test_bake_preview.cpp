// The baked relief of the Retopo view: holding the preview on a Low linked to a High bakes a real normal
// map through the Bake engine in the background and shows it; the result is kept for the next press,
// outdated by a new geometry object, warmed while the artist rests on a Low, and dropped on cancel.

#include "bake_preview_fixtures.h"
#include "viewport_fixture.h"

#include "bake/evaluation/evaluation_tasks.h"
#include "retopo/view/bake_preview.h"
#include "retopo/editor/editor.h"
#include "retopo/view/viewport.h"

#include <QColor>
#include <QDir>
#include <QJsonArray>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <tuple>
#include <vector>

using namespace PreviewFixture;
using Retopo::BakePreview;
using Retopo::BakePreviewFrame;

namespace {

const QString preparing =
    QStringLiteral("Preparing bake preview... First preparation builds the High cache; keep holding F1 to view");

struct Operation {
    quint64 token;
    int kind;
    QString text;
};

// The High is shared by the tests; each gets fresh Lows so that no frame is matched by accident.
const std::shared_ptr<Retopo::Geometry>& sphereHigh()
{
    static const std::shared_ptr<Retopo::Geometry> high = bumpySphere(0.02f);
    return high;
}

QVector3D vec(const float (&v)[3])
{
    return QVector3D(v[0], v[1], v[2]);
}

class BakePreviewTest : public ::testing::Test
{
public:
    static void SetUpTestSuite() { Bake::installMapEvaluation(); }

    void SetUp() override
    {
        view = ViewportFixture::makeView(400, 300);
        ViewportFixture::lookFromFront(*view, 3.6f);
        preview = std::make_unique<BakePreview>(view.get(), nullptr);
        preview->statusChanged = [this](const QString& text) { statuses.append(text); };
        preview->beginOperation = [this] { return ++lastToken; };
        preview->reportOperation = [this](quint64 token, int kind, const QString& text) {
            operations.push_back({token, kind, text});
        };
    }

    void TearDown() override
    {
        preview.reset();
        view.reset();
    }

    void setScene(std::vector<Retopo::Object> objects, int active)
    {
        view->setObjects(std::move(objects), false);
        view->activeIndex = active;
    }

    // The bumpy sphere "high" with the rounded cube "low" on it, the Low active.
    void sphereScene()
    {
        setScene({highObject(QStringLiteral("high"), sphereHigh()),
                  lowObject(QStringLiteral("low"), QStringLiteral("high"), lowFrom(roundedCube(2, 1.03f)))},
                 1);
    }

    void stopWarming() { preview->findChild<QTimer*>()->stop(); }

    bool finished() { return QTest::qWaitFor([this] { return !preview->isRunning(); }, 120000); }

    // Press, bake to the end and check that it was shown.
    void bakeHeld()
    {
        preview->hold(true, false);
        ASSERT_TRUE(preview->isRunning()) << preview->status.toStdString();
        ASSERT_TRUE(finished());
        ASSERT_TRUE(preview->readyFrame) << preview->status.toStdString();
    }

    std::unique_ptr<Retopo::Viewport> view;
    std::unique_ptr<BakePreview> preview;
    QStringList statuses;
    std::vector<Operation> operations;
    quint64 lastToken = 0;
};

} // namespace

TEST_F(BakePreviewTest, HoldingF1BakesAnOutwardNormalMapOfTheLinkedHigh)
{
    sphereScene();
    preview->hold(true, false);
    ASSERT_TRUE(preview->isRunning());
    EXPECT_EQ(preview->state().value("busy"), true);
    EXPECT_EQ(preview->state().value("background"), false);
    EXPECT_EQ(preview->status, preparing);
    ASSERT_FALSE(operations.empty());
    EXPECT_EQ(operations.back().kind, 1) << "a running job updates the operation";
    EXPECT_EQ(operations.back().token, 1u);
    EXPECT_FALSE(view->hasBakePreviewForActive()) << "nothing to show before the bake ends";

    ASSERT_TRUE(finished());
    const std::shared_ptr<BakePreviewFrame> frame = preview->readyFrame;
    ASSERT_TRUE(frame) << preview->status.toStdString();
    EXPECT_TRUE(view->hasBakePreviewForActive());
    EXPECT_EQ(frame->lowId, "low");
    EXPECT_EQ(frame->highId, "high");
    EXPECT_EQ(frame->highGeometry, sphereHigh());

    // 24 bent quads: 48 one-triangle charts in a 7 x 7 grid of a 512 atlas.
    const QJsonObject report = frame->report;
    EXPECT_EQ(report.value("charts").toInt(), 48);
    EXPECT_EQ(report.value("sourceLowFaces").toInt(), 24);
    EXPECT_EQ(report.value("renderedLowFaces").toInt(), 24);
    EXPECT_EQ(report.value("renderedLowTriangles").toInt(), 48);
    EXPECT_EQ(report.value("skippedHighTriangles").toInt(), 0);
    EXPECT_EQ(report.value("skippedLowFaces").toArray().size(), 0);
    EXPECT_EQ(report.value("resolution").toInt(), 512);
    EXPECT_EQ(report.value("backend").toString(), "cpu");
    for (const char* key : {"atlasMs", "adapterMs", "previewTotalMs"})
        EXPECT_TRUE(report.value(key).isDouble()) << key;
    const double hits = report.value("hitSamples").toDouble();
    const double misses = report.value("missSamples").toDouble();
    EXPECT_GT(hits / (hits + misses), 0.99);

    // The status announces the result and finishes the operation (a warning after a CPU fallback).
    EXPECT_TRUE(preview->status.startsWith(QStringLiteral("Baked relief ready · 512² · cpu · ")))
        << preview->status.toStdString();
    EXPECT_EQ(operations.back().kind, preview->statusLevel == "info" ? 2 : 5);
    EXPECT_EQ(preview->statusLevel == "info", !report.contains("fallbackReason") && misses == 0);

    // Each baked triangle's texel at its centre, turned back into the world by the vertices' tangent
    // frame, points away from the sphere's centre; the bumps tilt some texels away from straight up.
    const QImage image = frame->image.convertToFormat(QImage::Format_RGBA8888);
    ASSERT_EQ(image.size(), QSize(512, 512));
    ASSERT_EQ(frame->bakedVertices.size(), 144u);
    int outward = 0, tilted = 0;
    for (std::size_t t = 0; t < frame->bakedVertices.size(); t += 3) {
        QVector3D centre, normal, tangent;
        float u = 0, v = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            const BakePreview::PreviewVertex& vertex = frame->bakedVertices[t + k];
            centre += vec(vertex.position) / 3.0f;
            normal += vec(vertex.normal);
            tangent += vec(vertex.tangent);
            u += vertex.uv[0] / 3.0f;
            v += vertex.uv[1] / 3.0f;
        }
        normal.normalize();
        tangent = (tangent - normal * QVector3D::dotProduct(normal, tangent)).normalized();
        const QColor texel = image.pixelColor(int(u * 512.0f), int((1.0f - v) * 512.0f));
        ASSERT_EQ(texel.alpha(), 255) << "triangle " << t / 3 << " is covered";
        const QVector3D m(texel.redF() * 2 - 1, texel.greenF() * 2 - 1, texel.blueF() * 2 - 1);
        const QVector3D world =
            (tangent * m.x() + QVector3D::crossProduct(normal, tangent) * m.y() + normal * m.z()).normalized();
        outward += QVector3D::dotProduct(world, centre.normalized()) > 0.9f ? 1 : 0;
        tilted += m.z() < 0.995f ? 1 : 0;
    }
    EXPECT_GE(outward, 46);
    EXPECT_GT(tilted, 10);
}

TEST_F(BakePreviewTest, PressingAgainShowsTheKeptFrameUntilTheLowGetsANewGeometry)
{
    sphereScene();
    stopWarming();
    bakeHeld();
    const auto highMesh = preview->highCache->mesh;
    ASSERT_TRUE(highMesh);

    preview->hold(false, false);
    EXPECT_FALSE(preview->held);
    EXPECT_FALSE(view->hasBakePreviewForActive());
    EXPECT_TRUE(preview->state().value("ready").toBool());

    const quint64 generation = preview->generation;
    preview->hold(true, false);
    EXPECT_FALSE(preview->isRunning()) << "no new job";
    EXPECT_EQ(preview->generation, generation);
    EXPECT_TRUE(view->hasBakePreviewForActive());
    EXPECT_EQ(preview->status, "Baked relief preview · release F1 to edit");
    EXPECT_EQ(preview->statusLevel, "info");
    EXPECT_EQ(operations.back().kind, 2);
    EXPECT_EQ(preview->state().value("cachedPairs").toInt(), 1);

    // An edit that gives the Low another geometry object outdates the frame at the next check.
    view->objects[1].geometry = std::make_shared<Retopo::Geometry>(*view->objects[1].geometry);
    preview->selectPair();
    EXPECT_FALSE(preview->readyFrame);
    EXPECT_FALSE(preview->held);
    EXPECT_FALSE(view->hasBakePreviewForActive());
    EXPECT_EQ(preview->state().value("cachedPairs").toInt(), 0);

    // The next bake reuses the prepared High.
    bakeHeld();
    EXPECT_EQ(preview->highCache->mesh, highMesh);
    EXPECT_TRUE(view->hasBakePreviewForActive());

    // Without the High in the scene the High cache empties at the next check.
    preview->hold(false, false);
    view->setObjects({view->objects[1]}, false);
    view->activeIndex = 0;
    preview->selectPair();
    EXPECT_FALSE(preview->highCache->geometry);
    EXPECT_FALSE(preview->highCache->mesh);
}

TEST_F(BakePreviewTest, TheTwoLatestFramesStayCached)
{
    std::vector<Retopo::Object> objects{highObject(QStringLiteral("high"), sphereHigh())};
    for (const char* id : {"a", "b", "c"})
        objects.push_back(lowObject(QString::fromLatin1(id), QStringLiteral("high"), lowFrom(roundedCube(2, 1.03f))));
    setScene(objects, 1);
    stopWarming();
    for (int active : {1, 2, 3}) {
        SCOPED_TRACE(active);
        view->activeIndex = active;
        preview->selectPair();
        bakeHeld();
        preview->hold(false, false);
    }
    EXPECT_EQ(preview->state().value("cachedPairs").toInt(), 2);

    // "b" comes back from the cache without a job; "a" was dropped and bakes again.
    view->activeIndex = 2;
    preview->selectPair();
    preview->hold(true, false);
    EXPECT_FALSE(preview->isRunning());
    EXPECT_TRUE(view->hasBakePreviewForActive());
    preview->hold(false, false);
    view->activeIndex = 1;
    preview->selectPair();
    preview->hold(true, false);
    EXPECT_TRUE(preview->isRunning());
    ASSERT_TRUE(finished());
}

TEST_F(BakePreviewTest, CancelStopsTheJobAndDiscardsItsResult)
{
    sphereScene();
    stopWarming();
    preview->hold(true, false);
    ASSERT_TRUE(preview->isRunning());
    preview->cancel();
    EXPECT_FALSE(preview->held);
    EXPECT_TRUE(preview->isRunning()) << "the job ends on its own";

    preview->hold(true, false);
    EXPECT_EQ(preview->status, "Previous preview is stopping; release and hold F1 again");
    EXPECT_EQ(preview->statusLevel, "warning");
    EXPECT_FALSE(preview->held);

    ASSERT_TRUE(finished());
    EXPECT_FALSE(preview->readyFrame);
    EXPECT_FALSE(preview->pendingFrame);
    EXPECT_FALSE(view->hasBakePreviewForActive());
    EXPECT_EQ(preview->state().value("cachedPairs").toInt(), 0);
    ASSERT_FALSE(operations.empty());
    EXPECT_EQ(operations.back().kind, 4);
    EXPECT_EQ(operations.back().text, "Preview discarded; source unchanged");

    // A fresh press bakes again.
    bakeHeld();
    EXPECT_TRUE(view->hasBakePreviewForActive());
}

TEST_F(BakePreviewTest, PressesOnAnUnsuitableSelectionOnlySetTheStatus)
{
    const auto flatHigh = [] {
        auto geometry = Retopo::makeGeometry();
        geometry->addVertex(0, 0, 0);
        geometry->addVertex(1, 0, 0);
        return geometry;
    };
    const struct {
        const char* what;
        std::function<void(BakePreviewTest&)> arrange;
        const char* status;
        const char* level;
    } cases[] = {
        {"no active object", [](BakePreviewTest& f) { f.view->activeIndex = -1; },
         "Select a Low mesh to preview (hold F1)", "warning"},
        {"the High active", [](BakePreviewTest& f) { f.view->activeIndex = 0; },
         "Select a visible Low mesh to preview (hold F1)", "warning"},
        {"a hidden Low", [](BakePreviewTest& f) { f.view->objects[1].visible = false; },
         "Select a visible Low mesh to preview (hold F1)", "warning"},
        {"no linked High", [](BakePreviewTest& f) { f.view->objects[1].parentId = QStringLiteral("elsewhere"); },
         "This Low has no linked High reference to bake", "error"},
        {"a High without triangles", [&](BakePreviewTest& f) { f.view->objects[0].geometry = flatHigh(); },
         "This Low has no linked High reference to bake", "error"},
        {"the lab refuses", [](BakePreviewTest& f) { f.preview->canPreview = [] { return false; }; },
         "Bake preview: wait for the current operation, then hold F1", "warning"},
        {"the editor is busy", [](BakePreviewTest& f) { f.view->editor->blockingWork = true; },
         "Bake preview: wait for the current operation, then hold F1", "warning"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sphereScene();
        preview->canPreview = {};
        view->editor->blockingWork = false;
        c.arrange(*this);
        operations.clear();
        preview->hold(true, false);
        EXPECT_FALSE(preview->isRunning());
        EXPECT_FALSE(preview->held);
        EXPECT_EQ(preview->status, c.status);
        EXPECT_EQ(preview->statusLevel, c.level);
        ASSERT_FALSE(operations.empty());
        EXPECT_EQ(operations.back().kind, QString(c.level) == "error" ? 3 : 5);
        preview->hold(false, false);
    }
    view->editor->blockingWork = false;
}

TEST_F(BakePreviewTest, AFailedBakeIsReportedAndShowsNothing)
{
    sphereScene();
    stopWarming();
    // Moved in the topology but not yet in the geometry.
    auto topology = std::make_shared<Retopo::Topology>(*view->objects[1].topology);
    topology->positions[0] *= 1.01f;
    view->objects[1].topology = topology;
    preview->hold(true, false);
    ASSERT_TRUE(finished());
    EXPECT_FALSE(preview->readyFrame);
    EXPECT_FALSE(preview->held);
    EXPECT_FALSE(view->hasBakePreviewForActive());
    EXPECT_EQ(preview->status, "Bake preview failed: Preview positions and geometry disagree");
    EXPECT_EQ(preview->statusLevel, "error");
    EXPECT_EQ(operations.back().kind, 3);
}

TEST_F(BakePreviewTest, RestingOnALowWarmsItsFrameInTheBackground)
{
    sphereScene();
    // The 100 ms checks notice the Low, wait 350 ms, then bake without showing.
    ASSERT_TRUE(QTest::qWaitFor([this] { return preview->isRunning(); }, 5000));
    EXPECT_FALSE(preview->held);
    EXPECT_TRUE(preview->state().value("background").toBool());
    ASSERT_TRUE(finished());
    ASSERT_TRUE(preview->readyFrame);
    EXPECT_FALSE(view->hasBakePreviewForActive());
    EXPECT_TRUE(operations.empty()) << "background work reports nothing";

    preview->hold(true, false);
    EXPECT_FALSE(preview->isRunning());
    EXPECT_TRUE(view->hasBakePreviewForActive());
    EXPECT_EQ(preview->status, "Baked relief preview · release F1 to edit");

    // Warmed once per pair: no second job while the pair stays.
    preview->hold(false, false);
    QTest::qWait(600);
    EXPECT_FALSE(preview->isRunning());
}

TEST_F(BakePreviewTest, ALowWithoutBakeableFacesShowsItsFacesFlat)
{
    Retopo::Topology broken;
    broken.positions = {QVector3D(0, 0, 1.02f), QVector3D(0.3f, 0, 1.0f), QVector3D(0, 0.3f, 1.0f)};
    broken.faces = {{0, 1, 1, 2}};
    setScene({highObject(QStringLiteral("high"), sphereHigh()),
              lowObject(QStringLiteral("low"), QStringLiteral("high"), lowFrom(broken))},
             1);
    stopWarming();
    bakeHeld();
    const std::shared_ptr<BakePreviewFrame> frame = preview->readyFrame;
    EXPECT_TRUE(frame->report.value("diagnosticOnly").toBool());
    EXPECT_EQ(frame->report.value("skippedLowFaces").toArray(), QJsonArray({1}));
    EXPECT_EQ(frame->image.size(), QSize(1, 1));
    EXPECT_EQ(frame->image.pixelColor(0, 0).alpha(), 0);
    EXPECT_TRUE(frame->bakedVertices.empty());
    EXPECT_EQ(frame->unbakedVertices.size(), 3u);
    EXPECT_TRUE(view->hasBakePreviewForActive());
    EXPECT_EQ(preview->status, "Preview · 1 Low faces shown without baked relief; repair their shape");
    EXPECT_EQ(preview->statusLevel, "warning");
}

TEST_F(BakePreviewTest, TheViewDrawsTheBakedRelief)
{
    sphereScene();
    stopWarming();
    bakeHeld();
    ASSERT_TRUE(view->hasBakePreviewForActive());
    // Seen from above the equator and to the side, across the bumps.
    view->yaw = 1.1f;
    view->pitch = 0.45f;
    const QImage relief = ViewportFixture::render(*view);
    ASSERT_TRUE(view->error.isEmpty()) << view->error.toStdString();

    // The same frame with a flat normal map: the bumps of the High are what tells the two apart.
    auto flat = std::make_shared<BakePreviewFrame>(*preview->readyFrame);
    flat->image.fill(QColor(128, 128, 255));
    view->setBakePreview(flat, true);
    const QImage plain = ViewportFixture::render(*view);

    const QPoint centre = ViewportFixture::project(*view, QVector3D(0, 0, 1)).toPoint();
    EXPECT_NE(relief.pixelColor(centre), QColor(28, 32, 33)) << "the Low is drawn";
    int differing = 0;
    for (int y = 0; y < relief.height(); ++y)
        for (int x = 0; x < relief.width(); ++x)
            differing += std::abs(relief.pixelColor(x, y).lightness() - plain.pixelColor(x, y).lightness()) > 12;
    EXPECT_GT(differing, 2000);
    if (HasFailure()) {
        relief.save(QDir::temp().filePath(QStringLiteral("retopo_bake_preview_relief.png")));
        plain.save(QDir::temp().filePath(QStringLiteral("retopo_bake_preview_flat.png")));
    }
}
