#pragma once

// Controller of the function wheel, the custom menu popups and the function settings popup of the
// active lab. The popups themselves are not built yet; the controller keeps its hooks and state.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

namespace QtUi {

class FunctionMenuController : public QObject
{
    Q_OBJECT
public:
    enum MenuKind { Functions = 0, Tools = 1, CustomMenu = 2, View = 3 };

    explicit FunctionMenuController(QObject* parent = nullptr);

    // Hooks filled by start-up.
    std::function<QString()> activeLab;
    std::function<QWidget*()> hostWindow;

    QString currentLab;
    int mode = 1;
    QString openMenuId;
    quint64 generation = 0;
    QPointer<QWidget> functionWheel;
    QPointer<QWidget> settingsPopup;
    QPointer<QWidget> customMenuPopup;

    bool isOpen() const;
    // Hides the open menu and records the reason in the property "lastCloseReason".
    void closeWithReason(const QString& reason);
};

} // namespace QtUi
