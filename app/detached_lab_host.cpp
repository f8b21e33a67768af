#include "app/detached_lab_host.h"

#include "app/app_shell.h"

#include <QCloseEvent>
#include <QVBoxLayout>

namespace QtUi {

DetachedLabHost::DetachedLabHost(const QString& lab, QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("detachedLab_") + lab);
    const QString name = lab.isEmpty() ? lab : lab.left(1).toUpper() + lab.mid(1);
    setWindowTitle(QStringLiteral("Tarvox 3D Studio — ") + name);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    shell = new AppShell(this);
    outer->addWidget(shell);
    headerGrip = new QWidget(this);
    headerGrip->setObjectName(QStringLiteral("detachedLabHeaderGrip"));
    outer->addWidget(headerGrip);
    contentArea = new QWidget(this);
    contentArea->setObjectName(QStringLiteral("detachedLabContent"));
    contentLayout = new QVBoxLayout(contentArea);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(0);
    outer->addWidget(contentArea, 1);
}

DetachedLabHost::~DetachedLabHost()
{
    // The hook may clear itself while it runs; keep a copy alive for the call.
    if (auto hook = std::move(destructionHook))
        hook();
}

bool DetachedLabHost::event(QEvent* event)
{
    const QEvent::Type type = event->type();
    const bool handled = QWidget::event(event);
    if (eventObserver)
        eventObserver(this, type);
    return handled;
}

void DetachedLabHost::closeEvent(QCloseEvent* event)
{
    // A granted request clears itself while it runs; call a copy.
    const auto request = closeRequest;
    if (!request || request())
        event->accept();
    else
        event->ignore();
}

} // namespace QtUi
