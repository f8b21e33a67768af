#include "app/shared/inspector_grid.h"
#include "app/shared/inspector_grid_services.h"
#include "app/shared/workbench_splitter.h"
#include "app_test_support.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

using namespace QtUi;

TEST(InspectorGrid, MarkingFixesSizes)
{
    QWidget field;
    EXPECT_TRUE(Grid::markField(&field, 2));
    EXPECT_EQ(field.minimumHeight(), 36);
    EXPECT_EQ(field.maximumHeight(), 36);
    EXPECT_EQ(field.property("uiGridSpanX").toInt(), 0);
    QWidget cell;
    EXPECT_TRUE(Grid::markCell(&cell, 1));
    EXPECT_EQ(cell.maximumSize(), QSize(16, 16));
    EXPECT_TRUE(Grid::markCell(&cell, 4096));
    EXPECT_EQ(cell.maximumSize(), QSize(81916, 81916));
    EXPECT_EQ(cell.findChildren<Grid::CellMetrics*>().size(), 1);
    QWidget untouched;
    for (const int rows : {0, 4097, -1})
        EXPECT_FALSE(Grid::markAction(&untouched, rows));
    EXPECT_FALSE(untouched.property("uiGridManaged").isValid());
    EXPECT_FALSE(Grid::markField(nullptr, 2));
}

TEST(InspectorGrid, ColumnsFromNearestAncestor)
{
    QWidget root;
    QWidget middle(&root);
    QWidget leaf(&middle);
    EXPECT_EQ(inspectorColumnsFor(&leaf), 8);
    EXPECT_EQ(inspectorColumnsFor(nullptr), 8);
    for (const auto& [value, expected] : {std::pair{0, 1}, {-3, 1}, {12, 8}, {5, 5}}) {
        root.setProperty("uiInspectorColumns", value);
        EXPECT_EQ(inspectorColumnsFor(&leaf), expected) << value;
    }
    middle.setProperty("uiInspectorColumns", 2);
    EXPECT_EQ(inspectorColumnsFor(&leaf), 2);
}

TEST(InspectorGrid, ParameterWrapperFollowsColumns)
{
    QWidget inspector;
    auto* layout = new QVBoxLayout(&inspector);
    auto* parameter = new QLabel("p", &inspector);
    layout->addWidget(parameter);
    Grid::setInspectorColumns(&inspector, 3);
    inspector.show();
    ASSERT_TRUE(Grid::wrapInspectorParameter(parameter));
    auto* wrapper = qobject_cast<Grid::InspectorParameterWrapper*>(parameter->parentWidget());
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(layout->indexOf(wrapper), 0);
    EXPECT_TRUE(wrapper->isHidden());
    Grid::setInspectorColumns(&inspector, 4);
    EXPECT_FALSE(wrapper->isHidden());
    EXPECT_FALSE(Grid::wrapInspectorParameter(parameter));
    parameter->hide();
    EXPECT_TRUE(wrapper->isHidden());
}

TEST(InspectorGrid, PreferredWidthReadsStoredColumns)
{
    QTemporaryDir dir;
    useTemporarySettings(dir);
    for (const auto& [stored, expected] : {std::pair{QVariant(0), 0}, {QVariant(-1), 3}, {QVariant(9), 3},
                                           {QVariant("x"), 3}, {QVariant(8), 8}}) {
        delete InspectorWidth::instance();
        QSettings().setValue("ui/inspectorColumns", stored);
        EXPECT_EQ(InspectorWidth::instance()->columns, expected) << stored.toString().toStdString();
    }
    EXPECT_EQ(InspectorWidth::instance(), InspectorWidth::instance());
}

TEST(InspectorGrid, AttachInspectorLimitsAndStartsWidth)
{
    for (const auto& [columns, maximum, start] : {std::tuple{0, 80, 80}, {1, 80, 80}, {3, 160, 160}, {12, 360, 160}}) {
        WorkbenchSplitter splitter(Qt::Horizontal);
        splitter.addWidget(new QWidget);
        auto* area = new QScrollArea;
        splitter.addWidget(area);
        WorkbenchSplitter::attachInspector(&splitter, area, columns);
        EXPECT_EQ(area->maximumWidth(), maximum) << columns;
        EXPECT_EQ(splitter.initialInspectorWidth, start) << columns;
        EXPECT_TRUE(splitter.property("alwaysVisibleGrip").toBool());
        EXPECT_EQ(splitter.handleWidth(), 12);
    }
}

TEST(InspectorGrid, AddCellWidgetStoresWideButtonTexts)
{
    QWidget host;
    auto* grid = new Grid::InspectorGridLayout(&host);
    EXPECT_TRUE(host.property("uiInspectorGrid").toBool());
    auto* narrow = new QPushButton("One");
    auto* wide = new QPushButton("Two");
    grid->addCellWidget(narrow, 1);
    grid->addCellWidget(wide, 12);
    grid->addCellWidget(nullptr, 2);
    EXPECT_EQ(grid->count(), 2);
    EXPECT_FALSE(narrow->property("uiInspectorExpandedText").isValid());
    EXPECT_EQ(wide->property("uiInspectorExpandedText").toString(), "Two");
    EXPECT_EQ(wide->property("uiInspectorAppliedText").toString(), "Two");
    EXPECT_EQ(wide->accessibleName(), "Two");
    EXPECT_EQ(grid->entries[1].spanX, 8);
    EXPECT_EQ(wide->parentWidget(), &host);
}

TEST(InspectorGrid, ChoiceIgnoresWheelAndIsAField)
{
    Choice choice;
    choice.addItems({"a", "b"});
    EXPECT_EQ(choice.maximumHeight(), 36);
    QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&choice, &wheel);
    EXPECT_EQ(choice.currentIndex(), 0);
    EXPECT_FALSE(wheel.isAccepted());
}

} // namespace
