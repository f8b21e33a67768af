#pragma once

// Small helpers for the interface's look and bookkeeping: tinted line icons, the panel style sheet,
// section captions, known automation permissions and the shell overlay's operation progress.

#include <QPixmap>
#include <QString>
#include <QStringList>

class QColor;
class QVariant;

namespace QtUi {

// The named line icon in colour at pixelSize × pixelSize device pixels (device pixel ratio 2), with
// the icon's default stroke width replaced by strokeWidth.
QPixmap tintedSvgPixmap(const QString &iconName, const QColor &color, int pixelSize, double strokeWidth);

// The common style sheet of a panel; empty background names fall back to "qtSettingsBackground" and
// "qtScrollBackground".
QString panelStyleSheet(const QString &panelName, const QString &settingsBackgroundName = {},
                        const QString &scrollBackgroundName = {});

// The dark combo box style of tool panels and inspector choices (26 px right padding for the arrow).
QString comboBoxStyleSheet();
// The dark spin box style of the integer fields of tool panels.
QString spinBoxStyleSheet();

// The caption of a collapsible section, led by its disclosure triangle.
QString disclosureText(const QString &caption, bool expanded);

// The catalogue permissions named by a stored value (a string list or a list of variants), in
// catalogue order.
QStringList knownPermissions(const QVariant &value);

// One long operation of a lab, kept by its owner and shown by an operation overlay and a status
// line. The generation identifies each operation, so a late call from a replaced operation never
// touches the newer one.
struct OperationProgress {
    enum Kind { Idle = 0, Running = 1, Done = 2, Failed = 3, Cancelled = 4, Warning = 5 };

    quint64 generation = 0;
    int kind = Idle;
    QString operation;
    QString detail;
    QString cancellation;
    bool active = false;

    quint64 begin(QString newOperation, QString newDetail, QString newCancellation);
    bool setMessage(quint64 operationGeneration, const QString &newDetail);
    bool finish(quint64 operationGeneration, int finalKind, const QString &finalDetail);
    void reset();

    // The one-line text of the record: kind prefix, operation, detail and, while active, how to
    // cancel, joined by " · "; "Ready" when nothing is left.
    QString statusText() const;
};

} // namespace QtUi
