#include "app/process_shade.h"

#include "app/shared/operation_overlay.h"

#include <QEvent>

namespace QtUi {

ProcessShade::ProcessShade(QWidget *host)
    : QWidget(host)
{
    operationOverlay = new OperationOverlay(this);
    setObjectName(QStringLiteral("processShade"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    if (host)
        host->installEventFilter(this);
    operationOverlay->installEventFilter(this);
    hide();
}

void ProcessShade::coverHost()
{
    if (parentWidget())
        setGeometry(parentWidget()->rect());
}

void ProcessShade::presentFor(bool busy, const QString &operation, const QString &detail,
                              const OperationOverlayPresentation *presentation)
{
    if (!busy) {
        if (!resultShowing && !isHidden())
            dismiss();
        return;
    }
    resultShowing = false;
    if (isHidden()) {
        coverHost();
        show();
    }
    raise();
    if (!progress.active || progress.operation != operation)
        progress.begin(operation, detail, QString());
    if (progress.active)
        progress.detail = detail;

    OperationProgress shown = progress;
    const bool titled = presentation && !presentation->title.isEmpty();
    if (titled) {
        shown.operation = presentation->title;
        shown.cancellation = presentation->warning;
    }
    // No cancel callback: the shade passes every click through to its host.
    operationOverlay->present(shown, -1.0, {}, presentation);

    QString name;
    if (titled)
        name = operationOverlay->accessibleName();
    else if (presentation && !presentation->warning.isEmpty())
        name = detail + QStringLiteral(" \u00B7 ") + presentation->warning;
    else
        name = detail;
    if (accessibleName() != name)
        setAccessibleName(name);
}

void ProcessShade::showResult(const QString &operation, int kind, const QString &message)
{
    if (kind != OperationProgress::Done && kind != OperationProgress::Failed) {
        dismiss();
        return;
    }
    resultShowing = false;
    if (progress.active)
        progress.reset();
    coverHost();
    show();
    raise();
    operationOverlay->showResult(operation, kind, message);
    resultShowing = true;
    setAccessibleName(operationOverlay->accessibleName());
}

void ProcessShade::dismiss()
{
    resultShowing = false;
    if (progress.active)
        progress.reset();
    operationOverlay->present(progress, -1.0, {}, nullptr);
    hide();
    setAccessibleName(QString());
}

bool ProcessShade::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        coverHost();
    } else if (watched == operationOverlay && event->type() == QEvent::Hide && resultShowing) {
        // The result card has faded.
        resultShowing = false;
        hide();
        setAccessibleName(QString());
    }
    return QWidget::eventFilter(watched, event);
}

void ProcessShade::paintEvent(QPaintEvent *)
{
    // Transparent: only the overlay draws.
}

} // namespace QtUi
