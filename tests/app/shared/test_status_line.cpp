#include "app/shared/operation_overlay.h"
#include "app/shared/status_line.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "app_test_support.h"

#include <cmath>
#include <memory>

namespace {

using QtUi::OperationProgress;
using QtUi::StatusLine;

const QString dot = QStringLiteral(" \u00B7 ");
const QColor ok("#8ae6ba");
const QColor amber("#e5bc74");
const QColor red("#ef8989");

TEST(OperationStatus, RoundTripsThroughJson)
{
    OperationProgress progress;
    progress.generation = 41;
    progress.begin("Export", "Writing", "Esc to stop");
    const QJsonObject status = QtUi::operationStatus(progress);
    EXPECT_EQ(status.value("text").toString(), "Export" + dot + "Writing" + dot + "Esc to stop");
    EXPECT_EQ(status.value("generation").toDouble(), 42.0);

    const OperationProgress back = QtUi::operationProgressFromStatus(status);
    EXPECT_EQ(back.generation, 42u);
    EXPECT_EQ(back.kind, OperationProgress::Running);
    EXPECT_TRUE(back.active);
    EXPECT_EQ(back.operation, "Export");
    EXPECT_EQ(back.detail, "Writing");
    EXPECT_EQ(back.cancellation, "Esc to stop");

    const OperationProgress empty = QtUi::operationProgressFromStatus(QJsonObject{});
    EXPECT_EQ(empty.generation, 0u);
    EXPECT_EQ(empty.kind, 0);
    EXPECT_FALSE(empty.active);
    EXPECT_EQ(empty.statusText(), "Ready");

    // Counts from 2^63 up survive the conversion through a double.
    const double upper = std::ldexp(1.0, 63) + std::ldexp(1.0, 12);
    EXPECT_EQ(QtUi::operationProgressFromStatus(QJsonObject{{"generation", upper}}).generation,
              (quint64(1) << 63) + 4096u);
}

TEST(StatusLine, ShowsOperationTextsInTheirTone)
{
    struct Case {
        int kind;
        bool active;
        QString operation, detail, cancellation, suffix, text;
        QColor tone;
    };
    const Case cases[] = {
        {0, false, "", "", "", "", "Ready", ok},
        {1, true, "Bake", "Rays", "Esc to cancel", " (2/5)", "Bake" + dot + "Rays" + dot + "Esc to cancel (2/5)", amber},
        {2, false, "Bake", "3 maps", "Esc", " (5/5)", "Done: Bake" + dot + "3 maps", ok},
        {3, false, "Bake", "GPU lost", "", "", "Failed: Bake" + dot + "GPU lost", red},
        {4, false, "Bake", "", "", "", "Cancelled: Bake", amber},
        {5, false, "", "gaps", "", "", "Warning: " + dot + "gaps", amber},
    };
    for (const Case &c : cases) {
        StatusLine line;
        OperationProgress progress;
        progress.kind = c.kind;
        progress.active = c.active;
        progress.operation = c.operation;
        progress.detail = c.detail;
        progress.cancellation = c.cancellation;
        line.showOperationStatus(progress, c.suffix);
        EXPECT_EQ(line.text(), c.text) << c.kind;
        EXPECT_EQ(line.toneColor(), c.tone) << c.kind;
        EXPECT_EQ(line.accessibleName(), c.text) << c.kind;
    }
}

TEST(StatusLine, RunningTextsAreCoalescedAndTheLastWins)
{
    StatusLine line;
    line.setMessage("step 0", OperationProgress::Running);
    EXPECT_EQ(line.text(), "step 0");
    for (int step = 1; step < 10; ++step)
        line.setMessage(QStringLiteral("step %1").arg(step), OperationProgress::Running);
    EXPECT_EQ(line.text(), "step 0");
    EXPECT_TRUE(line.coalesceTimer().isActive());
    QTRY_COMPARE(line.text(), QStringLiteral("step 9"));

    // A final state is shown at once and drops the pending text.
    line.setMessage("step 10", OperationProgress::Running);
    line.setMessage("all done", OperationProgress::Done);
    EXPECT_FALSE(line.coalesceTimer().isActive());
    EXPECT_EQ(line.text(), "all done");
}

TEST(StatusLine, PlainMessagesTakeTheirToneFromFlagsOrWords)
{
    struct Case {
        QString text;
        bool warning, error, keep;
        QString shown;
        QColor tone;
    };
    const Case cases[] = {
        {"Saved project", false, false, false, "Ready", ok},
        {"Saved project", false, false, true, "Saved project", ok},
        {"", false, false, true, "Ready", ok},
        {"Export CANCELLED by user", false, false, false, "Export CANCELLED by user", amber},
        {"Preview paused", false, false, false, "Preview paused", amber},
        {"Warning: map is outdated", false, false, false, "Warning: map is outdated", amber},
        {"Uncancelled preview ready", false, false, false, "Ready", ok},
        {"warnings cleared", false, false, true, "warnings cleared", ok},
        {"Low memory", true, false, false, "Low memory", amber},
        {"Write failed", false, true, false, "Write failed", red},
        {"Write failed, paused", true, true, false, "Write failed, paused", red},
    };
    for (const Case &c : cases) {
        StatusLine line;
        line.showMessage(c.text, c.warning, c.error, c.keep);
        EXPECT_EQ(line.text(), c.shown) << c.text.toStdString();
        EXPECT_EQ(line.toneColor(), c.tone) << c.text.toStdString();
        EXPECT_EQ(line.toolTip(), c.text.isEmpty() ? QStringLiteral("Ready") : c.text) << c.text.toStdString();
    }
}

TEST(StatusLine, OwnsItsTextOnlyWhileAnOperationRuns)
{
    StatusLine line;
    OperationProgress progress;
    const quint64 generation = progress.begin("Export", "Writing", "");
    line.showOperationStatus(progress);
    line.showMessage("Selection changed", false, false, true);
    EXPECT_EQ(line.text(), "Export" + dot + "Writing");
    EXPECT_TRUE(line.isStatusOwned());

    // After the operation, an error reported by the lab reaches the line.
    progress.finish(generation, OperationProgress::Failed, "Disk full");
    line.showOperationStatus(progress);
    EXPECT_FALSE(line.isStatusOwned());
    line.showMessage("Could not write the recovery copy", false, true);
    EXPECT_EQ(line.text(), "Could not write the recovery copy");
    EXPECT_EQ(line.toneColor(), red);

    // So does a warning after a successful one.
    const quint64 next = progress.begin("Export", "Writing", "");
    line.showOperationStatus(progress);
    progress.finish(next, OperationProgress::Done, "");
    line.showOperationStatus(progress);
    line.showMessage("Texture folder is outdated", true);
    EXPECT_EQ(line.text(), "Texture folder is outdated");
    EXPECT_EQ(line.toneColor(), amber);
}

TEST(StatusLine, HandsItsStatusToTheAttachedOverlay)
{
    QWidget host;
    host.resize(800, 500);
    host.show();
    StatusLine line;
    int cancels = 0;
    line.setOverlayHost(&host, [&] { ++cancels; });
    QtUi::OperationOverlay *overlay = line.attachedOverlay();
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->parentWidget(), &host);

    OperationProgress progress;
    progress.begin("Bake", "Rays", "Esc to cancel");
    line.setProgressFraction(0.4);
    line.showOperationStatus(progress);
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_EQ(overlay->shownFraction(), 0.4);
    ASSERT_TRUE(overlay->cancel()->isVisible());
    QTest::mouseClick(overlay->cancel(), Qt::LeftButton);
    EXPECT_EQ(cancels, 1);

    // No cancellation text, no Cancel button.
    progress.begin("Bake", "Rays", "");
    line.showOperationStatus(progress);
    EXPECT_FALSE(overlay->cancel()->isVisible());

    // Replacing the host destroys the old overlay; a null host leaves none.
    line.setOverlayHost(nullptr, {});
    EXPECT_EQ(line.attachedOverlay(), nullptr);
    EXPECT_TRUE(host.findChildren<QtUi::OperationOverlay *>().isEmpty());
    line.showOperationStatus(progress);
    QTRY_COMPARE(line.text(), "Bake" + dot + "Rays");
}

TEST(StatusLine, PaintStrokesReachTheOverlayOnlyWhenTheyFail)
{
    for (const QString &operation : {QStringLiteral("Paint mask"), QStringLiteral("Paint color")}) {
        QWidget host;
        host.resize(800, 500);
        host.show();
        StatusLine line;
        line.setOverlayHost(&host, {});
        QtUi::OperationOverlay *overlay = line.attachedOverlay();
        OperationProgress progress;
        progress.generation = 7;
        const quint64 generation = progress.begin(operation, "", "");
        line.showOperationStatus(progress);
        EXPECT_FALSE(overlay->isVisible());
        EXPECT_NE(overlay->shownGeneration(), generation);
        progress.finish(generation, OperationProgress::Failed, "No layer");
        line.showOperationStatus(progress);
        EXPECT_EQ(overlay->shownGeneration(), generation);
        EXPECT_EQ(overlay->shownKind(), OperationProgress::Failed);
    }
}

TEST(StatusLine, NamespacedTranslationFallsBackToTheText)
{
    StatusLine line;
    EXPECT_EQ(line.translatedText(""), "");
    EXPECT_EQ(line.translatedText("Ready"), "Ready");
    line.setProperty("languageNamespace", "paint");
    EXPECT_EQ(line.translatedText("Export write failed: /exports/a.png"), "Export write failed: /exports/a.png");
    EXPECT_EQ(line.sizeHint(), QSize(200, 30));
    EXPECT_EQ(line.height(), 30);
}

} // namespace
