#include "app/shared/shell_widgets.h"
#include "app/shared/widget_visibility.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

using namespace QtUi;

QImage rendered(QWidget& widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

TEST(Toggle, IsACheckableSquareCellWithoutFocus)
{
    Toggle toggle;
    EXPECT_TRUE(toggle.isCheckable());
    EXPECT_EQ(toggle.minimumSize(), QSize(36, 36));
    EXPECT_EQ(toggle.maximumSize(), QSize(36, 36));
    EXPECT_EQ(toggle.focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(toggle.cursor().shape(), Qt::PointingHandCursor);
}

TEST(Toggle, KnobSideColourAndOpacityFollowTheState)
{
    const struct
    {
        bool checked;
        bool enabled;
        int width;
        QPoint knob; // knob centre in widget coordinates: the 34 x 22 switch is centred in the 36 px cell
        QColor colour;
        int alpha;
    } cases[] = {
        {true, true, 36, {1 + 24, 7 + 11}, QColor("#8ae6ba"), 255},
        {false, true, 36, {1 + 10, 7 + 11}, QColor("#95a79b"), 255},
        // 40 % knob over the 40 % track: alpha 0.4 + 0.4 x 0.6, colour mixed accordingly.
        {true, false, 36, {1 + 24, 7 + 11}, QColor(105, 178, 141), 163},
    };
    for (const auto& c : cases) {
        Toggle toggle;
        toggle.setChecked(c.checked);
        toggle.setEnabled(c.enabled);
        const QImage image = rendered(toggle);
        ASSERT_EQ(image.width(), c.width);
        const QColor pixel = image.pixelColor(c.knob);
        EXPECT_NEAR(pixel.alpha(), c.alpha, 2) << c.checked << c.enabled << c.width;
        EXPECT_NEAR(pixel.red(), c.colour.red(), 3) << c.checked << c.enabled << c.width;
        EXPECT_NEAR(pixel.green(), c.colour.green(), 3) << c.checked << c.enabled << c.width;
        EXPECT_NEAR(pixel.blue(), c.colour.blue(), 3) << c.checked << c.enabled << c.width;
        // The knob of the other side is not drawn: there the track shows.
        const QPoint other(c.knob.x() + (c.checked ? -14 : 14), c.knob.y());
        EXPECT_NE(image.pixelColor(other).rgb(), c.colour.rgb()) << c.checked << c.enabled << c.width;
        // Outside the switch nothing is painted.
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    }
}

TEST(Toggle, TheWholeWidgetIsTheClickArea)
{
    Toggle toggle;
    toggle.show();
    // Above the drawn switch, which starts 7 px down.
    const QPointF corner(1, 1);
    QMouseEvent press(QEvent::MouseButtonPress, corner, toggle.mapToGlobal(corner), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, corner, toggle.mapToGlobal(corner), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&toggle, &press);
    QApplication::sendEvent(&toggle, &release);
    EXPECT_TRUE(toggle.isChecked());
}

TEST(SemanticButtonStyle, ColoursPositiveAndNegativeButtons)
{
    const QString style = semanticButtonStyle();
    const QStringList order{"[semantic=\"positive\"]{", "[semantic=\"negative\"]{", "[semantic=\"positive\"]:hover",
                            "[semantic=\"negative\"]:hover", "[semantic=\"positive\"]:checked",
                            "[semantic=\"negative\"]:checked"};
    int previous = -1;
    for (const QString& rule : order) {
        const int at = style.indexOf(rule);
        EXPECT_GT(at, previous) << rule.toStdString();
        previous = at;
    }
    for (const auto& [semantic, text] : {std::pair{"positive", "#8ae6ba"}, {"negative", "#efaaa2"}, {"", ""}}) {
        QWidget host;
        host.setStyleSheet(style);
        auto* button = new QPushButton("Apply", &host);
        button->setProperty("semantic", semantic);
        button->ensurePolished();
        if (*text) {
            EXPECT_EQ(button->palette().color(QPalette::ButtonText), QColor(text)) << semantic;
        } else {
            EXPECT_NE(button->palette().color(QPalette::ButtonText), QColor("#8ae6ba"));
        }
    }
}

TEST(WidgetVisibility, ReportsPresenceParentAndRegion)
{
    EXPECT_EQ(widgetVisibilityJson(nullptr), QJsonObject({{"present", false}}));

    QWidget window;
    window.setObjectName("host");
    window.resize(200, 200);
    auto* shown = new QWidget(&window);
    shown->setGeometry(10, 20, 50, 40);
    auto* hiddenParent = new QWidget(&window);
    hiddenParent->setObjectName("folded");
    hiddenParent->hide();
    auto* insideHidden = new QWidget(hiddenParent);
    window.show();
    QApplication::processEvents();

    const QJsonObject visible = widgetVisibilityJson(shown);
    EXPECT_TRUE(visible.value("present").toBool());
    EXPECT_TRUE(visible.value("visible").toBool());
    EXPECT_FALSE(visible.value("hidden").toBool());
    EXPECT_TRUE(visible.value("visibleToParent").toBool());
    EXPECT_EQ(visible.value("parentName").toString(), "host");
    EXPECT_TRUE(visible.value("parentVisible").toBool());
    EXPECT_TRUE(visible.value("fullyVisibleRegion").toBool());
    const QPoint global = shown->mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(visible.value("x").toInt(), global.x());
    EXPECT_EQ(visible.value("y").toInt(), global.y());
    EXPECT_EQ(visible.value("width").toInt(), 50);
    EXPECT_EQ(visible.value("height").toInt(), 40);

    const QJsonObject folded = widgetVisibilityJson(insideHidden);
    EXPECT_FALSE(folded.value("visible").toBool());
    EXPECT_FALSE(folded.value("hidden").toBool());
    EXPECT_FALSE(folded.value("parentVisible").toBool());
    EXPECT_EQ(folded.value("parentName").toString(), "folded");

    QWidget orphan;
    EXPECT_FALSE(widgetVisibilityJson(&orphan).value("visibleToParent").toBool());
    EXPECT_EQ(widgetVisibilityJson(&orphan).value("parentName").toString(), "");
}

TEST(PaintFixedLayoutSpec, MapsOnlyTheOlderIds)
{
    const struct
    {
        const char* id;
        const char* key; // empty: none
    } cases[] = {
        {"paint-inspector-brush-strength", "paint.parameter.brushStrength"},
        {"paint-inspector-brush-size", "paint.parameter.brushSize"},
        {"paint-inspector-brush-hardness", "paint.parameter.brushHardness"},
        {"paint.parameter.brushSize", ""},
        {"sculpt-inspector-brush-strength", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        const auto entry = paintFixedLayoutSpec(c.id);
        if (*c.key) {
            ASSERT_TRUE(entry.has_value()) << c.id;
            EXPECT_EQ(entry->key, c.key);
        } else {
            EXPECT_FALSE(entry.has_value()) << c.id;
        }
    }
}

} // namespace
