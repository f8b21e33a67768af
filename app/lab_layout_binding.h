#pragma once

// Ties each lab widget to the window's layout of its lab: a status height the user changes in the
// widget is written to the layout with a revision check, and a change committed to the layout is
// shown by the widget. Binding is idempotent through the widget property "sharedStatusLayoutBound".

#include "app/shared/status_splitter.h"
#include "app/shared/workspace_layout.h"
#include "bake/native_workbench.h"
#include "paint/workspace.h"
#include "retopo/inspector/native_workbench.h"
#include "sculpt/workspace.h"
#include "uv/native_workbench.h"

#include <QJsonObject>
#include <QPointer>

#include <functional>

namespace QtUi {

// How the binders reach one kind of lab widget.
template <typename Widget>
struct LabLayoutTraits;

template <>
struct LabLayoutTraits<UV::NativeWorkbench>
{
    static void showStatus(UV::NativeWorkbench* widget, int halfUnits) { setStatusHalfUnits(widget, halfUnits); }
};

template <>
struct LabLayoutTraits<Retopo::NativeWorkbench>
{
    static QSplitter* splitter(Retopo::NativeWorkbench* widget) { return widget->statusSplitter(); }
    static void applyInterface(Retopo::NativeWorkbench* widget, const QJsonObject& document) { widget->applyComposition(document); }
    static QString busyReason(Retopo::NativeWorkbench* widget) { return widget->statusText(); }
};

template <>
struct LabLayoutTraits<Bake::NativeWorkbench>
{
    static QSplitter* splitter(Bake::NativeWorkbench* widget) { return widget->statusSplitter(); }
    static void applyInterface(Bake::NativeWorkbench* widget, const QJsonObject& document) { widget->applyInterface(document); }
    static QString busyReason(Bake::NativeWorkbench* widget) { return widget->settingsLeaseJson(); }
};

template <>
struct LabLayoutTraits<Paint::Workspace>
{
    static QSplitter* splitter(Paint::Workspace* widget) { return widget->statusSplitter(); }
    static void applyInterface(Paint::Workspace* widget, const QJsonObject& document) { widget->applyInterface(document); }
    static QString busyReason(Paint::Workspace* widget) { return widget->uiBusyReason(); }
};

template <>
struct LabLayoutTraits<Sculpt::Workspace>
{
    static QSplitter* splitter(Sculpt::Workspace* widget) { return widget->statusSplitter(); }
    static void applyInterface(Sculpt::Workspace* widget, const QJsonObject& document) { widget->buildInspector(document); }
    static QString busyReason(Sculpt::Workspace* widget) { return widget->uiBusyReason(); }
};

namespace LabLayoutDetail {

template <typename Widget>
void showStatus(Widget* widget, int halfUnits)
{
    if constexpr (requires { LabLayoutTraits<Widget>::showStatus(widget, halfUnits); }) {
        LabLayoutTraits<Widget>::showStatus(widget, halfUnits);
    } else {
        if (QSplitter* splitter = LabLayoutTraits<Widget>::splitter(widget))
            setStatusSplitterHalfUnits(splitter, halfUnits);
    }
}

// Write-back of a status height changed in the widget; the layout's refusal changes nothing.
inline void writeStatus(WorkspaceLayout* layout, int halfUnits)
{
    const QJsonObject state = WorkspaceLayout::state(*layout);
    QJsonObject request;
    request.insert(QStringLiteral("lab"), state.value(QStringLiteral("lab")));
    request.insert(QStringLiteral("expectedRevision"), state.value(QStringLiteral("revision")));
    request.insert(QStringLiteral("statusHalfUnits"), halfUnits);
    WorkspaceLayout::apply(*layout, request);
}

} // namespace LabLayoutDetail

template <typename Widget>
void bindStatusLayout(Widget* widget, WorkspaceLayout* layout)
{
    if (!widget || !layout || widget->property("sharedStatusLayoutBound").toBool())
        return;
    widget->setProperty("sharedStatusLayoutBound", true);
    widget->statusHalfUnitsChanged = [layout](int halfUnits) { LabLayoutDetail::writeStatus(layout, halfUnits); };
    QPointer<Widget> guarded(widget);
    layout->statusHook = [guarded](qint32 halfUnits) {
        if (guarded)
            LabLayoutDetail::showStatus<Widget>(guarded.data(), halfUnits);
    };
    layout->statusHook(qint32(layout->statusHalfUnits));
    if (layout->interfaceHook)
        layout->interfaceHook(layout->interface);
}

template <typename Widget>
void bindLabLayout(Widget* widget, WorkspaceLayout* layout, std::function<bool()> busy)
{
    if (!widget || !layout || widget->property("sharedStatusLayoutBound").toBool())
        return;
    QPointer<Widget> guarded(widget);
    layout->availabilityHook = [guarded, busy = std::move(busy)]() -> QString {
        if (busy && busy())
            return QStringLiteral("BUSY");
        if (guarded)
            return LabLayoutTraits<Widget>::busyReason(guarded.data());
        return QStringLiteral("BACKEND_UNAVAILABLE");
    };
    layout->interfaceHook = [guarded](const QJsonObject& document) {
        if (guarded)
            LabLayoutTraits<Widget>::applyInterface(guarded.data(), document);
    };
    bindStatusLayout(widget, layout);
}

} // namespace QtUi
