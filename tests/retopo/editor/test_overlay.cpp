// The editor's overlay pass, painted into an image the size of the view: what each editor state draws,
// in which colour and where, and what it must not draw.

#include "history_fixture.h"

#include "app/shared/number_edits.h"
#include "retopo/editor/editor.h"
#include "retopo/editor/tools/brush/brush.h"
#include "retopo/editor/tools/contours/contours.h"
#include "retopo/editor/tools/create/create.h"
#include "retopo/editor/tools/loop_cut/loop_cut.h"
#include "retopo/editor/tools/select/select.h"

#include <QComboBox>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <functional>

using HistoryFixture::Scene;
using Retopo::Editor;

namespace {

bool near(const QColor& a, const QColor& b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

// Pixels of the image (over a transparent start) that are clearly painted in about the colour.
int countColour(const QImage& image, const QRect& area, const QColor& colour)
{
    int count = 0;
    const QRect clipped = area.intersected(image.rect());
    for (int y = clipped.top(); y <= clipped.bottom(); ++y)
        for (int x = clipped.left(); x <= clipped.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            count += c.alpha() > 90 && near(c, colour, 45) ? 1 : 0;
        }
    return count;
}

int countPainted(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += image.pixelColor(x, y).alpha() > 0 ? 1 : 0;
    return count;
}

QRect around(const QPointF& centre, int half)
{
    return QRect(int(centre.x()) - half, int(centre.y()) - half, 2 * half + 1, 2 * half + 1);
}

QImage paintPass(Editor& editor)
{
    QImage image(editor.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    editor.paintOverlays(painter);
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Scene on a 400 × 300 view: the 3 × 3 quad grid (x, y in 0..3) over a flat High, the cursor at the
// view's centre (the origin, the grid's corner vertex 0).
struct Case {
    const char* name;
    std::function<void(Scene&)> arrange;
    std::function<QPointF(Scene&)> where; // where the colour must be
    QColor colour;
    int half; // the searched square's half size
};

QPointF vertexOnScreen(Scene& scene, std::uint32_t v)
{
    return scene.editor().projectToScreen(scene.mesh().positions[v]);
}

// A Contours drag from (50, 250) to (150, 250) whose preview adds vertex 16 at (1, -1) joined to vertex 5.
void contourDrag(Scene& s, bool valid)
{
    Editor& e = s.editor();
    e.setTool(Editor::ContoursTool, false, true);
    Retopo::Tools::Contours& contours = e.contoursTool();
    contours.dragActive = true;
    contours.previewValid = valid;
    contours.pressPos = QPointF(50, 250);
    contours.currentPos = QPointF(150, 250);
    contours.baseTopology = s.mesh();
    contours.previewTopology = s.mesh();
    contours.previewTopology.positions.push_back(QVector3D(1.0f, -1.0f, 0.0f));
    contours.previewTopology.edges.push_back({5, 16});
}

} // namespace

TEST(OverlayPass, EachStateDrawsItsMarkInItsColour)
{
    const Case cases[] = {
        {"move brush ring at the radius",
         [](Scene& s) {
             s.editor().setTool(Editor::MoveTool, false, true);
             s.editor().brushRadiusEdit->setValue(40);
         },
         [](Scene&) { return QPointF(240, 150); }, QColor("#79bfff"), 2},
        {"relax brush inner ring at radius × hardness",
         [](Scene& s) {
             s.editor().setTool(Editor::RelaxTool, false, true);
             s.editor().brushRadiusEdit->setValue(80);
             s.editor().brushFalloffEdit->setValue(50);
         },
         [](Scene&) { return QPointF(200, 190); }, QColor("#b7a0ff"), 2},
        {"selection brush circle",
         [](Scene& s) {
             s.editor().setTool(Editor::SelectTool, false, true);
             s.editor().selectionShapeCombo->setCurrentIndex(2);
             s.editor().circleRadiusEdit->setValue(30);
         },
         [](Scene&) { return QPointF(200, 120); }, QColor("#ffc233"), 2},
        {"merge radius ring",
         [](Scene& s) {
             s.editor().setTool(Editor::SelectTool, false, true);
             s.editor().selectionShapeCombo->setCurrentIndex(1);
             s.view->mergeEnabled = true;
             s.view->mergeRadius = 20;
         },
         [](Scene&) { return QPointF(220, 150); }, QColor("#8ae6ba"), 2},
        {"weld candidate of a vertex drag",
         [](Scene& s) {
             s.editor().setTool(Editor::SelectTool, false, true);
             s.editor().pointerGestureActive = true;
             s.editor().weldTargetVertex = 5;
         },
         [](Scene& s) { return vertexOnScreen(s, 5); }, QColor("#ff4545"), 3},
        {"isolation lasso that hides",
         [](Scene& s) {
             s.editor().setTool(Editor::SelectLassoTool, false, true);
             s.editor().lassoRegionPending = true;
             s.editor().selectTool().lassoHideInside = true;
             s.editor().selectTool().isolationLassoPath = QPolygonF({{50, 50}, {150, 50}, {150, 120}});
         },
         [](Scene&) { return QPointF(100, 50); }, QColor("#ee655d"), 2},
        {"box marquee",
         [](Scene& s) {
             s.editor().setTool(Editor::SelectTool, false, true);
             s.editor().selectionShapeCombo->setCurrentIndex(1);
             s.editor().areaSelectActive = true;
             s.editor().pressPos = QPointF(100, 100);
         },
         [](Scene&) { return QPointF(150, 100); }, QColor("#9bd8b5"), 2},
        {"deletion flash of one vertex",
         [](Scene& s) {
             s.editor().setTool(Editor::SelectTool, false, true);
             s.editor().selectionShapeCombo->setCurrentIndex(1);
             s.editor().fadeClock.start();
             s.editor().fadeRecords.push_back({QStringLiteral("low"), {s.mesh().positions[6]}, 0});
         },
         [](Scene& s) { return vertexOnScreen(s, 6); }, QColor(239, 72, 72), 2},
        {"create proposal from a selected vertex",
         [](Scene& s) {
             s.editor().setTool(Editor::CreateTool, false, true);
             s.editor().createTool().methodCombo->setCurrentIndex(3); // Edge
             s.editor().selectedVertices = {15};
             s.editor().selectionObjectId = QStringLiteral("low");
         },
         [](Scene& s) { return (vertexOnScreen(s, 15) + QPointF(200, 150)) / 2; }, QColor("#ffc233"), 6},
        {"Ctrl+click path preview from the selection to the picked vertex",
         [](Scene& s) {
             s.editor().setTool(Editor::SelectTool, false, true);
             s.editor().selectionShapeCombo->setCurrentIndex(1);
             s.editor().selectedVertices = {3};
             s.editor().selectionObjectId = QStringLiteral("low");
             s.editor().ctrlHeld = true;
         },
         [](Scene& s) { return (vertexOnScreen(s, 1) + vertexOnScreen(s, 2)) / 2; }, QColor("#ffc233"), 3},
        {"contour cross-section line while its preview is valid", [](Scene& s) { contourDrag(s, true); },
         [](Scene&) { return QPointF(100, 250); }, QColor("#ffc233"), 2},
        {"contour cross-section line while its preview is invalid", [](Scene& s) { contourDrag(s, false); },
         [](Scene&) { return QPointF(100, 250); }, QColor("#ef7777"), 2},
        {"contour preview edge to a new vertex", [](Scene& s) { contourDrag(s, true); },
         [](Scene& s) {
             return (vertexOnScreen(s, 5) + s.editor().projectToScreen(QVector3D(1.0f, -1.0f, 0.0f))) / 2;
         },
         QColor("#ffc233"), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        Editor& editor = scene.editor();
        c.arrange(scene);
        // Tool switches forget the pointer; it is over the view at its centre.
        editor.hoverPosition = QPointF(200, 150);
        editor.hoverValid = true;
        const QImage image = paintPass(editor);
        const QPointF at = c.where(scene);
        EXPECT_GT(countColour(image, around(at, c.half), c.colour), 0) << "at " << at.x() << ", " << at.y();
    }
}

TEST(OverlayPass, ToolsThatDrawAloneOrNothing)
{
    {
        SCOPED_TRACE("gizmo: its handles and the merge ring, nothing of the other tools");
        Scene scene;
        Editor& editor = scene.editor();
        editor.setTool(Editor::GizmoTool, false, true);
        editor.hoverPosition = QPointF(200, 150);
        editor.hoverValid = true;
        const QImage alone = paintPass(editor);
        editor.areaSelectActive = true; // a marquee would be drawn by any other tool
        editor.pressPos = QPointF(20, 20);
        EXPECT_EQ(paintPass(editor), alone);
        scene.view->mergeEnabled = true;
        const QImage image = paintPass(editor);
        EXPECT_GT(countColour(image, around(QPointF(200, 150), 14), QColor("#8ae6ba")), 0);
    }
    for (const int tool : {Editor::SelectLassoTool, Editor::NoTool}) {
        SCOPED_TRACE(tool);
        Scene scene;
        Editor& editor = scene.editor();
        editor.setTool(tool, false, true);
        editor.hoverPosition = QPointF(200, 150);
        editor.hoverValid = true;
        editor.areaSelectActive = true;
        editor.pressPos = QPointF(20, 20);
        EXPECT_EQ(countPainted(paintPass(editor)), 0);
    }
    {
        SCOPED_TRACE("no Low: only the isolation lasso");
        Scene scene;
        Editor& editor = scene.editor();
        editor.setTool(Editor::MoveTool, false, true);
        scene.view->activeIndex = 0; // the High
        editor.hoverPosition = QPointF(200, 150);
        EXPECT_EQ(countPainted(paintPass(editor)), 0);
    }
}

TEST(OverlayPass, CreateProposalGivesWayToTheComponentUnderTheCursor)
{
    Scene scene;
    Editor& editor = scene.editor();
    editor.setTool(Editor::CreateTool, false, true);
    editor.hoverValid = true;
    const QColor amber("#ffc233");
    // Over an existing vertex with nothing selected a click selects it: no proposal.
    editor.hoverPosition = vertexOnScreen(scene, 5);
    EXPECT_EQ(countColour(paintPass(editor), QRect(0, 0, 400, 300), amber), 0);
    // Over empty surface beside the grid the Vertex method proposes one new vertex: its ring.
    editor.createTool().methodCombo->setCurrentIndex(4);
    editor.hoverPosition = QPointF(150, 200);
    const QImage image = paintPass(editor);
    EXPECT_GT(countColour(image, around(QPointF(150, 200), 6), amber), 0);
    // A placement drag draws no proposal.
    editor.hoverPosition = QPointF(150, 200);
    editor.placementActive = true;
    EXPECT_EQ(countColour(paintPass(editor), QRect(0, 0, 400, 300), amber), 0);
}

TEST(OverlayPass, LoopCutLinesAndHint)
{
    Scene scene;
    Editor& editor = scene.editor();
    editor.setTool(Editor::LoopCutTool, false, true);
    editor.hoverValid = true;
    editor.hoverPosition = QPointF(5, 5);
    const Retopo::Tools::LoopCut::Segment segment{scene.mesh().positions[1], scene.mesh().positions[13]};
    editor.loopCutTool().pendingSegments = {segment};
    editor.loopCutTool().previewSegments = {segment};
    const QPointF middle = (vertexOnScreen(scene, 1) + vertexOnScreen(scene, 13)) / 2;

    editor.loopCutTool().resultValid = false;
    QImage image = paintPass(editor);
    EXPECT_GT(countColour(image, around(middle, 2), QColor("#f08080")), 0) << "a refused cut in the warning colour";
    EXPECT_EQ(countPainted(image.copy(QRect(80, 250, 300, 40))), 0) << "and no hint";

    editor.loopCutTool().resultValid = true;
    editor.loopCutTool().cutCount = 3;
    image = paintPass(editor);
    EXPECT_GT(countColour(image, around(middle, 2), QColor("#58d6b5")), 0);
    EXPECT_GT(countPainted(image.copy(QRect(80, 250, 300, 40))), 0) << "the hint line above the foot";
}

TEST(OverlayPass, DeletionFlashesFadeAndExpire)
{
    Scene scene;
    Editor& editor = scene.editor();
    editor.setTool(Editor::SelectTool, false, true);
    editor.selectionShapeCombo->setCurrentIndex(1);
    editor.fadeClock.start();
    const std::int64_t now = editor.fadeClock.elapsed();
    const QPointF at = vertexOnScreen(scene, 6);
    // A fresh flash, one about to expire, an expired one and one of a hidden object.
    editor.fadeRecords = {{QStringLiteral("low"), {scene.mesh().positions[6]}, now},
                          {QStringLiteral("low"), {scene.mesh().positions[9], scene.mesh().positions[10]}, now - 270},
                          {QStringLiteral("low"), {scene.mesh().positions[0]}, now - 400},
                          {QStringLiteral("high"), {scene.mesh().positions[3]}, now}};
    scene.view->objects[0].visible = false;
    const QImage image = paintPass(editor);
    // The flash 270 ms old expires at 280 ms: on a busy machine the pass may come after that, so it is
    // only required to stay when the pass certainly came before.
    const bool nearOneMayHaveExpired = editor.fadeClock.elapsed() - now >= 10;
    if (nearOneMayHaveExpired)
        EXPECT_GE(editor.fadeRecords.size(), 2u) << "the expired record is dropped";
    else
        EXPECT_EQ(editor.fadeRecords.size(), 3u) << "the expired record is dropped";
    EXPECT_LE(editor.fadeRecords.size(), 3u) << "the expired record is dropped";
    EXPECT_GT(image.pixelColor(at.toPoint()).alpha(), 200) << "a fresh disc is nearly opaque";
    const QPointF fading = (vertexOnScreen(scene, 9) + vertexOnScreen(scene, 10)) / 2;
    EXPECT_LT(image.pixelColor(fading.toPoint()).alpha(), 30) << "an old line has almost faded";
    EXPECT_EQ(countPainted(image.copy(around(vertexOnScreen(scene, 0), 6))), 0);
    EXPECT_EQ(countPainted(image.copy(around(vertexOnScreen(scene, 3), 6))), 0) << "hidden object";
    EXPECT_TRUE(editor.flashRepaintPending) << "the view repaints while a flash fades";
}

TEST(OverlayPass, BrushReadoutStaysInsideTheViewAndFlipsNearTheFoot)
{
    struct ReadoutCase {
        QPointF cursor;
        int adjust;
        bool boxBelow;
    };
    const ReadoutCase cases[] = {{{200, 100}, 0, true}, {{200, 290}, 1, false}, {{5, 100}, 2, true}};
    for (const ReadoutCase& c : cases) {
        SCOPED_TRACE(c.cursor.y());
        Scene scene;
        Editor& editor = scene.editor();
        editor.setTool(Editor::MoveTool, false, true);
        editor.ctrlHeld = true;
        editor.brushAdjustMode = c.adjust;
        editor.hoverPosition = c.cursor;
        QImage image(400, 300, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        editor.brushTool().paintReadout(painter);
        painter.end();
        // The caption box: its border colour "#465950".
        QRect box;
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 400; ++x)
                if (near(image.pixelColor(x, y), QColor("#465950"), 6) && image.pixelColor(x, y).alpha() > 200)
                    box = box.united(QRect(x, y, 1, 1));
        ASSERT_FALSE(box.isEmpty());
        EXPECT_GE(box.left(), 7);
        EXPECT_LE(box.right(), 400 - 7);
        EXPECT_EQ(box.top() > c.cursor.y(), c.boxBelow);
        // The two arrows: red left, green right.
        if (c.cursor.x() > 70)
            EXPECT_GT(countColour(image, QRect(int(c.cursor.x()) - 60, int(c.cursor.y()) - 2, 30, 5), QColor("#dc827d")), 0);
        EXPECT_GT(countColour(image, QRect(int(c.cursor.x()) + 30, int(c.cursor.y()) - 2, 30, 5), QColor("#79d7a4")), 0);
    }
    // During a stroke there is no readout.
    Scene scene;
    Editor& editor = scene.editor();
    editor.setTool(Editor::MoveTool, false, true);
    editor.ctrlHeld = true;
    editor.brushStrokeActive = true;
    editor.hoverPosition = QPointF(200, 100);
    QImage image(400, 300, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    editor.brushTool().paintReadout(painter);
    painter.end();
    EXPECT_EQ(countPainted(image), 0);
}
