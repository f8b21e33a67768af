#include "app/process_shade.h"
#include "app/shared/operation_overlay.h"

#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace {

using QtUi::OperationOverlayPresentation;
using QtUi::OperationProgress;
using QtUi::ProcessShade;

const QString dot = QStringLiteral(" \u00B7 ");

struct Shaded {
    QWidget host;
    QPushButton *button = nullptr;
    ProcessShade *shade = nullptr;

    Shaded()
    {
        host.resize(900, 600);
        auto *layout = new QVBoxLayout(&host);
        button = new QPushButton("Under the shade", &host);
        button->setMinimumHeight(560);
        layout->addWidget(button);
        shade = new ProcessShade(&host);
        host.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&host));
    }
};

TEST(ProcessShade, BusyReportsOfOneOperationKeepItsGeneration)
{
    Shaded s;
    EXPECT_FALSE(s.shade->isVisible());
    s.shade->presentFor(true, "UV unwrap", "Cutting seams", nullptr);
    ASSERT_TRUE(s.shade->isVisible());
    EXPECT_EQ(s.shade->geometry(), s.host.rect());
    EXPECT_TRUE(s.shade->overlay()->isVisible());
    EXPECT_FALSE(s.shade->overlay()->cancel()->isVisible());
    EXPECT_EQ(s.shade->accessibleName(), "Cutting seams");
    const quint64 first = s.shade->record().generation;

    s.shade->presentFor(true, "UV unwrap", "Relaxing", nullptr);
    EXPECT_EQ(s.shade->record().generation, first);
    EXPECT_EQ(s.shade->overlay()->shownGeneration(), first);
    EXPECT_EQ(s.shade->record().detail, "Relaxing");
    EXPECT_EQ(s.shade->accessibleName(), "Relaxing");

    s.shade->presentFor(true, "UV pack", "Placing", nullptr);
    EXPECT_EQ(s.shade->record().generation, first + 1);
    EXPECT_EQ(s.shade->overlay()->shownGeneration(), first + 1);

    // The shade follows its host.
    s.host.resize(700, 640);
    EXPECT_EQ(s.shade->geometry(), QRect(0, 0, 700, 640));

    s.shade->presentFor(false, "", "", nullptr);
    EXPECT_FALSE(s.shade->isVisible());
    EXPECT_FALSE(s.shade->record().active);
    EXPECT_FALSE(s.shade->overlay()->isVisible());
    EXPECT_EQ(s.shade->accessibleName(), "");
}

TEST(ProcessShade, ClicksPassThroughToTheHost)
{
    Shaded s;
    s.shade->presentFor(true, "UV unwrap", "Cutting seams", nullptr);
    QSignalSpy clicked(s.button, &QPushButton::clicked);
    const QPoint centre = s.host.rect().center();
    QWidget *target = s.host.childAt(centre);
    EXPECT_EQ(target, s.button);
    QTest::mouseClick(s.button, Qt::LeftButton, {}, s.button->mapFrom(&s.host, centre));
    EXPECT_EQ(clicked.count(), 1);
}

TEST(ProcessShade, NamesItselfFromThePresentation)
{
    struct Case {
        const char *name;
        std::optional<OperationOverlayPresentation> presentation;
        QString expected;
    };
    const Case cases[] = {
        {"none", std::nullopt, "Packing"},
        {"untitled without warning", OperationOverlayPresentation{}, "Packing"},
        {"untitled with warning", OperationOverlayPresentation{"", "", "Overlaps", {}, {}}, "Packing" + dot + "Overlaps"},
        {"titled", OperationOverlayPresentation{"UV fill", "Placing", "", 40.0, 1.0},
         QStringList({"UV fill", "Placing", "UV fill 40.00%", "+1.00 pp", ""}).join(dot)},
    };
    for (const Case &c : cases) {
        Shaded s;
        s.shade->presentFor(true, "UV pack", "Packing", c.presentation ? &*c.presentation : nullptr);
        EXPECT_EQ(s.shade->accessibleName(), c.expected) << c.name;
    }
}

TEST(ProcessShade, ResultsFlashAndFadeWhileBusyEndsAreIgnored)
{
    Shaded s;
    s.shade->presentFor(true, "UV pack", "Placing", nullptr);
    s.shade->showResult("UV pack", OperationProgress::Done, "");
    EXPECT_TRUE(s.shade->isVisible());
    EXPECT_TRUE(s.shade->isResultShowing());
    EXPECT_FALSE(s.shade->record().active);
    EXPECT_EQ(s.shade->accessibleName(), "Done: UV pack");

    // The service reports idle while the card shows: the card keeps its own fade.
    s.shade->presentFor(false, "", "", nullptr);
    EXPECT_TRUE(s.shade->isVisible());
    EXPECT_TRUE(s.shade->overlay()->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!s.shade->isVisible(), 6000);
    EXPECT_FALSE(s.shade->isResultShowing());
    EXPECT_EQ(s.shade->accessibleName(), "");

    // A busy report replaces a showing result at once.
    s.shade->showResult("UV pack", OperationProgress::Failed, "Out of memory");
    s.shade->presentFor(true, "UV pack", "Again", nullptr);
    EXPECT_FALSE(s.shade->isResultShowing());
    EXPECT_TRUE(s.shade->record().active);
    EXPECT_EQ(s.shade->overlay()->shownKind(), OperationProgress::Running);
}

TEST(ProcessShade, OtherResultKindsHideTheShade)
{
    for (int kind : {OperationProgress::Cancelled, OperationProgress::Warning, OperationProgress::Idle}) {
        Shaded s;
        s.shade->presentFor(true, "UV pack", "Placing", nullptr);
        s.shade->showResult("UV pack", kind, "stopped");
        EXPECT_FALSE(s.shade->isVisible()) << kind;
        EXPECT_FALSE(s.shade->overlay()->isVisible()) << kind;
        EXPECT_FALSE(s.shade->record().active) << kind;
    }
}

} // namespace
