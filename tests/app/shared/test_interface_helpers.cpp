#include "app/shared/interface_helpers.h"
#include "ui/icons.h"

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QVariant>

#include <gtest/gtest.h>

#include "app_test_support.h"

#include <memory>

namespace {


// Pixels drawn at all, and pixels drawn fully opaque in exactly the given colour.
std::pair<int, int> inkAndExact(const QPixmap &pixmap, const QColor &color)
{
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    int ink = 0;
    int exact = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            ink += qAlpha(pixel) > 0;
            exact += qAlpha(pixel) == 255 && (pixel & 0xffffff) == (color.rgb() & 0xffffff);
        }
    }
    return {ink, exact};
}

TEST(TintedIcons, RenderInTheColourSizeAndStrokeAsked)
{
    ASSERT_FALSE(QtUi::loadIconSvg("settings").isEmpty());
    EXPECT_TRUE(QtUi::loadIconSvg("settings").contains("stroke-width=\"2\""));
    EXPECT_TRUE(QtUi::loadIconSvg("no-such-icon").isEmpty());

    const QColor accent("#8ae6ba");
    const QPixmap icon = QtUi::tintedSvgPixmap("settings", accent, 48, 2);
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.size(), QSize(48, 48));
    EXPECT_EQ(icon.devicePixelRatio(), 2.0);
    const auto [ink, exact] = inkAndExact(icon, accent);
    EXPECT_GT(exact, 50);
    // Only the accent colour is used: anti-aliased edges differ in alpha, never in hue.
    const auto [otherInk, otherExact] = inkAndExact(icon, Qt::black);
    EXPECT_EQ(otherExact, 0);

    const int thin = inkAndExact(QtUi::tintedSvgPixmap("settings", accent, 48, 1), accent).first;
    const int thick = inkAndExact(QtUi::tintedSvgPixmap("settings", accent, 48, 3.5), accent).first;
    EXPECT_LT(thin, ink);
    EXPECT_GT(thick, ink);

    EXPECT_EQ(QtUi::tintedSvgPixmap("arrow-left", Qt::white, 112, 1.4).size(), QSize(112, 112));
    EXPECT_TRUE(QtUi::tintedSvgPixmap("no-such-icon", accent, 48, 2).isNull());
    // The combo-box arrow that the panel style sheet names is available.
    EXPECT_FALSE(QImage(":/ui/chevron-down.svg").isNull());
}

TEST(PanelStyleSheet, FillsTheNamesAndDefaultsTheBackgrounds)
{
    const QString sheet = QtUi::panelStyleSheet("bakePanel", "", "");
    EXPECT_TRUE(sheet.startsWith("\n      QWidget#bakePanel {background:#181b1c;color:#c3ceca;font-family:'Segoe UI';"
                                 "font-size:12px;}\n      QWidget#bakePanel QLabel {color:#94a09f;background:transparent;}"
                                 "\n      QFrame[panel=\"true\"] {"));
    EXPECT_TRUE(sheet.contains("\n      QWidget#qtSettingsBackground,QWidget#qtScrollBackground {background:#181b1c;border:0;}"));
    EXPECT_TRUE(sheet.contains("\n      QProgressBar::chunk {background:#8ae6ba;}\n    QComboBox{padding-right:26px;}"));
    EXPECT_TRUE(sheet.endsWith("QComboBox::down-arrow{image:url(:/ui/chevron-down.svg);width:12px;height:8px;}"));
    EXPECT_EQ(sheet.count("\n      "), 25);

    const QString named = QtUi::panelStyleSheet("p", "settingsBg", "scrollBg");
    EXPECT_TRUE(named.contains("QWidget#settingsBg,QWidget#scrollBg {"));
    EXPECT_FALSE(named.contains("qtSettingsBackground"));
}

TEST(DisclosureText, LeadsWithTheTriangle)
{
    EXPECT_EQ(QtUi::disclosureText("Maps", true), QString::fromUtf8("▾  Maps"));
    EXPECT_EQ(QtUi::disclosureText("Maps", false), QString::fromUtf8("▸  Maps"));
    EXPECT_EQ(QtUi::disclosureText("", true), QString::fromUtf8("▾  "));
}

TEST(KnownPermissions, KeepsCatalogueNamesInCatalogueOrder)
{
    const QVariantList mixed{"exportMeshes", "editBake", "editBake", "deleteEverything", 3, "editShortcuts"};
    EXPECT_EQ(QtUi::knownPermissions(mixed), (QStringList{"editBake", "exportMeshes", "editShortcuts"}));
    EXPECT_EQ(QtUi::knownPermissions(QStringList{"activateLabs", "editbake", "editPreferences"}),
              (QStringList{"editPreferences", "activateLabs"}));
    EXPECT_TRUE(QtUi::knownPermissions(QVariant("editBake")).isEmpty());
    EXPECT_TRUE(QtUi::knownPermissions(QVariant()).isEmpty());
}

TEST(OperationProgress, LateCallsNeverTouchANewerOperation)
{
    QtUi::OperationProgress progress;
    progress.generation = 6;
    const quint64 token = progress.begin("Baking", "Preparing", "2 maps");
    EXPECT_EQ(token, 7u);
    EXPECT_EQ(progress.kind, QtUi::OperationProgress::Running);
    EXPECT_TRUE(progress.active);
    EXPECT_FALSE(progress.setMessage(6, "stale"));
    EXPECT_TRUE(progress.setMessage(7, "Rendering"));
    EXPECT_EQ(progress.detail, "Rendering");
    EXPECT_TRUE(progress.finish(7, QtUi::OperationProgress::Warning, "Done with gaps"));
    EXPECT_FALSE(progress.active);
    EXPECT_EQ(progress.kind, QtUi::OperationProgress::Warning);
    EXPECT_EQ(progress.cancellation, "");
    EXPECT_FALSE(progress.finish(7, QtUi::OperationProgress::Failed, "again"));
    EXPECT_FALSE(progress.setMessage(7, "after the end"));
    EXPECT_EQ(progress.detail, "Done with gaps");
    EXPECT_EQ(progress.operation, "Baking");
}

} // namespace
