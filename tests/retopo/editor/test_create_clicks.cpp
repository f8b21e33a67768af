// The Create tool in the running view: real mouse clicks on a shown Retopo view over a flat High build a
// quad through the editor's own event handling, and undo takes the clicks back.

#include "editor_fixture.h"

#include "retopo/editor/editor.h"
#include "retopo/editor/tools/create/create.h"

#include <QComboBox>
#include <QTest>

#include <gtest/gtest.h>

TEST(CreateClicks, FourClicksOnTheHighMakeAQuadAndUndoTakesThemBack)
{
    auto view = std::make_unique<Retopo::Viewport>();
    new Retopo::Editor(view.get()); // attaches itself to the view, which owns it
    view->resize(400, 300);
    view->upAxis = 1;
    view->upSign = 1;
    view->yaw = 1.5707964f;
    view->pitch = 0;
    view->distance = 5.0f;
    view->pivot = QVector3D();
    view->setObjects({EditorFixture::reference(EditorFixture::square(3.0f)), EditorFixture::target(Retopo::Topology())},
                     false);
    view->activeIndex = 1;
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    Retopo::Editor& editor = *view->editor;
    editor.setTool(Retopo::Editor::CreateTool, true, false);
    ASSERT_EQ(editor.currentTool, Retopo::Editor::CreateTool);
    editor.createTool().methodCombo->setCurrentIndex(0); // Tri / Quad
    editor.selectionObjectId = QStringLiteral("low");

    const QVector3D corners[4] = {{-0.6f, -0.5f, 0}, {0.6f, -0.5f, 0}, {0.6f, 0.5f, 0}, {-0.6f, 0.5f, 0}};
    for (const QVector3D& corner : corners) {
        QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, editor.worldToScreen(corner).toPoint());
        QCoreApplication::processEvents();
    }
    const Retopo::Topology& mesh = *view->objects[1].topology;
    ASSERT_EQ(mesh.positions.size(), 4u);
    ASSERT_EQ(mesh.faces.size(), 1u);
    EXPECT_EQ(mesh.faces[0].size(), 4u);
    EXPECT_EQ(view->objects[1].geometry->triangleCount(), 2u);
    EXPECT_FALSE(editor.placementActive);
    ASSERT_EQ(editor.history.size(), 4u);
    for (int k = 0; k < 4; ++k)
        editor.stepHistory(false);
    EXPECT_TRUE(view->objects[1].topology->positions.empty());
}
