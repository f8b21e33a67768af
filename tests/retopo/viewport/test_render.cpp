// The Retopo view draws with real OpenGL: a sphere High and a Low quad grid on its front cap, checked
// pixel by pixel for the passes that produced them.

#include "viewport_fixture.h"

#include "meshio/mesh_source.h"
#include "app/shared/number_edits.h"
#include "retopo/view/bake_preview.h"
#include "retopo/editor/editor.h"

#include <QColor>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <QCheckBox>
#include <QComboBox>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace ViewportFixture;

namespace {

const QColor backgroundColour(28, 32, 33);
const QColor edgeColour(int(0.27 * 255), int(0.94 * 255), int(0.65 * 255));

int countPixels(const QImage& image, const QRect& area, const std::function<bool(const QColor&)>& accept)
{
    int count = 0;
    const QRect clipped = area.intersected(image.rect());
    for (int y = clipped.top(); y <= clipped.bottom(); ++y)
        for (int x = clipped.left(); x <= clipped.right(); ++x)
            count += accept(image.pixelColor(x, y)) ? 1 : 0;
    return count;
}

bool near(const QColor& a, const QColor& b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
           && std::abs(a.blue() - b.blue()) <= tolerance;
}

// The Low's edges: bright green lines, unlike the blended green faces or the clay High.
bool edgeLike(const QColor& c)
{
    return near(c, edgeColour, 40) && c.green() > 200;
}

QRect around(const QPointF& centre, int half)
{
    return QRect(int(centre.x()) - half, int(centre.y()) - half, 2 * half + 1, 2 * half + 1);
}

class RenderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        view = makeView();
        std::vector<Retopo::Object> objects{sphereReference(), capTarget(6, 0.45f, 0.0f)};
        view->setObjects(std::move(objects), false);
        lookFromFront(*view);
    }

    std::unique_ptr<Retopo::Viewport> view;
};

} // namespace

TEST_F(RenderTest, PassesDrawBackgroundHighAndLowEdges)
{
    const QImage image = render(*view);
    ASSERT_TRUE(view->error.isEmpty()) << view->error.toStdString();
    EXPECT_TRUE(view->hasValidFramebuffer());
    EXPECT_FALSE(view->isBusy());
    EXPECT_EQ(view->drawnObjects, 2);

    // Background in a corner the scene does not reach.
    EXPECT_TRUE(near(image.pixelColor(5, 5), backgroundColour, 2)) << image.pixelColor(5, 5).name().toStdString();

    // The High is shaded by its matcap: two points of the sphere outside the Low differ in tone.
    const QColor side = image.pixelColor(project(*view, QVector3D(0.85f, 0.0f, 0.527f)).toPoint());
    const QColor rim = image.pixelColor(project(*view, QVector3D(-0.6f, 0.75f, 0.28f)).toPoint());
    EXPECT_FALSE(near(side, backgroundColour, 10));
    EXPECT_FALSE(near(rim, backgroundColour, 10));
    EXPECT_GT(std::abs(side.lightness() - rim.lightness()), 8);

    // Low edges are drawn over the High: many edge-coloured pixels inside the cap, none outside it.
    const QRect cap(project(*view, QVector3D(-0.45f, 0.45f, 0.8f)).toPoint(),
                    project(*view, QVector3D(0.45f, -0.45f, 0.8f)).toPoint());
    EXPECT_GT(countPixels(image, cap, edgeLike), 200);
    EXPECT_EQ(countPixels(image, around(project(*view, QVector3D(0.85f, 0.0f, 0.527f)), 6), edgeLike), 0);

    // The Low's faces tint the High between the edges.
    const QColor face = image.pixelColor(project(*view, QVector3D(0.075f, 0.075f, 0.99f)).toPoint());
    EXPECT_GT(face.green(), face.red() + 40) << face.name().toStdString();
}

TEST_F(RenderTest, LowEdgesFollowTheirOption)
{
    view->lowEdges = false;
    const QImage image = render(*view);
    const QRect cap(project(*view, QVector3D(-0.45f, 0.45f, 0.8f)).toPoint(),
                    project(*view, QVector3D(0.45f, -0.45f, 0.8f)).toPoint());
    EXPECT_EQ(countPixels(image, cap, edgeLike), 0);
}

TEST_F(RenderTest, HighHidesALowBehindIt)
{
    // The same Low on the back cap: the High in front hides its faces and edges.
    std::vector<Retopo::Object> objects{sphereReference(), capTarget(6, 0.45f, 0.0f)};
    auto& low = objects[1];
    auto geometry = std::make_shared<Retopo::Geometry>(*low.geometry);
    for (Retopo::Vertex& vertex : geometry->vertices)
        vertex.position.setZ(-vertex.position.z());
    geometry->bounds = {};
    for (const Retopo::Vertex& vertex : geometry->vertices)
        geometry->bounds.extend(vertex.position);
    low.geometry = geometry;
    view->setObjects(std::move(objects), false);
    lookFromFront(*view);
    QImage image = render(*view);
    const QRect cap(project(*view, QVector3D(-0.45f, 0.45f, 0.9f)).toPoint(),
                    project(*view, QVector3D(0.45f, -0.45f, 0.9f)).toPoint());
    EXPECT_EQ(countPixels(image, cap, edgeLike), 0);
    EXPECT_EQ(countPixels(image, cap, [](const QColor& c) { return c.green() > c.red() + 40; }), 0);

    // X-ray shows the Low's faces through the High.
    view->xray = true;
    view->retopologyOverlay = false;
    image = render(*view);
    EXPECT_GT(countPixels(image, cap, [](const QColor& c) { return c.green() > c.red() + 40; }), 500);
}

TEST(ViewportRenderEmpty, GridAndHint)
{
    auto view = makeView();
    view->upAxis = 2;
    view->pitch = 0.5f;
    QImage image = render(*view);
    ASSERT_TRUE(view->error.isEmpty());
    EXPECT_GT(view->gridStep, 0.0f);
    // The grid lies below the horizon; the hint text sits in the middle.
    const QRect floor(0, 240, 400, 60);
    auto notBackground = [](const QColor& c) { return !near(c, backgroundColour, 2); };
    const int withGrid = countPixels(image, floor, notBackground);
    EXPECT_GT(withGrid, 200);
    EXPECT_GT(countPixels(image, QRect(100, 130, 200, 40), notBackground), 20) << "hint text";

    view->grid = false;
    image = render(*view);
    EXPECT_EQ(countPixels(image, floor, notBackground), 0);
    const QJsonObject diagnostics = view->diagnostics();
    EXPECT_EQ(diagnostics.value(QStringLiteral("floorGridLines")).toInt(), 0);
    EXPECT_EQ(diagnostics.value(QStringLiteral("floorGridStep")).toDouble(), 0.0);
}

TEST_F(RenderTest, UnchangedFrameIsNotDrawnAgain)
{
    render(*view);
    const std::uint64_t frames = view->frames;
    view->grabFramebuffer();
    view->grabFramebuffer();
    EXPECT_EQ(view->frames, frames);
    view->lastFrameKey.clear();
    view->grabFramebuffer();
    EXPECT_EQ(view->frames, frames + 1);
    view->resize(420, 300);
    view->grabFramebuffer();
    EXPECT_EQ(view->frames, frames + 2);
}

TEST_F(RenderTest, DiagnosticsCountTheScene)
{
    render(*view);
    const QJsonObject d = view->diagnostics();
    EXPECT_TRUE(d.value(QStringLiteral("valid")).toBool());
    EXPECT_FALSE(d.value(QStringLiteral("renderer")).toString().isEmpty());
    EXPECT_EQ(d.value(QStringLiteral("error")).toString(), QString());
    EXPECT_FALSE(d.value(QStringLiteral("displayPreparing")).toBool());
    EXPECT_EQ(d.value(QStringLiteral("objects")).toInt(), 2);
    const double triangles = double(view->objects[0].geometry->triangleCount() + view->objects[1].geometry->triangleCount());
    EXPECT_EQ(d.value(QStringLiteral("triangles")).toDouble(), triangles);
    EXPECT_GT(d.value(QStringLiteral("gpuBufferBytes")).toDouble(), 0.0);
    EXPECT_GE(d.value(QStringLiteral("frames")).toDouble(), 1.0);
}

TEST(ViewportDiagnostics, FreshViewAndSharedGeometry)
{
    Retopo::Viewport view;
    new Retopo::Editor(&view); // attaches itself to the view, which owns it
    QJsonObject d = view.diagnostics();
    EXPECT_TRUE(d.value(QStringLiteral("displayPreparing")).toBool());
    EXPECT_EQ(d.value(QStringLiteral("objects")).toInt(), 0);
    EXPECT_EQ(d.value(QStringLiteral("triangles")).toDouble(), 0.0);
    EXPECT_EQ(d.value(QStringLiteral("error")).toString(), QString());

    Retopo::Object a = sphereReference();
    Retopo::Object b = a;
    b.id = QStringLiteral("copy");
    view.setObjects({a}, false);
    const double single = view.diagnostics().value(QStringLiteral("cpuGeometryBytes")).toDouble();
    view.setObjects({a, b}, false);
    d = view.diagnostics();
    EXPECT_EQ(d.value(QStringLiteral("triangles")).toDouble(), 2.0 * double(a.geometry->triangleCount()));
    EXPECT_EQ(d.value(QStringLiteral("cpuGeometryBytes")).toDouble(), single);
}

TEST(ViewportRenderLoaded, SceneFromTheMeshLoaderIsDrawn)
{
    // A High and a Low written as OBJ files and read back by the mesh loader.
    QTemporaryDir dir;
    const Retopo::Object high = sphereReference();
    {
        QFile file(dir.filePath(QStringLiteral("high.obj")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QTextStream out(&file);
        for (const Retopo::Vertex& v : high.geometry->vertices)
            out << "v " << v.position.x() << ' ' << v.position.y() << ' ' << v.position.z() << '\n';
        for (size_t t = 0; t < high.geometry->indices.size(); t += 3)
            out << "f " << high.geometry->indices[t] + 1 << ' ' << high.geometry->indices[t + 1] + 1 << ' '
                << high.geometry->indices[t + 2] + 1 << '\n';
    }
    {
        QFile file(dir.filePath(QStringLiteral("low.obj")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QTextStream out(&file);
        const Retopo::Object low = capTarget(4, 0.4f, 0.01f);
        for (const QVector3D& p : low.topology->positions)
            out << "v " << p.x() << ' ' << p.y() << ' ' << p.z() << '\n';
        for (const Retopo::Polygon& face : low.topology->faces) {
            out << 'f';
            for (std::uint32_t v : face)
                out << ' ' << v + 1;
            out << '\n';
        }
    }
    Retopo::Result highResult = Retopo::loadMeshSource(dir.filePath(QStringLiteral("high.obj")),
                                                       QStringLiteral("reference"), Retopo::CancelFlag());
    Retopo::Result lowResult = Retopo::loadMeshSource(dir.filePath(QStringLiteral("low.obj")), QStringLiteral("target"),
                                                      Retopo::CancelFlag());
    ASSERT_TRUE(highResult.message.isEmpty()) << highResult.message.toStdString();
    ASSERT_TRUE(lowResult.message.isEmpty()) << lowResult.message.toStdString();
    ASSERT_EQ(highResult.objects.size(), 1);
    ASSERT_EQ(lowResult.objects.size(), 1);
    Retopo::Object loadedHigh = highResult.objects.front();
    Retopo::Object loadedLow = lowResult.objects.front();
    loadedHigh.id = QStringLiteral("high");
    loadedLow.id = QStringLiteral("low");
    loadedLow.role = QStringLiteral("target");
    loadedLow.parentId = QStringLiteral("high");

    auto view = makeView();
    view->setObjects({loadedHigh, loadedLow}, false);
    lookFromFront(*view);
    const QImage image = render(*view);
    ASSERT_TRUE(view->error.isEmpty()) << view->error.toStdString();
    EXPECT_EQ(view->drawnObjects, 2);
    const QRect cap(project(*view, QVector3D(-0.4f, 0.4f, 0.9f)).toPoint(),
                    project(*view, QVector3D(0.4f, -0.4f, 0.9f)).toPoint());
    EXPECT_GT(countPixels(image, cap, edgeLike), 100);
    if (!qEnvironmentVariableIsEmpty("TARVOX_VIEWPORT_SNAPSHOT"))
        image.save(qEnvironmentVariable("TARVOX_VIEWPORT_SNAPSHOT"));
}

TEST_F(RenderTest, SelectionAndHoverAreDrawnOnTheActiveLow)
{
    view->setSelectedObjects({QStringLiteral("low")}, 1);
    const QVector3D firstFace(-0.375f, -0.375f, std::sqrt(1 - 2 * 0.375f * 0.375f));
    const QVector3D lastFace(0.375f, 0.375f, std::sqrt(1 - 2 * 0.375f * 0.375f));
    const QImage plain = render(*view);

    // The Select tool in Box shape and face mode highlights the face under the recorded cursor.
    Retopo::Editor& editor = *view->editor;
    editor.currentTool = Retopo::Editor::SelectTool;
    editor.selectionShapeCombo->setCurrentIndex(1);
    editor.faceModeCheck->setChecked(true);
    editor.hoverPosition = project(*view, lastFace);
    editor.hoverValid = true;
    ASSERT_EQ(editor.hoverHighlight().face, 35);
    editor.selectionMode = 1;
    editor.selectionObjectId = QStringLiteral("low");
    editor.selectedVertices = {0, 1, 7, 8}; // the corners of face 0
    view->lastFrameKey.clear();
    const QImage marked = render(*view);

    const QColor before = plain.pixelColor(project(*view, firstFace).toPoint());
    const QColor selected = marked.pixelColor(project(*view, firstFace).toPoint());
    EXPECT_GT(selected.red(), before.red() + 20) << "the selected face takes the selection tint";
    const QColor hoverBefore = plain.pixelColor(project(*view, lastFace).toPoint());
    const QColor hovered = marked.pixelColor(project(*view, lastFace).toPoint());
    EXPECT_GT(hovered.lightness(), hoverBefore.lightness() + 5) << "the hovered face is lightened";

    // Selected vertices are drawn as amber points over the corner.
    const QColor amber(255, 194, 51);
    const QPointF corner = project(*view, view->objects[1].geometry->vertices[0].position);
    EXPECT_GT(countPixels(marked, around(corner, 4), [&](const QColor& c) { return near(c, amber, 40); }), 4);
    EXPECT_EQ(countPixels(plain, around(corner, 4), [&](const QColor& c) { return near(c, amber, 40); }), 0);
}

TEST_F(RenderTest, PreparingALargeSceneShowsThePreviousImage)
{
    const QImage before = render(*view);
    ASSERT_TRUE(view->hasValidFramebuffer());
    // A High big enough that its upload spans several frames.
    Retopo::Object big = sphereReference();
    big.id = QStringLiteral("big");
    big.geometry = sphere(0.5f, 400, 800);
    std::vector<Retopo::Object> objects = view->objects;
    objects.push_back(big);
    view->setObjects(std::move(objects), false);
    lookFromFront(*view);
    const QImage preparing = view->grabFramebuffer();
    ASSERT_TRUE(view->isBusy());
    EXPECT_GE(view->retainedUploadFrames, 1u);
    EXPECT_EQ(preparing.pixelColor(200, 150), before.pixelColor(200, 150));
    EXPECT_EQ(preparing.pixelColor(5, 5), before.pixelColor(5, 5));
    render(*view);
    EXPECT_FALSE(view->isBusy());
    EXPECT_EQ(view->drawnObjects, 3);
    view->makeCurrent();
    EXPECT_EQ(view->context()->functions()->glGetError(), GLenum(GL_NO_ERROR));
    view->doneCurrent();
}

TEST_F(RenderTest, IsolationHidesWhatItMarks)
{
    // Off the horizon, where the edge-on floor grid draws its line.
    const QPointF highPoint = project(*view, QVector3D(0.8f, 0.3f, 0.52f));
    const QPointF lowPoint = project(*view, QVector3D(0.075f, 0.075f, 0.99f));
    QImage image = render(*view);
    ASSERT_FALSE(near(image.pixelColor(highPoint.toPoint()), backgroundColour, 10));

    // A connected-part region that hides every vertex of the High: the High is not drawn at all and
    // needs no per-vertex buffer; the Low stays.
    auto connected = std::make_shared<Retopo::IsolationRegion>();
    connected->connected = true;
    connected->hide = true;
    const auto& high = view->objects[0];
    connected->markedVertices.insert(QStringLiteral("high"),
                                     {high.geometry, std::vector<std::uint8_t>(high.geometry->vertices.size(), 1)});
    ASSERT_EQ(view->setIsolation({connected}), QString());
    image = render(*view);
    EXPECT_TRUE(near(image.pixelColor(highPoint.toPoint()), backgroundColour, 2));
    const QColor low = image.pixelColor(lowPoint.toPoint());
    EXPECT_GT(low.green(), low.red() + 30);

    // A screen region that keeps only what lies inside an empty mask hides everything.
    auto keep = std::make_shared<Retopo::IsolationRegion>();
    keep->hide = false;
    keep->mask = QImage(1024, 1024, QImage::Format_Grayscale8);
    keep->mask.fill(0);
    QMatrix4x4 v, p;
    view->cameraMatrices(v, p);
    keep->maskMatrix = p * v;
    ASSERT_EQ(view->setIsolation({keep}), QString());
    image = render(*view);
    EXPECT_TRUE(near(image.pixelColor(highPoint.toPoint()), backgroundColour, 2));
    EXPECT_TRUE(near(image.pixelColor(lowPoint.toPoint()), backgroundColour, 2));
    EXPECT_FALSE(view->passesIsolationMasks(QVector3D(0, 0, 1)));

    // No regions: everything again, and the connected-visibility cache is emptied by the next frame.
    ASSERT_EQ(view->setIsolation({}), QString());
    image = render(*view);
    EXPECT_FALSE(near(image.pixelColor(highPoint.toPoint()), backgroundColour, 10));
}

TEST(Isolation, MaskBordersAndCameraSide)
{
    Retopo::Viewport view;
    new Retopo::Editor(&view); // attaches itself to the view, which owns it
    auto region = std::make_shared<Retopo::IsolationRegion>();
    region->hide = false; // keep only what lies inside
    region->mask = QImage(1024, 1024, QImage::Format_Grayscale8);
    region->mask.fill(255);
    // Identity: clip = world; u = x * 0.5 + 0.5, v = 0.5 - y * 0.5.
    ASSERT_EQ(view.setIsolation({region}), QString());
    struct Case {
        QVector3D point;
        bool passes;
    };
    const Case cases[] = {
        {QVector3D(0, 0, 0), true},
        {QVector3D(0.999f, 0, 0), true},
        {QVector3D(1.0f, 0, 0), false},  // u = 1 is outside
        {QVector3D(0, -1.0f, 0), false}, // v = 1 is outside
        {QVector3D(-1.0f, 1.0f, 0), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(view.passesIsolationMasks(c.point), c.passes) << c.point.x() << ' ' << c.point.y();
    // Behind the region's camera (w <= 0): outside, so a "keep inside" region hides it.
    auto behind = std::make_shared<Retopo::IsolationRegion>(*region);
    behind->maskMatrix = QMatrix4x4(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1);
    ASSERT_EQ(view.setIsolation({behind}), QString());
    EXPECT_FALSE(view.passesIsolationMasks(QVector3D(0, 0, 0)));
    behind->hide = true;
    ASSERT_EQ(view.setIsolation({std::make_shared<Retopo::IsolationRegion>(*behind)}), QString());
    EXPECT_TRUE(view.passesIsolationMasks(QVector3D(0, 0, 0)));
    EXPECT_FALSE(view.isolationFilter(nullptr).acceptTriangle);
    ASSERT_EQ(view.setIsolation({}), QString());
    EXPECT_FALSE(view.isolationFilter(nullptr).acceptPoint);
}

TEST_F(RenderTest, VertexColoursTintTheReference)
{
    // A High whose corners are all pure red.
    std::vector<Retopo::Object> objects = view->objects;
    auto coloured = std::make_shared<Retopo::Geometry>(*objects[0].geometry);
    coloured->cornerColors.assign(coloured->indices.size(), QVector4D(1, 0, 0, 1));
    objects[0].geometry = coloured;
    view->setObjects(std::move(objects), false);
    lookFromFront(*view);
    const QPoint side = project(*view, QVector3D(0.8f, 0.3f, 0.52f)).toPoint();
    QImage image = render(*view);
    const QColor plain = image.pixelColor(side);
    ASSERT_TRUE(view->setViewOption(QStringLiteral("vertexColor"), true));
    image = render(*view);
    const QColor tinted = image.pixelColor(side);
    EXPECT_GT(tinted.red(), 60);
    EXPECT_LT(tinted.green(), 10) << tinted.name().toStdString();
    EXPECT_LT(tinted.blue(), 10);
    EXPECT_GT(plain.green(), 60);
    EXPECT_EQ(view->diagnostics().value(QStringLiteral("vertexColorFallbacks")).toInt(), 0);
    ASSERT_TRUE(view->setViewOption(QStringLiteral("vertexColor"), false));
    image = render(*view);
    EXPECT_EQ(image.pixelColor(side), plain);
}

TEST_F(RenderTest, ReparentingIntoTheWorkbenchRebuildsTheGpuState)
{
    render(*view);
    ASSERT_TRUE(view->hasValidFramebuffer());
    // The lab's workbench takes the view into its view column: a new window, a new context.
    QWidget window;
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.resize(500, 400);
    view->setParent(&window);
    window.show();
    view->show();
    view->resize(400, 300);
    const QImage image = render(*view);
    EXPECT_TRUE(view->error.isEmpty());
    EXPECT_TRUE(view->hasValidFramebuffer());
    EXPECT_EQ(view->drawnObjects, 2);
    const QRect cap(project(*view, QVector3D(-0.45f, 0.45f, 0.8f)).toPoint(),
                    project(*view, QVector3D(0.45f, -0.45f, 0.8f)).toPoint());
    EXPECT_GT(countPixels(image, cap, edgeLike), 100);
    view->setParent(nullptr);
}

namespace {

// A square facing +Z with bake coordinates over the whole map, as two triangles of 48-byte vertices.
std::vector<Retopo::BakePreview::PreviewVertex> bakedSquare(float half, float z)
{
    std::vector<Retopo::BakePreview::PreviewVertex> out;
    const float corners[6][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, -1}, {1, 1}, {-1, 1}};
    for (const auto& c : corners) {
        Retopo::BakePreview::PreviewVertex vertex;
        const float values[12] = {c[0] * half, c[1] * half, z, 0, 0, 1, (c[0] + 1) / 2, (c[1] + 1) / 2, 1, 0, 0, 1};
        std::memcpy(&vertex, values, sizeof vertex);
        out.push_back(vertex);
    }
    return out;
}

} // namespace

TEST_F(RenderTest, BakedReliefIsShownWhileHeldForTheActiveLow)
{
    view->setSelectedObjects({QStringLiteral("low")}, 1);
    auto frame = std::make_shared<Retopo::BakePreviewFrame>();
    frame->image = QImage(64, 64, QImage::Format_RGBA8888);
    frame->image.fill(QColor(128, 128, 255, 255)); // a flat normal map
    frame->bakedVertices = bakedSquare(0.5f, 1.0f);
    frame->lowId = QStringLiteral("low");
    frame->highId = QStringLiteral("high");
    frame->lowGeometry = view->objects[1].geometry;
    frame->highGeometry = view->objects[0].geometry;

    view->setBakePreview(frame, false);
    EXPECT_FALSE(view->hasBakePreviewForActive()) << "offered, not held";
    view->setBakePreview(frame, true);
    EXPECT_TRUE(view->hasBakePreviewForActive());
    const QImage image = render(*view);
    EXPECT_TRUE(view->diagnostics().value(QStringLiteral("bakeGpuReady")).toBool());
    // The relief square is lit white-grey; the High around it is not drawn.
    const QColor centre = image.pixelColor(project(*view, QVector3D(0.1f, 0.1f, 1.0f)).toPoint());
    EXPECT_GT(centre.lightness(), 150) << centre.name().toStdString();
    EXPECT_LT(std::abs(centre.red() - centre.blue()), 12);
    EXPECT_TRUE(near(image.pixelColor(project(*view, QVector3D(0.8f, 0.3f, 0.52f)).toPoint()), backgroundColour, 2));

    // Another active object, or a changed Low, ends it.
    view->setSelectedObjects({QStringLiteral("high")}, 0);
    EXPECT_FALSE(view->hasBakePreviewForActive());
    view->setSelectedObjects({QStringLiteral("low")}, 1);
    view->objects[1].geometry = std::make_shared<Retopo::Geometry>(*view->objects[1].geometry);
    EXPECT_FALSE(view->hasBakePreviewForActive());
    view->setBakePreview(nullptr, false);
    EXPECT_FALSE(view->diagnostics().value(QStringLiteral("bakeGpuReady")).toBool());
}

TEST(ViewportRenderLifted, LiftedLowCarriesItsReferenceNormals)
{
    auto view = makeView();
    view->setObjects({sphereReference(), capTarget(20, 0.45f, 0.0f)}, false);
    view->surfaceOverlay = false;
    lookFromFront(*view);
    render(*view);
    ASSERT_TRUE(view->error.isEmpty());
    const auto& record = view->buffers[size_t(view->objectBuffer[1])];
    ASSERT_TRUE(record.liftedNormals);
    const auto* vertices = reinterpret_cast<const Retopo::Vertex*>(record.vertexShadow.constData());
    const size_t count = view->objects[1].geometry->vertices.size();
    ASSERT_GE(count, 256u);
    for (size_t i = 0; i < count; i += 37) {
        // The sphere's surface normal at a point of its cap is the point's direction from the centre.
        const QVector3D expected = vertices[i].position.normalized();
        EXPECT_GT(QVector3D::dotProduct(vertices[i].normal.normalized(), expected), 0.99f) << i;
    }
    EXPECT_GE(view->referenceNormalCacheSize(), int(count));

    // Moving every vertex takes the full in-place path and recomputes the lifted normals.
    auto moved = std::make_shared<Retopo::Geometry>(*view->objects[1].geometry);
    for (Retopo::Vertex& vertex : moved->vertices)
        vertex.position *= 1.001f;
    view->objects[1].geometry = moved;
    view->invalidateGeometry();
    render(*view);
    const auto& patched = view->buffers[size_t(view->objectBuffer[1])];
    const auto* after = reinterpret_cast<const Retopo::Vertex*>(patched.vertexShadow.constData());
    EXPECT_EQ(after[5].position, moved->vertices[5].position);
    EXPECT_GT(QVector3D::dotProduct(after[5].normal.normalized(), after[5].position.normalized()), 0.99f);
}

TEST_F(RenderTest, TheEditorsOverlayIsPaintedOverTheFrame)
{
    view->setSelectedObjects({QStringLiteral("low")}, 1);
    const QImage plain = render(*view);
    // The ring's blue ("#79bfff"), even where it is blended half into the frame below.
    const auto blue = [](const QColor& c) { return c.blue() > 150 && c.blue() > c.red() + 50 && c.blue() > c.green() + 10; };
    const QRect ring(200 + 40 - 2, 150 - 2, 5, 5);
    EXPECT_EQ(countPixels(plain, ring, blue), 0);

    view->editor->setTool(Retopo::Editor::MoveTool, false, true);
    view->editor->brushRadiusEdit->setValue(40);
    view->editor->hoverPosition = QPointF(200, 150);
    view->editor->hoverValid = true;
    view->lastFrameKey.clear();
    const QImage marked = render(*view);
    EXPECT_GT(countPixels(marked, ring, blue), 0)
        << "the Move brush ring at its radius";
}
