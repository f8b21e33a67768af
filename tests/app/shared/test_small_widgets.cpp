#include "app/shared/operation_overlay.h"
#include "app/shared/small_widgets.h"
#include "app/shared/translation.h"
#include "platform/keyboard_layout.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app_test_support.h"

#include <memory>

namespace {

using QtUi::OperationProgress;

// A window with a tool button (the anchor), another button and a line edit.
struct HintWindow {
    QWidget window;
    QPushButton *anchor = nullptr;
    QPushButton *other = nullptr;
    QLineEdit *edit = nullptr;
    QtUi::ToolHint *hint = nullptr;

    HintWindow()
    {
        auto *layout = new QVBoxLayout(&window);
        anchor = new QPushButton("Tool", &window);
        other = new QPushButton("Other", &window);
        edit = new QLineEdit(&window);
        layout->addWidget(anchor);
        layout->addWidget(other);
        layout->addWidget(edit);
        window.setGeometry(600, 200, 300, 200);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        hint = new QtUi::ToolHint(&window, "testToolHint", "Tool controls");
    }

    void showHint(bool hideOnRelease = false)
    {
        hint->showFor(anchor, "Brush", "Paints the surface", "", {"B: pick", "[ ]: size"}, hideOnRelease);
        ASSERT_TRUE(hint->isVisible());
    }
};

TEST(ToolHint, SitsBesideItsAnchorAndNeverConsumesInput)
{
    HintWindow w;
    w.showHint();
    const QRect anchorRect(w.anchor->mapToGlobal(QPoint()), w.anchor->size());
    EXPECT_GE(w.hint->width(), 220);
    EXPECT_LE(w.hint->width(), 330);
    EXPECT_EQ(w.hint->geometry().right() + 1 + 8, anchorRect.left());
    EXPECT_TRUE(w.hint->testAttribute(Qt::WA_TransparentForMouseEvents));

    // A click elsewhere hides the hint and still reaches its button.
    QSignalSpy clicked(w.other, &QPushButton::clicked);
    QTest::mouseClick(w.other, Qt::LeftButton);
    EXPECT_FALSE(w.hint->isVisible());
    EXPECT_EQ(clicked.count(), 1);

    // A key hides it and is still typed.
    w.showHint();
    w.edit->setFocus();
    QTest::keyClick(w.edit, Qt::Key_A);
    EXPECT_FALSE(w.hint->isVisible());
    EXPECT_EQ(w.edit->text(), "a");
}

TEST(ToolHint, HidesWhenTheUserMovesOn)
{
    struct Case {
        const char *name;
        std::function<void(HintWindow &)> act;
        bool hides;
    };
    const Case cases[] = {
        {"wheel", [](HintWindow &w) {
             QWheelEvent wheel(QPointF(5, 5), w.other->mapToGlobal(QPointF(5, 5)), {}, {0, 120}, Qt::NoButton,
                               Qt::NoModifier, Qt::NoScrollPhase, false);
             QApplication::sendEvent(w.other, &wheel);
         }, true},
        {"mouse over another widget", [](HintWindow &w) { QTest::mouseMove(w.other); }, false},
        {"leaving the anchor", [](HintWindow &w) {
             QEvent leave(QEvent::Leave);
             QApplication::sendEvent(w.anchor, &leave);
         }, true},
        {"hiding the anchor", [](HintWindow &w) { w.anchor->hide(); }, true},
        {"moving the window", [](HintWindow &w) { w.window.move(w.window.pos() + QPoint(30, 0)); }, true},
        {"release without hideOnRelease", [](HintWindow &w) {
             QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2), w.other->mapToGlobal(QPointF(2, 2)),
                                 Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
             QApplication::sendEvent(w.other, &release);
         }, false},
    };
    for (const Case &c : cases) {
        HintWindow w;
        w.showHint();
        c.act(w);
        QTRY_COMPARE_WITH_TIMEOUT(!w.hint->isVisible(), c.hides, 1000);
        if (!c.hides) {
            EXPECT_TRUE(w.hint->isVisible()) << c.name;
        }
    }

    HintWindow w;
    w.showHint(true);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2), w.other->mapToGlobal(QPointF(2, 2)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w.other, &release);
    EXPECT_FALSE(w.hint->isVisible());
}

TEST(ToolHint, AKeyboardLayoutSwitchHidesIt)
{
    const Platform::KeyboardLayoutHandle before = Platform::activeKeyboardLayout();
    const Platform::KeyboardLayoutHandle fr = Platform::keyboardLayoutFromNames("fr");
    ASSERT_TRUE(fr);
    HintWindow w;
    w.showHint();
    EXPECT_TRUE(w.hint->timer().isActive());
    EXPECT_EQ(w.hint->timer().interval(), QtUi::ToolHint::layoutCheckMs);
    w.hint->checkKeyboardLayout();
    EXPECT_TRUE(w.hint->isVisible());
    Platform::setActiveKeyboardLayout(fr);
    w.hint->checkKeyboardLayout();
    Platform::setActiveKeyboardLayout(before);
    EXPECT_FALSE(w.hint->isVisible());
    EXPECT_FALSE(w.hint->timer().isActive());

    // Hidden, it no longer watches the application: a key press is just a key press.
    QTest::keyClick(w.edit, Qt::Key_B);
    EXPECT_FALSE(w.hint->isVisible());
}

TEST(LoadingMesh, EveryShowAndHideIsANewOperation)
{
    QWidget host;
    host.resize(900, 600);
    auto *loading = new QtUi::LoadingMesh(&host);
    host.show();
    EXPECT_FALSE(loading->isVisible());
    EXPECT_EQ(loading->size(), QSize(680, 120));
    EXPECT_TRUE(loading->testAttribute(Qt::WA_TransparentForMouseEvents));

    loading->show();
    EXPECT_EQ(loading->record().generation, 1u);
    EXPECT_EQ(loading->record().kind, OperationProgress::Running);
    EXPECT_TRUE(loading->operationOverlay()->isVisible());
    EXPECT_EQ(loading->accessibleName(), QStringLiteral("Loading mesh, please wait\u2026"));
    EXPECT_EQ(loading->record().detail, "Preparing geometry and tools");
    EXPECT_FALSE(loading->operationOverlay()->cancel()->isVisible());

    // A language change while shown presents the texts again, in the same operation.
    loading->setAccessibleName({});
    QtUi::AppLanguage::retranslateAll();
    EXPECT_EQ(loading->accessibleName(), QStringLiteral("Loading mesh, please wait\u2026"));
    EXPECT_EQ(loading->record().generation, 1u);

    loading->hide();
    EXPECT_EQ(loading->record().generation, 2u);
    EXPECT_FALSE(loading->record().active);
    EXPECT_FALSE(loading->operationOverlay()->isVisible());

    // Hidden, a language change does nothing.
    loading->setAccessibleName({});
    QtUi::AppLanguage::retranslateAll();
    EXPECT_EQ(loading->accessibleName(), "");
    EXPECT_FALSE(loading->operationOverlay()->isVisible());

    loading->show();
    EXPECT_EQ(loading->record().generation, 3u);
    EXPECT_TRUE(loading->operationOverlay()->isVisible());
}

TEST(RoundedOverlayFrame, KeepsItsCornersCut)
{
    QtUi::RoundedOverlayFrame frame;
    for (const QSize size : {QSize(120, 80), QSize(300, 40)}) {
        frame.resize(size);
        frame.show();
        const QRegion mask = frame.mask();
        const int r = size.width() - 1, b = size.height() - 1;
        for (const QPoint corner : {QPoint(0, 0), QPoint(r, 0), QPoint(0, b), QPoint(r, b)})
            EXPECT_FALSE(mask.contains(corner)) << corner.x() << "," << corner.y();
        for (const QPoint inside : {QPoint(size.width() / 2, 0), QPoint(0, size.height() / 2),
                                    QPoint(size.width() / 2, size.height() / 2), QPoint(r, size.height() / 2)})
            EXPECT_TRUE(mask.contains(inside)) << inside.x() << "," << inside.y();
        EXPECT_TRUE(QRect(QPoint(), size).contains(mask.boundingRect()));
    }
}

} // namespace

TEST(ToolHint, TheToolCardIsRebuiltOnlyWhenItsContentChanges)
{
    HintWindow w;
    const QList<QPair<QString, QString>> rows{{"LMB+drag", "Paint"}, {"Ctrl+Wheel", "Radius"}};
    w.hint->showHint(w.anchor, "4", "Brush (B)", "#79bfff", "Paints the surface", rows, false);
    ASSERT_TRUE(w.hint->isVisible());
    QWidget *card = w.hint->contentWidget();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->findChildren<QLabel *>("toolHintInput").size(), 2);
    auto *title = card->findChild<QLabel *>("toolHintTitle");
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(title->styleSheet().contains("color:#79bfff;"));
    EXPECT_NE(card->findChild<QLabel *>("toolHintDescription"), nullptr);
    EXPECT_EQ(card->findChild<QLabel *>("toolHintCellCaption"), nullptr) << "no caption property";
    const QPoint at = w.hint->pos();
    // The same request keeps the card; another one rebuilds it.
    w.hint->showHint(w.anchor, "4", "Brush (B)", "#79bfff", "Paints the surface", rows, false);
    EXPECT_EQ(w.hint->contentWidget(), card);
    EXPECT_EQ(w.hint->pos(), at);
    w.hint->showHint(w.anchor, "4", "Brush (B)", "#79bfff", "Paints the surface", rows.mid(0, 1), false);
    ASSERT_NE(w.hint->contentWidget(), nullptr);
    EXPECT_EQ(w.hint->contentWidget()->findChildren<QLabel *>("toolHintInput").size(), 1);
    // The plain hint replaces the card.
    w.showHint();
    EXPECT_EQ(w.hint->contentWidget(), nullptr);
}
