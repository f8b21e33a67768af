#include "app/detached_lab_registry.h"

#include "app/detached_lab_host.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>

#include <algorithm>
#include <limits>

namespace QtUi {

namespace {

// Restores the busy flag on every way out of a detach or a return.
class ChangingGuard
{
public:
    explicit ChangingGuard(bool& flag)
        : flag(flag)
        , previous(flag)
    {
        flag = true;
    }
    ~ChangingGuard() { flag = previous; }
    ChangingGuard(const ChangingGuard&) = delete;
    ChangingGuard& operator=(const ChangingGuard&) = delete;

private:
    bool& flag;
    bool previous;
};

QRect normalGeometryOf(const QWidget* window)
{
    const bool framed = window->isFullScreen() || window->isMaximized() || window->isMinimized();
    return framed ? window->normalGeometry() : window->geometry();
}

bool layoutHolds(QLayout* layout, QWidget* widget)
{
    return layout && layout->indexOf(widget) >= 0;
}

} // namespace

bool isValidRect(const QRect& rect)
{
    const qint64 left = rect.left();
    const qint64 top = rect.top();
    const qint64 right = rect.right();
    const qint64 bottom = rect.bottom();
    constexpr qint64 limit = std::numeric_limits<int>::max() - 1;
    return right >= left && bottom >= top && right - left <= limit && bottom - top <= limit;
}

bool isManagedByLayout(QWidget* parent, QWidget* widget)
{
    if (!parent || !widget)
        return false;
    if (layoutHolds(parent->layout(), widget))
        return true;
    const QList<QLayout*> layouts = parent->findChildren<QLayout*>();
    return std::any_of(layouts.begin(), layouts.end(), [widget](QLayout* layout) { return layoutHolds(layout, widget); });
}

std::pair<int, QRect> placeDetachedWindow(const QRect& stored, const QRect& fallback, const QList<QRect>& screens,
                                          int currentScreen, int primaryScreen)
{
    const auto usable = [&screens](int index) {
        return index >= 0 && index < screens.size() && isValidRect(screens.at(index));
    };
    const int preferred = usable(currentScreen) ? currentScreen : usable(primaryScreen) ? primaryScreen : -1;

    int chosen = preferred;
    qint64 bestArea = 0;
    const bool storedValid = isValidRect(stored);
    for (int i = 0; i < screens.size(); ++i) {
        const QRect& screen = screens.at(i);
        if (!isValidRect(screen))
            continue;
        if (chosen < 0)
            chosen = i;
        if (!storedValid)
            continue;
        // Edge pixels count on both sides, as QRect's right and bottom are inclusive.
        const qint64 width = qint64(std::min(stored.right(), screen.right())) - std::max(stored.left(), screen.left()) + 1;
        const qint64 height = qint64(std::min(stored.bottom(), screen.bottom())) - std::max(stored.top(), screen.top()) + 1;
        if (width <= 0 || height <= 0)
            continue;
        const qint64 area = width * height;
        if (area > bestArea) {
            chosen = i;
            bestArea = area;
        } else if (area == bestArea && (i == currentScreen || (i == primaryScreen && chosen != currentScreen))) {
            chosen = i;
        }
    }
    if (chosen < 0)
        return {-1, QRect()};

    QRect area = screens.at(chosen);
    // Keep clear of the screen's edges and leave room for a title bar, unless the screen is tiny.
    if (area.width() >= 344 && area.height() >= 292)
        area.adjust(12, 40, -12, -12);

    const QRect base = bestArea > 0 ? stored : fallback;
    int width = 0;
    int height = 0;
    QPoint wanted;
    if (isValidRect(base)) {
        width = std::min(area.width(), base.width());
        height = std::min(area.height(), base.height());
        wanted = base.topLeft();
    } else {
        width = std::min(area.width(), 640);
        height = std::min(area.height(), 480);
        wanted = QPoint(area.left() + (area.width() - width) / 2, area.top() + (area.height() - height) / 2);
    }
    const int left = std::max(area.left(), std::min(wanted.x(), area.right() - width + 1));
    const int top = std::max(area.top(), std::min(wanted.y(), area.bottom() - height + 1));
    return {chosen, QRect(left, top, width, height)};
}

DetachedLabRegistry::DetachedLabRegistry(QWidget* parent)
    : mainWindow(parent)
{
}

DetachedLabRegistry::~DetachedLabRegistry()
{
    reattachAll();
}

DetachedLabRegistry::Result DetachedLabRegistry::attach(const QString& lab, QWidget* content,
                                                        std::function<QString()> returnCheck)
{
    if (changing)
        return {QStringLiteral("BUSY"), false};
    QWidget* main = mainWindow.data();
    const QString invalid = QStringLiteral("INVALID_ARGUMENT");
    if (!main || lab.isEmpty() || !content || !content->parentWidget())
        return {invalid, false};
    const auto existing = entries.constFind(lab);
    if (existing != entries.constEnd())
        return existing->content == content ? Result{} : Result{invalid, false};
    QWidget* home = content->parentWidget();
    if (content->window() != main->window() || isManagedByLayout(home, content))
        return {invalid, false};

    ChangingGuard guard(changing);
    QPointer<QWidget> guardedContent(content);
    QPointer<QWidget> guardedHome(home);
    if (returnCheck) {
        const QString refusal = returnCheck();
        if (!refusal.isEmpty())
            return {refusal, false};
    }
    if (!guardedContent || !guardedHome)
        return {QStringLiteral("BACKEND_UNAVAILABLE"), false};

    auto* window = new DetachedLabHost(lab, main);
    window->eventObserver = hostEventObserver;
    window->setAttribute(Qt::WA_ShowWithoutActivating);

    const QRect stored = storedNormalRect ? storedNormalRect(lab) : QRect();
    const QSize size = content->size().expandedTo(QSize(640, 480));
    const QRect fallback(content->mapToGlobal(QPoint(0, 0)), size);
    QList<QRect> screens;
    const QList<QScreen*> all = QGuiApplication::screens();
    for (QScreen* screen : all)
        screens.append(screen->availableGeometry());
    const int current = all.indexOf(content->screen());
    const int primary = all.indexOf(QGuiApplication::primaryScreen());
    const auto [screenIndex, rect] = placeDetachedWindow(stored, fallback, screens, current, primary);
    if (screenIndex >= 0) {
        window->setScreen(all.at(screenIndex));
    }
    window->setGeometry(rect.isValid() ? rect : fallback);
    if (onDetached)
        onDetached(lab);

    Entry entry;
    entry.content = content;
    entry.homeParent = home;
    entry.window = window;
    entry.homeGeometry = content->geometry();
    entry.wasVisible = !content->isHidden();
    entry.returnCheck = std::move(returnCheck);
    entries.insert(lab, entry);
    ++revision;
    window->closeRequest = [this, lab] { return setDetached(lab, false, false).code.isEmpty(); };
    window->destructionHook = [this, lab] { setDetached(lab, true, true); };
    window->contentLayout->addWidget(content);
    content->show();
    window->show();
    return {QString(), true};
}

void DetachedLabRegistry::detach(const QString& lab, QWidget* window)
{
    Entry entry;
    entry.window = window;
    entries.insert(lab, entry);
    ++revision;
}

DetachedLabRegistry::Result DetachedLabRegistry::setDetached(const QString& lab, bool force, bool fromWindowDestruction)
{
    if (changing && !force)
        return {QStringLiteral("BUSY"), false};
    const auto found = entries.constFind(lab);
    if (found == entries.constEnd())
        return {};
    const Entry entry = *found;
    ChangingGuard guard(changing);

    if (!force && entry.returnCheck) {
        const QString refusal = entry.returnCheck();
        if (!refusal.isEmpty())
            return {refusal, false};
    }
    QRect toStore;
    if (!force && entry.window)
        toStore = normalGeometryOf(entry.window);

    auto* host = dynamic_cast<DetachedLabHost*>(entry.window.data());
    if (entry.content && entry.homeParent) {
        if ((!force || fromWindowDestruction) && host && beforeReturn)
            beforeReturn(host);
        if (host && entry.content)
            host->contentLayout->removeWidget(entry.content);
        if (entry.content && entry.homeParent) {
            entry.content->setParent(entry.homeParent);
            entry.content->setGeometry(entry.homeGeometry);
            entry.content->setVisible(entry.wasVisible);
        }
    } else if (!force && entry.content) {
        return {QStringLiteral("BACKEND_UNAVAILABLE"), false};
    }

    entries.remove(lab);
    ++revision;

    if (entry.window && !fromWindowDestruction) {
        if (host) {
            host->closeRequest = {};
            host->destructionHook = {};
        }
        entry.window->hide();
        entry.window->deleteLater();
    }
    if (!force && storeNormalRect && isValidRect(toStore))
        storeNormalRect(lab, toStore);
    if ((!force || fromWindowDestruction) && onReturned)
        onReturned(lab);
    return {QString(), true};
}

DetachedLabRegistry::Result DetachedLabRegistry::reattach(const QString& lab)
{
    return setDetached(lab, false, false);
}

void DetachedLabRegistry::reattachAll()
{
    const QList<QString> labs = entries.keys();
    for (const QString& lab : labs)
        setDetached(lab, true, false);
}

void DetachedLabRegistry::storeNormalRects()
{
    if (!storeNormalRect)
        return;
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
        if (it->window)
            storeNormalRect(it.key(), normalGeometryOf(it->window));
    }
}

QWidget* DetachedLabRegistry::detachedWindow(const DetachedLabRegistry& registry, const QString& lab)
{
    const auto found = registry.entries.constFind(lab);
    return found == registry.entries.constEnd() ? nullptr : found->window.data();
}

QJsonObject DetachedLabRegistry::state(const DetachedLabRegistry& registry, const QString& lab)
{
    return QJsonObject{{QStringLiteral("lab"), lab},
                       {QStringLiteral("detached"), detachedWindow(registry, lab) != nullptr},
                       {QStringLiteral("revision"), QString::number(registry.revision)}};
}

} // namespace QtUi
