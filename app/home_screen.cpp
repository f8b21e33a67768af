#include "app/home_screen.h"

#include "app/shared/translation.h"

#include <QFileDialog>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QRadialGradient>
#include <QVBoxLayout>

namespace QtUi {

HomeScreen::HomeScreen(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("homeScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(64, 64, 64, 64);
    layout->setSpacing(14);
    layout->addStretch(2);

    auto* title = new QLabel(QStringLiteral("Tarvox 3D Studio"), this);
    title->setObjectName(QStringLiteral("homeTitle"));
    title->setStyleSheet(QStringLiteral("color:#eafff5;font-size:34px;font-weight:600;"));
    layout->addWidget(title, 0, Qt::AlignHCenter);

    auto* subtitle = new QLabel(
        AppLanguage::translate(QStringLiteral("home.Retopology, UVs, baking, painting and sculpting"),
                               QStringLiteral("Retopology, UVs, baking, painting and sculpting")),
        this);
    subtitle->setStyleSheet(QStringLiteral("color:#8e9b97;font-size:15px;"));
    layout->addWidget(subtitle, 0, Qt::AlignHCenter);
    layout->addSpacing(18);

    auto* open = new QPushButton(AppLanguage::translate(QStringLiteral("home.Open Project…"), QStringLiteral("Open Project…")), this);
    open->setObjectName(QStringLiteral("homeOpenProject"));
    open->setMinimumWidth(220);
    connect(open, &QPushButton::clicked, this, &HomeScreen::chooseProject);
    layout->addWidget(open, 0, Qt::AlignHCenter);

    auto* hint = new QLabel(AppLanguage::translate(QStringLiteral("home.Choose a lab in the header to start without a project."),
                                                   QStringLiteral("Choose a lab in the header to start without a project.")),
                            this);
    hint->setStyleSheet(QStringLiteral("color:#6f7b77;"));
    layout->addWidget(hint, 0, Qt::AlignHCenter);

    messageLabel = new QLabel(this);
    messageLabel->setObjectName(QStringLiteral("homeMessage"));
    messageLabel->setStyleSheet(QStringLiteral("color:#e6c28a;"));
    messageLabel->setAlignment(Qt::AlignCenter);
    messageLabel->setWordWrap(true);
    layout->addWidget(messageLabel);
    layout->addStretch(3);
}

void HomeScreen::paintBackground(QPainter& painter, const QRect& target, const QPoint& offset) const
{
    QLinearGradient base(QPointF(0, -offset.y()), QPointF(0, height() - offset.y()));
    base.setColorAt(0.0, QColor(QStringLiteral("#121516")));
    base.setColorAt(1.0, QColor(QStringLiteral("#0c0e0f")));
    painter.fillRect(target, base);
    QRadialGradient glow(QPointF(width() * 0.5 - offset.x(), height() * 0.38 - offset.y()), std::max(width(), height()) * 0.45);
    glow.setColorAt(0.0, QColor(138, 230, 186, 38));
    glow.setColorAt(1.0, QColor(138, 230, 186, 0));
    painter.fillRect(target, glow);
}

void HomeScreen::setMessage(const QString& text)
{
    messageLabel->setText(text);
}

QString HomeScreen::message() const
{
    return messageLabel->text();
}

void HomeScreen::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintBackground(painter, rect(), QPoint());
    if (repaintNotice)
        repaintNotice();
}

void HomeScreen::chooseProject()
{
    const QString waiting = readiness ? readiness() : QString();
    if (!waiting.isEmpty()) {
        setMessage(waiting);
        return;
    }
    if (clear)
        clear();
    const QString path = QFileDialog::getOpenFileName(
        this, AppLanguage::translate(QStringLiteral("home.Open Project"), QStringLiteral("Open Project")), QString(),
        AppLanguage::translate(QStringLiteral("home.Tarvox projects"), QStringLiteral("Tarvox projects")) + QStringLiteral(" (*.tarvox)"));
    if (!path.isEmpty() && openProject)
        openProject(path);
}

} // namespace QtUi
