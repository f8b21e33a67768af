#pragma once

// The function settings popup and the lease that lends it an inspector panel: the panel moves into
// the floating popup while it is open and returns to its exact place when the popup closes.

#include <QColor>
#include <QFrame>
#include <QIcon>
#include <QList>
#include <QPointer>
#include <QVariant>

#include <optional>

class QAbstractButton;
class QBoxLayout;
class QLabel;
class QPropertyAnimation;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace QtUi {

// One lab function as the lease shows it.
struct FunctionEntry
{
    QString id;
    QString title;
    QIcon icon;
    // What the custom menus and the function wheel show of it besides.
    QColor colour;
    bool available = true;
    QString unavailableText; // shown while unavailable; "Unavailable" when empty
    QString secondText;
    bool hasSettings = false;
};

class FunctionSettingsPopup : public QFrame
{
    Q_OBJECT
public:
    // Where a lent panel came from and what was changed on it, to undo on release.
    struct Lease
    {
        QPointer<QWidget> ownerWindow;
        bool foreignWindow = false;
        QPointer<QWidget> leased;
        QPointer<QWidget> homeParent;
        QPointer<QBoxLayout> homeLayout;
        // Set instead of homeLayout when the panel is the widget of a scroll area: it goes back there.
        QPointer<QScrollArea> homeScroll;
        int homeIndex = -1;
        int homeStretch = 0;
        Qt::Alignment homeAlignment;
        QVariant homeColumns;
        bool wasHidden = false;
        QPointer<QLabel> placeholder;
        QMetaObject::Connection parentWatch;
        QList<QPair<QPointer<QWidget>, QString>> savedStyleSheets;
        QList<QPair<QPointer<QAbstractButton>, bool>> savedChecks;
        QPointer<QAbstractButton> hiddenHeading;
        bool headingWasHidden = false;
    };

    explicit FunctionSettingsPopup(QWidget* parent = nullptr);
    ~FunctionSettingsPopup() override;

    // Makes the popup's window transient for the lease's owner window; a foreign owner must be visible.
    static bool attachToOwner(const Lease& lease, FunctionSettingsPopup* popup);

    Lease lease;
    QToolButton* backButton = nullptr;
    QLabel* titleLabel = nullptr;
    QLabel* iconLabel = nullptr;
    QToolButton* closeButton = nullptr;
    QScrollArea* scroll = nullptr;
    QWidget* content = nullptr;
    QVBoxLayout* contentLayout = nullptr;
    QFrame* group = nullptr;
    QVBoxLayout* groupLayout = nullptr;
    QPropertyAnimation* fadeIn = nullptr;

protected:
    void hideEvent(QHideEvent* event) override;
};

namespace InspectorSettingsLease {

// Lends `panel` to the popup and shows it; false (and nothing moved) when it cannot be placed.
bool show(FunctionSettingsPopup* popup, const QPoint& anchor, const FunctionEntry& entry, QWidget* panel,
          QWidget* anchorWidget, bool centred);
// Returns a lent panel to its place, or discards it when its home is gone.
void release(FunctionSettingsPopup* popup);

} // namespace InspectorSettingsLease

} // namespace QtUi
