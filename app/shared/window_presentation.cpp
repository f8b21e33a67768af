#include "app/shared/window_presentation.h"

#include "app/shared/revision.h"

#include <QSettings>

namespace QtUi {

namespace {
const QString fullscreenKey = QStringLiteral("fullscreen");
const QString headerVisibleKey = QStringLiteral("headerVisible");
const QString expectedRevisionKey = QStringLiteral("expectedRevision");
} // namespace

WindowPresentation WindowPresentation::fromSettings()
{
    QSettings settings;
    WindowPresentation presentation;
    presentation.fullscreen = settings.value(QStringLiteral("ui/fullscreen"), true).toBool();
    presentation.headerVisible = settings.value(QStringLiteral("ui/headerVisible"), true).toBool();
    return presentation;
}

WindowPresentation::Result WindowPresentation::apply(WindowPresentation& presentation, const QJsonObject& change)
{
    for (auto it = change.begin(); it != change.end(); ++it) {
        if (it.key() != fullscreenKey && it.key() != headerVisibleKey && it.key() != expectedRevisionKey)
            return {QStringLiteral("INVALID_ARGUMENT"), {}};
    }
    const QJsonValue fullscreen = change.value(fullscreenKey);
    const QJsonValue headerVisible = change.value(headerVisibleKey);
    if ((!fullscreen.isUndefined() && !fullscreen.isBool()) || (!headerVisible.isUndefined() && !headerVisible.isBool())
        || !change.value(expectedRevisionKey).isString())
        return {QStringLiteral("INVALID_ARGUMENT"), {}};

    const QJsonObject current = windowPresentationState(presentation);
    if (change.value(expectedRevisionKey).toString() != current.value(QStringLiteral("revision")).toString())
        return {QStringLiteral("STALE_REVISION"), {}};

    WindowPresentation next = presentation;
    if (fullscreen.isBool())
        next.fullscreen = fullscreen.toBool();
    if (headerVisible.isBool())
        next.headerVisible = headerVisible.toBool();

    QSettings settings;
    settings.setValue(QStringLiteral("ui/fullscreen"), next.fullscreen);
    settings.setValue(QStringLiteral("ui/headerVisible"), next.headerVisible);
    settings.sync();
    if (settings.status() != QSettings::NoError)
        return {QStringLiteral("BACKEND_UNAVAILABLE"), {}};

    presentation.fullscreen = next.fullscreen;
    presentation.headerVisible = next.headerVisible;
    if (presentation.applyCallback)
        presentation.applyCallback(presentation.fullscreen, presentation.headerVisible);
    return {QString(), windowPresentationState(presentation)};
}

WindowPresentation::Result WindowPresentation::toggle(WindowPresentation& presentation, const QString& key)
{
    if (key != fullscreenKey && key != headerVisibleKey)
        return {QStringLiteral("INVALID_ARGUMENT"), {}};
    QJsonObject state = windowPresentationState(presentation);
    state.insert(expectedRevisionKey, state.take(QStringLiteral("revision")));
    state.insert(key, !state.value(key).toBool());
    return apply(presentation, state);
}

void WindowPresentation::show(WindowPresentation& presentation)
{
    const QJsonObject state = windowPresentationState(presentation);
    if (presentation.applyCallback)
        presentation.applyCallback(state.value(fullscreenKey).toBool(false), state.value(headerVisibleKey).toBool(false));
}

} // namespace QtUi
