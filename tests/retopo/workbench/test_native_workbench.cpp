#include "retopo/editor/editor.h"
#include "retopo/inspector/native_workbench.h"

#include "app/shared/inspector_grid.h"
#include "app/shared/operation_overlay.h"
#include "app/shared/status_line.h"
#include "app/shared/workbench_splitter.h"
#include "retopo/view/viewport.h"

#include "../../app/shared/app_test_support.h"

#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QSettings>
#include <QSplitter>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

class RetopoWorkbench : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(settingsDir.isValid());
        useTemporarySettings(settingsDir);
    }

    std::unique_ptr<Retopo::NativeWorkbench> shown(QSize size = {1200, 760})
    {
        auto* view = new Retopo::Viewport;
        new Retopo::Editor(view); // attaches itself to the view, which owns it
        auto workbench = std::make_unique<Retopo::NativeWorkbench>(view);
        workbench->setAttribute(Qt::WA_DontShowOnScreen);
        workbench->resize(size);
        workbench->show();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        return workbench;
    }

    QTemporaryDir settingsDir;
};

TEST_F(RetopoWorkbench, LaysOutTheViewBesideAnInspectorOfGridCells)
{
    auto workbench = shown();
    ASSERT_NE(workbench->inspectorScroll(), nullptr);
    EXPECT_EQ(workbench->inspectorSplitter()->widget(1), workbench->inspectorScroll());
    EXPECT_EQ(workbench->statusSplitter()->objectName(), "retopoStatusSplitter");
    EXPECT_EQ(workbench->property("uiGridUnit").toInt(), 40);

    // The inspector follows the shared column count: (3 + 1) x 40 px by default.
    EXPECT_EQ(workbench->inspectorSplitter()->sizes().value(1), 160);

    // The Functions grid holds the Make symmetry cell, the mesh functions, the snap control and the merge
    // toggle; the rest of the last row are painted free slots.
    QList<QtUi::Grid::InspectorEmptySlot*> freeCells;
    for (auto* cell : workbench->functionsGridLayout()->parentWidget()->findChildren<QtUi::Grid::InspectorEmptySlot*>())
        if (cell->isVisible())
            freeCells << cell;
    ASSERT_EQ(freeCells.size(), 1);
    for (auto* cell : freeCells)
        EXPECT_EQ(cell->width(), 36) << "a 40 px cell less its 2 px margins";

    // The picture is not blank: the sections and free cells draw over the inspector's background.
    const QImage inspector = workbench->inspectorScroll()->grab().toImage();
    QSet<QRgb> colours;
    for (int y = 0; y < inspector.height(); y += 3)
        for (int x = 0; x < inspector.width(); x += 3)
            colours.insert(inspector.pixel(x, y));
    EXPECT_GT(colours.size(), 4);
}

TEST_F(RetopoWorkbench, SectionsKeepTheirOpenStateAcrossWorkbenches)
{
    {
        auto workbench = shown();
        for (const char* id : {"tools", "functions", "general"}) {
            const auto entry = workbench->sectionRegistry.value(id);
            ASSERT_TRUE(entry.heading) << id;
            EXPECT_TRUE(entry.heading->isChecked()) << id << " opens by default";
            EXPECT_TRUE(entry.heading->text().startsWith(QStringLiteral("▾ "))) << id;
        }
        workbench->sectionRegistry.value("general").heading->click();
        EXPECT_TRUE(workbench->sectionRegistry.value("general").heading->text().startsWith(QStringLiteral("▸ ")));
        EXPECT_FALSE(QSettings().value("retopo/qt/panel/general").toBool());
    }
    auto again = shown();
    EXPECT_FALSE(again->sectionRegistry.value("general").heading->isChecked());
    EXPECT_TRUE(again->sectionRegistry.value("functions").heading->isChecked());
}

TEST_F(RetopoWorkbench, CommandsGoThroughOneGuardedPath)
{
    auto workbench = shown();
    QStringList seen;
    workbench->runCommand("cancel", {}); // no handler yet: nothing happens
    workbench->commandHandler = [&seen](const QString& command, const QJsonObject&) { seen << command; };
    workbench->runCommand("createMesh", {});
    workbench->commandsBlocked = true;
    workbench->runCommand("deleteChild", {});
    EXPECT_EQ(seen, QStringList{"createMesh"});
}

} // namespace
