#pragma once

// A transparent layer over a host that shows, on its own operation overlay, work the host does not
// track itself (the outside UV document service), and flashes the result of such work.

#include "app/shared/interface_helpers.h"

#include <QWidget>

namespace QtUi {

class OperationOverlay;
struct OperationOverlayPresentation;

class ProcessShade : public QWidget
{
    Q_OBJECT
public:
    // The host becomes the parent; the shade always covers it whole.
    explicit ProcessShade(QWidget *host);

    // A busy report of the outside work; presentation may be null.
    void presentFor(bool busy, const QString &operation, const QString &detail,
                    const OperationOverlayPresentation *presentation);
    // Flashes a finished result: done or failed show a card, other kinds hide the shade.
    void showResult(const QString &operation, int kind, const QString &message);
    // Resets an active record, lets the overlay hide, hides the shade and clears its accessible name.
    void dismiss();

    OperationOverlay *overlay() const { return operationOverlay; }
    const OperationProgress &record() const { return progress; }
    bool isResultShowing() const { return resultShowing; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void coverHost();

    OperationOverlay *operationOverlay = nullptr;
    OperationProgress progress;
    bool resultShowing = false;
};

} // namespace QtUi
