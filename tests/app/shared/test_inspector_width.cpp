#include "app/shared/inspector_grid.h"
#include "app/shared/workbench_splitter.h"
#include "app/shared/workspace_layout.h"
#include "app_test_support.h"
#include "ui/portable_settings.h"
#include "ui/settings_transaction.h"

#include <QApplication>
#include <QScrollArea>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace QtUi;

class InspectorWidthTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        useTemporarySettings(dir);
        QSettings().clear();
        delete InspectorWidth::instance();
        width = InspectorWidth::instance();
    }
    void TearDown() override
    {
        preferenceCommitActive = false;
        delete InspectorWidth::instance();
    }

    QTemporaryDir dir;
    InspectorWidth* width = nullptr;
};

TEST_F(InspectorWidthTest, PrepareColumnsRefusesOrPreparesOneWrite)
{
    struct Case
    {
        int n;
        bool commitActive;
        bool busy;
        QString code;
        bool writes;
    };
    const Case cases[] = {
        {9, false, false, "INVALID_ARGUMENT", false}, {-1, false, false, "INVALID_ARGUMENT", false},
        {0, false, false, "", true},                  {3, false, false, "", false},
        {5, true, false, "BUSY", false},              {-1, true, false, "BUSY", false},
        {5, false, true, "BUSY", false},              {9, false, true, "INVALID_ARGUMENT", false},
    };
    for (const Case& c : cases) {
        preferenceCommitActive = c.commitActive;
        width->busy = c.busy;
        const PreparedPreferences prepared = width->prepareColumns(c.n);
        EXPECT_EQ(prepared.code, c.code) << c.n << c.commitActive << c.busy;
        EXPECT_EQ(!prepared.writes.isEmpty(), c.writes) << c.n;
        EXPECT_EQ(bool(prepared.apply), c.writes) << c.n;
        if (c.writes) {
            EXPECT_EQ(prepared.writes.value("ui/inspectorColumns").toInt(), c.n);
        }
        EXPECT_EQ(width->columns, 3) << "preparing changes nothing";
    }
}

TEST_F(InspectorWidthTest, CommittedChangesReachOnlyLiveListeners)
{
    auto* kept = new QObject;
    auto* gone = new QObject;
    QList<int> heard;
    int goneHeard = 0;
    width->addListener(kept, [&heard](int n) { heard.append(n); });
    width->addListener(gone, [&goneHeard](int) { ++goneHeard; });
    delete gone;

    const PreparedPreferences prepared = width->prepareColumns(6);
    ASSERT_TRUE(prepared.code.isEmpty());
    prepared.apply();
    EXPECT_EQ(width->columns, 6);
    EXPECT_TRUE(heard.isEmpty()) << "listeners hear of a change only when notified";
    prepared.notify();
    EXPECT_EQ(heard, QList<int>{6});
    EXPECT_EQ(goneHeard, 0);
    EXPECT_EQ(width->listeners.size(), 1);

    EXPECT_EQ(width->setColumns(2), QString());
    EXPECT_EQ(QSettings().value("ui/inspectorColumns").toInt(), 2);
    EXPECT_EQ(width->setColumns(2), QString()); // unchanged: stored again, nobody told
    EXPECT_EQ(heard, (QList<int>{6, 2}));
    EXPECT_EQ(width->setColumns(12), "INVALID_ARGUMENT");
    width->removeListener(kept);
    EXPECT_TRUE(width->listeners.isEmpty());
    EXPECT_EQ(width->setColumns(4), QString());
    EXPECT_EQ(heard, (QList<int>{6, 2}));
    delete kept;
}

QJsonObject request(const WorkspaceLayout& layout, const QJsonObject& changes)
{
    QJsonObject result{{"lab", layout.lab},
                       {"statusHalfUnits", qint64(layout.statusHalfUnits)},
                       {"expectedRevision", WorkspaceLayout::state(layout).value("revision")}};
    for (auto it = changes.begin(); it != changes.end(); ++it)
        result.insert(it.key(), it.value());
    return result;
}

TEST_F(InspectorWidthTest, WorkspaceLayoutRequestsAreCheckedInOrder)
{
    WorkspaceLayout layout = WorkspaceLayout::load("retopo");
    layout.fixedLayout = true;
    struct Case
    {
        const char* name;
        QJsonObject changes;
        QString code;
    };
    const Case cases[] = {
        {"an extra key", {{"extra", 1}}, "INVALID_ARGUMENT"},
        {"a status of 1", {{"statusHalfUnits", 1}}, "INVALID_ARGUMENT"},
        {"a status of 9", {{"statusHalfUnits", 9}}, "INVALID_ARGUMENT"},
        {"a fractional status", {{"statusHalfUnits", 2.5}}, "INVALID_ARGUMENT"},
        {"another lab", {{"lab", "bake"}}, "INVALID_ARGUMENT"},
        {"a revision that is no text", {{"expectedRevision", 4}}, "INVALID_ARGUMENT"},
        {"nine columns", {{"inspectorColumns", 9}}, "INVALID_ARGUMENT"},
        {"fractional columns", {{"inspectorColumns", 2.5}}, "INVALID_ARGUMENT"},
        {"columns as text", {{"inspectorColumns", "4"}}, "INVALID_ARGUMENT"},
        {"an outdated revision", {{"expectedRevision", "0123"}}, "STALE_REVISION"},
        {"the current state", {}, ""},
        {"a new status", {{"statusHalfUnits", 4}}, ""},
        {"new columns", {{"inspectorColumns", 0}}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WorkspaceLayout::prepare(layout, request(layout, c.changes)), c.code) << c.name;

    width->busy = true;
    EXPECT_EQ(WorkspaceLayout::prepare(layout, request(layout, {})), "BUSY");
    width->busy = false;
    preferenceCommitActive = true;
    EXPECT_EQ(WorkspaceLayout::prepare(layout, request(layout, {{"extra", 1}})), "BUSY");
}

TEST_F(InspectorWidthTest, AcceptedRequestsCommitAndNotify)
{
    WorkspaceLayout layout = WorkspaceLayout::load("paint");
    layout.fixedLayout = true;
    QList<qint32> statuses;
    QList<int> columns;
    layout.statusHook = [&statuses](qint32 halfUnits) { statuses.append(halfUnits); };
    QObject receiver;
    width->addListener(&receiver, [&columns](int n) { columns.append(n); });

    // Repeating the current state writes nothing and tells nobody.
    const PreparedPreferences unchanged = WorkspaceLayout::preparePreferences(layout, request(layout, {}));
    EXPECT_TRUE(unchanged.code.isEmpty());
    EXPECT_TRUE(unchanged.writes.isEmpty());
    EXPECT_EQ(WorkspaceLayout::apply(layout, request(layout, {})).code, QString());
    EXPECT_TRUE(statuses.isEmpty());
    EXPECT_TRUE(columns.isEmpty());

    // Only the columns change: a fixed lab keeps its status key untouched.
    const PreparedPreferences onlyColumns =
        WorkspaceLayout::preparePreferences(layout, request(layout, {{"inspectorColumns", 5}}));
    EXPECT_EQ(onlyColumns.writes.keys(), QStringList{"ui/inspectorColumns"});

    const QString before = WorkspaceLayout::state(layout).value("revision").toString();
    const auto result = WorkspaceLayout::apply(layout, request(layout, {{"statusHalfUnits", 6}, {"inspectorColumns", 5}}));
    EXPECT_EQ(result.code, QString());
    EXPECT_EQ(result.state.value("statusHalfUnits").toInt(), 6);
    EXPECT_EQ(result.state.value("inspectorColumns").toInt(), 5);
    EXPECT_NE(result.state.value("revision").toString(), before);
    EXPECT_EQ(layout.statusHalfUnits, 6u);
    EXPECT_EQ(width->columns, 5);
    EXPECT_FALSE(width->busy);
    EXPECT_EQ(statuses, QList<qint32>{6});
    EXPECT_EQ(columns, QList<int>{5});
    QSettings settings;
    EXPECT_EQ(settings.value("ui/workspaces/paint/statusHalfUnits").toInt(), 6);
    EXPECT_EQ(settings.value("ui/inspectorColumns").toInt(), 5);
}

// A shown splitter of the given width with a view and an inspector pane.
struct SplitterHost
{
    explicit SplitterHost(int totalWidth, bool shared)
    {
        splitter.addWidget(new QWidget);
        inspector = new QScrollArea;
        splitter.addWidget(inspector);
        WorkbenchSplitter::attachInspector(&splitter, inspector, 8);
        splitter.sharedInspectorWidth = shared;
        splitter.resize(totalWidth, 300);
        splitter.show();
        QCoreApplication::processEvents();
    }
    WorkbenchSplitter splitter{Qt::Horizontal};
    QScrollArea* inspector = nullptr;
};

TEST_F(InspectorWidthTest, DraggingASharedPaneStoresAndSnapsColumns)
{
    SplitterHost host(1212, true);
    host.splitter.setSizes({1212 - 12 - 230, 230});
    WorkbenchSplitter::applyInspectorWidth(&host.splitter, true);
    EXPECT_EQ(width->columns, 5);
    EXPECT_EQ(QSettings().value("ui/inspectorColumns").toInt(), 5);
    EXPECT_EQ(host.splitter.sizes().value(1), 240);
    EXPECT_EQ(host.inspector->property("uiInspectorColumns").toInt(), 5);
    EXPECT_FALSE(host.inspector->property("uiInspectorCompact").toBool());
}

TEST_F(InspectorWidthTest, ANarrowWindowShowsFewerColumnsButKeepsTheChoice)
{
    ASSERT_EQ(width->setColumns(8), QString());
    SplitterHost host(300, true);
    WorkbenchSplitter::applyInspectorWidth(&host.splitter, false);
    // (300 - 12 - 40) / 40 = 6 columns fit.
    EXPECT_EQ(host.inspector->property("uiInspectorColumns").toInt(), 6);
    EXPECT_EQ(host.splitter.sizes().value(1), 280);
    EXPECT_EQ(width->columns, 8);
    EXPECT_EQ(QSettings().value("ui/inspectorColumns").toInt(), 8);
}

} // namespace
