// The inspector column count that every lab shares comes back after a restart: a window built with a
// stored count shows the Retopo inspector that many columns wide as soon as the lab is shown.

#include "shared/app_test_support.h"

#include "app/shared/inspector_grid.h"
#include "app/shared/workbench_splitter.h"
#include "app/window.h"
#include "retopo/workspace/workspace.h"

#include <QApplication>
#include <QScrollArea>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using QtUi::gridUnit;

TEST(WindowInspectorWidth, StoredCountIsShownWhenTheLabFirstShows)
{
    for (const int stored : {6, 2}) {
        SCOPED_TRACE(stored);
        QTemporaryDir settings;
        ASSERT_TRUE(settings.isValid());
        useTemporarySettings(settings);
        QSettings().setValue(QStringLiteral("ui/inspectorColumns"), stored);
        delete QtUi::InspectorWidth::instance(); // read again, as a new process does
        ASSERT_EQ(QtUi::InspectorWidth::instance()->columns, stored);

        Window window;
        window.resize(1600, 1000);
        window.show();
        window.closeHomeScreen();
        ASSERT_TRUE(window.labHub);
        window.labHub->switchLab(QStringLiteral("retopo"));
        auto* splitter = window.findChild<QtUi::WorkbenchSplitter*>(QStringLiteral("retopoInspectorSplit"));
        ASSERT_TRUE(splitter);
        ASSERT_TRUE(splitter->isVisible());
        ASSERT_EQ(splitter->count(), 2);
        ASSERT_GT(splitter->width(), 1000) << "the lab is laid out when it shows";
        // No event processed yet: this is what the first frame paints, however long a project's
        // opening then keeps the event loop away.
        EXPECT_EQ(splitter->widget(1)->property("uiInspectorColumns").toInt(), stored);
        EXPECT_EQ(splitter->sizes().value(1), (stored + 1) * gridUnit);

        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
        EXPECT_EQ(splitter->widget(1)->property("uiInspectorColumns").toInt(), stored);
        EXPECT_EQ(splitter->sizes().value(1), (stored + 1) * gridUnit);
        EXPECT_EQ(QSettings().value(QStringLiteral("ui/inspectorColumns")).toInt(), stored) << "showing stores nothing";
    }
    delete QtUi::InspectorWidth::instance();
}

} // namespace
