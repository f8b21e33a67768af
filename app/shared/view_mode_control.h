#pragma once

// The view mode button of the labs with a 2D and a 3D view, the popup panel of view settings that opens
// under it or under a gear button, and that gear button. The labs own the view mode: these widgets show
// it and report what the user asks for.

#include <QFrame>
#include <QIcon>
#include <QPointer>
#include <QPushButton>
#include <QVariantAnimation>

#include <functional>

class QContextMenuEvent;

namespace QtUi {

class ViewSettingsPopup : public QFrame
{
    Q_OBJECT
public:
    // The popup belongs to anchor (its Qt parent) but may be opened under other anchors too.
    ViewSettingsPopup(QWidget *anchor, const QString &objectName);

    // Hides a shown popup; otherwise opens it under anchor with a short fade.
    void toggle(QWidget *anchor);

    bool eventFilter(QObject *watched, QEvent *event) override;

    QWidget *body = nullptr;
    QVariantAnimation fadeAnimation;
    QPoint basePos;
    QPointer<QWidget> window;
    QPointer<QWidget> anchor;
    std::function<void(QWidget *)> onPrepare;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // Sizes the popup to its content and finds its place under (or above) the anchor on its screen.
    void place(QWidget *anchor);
    void follow(QWidget *newWindow);
};

class ViewModeControl : public QPushButton
{
    Q_OBJECT
public:
    enum Mode { Both = 0, Only3D = 1, Only2D = 2 };

    ViewModeControl(QWidget *parent, const QString &objectName, ViewSettingsPopup *popup, const QString &label,
                    std::function<void(int)> onSelect, std::function<void(QContextMenuEvent *)> onContextMenu);

    // Shows mode; the same mode again changes nothing.
    void setMode(int mode);
    int currentMode() const { return mode; }

    // Checks the popup's mode choice buttons (property viewModeChoice) that name the current mode.
    void syncChecked();

    static QString modeLabel(int mode);
    static QIcon modeIcon(int mode);

    QPointer<ViewSettingsPopup> popup;
    QString label;
    std::function<void(int)> onSelect;
    std::function<void(QContextMenuEvent *)> onContextMenu;

protected:
    void nextCheckState() override {}
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    int mode = -1;
};

class ViewportSettingsButton : public QPushButton
{
    Q_OBJECT
public:
    ViewportSettingsButton(QWidget *parent, const QString &objectName, ViewSettingsPopup *popup);

    bool eventFilter(QObject *watched, QEvent *event) override;

    QPointer<ViewSettingsPopup> popup;

protected:
    // The checked state follows the popup, never the click.
    void nextCheckState() override {}
};

} // namespace QtUi
