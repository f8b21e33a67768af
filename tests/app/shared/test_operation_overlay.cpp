#include "app/shared/interface_helpers.h"
#include "app/shared/operation_overlay.h"

#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "app_test_support.h"

#include <memory>

namespace {

using QtUi::OperationOverlay;
using QtUi::OperationOverlayPresentation;
using QtUi::OperationProgress;

const QString dot = QStringLiteral(" \u00B7 ");

// A shown host of the given size with an overlay on it.
struct Covered {
    std::unique_ptr<QWidget> host;
    OperationOverlay *overlay = nullptr;

    explicit Covered(int width = 900, int height = 600)
        : host(std::make_unique<QWidget>())
    {
        host->resize(width, height);
        overlay = new OperationOverlay(host.get());
        host->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    }
};

// How many pixels of the image inside the rectangle are close to the colour.
int pixelsNear(const QImage &image, const QRect &area, const QColor &colour)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - colour.red()) < 12 && std::abs(pixel.green() - colour.green()) < 12
                && std::abs(pixel.blue() - colour.blue()) < 12)
                ++count;
        }
    return count;
}

TEST(OperationProgress, StatusTextJoinsWhatTheRecordHolds)
{
    struct Case {
        const char *name;
        int kind;
        bool active;
        QString operation, detail, cancellation, expected;
    };
    const Case cases[] = {
        {"default", 0, false, "", "", "", "Ready"},
        {"idle with a detail", 0, false, "", "Loaded", "", "Loaded"},
        {"running", 1, true, "Bake preview", "Preparing", "Esc to cancel preview",
         "Bake preview" + dot + "Preparing" + dot + "Esc to cancel preview"},
        {"finished keeps no cancellation", 2, false, "Bake preview", "", "Esc to cancel preview", "Done: Bake preview"},
        {"prefix counts as text", 2, false, "", "3 maps", "", "Done: " + dot + "3 maps"},
        {"failed", 3, false, "Export", "Disk full", "", "Failed: Export" + dot + "Disk full"},
        {"cancelled", 4, false, "UV pack", "", "", "Cancelled: UV pack"},
        {"warning", 5, false, "Import", "2 holes", "", "Warning: Import" + dot + "2 holes"},
    };
    for (const Case &c : cases) {
        OperationProgress progress;
        progress.kind = c.kind;
        progress.active = c.active;
        progress.operation = c.operation;
        progress.detail = c.detail;
        progress.cancellation = c.cancellation;
        EXPECT_EQ(progress.statusText(), c.expected) << c.name;
    }
}

TEST(OperationProgress, ResetStartsANewIdleGeneration)
{
    OperationProgress progress;
    const quint64 begun = progress.begin("Load", "Reading", "Esc");
    progress.reset();
    EXPECT_EQ(progress.generation, begun + 1);
    EXPECT_EQ(progress.kind, OperationProgress::Idle);
    EXPECT_FALSE(progress.active);
    EXPECT_EQ(progress.statusText(), "Ready");
    EXPECT_FALSE(progress.finish(begun, OperationProgress::Done, "late"));
}

TEST(OperationOverlay, RunsCancelsOnceAndShowsTheResult)
{
    Covered covered;
    OperationOverlay &overlay = *covered.overlay;
    OperationProgress progress;
    const quint64 generation = progress.begin("Bake preview", "Preparing", "Esc to cancel preview");
    int cancels = 0;
    overlay.present(progress, 0.25, [&] { ++cancels; }, nullptr);

    ASSERT_TRUE(overlay.isVisible());
    EXPECT_EQ(overlay.geometry(), QRect(130, 240, 640, 120));
    EXPECT_FALSE(overlay.testAttribute(Qt::WA_TransparentForMouseEvents));
    ASSERT_TRUE(overlay.cancel()->isVisible());
    EXPECT_EQ(overlay.cancel()->geometry(), QRect(540, 76, 80, 28));
    EXPECT_EQ(overlay.accessibleName(), progress.statusText());
    EXPECT_EQ(overlay.timer().interval(), OperationOverlay::runningIntervalMs);
    EXPECT_TRUE(overlay.timer().isActive());

    QTest::mouseClick(overlay.cancel(), Qt::LeftButton);
    QTest::mouseClick(overlay.cancel(), Qt::LeftButton);
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(overlay.cancel()->isEnabled());

    // The same operation updated keeps the button disabled: the owner has not answered yet.
    progress.setMessage(generation, "Rendering");
    overlay.present(progress, 0.5, [&] { ++cancels; }, nullptr);
    EXPECT_FALSE(overlay.cancel()->isEnabled());
    EXPECT_TRUE(overlay.isVisible());

    progress.finish(generation, OperationProgress::Done, "3 maps");
    overlay.present(progress, 1.0, {}, nullptr);
    EXPECT_TRUE(overlay.isVisible());
    EXPECT_FALSE(overlay.cancel()->isVisible());
    EXPECT_TRUE(overlay.testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(overlay.resultText(), "Bake preview" + dot + "Complete");
    EXPECT_LT(overlay.width(), 640);
    EXPECT_EQ(overlay.height(), std::max(40, overlay.height()));

    // The same result presented again keeps the card; it then fades and hides by itself.
    overlay.present(progress, 1.0, {}, nullptr);
    EXPECT_TRUE(overlay.isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!overlay.isVisible(), 6000);
    EXPECT_FALSE(overlay.timer().isActive());

    // Once presented, that result never shows again.
    overlay.present(progress, 1.0, {}, nullptr);
    EXPECT_FALSE(overlay.isVisible());
}

TEST(OperationOverlay, HidesForRecordsThatAreNotFreshResults)
{
    Covered covered;
    OperationOverlay &overlay = *covered.overlay;
    OperationProgress progress;
    const quint64 generation = progress.begin("Load", "", "");
    progress.finish(generation, OperationProgress::Done, "");
    // A result handed to the very first present is only marked as seen.
    overlay.present(progress, -1, {}, nullptr);
    EXPECT_FALSE(overlay.isVisible());

    for (int kind : {OperationProgress::Cancelled, OperationProgress::Warning}) {
        OperationProgress other;
        other.generation = 10 + kind;
        const quint64 begun = other.begin("Pack", "", "");
        overlay.present(other, -1, {}, nullptr);
        ASSERT_TRUE(overlay.isVisible());
        other.finish(begun, kind, "stopped");
        overlay.present(other, -1, {}, nullptr);
        EXPECT_FALSE(overlay.isVisible()) << kind;
        EXPECT_FALSE(overlay.timer().isActive()) << kind;
    }
}

TEST(OperationOverlay, ShowResultShowsOnlyDoneAndFailed)
{
    struct Case {
        int kind;
        QString message;
        bool shown;
        QString text;
    };
    const Case cases[] = {
        {OperationProgress::Done, "", true, "UV pack" + dot + "Complete"},
        {OperationProgress::Failed, "", true, "UV pack" + dot + "Error"},
        {OperationProgress::Failed, "Out of memory", true, "UV pack" + dot + "Error\nOut of memory"},
        {OperationProgress::Cancelled, "by user", false, ""},
        {OperationProgress::Warning, "gaps", false, ""},
    };
    for (const Case &c : cases) {
        Covered covered;
        const quint64 before = covered.overlay->shownGeneration();
        covered.overlay->showResult("UV pack", c.kind, c.message);
        EXPECT_EQ(covered.overlay->isVisible(), c.shown) << c.kind;
        EXPECT_GT(covered.overlay->shownGeneration(), before);
        if (c.shown) {
            EXPECT_EQ(covered.overlay->resultText(), c.text);
        }
    }

    // Two lines for a failure with a detail; an unnamed operation reads "Complete" alone.
    Covered oneLine;
    oneLine.overlay->showResult("UV pack", OperationProgress::Failed, "");
    const int singleHeight = oneLine.overlay->height();
    oneLine.overlay->showResult("UV pack", OperationProgress::Failed, "Out of memory");
    EXPECT_GT(oneLine.overlay->height(), singleHeight);
    oneLine.overlay->showResult("", OperationProgress::Done, "");
    EXPECT_EQ(oneLine.overlay->resultText(), "Complete");
}

TEST(OperationOverlay, ResultCardsAreDrawnInTheirTone)
{
    struct Case {
        int kind;
        QColor ink, other;
    };
    for (const Case &c : {Case{OperationProgress::Failed, QColor("#ef8989"), QColor("#8ae6ba")},
                          Case{OperationProgress::Done, QColor("#8ae6ba"), QColor("#ef8989")}}) {
        Covered covered;
        covered.overlay->showResult("Export", c.kind, "Disk full");
        const QImage image = covered.overlay->grab().toImage();
        EXPECT_GT(pixelsNear(image, image.rect(), c.ink), 10) << c.kind;
        EXPECT_EQ(pixelsNear(image, image.rect(), c.other), 0) << c.kind;
    }
}

TEST(OperationOverlay, FractionsAreClampedAndNegativeMeansIndeterminate)
{
    const QColor accent("#8ae6ba");
    Covered covered;
    OperationProgress progress;
    progress.begin("Bake", "Preparing", "");
    covered.overlay->present(progress, 1.3, {}, nullptr);
    QImage image = covered.overlay->grab().toImage();
    const int w = covered.overlay->width();
    // The whole track is filled, up to its right end, and a percentage is written.
    EXPECT_GT(pixelsNear(image, QRect(w - 26, 53, 4, 4), accent), 8);
    EXPECT_GT(pixelsNear(image, QRect(w - 80, 12, 60, 28), accent), 10);
    EXPECT_EQ(covered.overlay->shownFraction(), 1.3);

    covered.overlay->present(progress, -1, {}, nullptr);
    image = covered.overlay->grab().toImage();
    EXPECT_EQ(pixelsNear(image, QRect(w - 80, 12, 60, 28), accent), 0);
}

TEST(OperationOverlay, NarrowHostPutsCancelAtTheLeft)
{
    struct Case {
        int hostWidth, cardWidth, buttonX;
    };
    for (const Case &c : {Case{130, 90, 0}, Case{141, 101, 1}, Case{700, 640, 540}, Case{20, 1, 0}}) {
        Covered covered(c.hostWidth, 300);
        OperationProgress progress;
        progress.begin("Load", "", "Esc");
        covered.overlay->present(progress, -1, [] {}, nullptr);
        EXPECT_EQ(covered.overlay->width(), c.cardWidth) << c.hostWidth;
        EXPECT_EQ(covered.overlay->cancel()->x(), c.buttonX) << c.hostWidth;
    }
}

TEST(OperationOverlay, FollowsAHostResize)
{
    Covered covered(900, 600);
    OperationProgress progress;
    progress.begin("Load", "", "");
    covered.overlay->present(progress, -1, {}, nullptr);
    covered.host->resize(500, 300);
    EXPECT_EQ(covered.overlay->geometry(), QRect(20, 90, 460, 120));
}

TEST(OperationOverlay, MetricsTickSlowlyAndRepeatsReturnEarly)
{
    Covered covered;
    OperationOverlay &overlay = *covered.overlay;
    OperationProgress progress;
    progress.begin("UV pack", "", "");
    OperationOverlayPresentation metrics{"Packing islands", "Placing", "Overlaps found", 62.5, -1.25};
    overlay.present(progress, -1, {}, &metrics);
    EXPECT_EQ(overlay.timer().interval(), OperationOverlay::metricsIntervalMs);
    EXPECT_EQ(overlay.accessibleName(),
              QStringList({"Packing islands", "Placing", "UV fill 62.50%", "-1.25 pp", "Overlaps found"}).join(dot));

    // Unchanged metrics return before anything is touched, so a new detail is not even read.
    overlay.setAccessibleName("kept");
    overlay.present(progress, -1, {}, &metrics);
    EXPECT_EQ(overlay.accessibleName(), "kept");
    metrics.fillPercent = 70.0;
    overlay.present(progress, -1, {}, &metrics);
    EXPECT_NE(overlay.accessibleName(), "kept");

    // Without a phase it is an ordinary running card again.
    metrics.phase.clear();
    overlay.present(progress, -1, {}, &metrics);
    EXPECT_EQ(overlay.timer().interval(), OperationOverlay::runningIntervalMs);
    EXPECT_EQ(overlay.accessibleName(), progress.statusText());
}

TEST(OperationOverlay, FillTexts)
{
    struct Case {
        std::optional<double> percent, delta;
        QString fill, change;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, QStringLiteral("\u2014"), QStringLiteral("\u2014")},
        {0.0, 0.0, "UV fill 0.00%", "+0.00 pp"},
        {71.456, 2.5, "UV fill 71.46%", "+2.50 pp"},
        {100.0, -0.126, "UV fill 100.00%", "-0.13 pp"},
    };
    for (const Case &c : cases) {
        OperationOverlayPresentation metrics;
        metrics.fillPercent = c.percent;
        metrics.fillDelta = c.delta;
        EXPECT_EQ(OperationOverlay::fillText(metrics), c.fill);
        EXPECT_EQ(OperationOverlay::fillChangeText(metrics), c.change);
    }
}

TEST(OperationOverlay, WithoutAHostLayoutIsSkipped)
{
    OperationOverlay orphan(nullptr);
    orphan.resize(33, 44);
    orphan.layoutCard();
    EXPECT_EQ(orphan.size(), QSize(33, 44));
}

} // namespace
