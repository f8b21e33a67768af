#include "app/shared/inspector_grid.h"
#include "app/shared/layout_snapshots.h"
#include "app/shared/revision.h"
#include "app/shared/window_presentation.h"
#include "app/shared/workspace_layout.h"
#include "app_test_support.h"
#include "ui/custom_menus.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace QtUi;

QString sha(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

class Revision : public ::testing::Test
{
protected:
    void SetUp() override
    {
        useTemporarySettings(settingsDir);
        InspectorWidth::instance()->columns = 3;
    }
    QTemporaryDir settingsDir;
};

TEST_F(Revision, WindowPresentationDigestsCompactText)
{
    const QJsonObject state = windowPresentationState(WindowPresentation{false, true, {}});
    EXPECT_EQ(state.value("revision").toString(), sha(R"({"fullscreen":false,"headerVisible":true})"));
    EXPECT_EQ(state.size(), 3);
    EXPECT_NE(windowPresentationState(WindowPresentation{true, true, {}}).value("revision"), state.value("revision"));
    EXPECT_NE(windowPresentationState(WindowPresentation{false, false, {}}).value("revision"), state.value("revision"));
}

TEST_F(Revision, WorkspaceLayoutOfPlainLabCoversVisibleMembersOnly)
{
    WorkspaceLayout layout;
    layout.lab = "lab9";
    layout.statusHalfUnits = 4;
    layout.interface = {{"x", 1}};
    layout.canonicalGroups = {{"g", 1}};
    const QJsonObject state = WorkspaceLayout::state(layout);
    EXPECT_FALSE(state.contains("interface"));
    EXPECT_EQ(state.value("revision").toString(), sha(R"({"inspectorColumns":3,"lab":"lab9","statusHalfUnits":4})"));
    InspectorWidth::instance()->columns = 5;
    EXPECT_EQ(WorkspaceLayout::state(layout).value("inspectorColumns").toInt(), 5);
    EXPECT_NE(WorkspaceLayout::state(layout).value("revision"), state.value("revision"));
}

TEST_F(Revision, UvLayoutTokenCoversCanonicalGroupsAndCatalog)
{
    WorkspaceLayout a;
    a.lab = "uv";
    a.interface = {{"blocks", QJsonArray()}};
    a.canonicalGroups = {{"g", 1}};
    a.canonicalCatalog = {{"c", 2}};
    WorkspaceLayout b = a;
    b.canonicalGroups = {{"g", 2}};
    QJsonObject sa = WorkspaceLayout::state(a);
    QJsonObject sb = WorkspaceLayout::state(b);
    EXPECT_NE(sa.take("revision"), sb.take("revision"));
    EXPECT_EQ(sa, sb);
    EXPECT_EQ(WorkspaceLayout::state(a).value("revision").toString(),
              sha(R"({"canonicalCatalog":{"c":2},"canonicalGroups":{"g":1},"inspectorColumns":3,)"
                  R"("interface":{"blocks":[]},"lab":"uv","statusHalfUnits":0})"));
}

TEST_F(Revision, FixedLayoutTokenCoversRawStoredInterface)
{
    WorkspaceLayout layout;
    layout.lab = "paint";
    layout.fixedLayout = true;
    layout.statusHalfUnits = 2;
    layout.storedInterfacePresent = true;
    layout.storedInterface = QByteArray("{\"a\":1}");
    QByteArray raw;
    QDataStream stream(&raw, QIODevice::WriteOnly);
    stream << qint8(1) << QVariant(QByteArray("{\"a\":1}"));
    const QString expected = sha(R"({"canonicalCatalog":{},"inspectorColumns":3,"interface":{},"lab":"paint",)"
                                 R"("rawInterface":")" + sha(raw).toUtf8() + R"(","statusHalfUnits":2})");
    const QJsonObject state = WorkspaceLayout::state(layout);
    EXPECT_EQ(state.value("revision").toString(), expected);
    EXPECT_TRUE(state.contains("interface"));
    EXPECT_FALSE(state.contains("rawInterface"));
    layout.storedInterface = QString("{\"a\":1}");
    EXPECT_NE(WorkspaceLayout::state(layout).value("revision").toString(), expected);
}

TEST_F(Revision, FunctionProfileDigestsItsFourMembers)
{
    CustomMenus menus;
    menus.lab = "nolab";
    menus.document = {{"menus", QJsonArray()}};
    menus.loadError = "E";
    const QJsonObject state = FunctionProfiles::state(menus);
    EXPECT_EQ(state.value("revision").toString(),
              sha(R"({"catalog":[],"lab":"nolab","loadError":"E","profile":{"menus":[]}})"));
    menus.loadError.clear();
    EXPECT_NE(FunctionProfiles::state(menus).value("revision"), state.value("revision"));
}

QByteArray bookBytes(const QString& lab, int padding)
{
    QJsonObject book = LayoutSnapshots::emptyBook(lab);
    QByteArray bytes = QJsonDocument(book).toJson(QJsonDocument::Compact);
    bytes.append(QByteArray(padding - bytes.size(), ' '));
    return bytes;
}

TEST_F(Revision, SnapshotBookLoadingAndLimits)
{
    LayoutSnapshots paint{"paint", [] { return QStringLiteral("fp"); }};
    const QString key = LayoutSnapshots::settingsKey("paint");
    EXPECT_EQ(key, "ui/workspaces/paint/layoutSnapshots");
    EXPECT_EQ(LayoutSnapshots::settingsKey("Paint"), QString());

    QJsonObject state = LayoutSnapshots::state(paint);
    EXPECT_EQ(state.value("loadError").toString(), "");
    EXPECT_EQ(state.value("book").toObject(), LayoutSnapshots::emptyBook("paint"));
    QByteArray absent;
    QDataStream stream(&absent, QIODevice::WriteOnly);
    stream << qint8(0) << QVariant() << QString("fp") << QString("paint");
    EXPECT_EQ(state.value("revision").toString(), sha(absent));

    QSettings().setValue(key, bookBytes("paint", 1048576));
    state = LayoutSnapshots::state(paint);
    EXPECT_EQ(state.value("loadError").toString(), "");
    QSettings().setValue(key, bookBytes("paint", 1048577));
    EXPECT_EQ(LayoutSnapshots::state(paint).value("loadError").toString(), "INVALID_STORED_PROFILE");

    const QString text = QString::fromUtf8(QJsonDocument(LayoutSnapshots::emptyBook("paint")).toJson());
    QSettings().setValue(key, text);
    EXPECT_EQ(LayoutSnapshots::state(paint).value("loadError").toString(), "INVALID_STORED_PROFILE");
    const QString uvText = QString::fromUtf8(QJsonDocument(LayoutSnapshots::emptyBook("uv")).toJson());
    QSettings().setValue(LayoutSnapshots::settingsKey("uv"), uvText);
    EXPECT_EQ(LayoutSnapshots::state(LayoutSnapshots{"uv", {}}).value("loadError").toString(), "");

    QSettings().setValue(key, QByteArray(R"({"version":1,"lab":"sculpt","snapshots":[]})"));
    state = LayoutSnapshots::state(paint);
    EXPECT_EQ(state.value("loadError").toString(), "INVALID_STORED_PROFILE");
    EXPECT_EQ(state.value("book").toObject(), LayoutSnapshots::emptyBook("paint"));

    const QJsonObject unsupported = LayoutSnapshots::state(LayoutSnapshots{"other", {}});
    EXPECT_EQ(unsupported, (QJsonObject{{"lab", "other"}, {"loadError", "INVALID_ARGUMENT"}}));
}

TEST_F(Revision, SnapshotTokenFollowsStoredBytesAndFingerprint)
{
    QString fingerprint = "a";
    LayoutSnapshots bake{"bake", [&] { return fingerprint; }};
    const QString empty = LayoutSnapshots::state(bake).value("revision").toString();
    fingerprint = "b";
    const QString changedLayout = LayoutSnapshots::state(bake).value("revision").toString();
    EXPECT_NE(empty, changedLayout);
    const QByteArray stored(R"({"version":1,"lab":"bake","snapshots":[]})");
    QSettings().setValue(LayoutSnapshots::settingsKey("bake"), stored);
    QByteArray expected;
    QDataStream stream(&expected, QIODevice::WriteOnly);
    stream << qint8(1) << QVariant(stored) << QString("b") << QString("bake");
    EXPECT_EQ(LayoutSnapshots::state(bake).value("revision").toString(), sha(expected));
}

} // namespace
