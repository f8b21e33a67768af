// The view's scene: taking over object lists and normalising the scene organisation.

#include "retopo/editor/editor.h"
#include "viewport_fixture.h"

#include <QJsonArray>
#include <QTest>

#include <gtest/gtest.h>

using namespace ViewportFixture;

namespace {

QJsonObject placement(const char* id, const char* kind, const char* parent)
{
    return QJsonObject{{QStringLiteral("id"), QString::fromLatin1(id)},
                       {QStringLiteral("kind"), QString::fromLatin1(kind)},
                       {QStringLiteral("parentId"), QString::fromLatin1(parent)}};
}

QHash<QString, QString> parents(const QJsonObject& organization)
{
    QHash<QString, QString> out;
    for (const QJsonValue& value : organization.value(QStringLiteral("placements")).toArray())
        out.insert(value[QStringLiteral("id")].toString(), value[QStringLiteral("parentId")].toString());
    return out;
}

} // namespace

TEST(SceneOrganization, EmptyGivesTheDefaultDocument)
{
    EXPECT_EQ(Retopo::Viewport::sceneOrganization({}, {}), Retopo::Viewport::defaultSceneOrganization());
}

TEST(SceneOrganization, PlacementsFollowTheObjectsAndFolders)
{
    Retopo::Object high = sphereReference();
    Retopo::Object low = capTarget(2, 0.3f, 0);
    Retopo::Object other = sphereReference();
    other.id = QStringLiteral("other");
    const QJsonObject organization{
        {QStringLiteral("version"), 3},
        {QStringLiteral("custom"), QStringLiteral("kept")},
        {QStringLiteral("folders"), QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("F")}}}},
        {QStringLiteral("placements"),
         QJsonArray{placement("high", "object", "F"), placement("high", "object", ""), placement("gone", "object", ""),
                    placement("low", "object", ""), placement("other", "object", "deletedFolder"),
                    placement("G", "folder", "")}},
        {QStringLiteral("explicitRoles"),
         QJsonObject{{QStringLiteral("low"), QStringLiteral("reference")}, {QStringLiteral("high"), QStringLiteral("reference")}}},
        {QStringLiteral("roleArchives"), QJsonObject{{QStringLiteral("gone"), 1}, {QStringLiteral("low"), 2}}}};
    const QJsonObject normalised = Retopo::Viewport::sceneOrganization(organization, {high, low, other});
    const QHash<QString, QString> parent = parents(normalised);
    EXPECT_EQ(normalised.value(QStringLiteral("placements")).toArray().size(), 4) << "high once, low, other, folder F";
    EXPECT_EQ(parent.value(QStringLiteral("high")), QStringLiteral("F")) << "the first placement wins";
    EXPECT_EQ(parent.value(QStringLiteral("low")), QStringLiteral("F")) << "a target follows its reference";
    EXPECT_EQ(parent.value(QStringLiteral("other")), QString()) << "a deleted folder moves it to the top";
    EXPECT_FALSE(parent.contains(QStringLiteral("gone")));
    EXPECT_FALSE(parent.contains(QStringLiteral("G")));
    EXPECT_EQ(normalised.value(QStringLiteral("explicitRoles")).toObject(),
              (QJsonObject{{QStringLiteral("high"), QStringLiteral("reference")}}));
    EXPECT_EQ(normalised.value(QStringLiteral("roleArchives")).toObject(), (QJsonObject{{QStringLiteral("low"), 2}}));
    EXPECT_EQ(normalised.value(QStringLiteral("version")).toInt(), 3);
    EXPECT_EQ(normalised.value(QStringLiteral("custom")).toString(), QStringLiteral("kept"));
}

TEST(SceneObjects, SetObjectsStartsANewScene)
{
    Retopo::Viewport view;
    new Retopo::Editor(&view); // attaches itself to the view, which owns it
    view.resize(400, 300);
    view.setObjects({sphereReference(), capTarget(2, 0.3f, 0)}, false);
    EXPECT_NEAR(view.sceneRadius, std::sqrt(3.0f), 1e-3f);
    view.setSelectedObjects({QStringLiteral("low")}, 1);
    view.orbitObjectId = QStringLiteral("high");
    const std::uint64_t revision = view.sceneRevision;
    view.setObjects({sphereReference()}, false);
    EXPECT_GT(view.sceneRevision, revision);
    EXPECT_TRUE(view.selectedIds.isEmpty());
    EXPECT_EQ(view.activeIndex, -1);
    EXPECT_EQ(view.orbitObjectId, QStringLiteral("high"));
    EXPECT_TRUE(view.isBusy());

    view.setObjects({}, true);
    EXPECT_EQ(view.sceneRadius, 1.0f);
    EXPECT_EQ(view.activeIndex, -1);
    EXPECT_EQ(view.pivot, QVector3D());
    EXPECT_EQ(view.distance, 5.0f);
    EXPECT_TRUE(view.orbitObjectId.isEmpty());
}

TEST(SceneObjects, SelectionFlash)
{
    Retopo::Viewport view;
    new Retopo::Editor(&view); // attaches itself to the view, which owns it
    view.setObjects({sphereReference(), capTarget(2, 0.3f, 0)}, false);
    view.flashSelection();
    EXPECT_FALSE(view.flashRepaintTimer.isActive()) << "nothing selected: no flash";
    view.setSelectedObjects({QStringLiteral("low")}, 1);
    view.flashSelection();
    EXPECT_TRUE(view.flashRepaintTimer.isActive());
    EXPECT_EQ(view.flashTargetIds, QSet<QString>{QStringLiteral("low")});
    // The flash ends 700 ms after it started.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view.flashRepaintTimer.isActive(); }, 10000));
    EXPECT_TRUE(view.flashTargetIds.isEmpty());
}
