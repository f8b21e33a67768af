#include "retopo/workspace.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QLabel>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace Retopo {

namespace {

QString labTitle(const QString& lab)
{
    if (lab == QLatin1String("retopo"))
        return QStringLiteral("Retopo");
    if (lab == QLatin1String("bake"))
        return QStringLiteral("Bake");
    if (lab == QLatin1String("paint"))
        return QStringLiteral("Paint");
    if (lab == QLatin1String("sculpt"))
        return QStringLiteral("Sculpt");
    return QStringLiteral("UV");
}

bool isLab(const QString& lab)
{
    return lab == QLatin1String("uv") || lab == QLatin1String("retopo") || lab == QLatin1String("bake")
        || lab == QLatin1String("paint") || lab == QLatin1String("sculpt");
}

} // namespace

Workspace::Workspace(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("labHub"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    pages = new QStackedLayout;
    outer->addLayout(pages, 1);

    uvRoot = new QWidget(this);
    uvRoot->setObjectName(QStringLiteral("uvPresentationRoot"));
    uvView = new QWidget(uvRoot);
    uvView->setObjectName(QStringLiteral("uvModelView"));
    uvView->hide();
    pages->addWidget(uvRoot);

    unavailablePage = new QWidget(this);
    auto* unavailableLayout = new QVBoxLayout(unavailablePage);
    unavailableText = new QLabel(unavailablePage);
    unavailableText->setAlignment(Qt::AlignCenter);
    unavailableText->setObjectName(QStringLiteral("labUnavailable"));
    unavailableLayout->addWidget(unavailableText);
    pages->addWidget(unavailablePage);

    statusLine = new QLabel(this);
    statusLine->setObjectName(QStringLiteral("labHubStatus"));
    statusLine->setContentsMargins(10, 4, 10, 4);
    outer->addWidget(statusLine);
    showLab();
    startBackgroundPreparation();
}

void Workspace::publish()
{
    pendingPublish = false;
    published = QJsonObject{{QStringLiteral("activeLab"), lab},
                            {QStringLiteral("busy"), isBusy()},
                            {QStringLiteral("preparing"), false},
                            {QStringLiteral("uvServiceAvailable"), uvServiceAvailable},
                            {QStringLiteral("projectPath"), projectPath}};
    if (stateListener)
        stateListener(published);
}

void Workspace::republish()
{
    published = {};
    publish();
}

void Workspace::schedulePublish()
{
    pendingPublish = true;
    QTimer::singleShot(0, this, [this] {
        if (pendingPublish && !QApplication::activeModalWidget())
            publish();
    });
}

void Workspace::setUVServiceAvailable(bool available)
{
    uvServiceAvailable = available;
    if (bake)
        bake->uvServiceAvailable = available;
    if (available)
        refreshPending = true;
    publish();
}

void Workspace::resetLabState()
{
    if (sculpt)
        sculpt->hide();
    if (paint)
        paint->hide();
}

void Workspace::switchLab(const QString& next)
{
    if (!isLab(next) || isBusy())
        return;
    lab = next;
    showsRetopo = lab == QLatin1String("retopo");
    showLab();
    publish();
}

void Workspace::activate(bool)
{
    switchLab(QStringLiteral("retopo"));
}

void Workspace::openTarvox(const QString& path, std::function<void(const QString&)> completion, bool)
{
    const QString error = tr("Opening projects is not available in this build: %1").arg(QDir::toNativeSeparators(path));
    statusLine->setText(error);
    if (completion)
        completion(QStringLiteral("BACKEND_UNAVAILABLE"));
}

void Workspace::smoke(const QString& directory)
{
    qWarning().noquote() << "Retopo smoke check unavailable (BACKEND_UNAVAILABLE):" << directory;
}

QString Workspace::statusMessage() const
{
    return statusLine->text();
}

void Workspace::showLab()
{
    if (lab == QLatin1String("uv")) {
        pages->setCurrentWidget(uvRoot);
        return;
    }
    unavailableText->setText(tr("The %1 lab is not available in this build yet.").arg(labTitle(lab)));
    pages->setCurrentWidget(unavailablePage);
}

} // namespace Retopo
