#include "app/process_shade.h"

#include <QLabel>
#include <QVBoxLayout>

namespace QtUi {

ProcessShade::ProcessShade(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("processShade"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#processShade{background-color:rgba(12,14,15,200);}"));
    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    titleLabel = new QLabel(this);
    titleLabel->setAlignment(Qt::AlignCenter);
    detailLabel = new QLabel(this);
    detailLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(titleLabel);
    layout->addWidget(detailLabel);
    layout->addStretch(1);
    hide();
}

void ProcessShade::present(const QString& title, const QString& detail)
{
    running = true;
    titleLabel->setText(title);
    detailLabel->setText(detail);
    setAccessibleName(title);
    if (parentWidget())
        setGeometry(parentWidget()->rect());
    show();
    raise();
}

void ProcessShade::dismiss(ProcessShade* shade)
{
    if (!shade)
        return;
    shade->running = false;
    shade->titleLabel->clear();
    shade->detailLabel->clear();
    shade->hide();
    shade->setAccessibleName(QString());
}

} // namespace QtUi
