// The program's message boxes stay readable under the application style sheet.

#include "app/application_style.h"
#include "services/web_service_process.h"

#include <QApplication>
#include <QHash>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

double channel(int value)
{
    const double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(QRgb rgb)
{
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
}

// The contrast, as the accessibility guidelines define it, between the label's background (its
// most frequent colour as painted) and the glyph colour furthest from it.
double paintedContrast(const QImage& image)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y) & RGB_MASK];
    if (counts.isEmpty())
        return 0;
    const QRgb background = std::max_element(counts.keyValueBegin(), counts.keyValueEnd(),
                                             [](const auto& a, const auto& b) { return a.second < b.second; })
                                ->first;
    const double backgroundLuminance = luminance(background);
    double best = 1;
    for (auto it = counts.keyBegin(); it != counts.keyEnd(); ++it) {
        const double l = luminance(*it);
        best = std::max(best, (std::max(l, backgroundLuminance) + 0.05) / (std::min(l, backgroundLuminance) + 0.05));
    }
    return best;
}

// Runs show (which shows a modal message box and waits for it), grabs the box's text as painted
// and closes it.
QImage grabMessageText(const std::function<void()>& show)
{
    QImage text;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (!box || !box->isVisible())
                continue;
            const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            if (label)
                text = box->grab(QRect(label->mapTo(box, QPoint(0, 0)), label->size())).toImage();
            box->done(QMessageBox::Ok);
        }
    });
    poll.start(10);
    show();
    return text;
}

TEST(MessageBoxStyle, TextContrastsWithItsBackground)
{
    const QString previous = qApp->styleSheet();
    qApp->setStyleSheet(QtUi::applicationStyleSheet());
    QWidget window;
    window.setObjectName(QStringLiteral("labHub"));
    window.resize(400, 300);
    window.show();

    const struct {
        const char* what;
        std::function<void()> show;
    } cases[] = {
        {"start-up error over the window",
         [&] { QtUi::WebServiceProcess::showStartupError(&window, QStringLiteral("Process crashed")); }},
        {"warning without a window",
         [] {
             QMessageBox::warning(nullptr, QStringLiteral("Tarvox 3D Studio"),
                                  QStringLiteral("An update is being applied. Please try again shortly."),
                                  QMessageBox::Ok);
         }},
    };
    for (const auto& c : cases) {
        const QImage text = grabMessageText(c.show);
        ASSERT_FALSE(text.isNull()) << c.what;
        EXPECT_GE(paintedContrast(text), 4.5) << c.what;
    }
    qApp->setStyleSheet(previous);
}

} // namespace
