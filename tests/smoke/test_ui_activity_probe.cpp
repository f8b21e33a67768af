// The interface activity counters of a native smoke run.

#include "smoke/ui_activity_probe.h"

#include "process_test_support.h"

#include <QApplication>
#include <QJsonObject>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

TEST(UiActivityProbe, CountsEventsPerRegionInsideTheRootOnly)
{
    QWidget root;
    root.setAttribute(Qt::WA_DontShowOnScreen);
    auto* layout = new QVBoxLayout(&root);
    auto* shell = new QWidget(&root);
    shell->setObjectName("shell");
    auto* tab = new QPushButton("Retopo", shell);
    layout->addWidget(shell);
    auto* other = new QWidget(&root);
    layout->addWidget(other);
    QWidget outside;
    outside.setAttribute(Qt::WA_DontShowOnScreen);

    auto* probe = new UV::UiActivityProbe(&root);
    EXPECT_EQ(probe->parent(), &root);
    probe->watch("shell", shell);
    probe->watch("tab-retopo", tab);
    probe->watch("gone", nullptr);

    root.show();
    outside.show();
    tab->hide();
    tab->setEnabled(false);
    other->setEnabled(false);
    QApplication::processEvents();

    const QJsonObject snapshot = probe->snapshot();
    const QJsonObject domains = snapshot.value("domains").toObject();
    // The tab's hide counts for the tab and for the shell that holds it, never for unwatched widgets.
    EXPECT_GE(domains.value("tab-retopo").toObject().value("hide").toInt(), 1);
    EXPECT_GE(domains.value("shell").toObject().value("hide").toInt(), 1);
    EXPECT_GE(domains.value("shell").toObject().value("show").toInt(), 1);
    EXPECT_GE(domains.value("tab-retopo").toObject().value("enabled").toInt(), 1);
    EXPECT_FALSE(domains.contains("gone"));
    // Enabled changes inside the root count whether or not a region holds them.
    EXPECT_GE(snapshot.value("enabledChanges").toInt(), 2);
    EXPECT_GE(snapshot.value("layoutRequests").toInt(), 1);
    EXPECT_FALSE(snapshot.value("layoutTargets").toObject().isEmpty());
    for (const char* key : {"paints", "stackingChanges", "eventLoopSamples", "eventLoopMaxGapMs"})
        EXPECT_TRUE(snapshot.value(key).isDouble()) << key;

    // A widget outside the root leaves every counter alone.
    const QJsonObject before = probe->snapshot();
    outside.setEnabled(false);
    outside.hide();
    QApplication::processEvents();
    EXPECT_EQ(probe->snapshot().value("enabledChanges"), before.value("enabledChanges"));
    EXPECT_EQ(probe->snapshot().value("domains"), before.value("domains"));
}

TEST(UiActivityProbe, SamplesTheEventLoop)
{
    QWidget root;
    auto* probe = new UV::UiActivityProbe(&root);
    ASSERT_TRUE(waitUntil([probe] { return probe->snapshot().value("eventLoopSamples").toInt() >= 3; }));
    EXPECT_GE(probe->snapshot().value("eventLoopMaxGapMs").toDouble(), 0.0);
}

TEST(UiActivityProbe, IgnoresEverythingOnceTheRootIsGone)
{
    auto root = std::make_unique<QWidget>();
    auto probe = std::make_unique<UV::UiActivityProbe>(root.get());
    probe->setParent(nullptr); // keep the probe beyond its root
    root.reset();
    QWidget other;
    other.setEnabled(false);
    EXPECT_EQ(probe->snapshot().value("enabledChanges").toInt(), 0);
}
