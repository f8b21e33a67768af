#pragma once

// Small widgets that every lab workbench shares: the floating tool hint, the mesh loading indicator,
// the rounded frame of panels that float over a viewport and the viewport settings tabs.

#include "app/shared/interface_helpers.h"

#include <QEvent>
#include <QFrame>
#include <QPointer>
#include <QStringList>
#include <QTabWidget>
#include <QTimer>
#include <QWidget>

#include <memory>

class QVBoxLayout;

namespace Platform {
class KeyboardLayout;
}

namespace QtUi {

class OperationOverlay;

// Asks a widget whether its icon opens context settings on a right click; the widget sets answered.
class ContextSettingsQuery : public QEvent
{
public:
    static QEvent::Type eventType();
    ContextSettingsQuery() : QEvent(eventType()) {}
    bool answered = false;
};

// A note beside a tool button that explains the tool and its keys. It never takes focus or clicks and
// goes away at the first sign that the user moved on.
class ToolHint : public QFrame
{
    Q_OBJECT
public:
    static constexpr int layoutCheckMs = 250;

    ToolHint(QWidget *parent, const QString &objectName, const QString &accessibleName);

    // The line that tells a widget with context settings how to open them; empty for other widgets.
    static QString iconSettingsHint(QWidget *widget);

    // Shows the hint for the anchor; a repeated request for the same anchor, texts and keyboard layout
    // only keeps it shown. With hideOnRelease a mouse button release also hides it.
    void showFor(QWidget *anchor, const QString &title, const QString &description, const QString &note,
                 const QStringList &keys, bool hideOnRelease);

    // Fills the card with a tool's title in its accent colour, its summary and its input rows (input,
    // action) and shows it beside the anchor; a repeated request with the same content, anchor and
    // keyboard layout only keeps it shown.
    void showHint(QWidget *anchor, const QString &toolId, const QString &title, const QString &accentColor,
                  const QString &description, const QList<QPair<QString, QString>> &rows, bool hideOnRelease);

    QWidget *anchorWidget() const { return anchor; }
    QWidget *contentWidget() const { return content; }
    QTimer &timer() { return layoutTimer; }
    // What the layout timer does: hides the hint once the keyboard layout has changed.
    void checkKeyboardLayout();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void rebuildLabels();

    QPointer<QWidget> anchor;
    QString title;
    QString description;
    QString note;
    QStringList keys;
    QVBoxLayout *labels = nullptr;
    std::shared_ptr<const Platform::KeyboardLayout> keyboardLayout;
    QTimer layoutTimer;
    bool hideOnRelease = false;
    bool filtering = false;
    // The card built by showHint, and what it was built from.
    QWidget *content = nullptr;
    QString lastToolId;
    QString lastSignature;
    void place(QWidget *anchor);
};

// "Loading mesh, please wait…" over a lab while a mesh loads; each show and hide is a new operation.
class LoadingMesh : public QWidget
{
    Q_OBJECT
public:
    explicit LoadingMesh(QWidget *parent);

    void present();
    OperationOverlay *operationOverlay() const { return overlay; }
    const OperationProgress &record() const { return progress; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    OperationOverlay *overlay = nullptr;
    OperationProgress progress;
};

// A frame cut to a rounded rectangle of radius 7, for panels floating over a viewport.
class RoundedOverlayFrame : public QFrame
{
    Q_OBJECT
public:
    using QFrame::QFrame;

protected:
    void resizeEvent(QResizeEvent *event) override;
};

// The tab widget class of the viewport settings section; styled where that section is built.
class CurrentPageTabs : public QTabWidget
{
    Q_OBJECT
public:
    using QTabWidget::QTabWidget;
};

} // namespace QtUi
