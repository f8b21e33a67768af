#include "app/shared/stable_busy_buttons.h"

#include <QCommandLinkButton>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

using QtUi::StableBusyButtons;

StableBusyButtons* serving(QWidget* root)
{
    return root->findChild<StableBusyButtons*>(QString(), Qt::FindDirectChildrenOnly);
}

TEST(StableBusyButtons, CollectsOnlyButtonsEnabledAtTheStart)
{
    QWidget root;
    auto* layout = new QVBoxLayout(&root);
    auto* plain = new QPushButton("Bake", &root);
    auto* tool = new QToolButton(&root);
    auto* alreadyOff = new QPushButton("Export", &root);
    alreadyOff->setEnabled(false);
    auto* custom = new QPushButton("Custom", &root);
    custom->setProperty("stableBusyCustomPaint", true);
    auto* unknown = new QCommandLinkButton("Own", &root);
    auto* vouched = new QCommandLinkButton("Vouched", &root);
    vouched->setProperty("stableBusyStandardPaint", true);
    auto* nestedHost = new QWidget(&root);
    auto* nested = new QPushButton("Nested", nestedHost);
    for (QWidget* w : {static_cast<QWidget*>(plain), static_cast<QWidget*>(tool), static_cast<QWidget*>(alreadyOff),
                       static_cast<QWidget*>(custom), static_cast<QWidget*>(unknown), static_cast<QWidget*>(vouched),
                       nestedHost})
        layout->addWidget(w);

    StableBusyButtons::setBusy(&root, true);
    StableBusyButtons* busy = serving(&root);
    ASSERT_NE(busy, nullptr);
    const struct {
        QAbstractButton* button;
        bool tracked;
    } cases[] = {{plain, true},    {tool, true},    {alreadyOff, false}, {custom, true},
                 {unknown, false}, {vouched, true}, {nested, true}};
    for (const auto& c : cases)
        EXPECT_EQ(busy->trackedButtons.contains(c.button), c.tracked) << c.button->text().toStdString();
    EXPECT_TRUE(custom->property("stableBusyFace").toBool());
    EXPECT_FALSE(plain->property("stableBusyFace").isValid());

    // A second start keeps the set of the first, even for buttons created or enabled meanwhile.
    alreadyOff->setEnabled(true);
    auto* late = new QPushButton("Late", &root);
    StableBusyButtons::setBusy(&root, true);
    EXPECT_EQ(serving(&root), busy);
    EXPECT_EQ(root.findChildren<StableBusyButtons*>().size(), 1);
    EXPECT_FALSE(busy->trackedButtons.contains(alreadyOff));
    EXPECT_FALSE(busy->trackedButtons.contains(late));

    // A deleted button drops out by itself.
    delete tool;
    StableBusyButtons::setBusy(&root, false);
    EXPECT_EQ(serving(&root), nullptr);
    EXPECT_FALSE(custom->property("stableBusyFace").isValid());
}

TEST(StableBusyButtons, EndWithoutStartAndNullRootDoNothing)
{
    QWidget root;
    new QPushButton("A", &root);
    StableBusyButtons::setBusy(&root, false);
    EXPECT_EQ(serving(&root), nullptr);
    StableBusyButtons::setBusy(nullptr, true);
    StableBusyButtons::setBusy(nullptr, false);
}

TEST(StableBusyButtons, ARootButtonServesItself)
{
    QPushButton send("Send");
    StableBusyButtons::setBusy(&send, true);
    ASSERT_NE(serving(&send), nullptr);
    EXPECT_TRUE(serving(&send)->trackedButtons.contains(&send));
    StableBusyButtons::setBusy(&send, false);
    EXPECT_EQ(serving(&send), nullptr);
}

TEST(StableBusyButtons, DisabledTrackedButtonIsPaintedLikeAnEnabledOne)
{
    QWidget idleHost;
    auto* idle = new QPushButton("Run", &idleHost);
    idle->resize(120, 32);
    QWidget busyHost;
    auto* busy = new QPushButton("Run", &busyHost);
    busy->resize(120, 32);
    QWidget greyHost;
    auto* grey = new QPushButton("Run", &greyHost);
    grey->resize(120, 32);

    StableBusyButtons::setBusy(&busyHost, true);
    busy->setEnabled(false);
    grey->setEnabled(false);
    const QImage enabledFace = idle->grab().toImage();
    EXPECT_EQ(busy->grab().toImage(), enabledFace);
    EXPECT_NE(grey->grab().toImage(), enabledFace);
    StableBusyButtons::setBusy(&busyHost, false);
    EXPECT_NE(busy->grab().toImage(), enabledFace);
}

} // namespace
