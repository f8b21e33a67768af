// The workspace's file dialogs and questions, attached to the right window.

#include "retopo/workspace/workspace_dialogs.h"

#include "app/shared/translation.h"
#include "retopo/inspector/native_workbench.h"
#include "retopo/workspace/workspace.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

namespace Retopo {

WorkspaceDialogs::WorkspaceDialogs(Workspace& hub)
    : hub(hub)
{
}

QWidget* WorkspaceDialogs::detachedLabWindow() const
{
    if (!hub.isRetopoDetached() || !hub.inspector)
        return nullptr;
    QWidget* top = hub.inspector->window();
    return top == hub.window() ? nullptr : top;
}

QString WorkspaceDialogs::chooseFile(QWidget* expectedParent, const std::function<QString(QWidget*)>& dialog)
{
    QWidget* parent = !expectedParent ? &hub : (expectedParent == detachedLabWindow() ? expectedParent : nullptr);
    if (!parent || modalDialogOpen || !dialog)
        return QString();
    QPointer<Workspace> self(&hub);
    QPointer<QWidget> guardedParent(parent);
    modalDialogOpen = true;
    const QString chosen = dialog(parent);
    if (!self)
        return QString();
    modalDialogOpen = false;
    if (!guardedParent || (expectedParent && detachedLabWindow() != expectedParent))
        return QString();
    restoreFocusAfterDialog(parent);
    return chosen;
}

void WorkspaceDialogs::restoreFocusAfterDialog(QWidget* parent)
{
    QPointer<QWidget> dialogWindow(parent ? parent->window() : hub.window());
    QPointer<QWidget> view(hub.activeLabView());
    const bool detached = parent && parent == detachedLabWindow();
    QTimer::singleShot(0, &hub,
                       [this, dialogWindow, view, detached] { refocusActiveLabView(dialogWindow, view, detached); });
}

void WorkspaceDialogs::refocusActiveLabView(QPointer<QWidget> dialogWindow, QPointer<QWidget> view, bool detached)
{
    if (!dialogWindow || !view || hub.activeLabView() != view || view->window() != dialogWindow || !view->isVisible())
        return;
    if (hub.isBusy() || modalDialogOpen || QApplication::activeModalWidget())
        return;
    if (detached) {
        QWidget* active = QApplication::activeWindow();
        if (detachedLabWindow() != dialogWindow || (active && active != dialogWindow))
            return;
    }
    view->setFocus(Qt::OtherFocusReason);
}

QString WorkspaceDialogs::askOpenFile(QWidget* parent, const QString& caption, const QString& start,
                                      const QString& filter)
{
    if (fileDialogHook)
        return fileDialogHook(parent, caption, start, filter, false, nullptr);
    return QFileDialog::getOpenFileName(parent, caption, start, filter);
}

QString WorkspaceDialogs::askSaveFile(QWidget* parent, const QString& caption, const QString& start,
                                      const QString& filter, QString* selectedFilter)
{
    if (fileDialogHook)
        return fileDialogHook(parent, caption, start, filter, true, selectedFilter);
    return QFileDialog::getSaveFileName(parent, caption, start, filter, selectedFilter);
}

bool WorkspaceDialogs::confirmReplace(const QString& path, QWidget* parent)
{
    if (replaceQuestionHook)
        return replaceQuestionHook(parent, path);
    const auto answer = QMessageBox::question(parent, translateText(QStringLiteral("Replace file?")),
                                              translateText(QStringLiteral("Replace the existing file?"))
                                                  + QLatin1Char('\n') + QDir::toNativeSeparators(path),
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    return answer == QMessageBox::Yes;
}

QString WorkspaceDialogs::completeSuffix(const QString& path, const QString& selectedFilter)
{
    if (path.isEmpty() || !QFileInfo(path).suffix().isEmpty())
        return path;
    const int start = selectedFilter.indexOf(QLatin1String("*."));
    if (start < 0)
        return path;
    const int end = selectedFilter.indexOf(QLatin1Char(')'), start + 2);
    if (end < 0)
        return path;
    const QString suffix = selectedFilter.mid(start + 2, end - start - 2);
    return suffix.isEmpty() ? path : path + QLatin1Char('.') + suffix;
}

QWidget* WorkspaceDialogs::uvDialogParent()
{
    if (hub.isUVDetached() && hub.uvPresentationRoot && hub.uvPresentationRoot->window())
        return hub.uvPresentationRoot->window();
    return &hub;
}

} // namespace Retopo
