#include "app/shared/feedback_actions.h"

#include <QAbstractButton>
#include <QApplication>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QOpenGLWidget>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>

namespace QtUi {

namespace {

QPointer<FeedbackActions>& currentInstance()
{
    static QPointer<FeedbackActions> instance;
    return instance;
}

bool isTextEditor(const QObject* object)
{
    return qobject_cast<const QLineEdit*>(object) || qobject_cast<const QPlainTextEdit*>(object)
        || qobject_cast<const QTextEdit*>(object);
}

bool insideTextEditor(const QWidget* widget, const QWidget* window)
{
    for (const QWidget* at = widget; at; at = at->parentWidget()) {
        if (isTextEditor(at))
            return true;
        if (at == window)
            break;
    }
    return false;
}

bool isPointerLogged(const QString& action)
{
    return action == QLatin1String("pointer.move") || action == QLatin1String("pointer.wheel");
}

void appendTo(FeedbackActions::Log& log, const FeedbackActions::Entry& entry, bool coalesced)
{
    if (coalesced && !log.entries.isEmpty() && log.entries.last().sequence == entry.sequence) {
        log.entries.last() = entry;
        ++log.repetitions;
        return;
    }
    log.entries.append(entry);
    while (log.entries.size() > log.capacity)
        log.entries.removeFirst();
}

} // namespace

const QStringList& actionCatalog()
{
    static const QStringList actions{
        QStringLiteral("lab.switch"),       QStringLiteral("tool.select"),      QStringLiteral("tool.move"),
        QStringLiteral("tool.rotate"),      QStringLiteral("tool.scale"),       QStringLiteral("tool.relax"),
        QStringLiteral("tool.bevel"),       QStringLiteral("tool.paint"),       QStringLiteral("tool.erase"),
        QStringLiteral("tool.knife"),       QStringLiteral("tool.density"),     QStringLiteral("operation.start"),
        QStringLiteral("operation.pack"),   QStringLiteral("operation.unwrap"), QStringLiteral("operation.bake"),
        QStringLiteral("operation.cancel"), QStringLiteral("history.undo"),     QStringLiteral("history.redo"),
        QStringLiteral("file.open"),        QStringLiteral("file.save"),        QStringLiteral("file.import"),
        QStringLiteral("file.export"),      QStringLiteral("selection.change"), QStringLiteral("setting.change"),
        QStringLiteral("control.activate"), QStringLiteral("pointer.move"),     QStringLiteral("pointer.drag"),
        QStringLiteral("pointer.click"),    QStringLiteral("pointer.wheel")};
    return actions;
}

QString feedbackDomain(const QString& lab)
{
    const QString id = lab.toLower();
    for (const char* known : {"retopo", "uv", "bake", "paint"}) {
        if (id == QLatin1String(known))
            return id;
    }
    return QStringLiteral("shell");
}

FeedbackActions::FeedbackActions(QWidget* parentWindow)
    : QObject(parentWindow)
    , window(parentWindow)
{
    clock.start();
    currentInstance() = this;
    if (QCoreApplication* application = QCoreApplication::instance())
        application->installEventFilter(this);
}

FeedbackActions::~FeedbackActions()
{
    if (currentInstance() == this)
        currentInstance().clear();
}

FeedbackActions* FeedbackActions::instance()
{
    return currentInstance();
}

void FeedbackActions::recordAction(const QString& lab, const QString& action, const QString& result,
                                   qint64 durationMs, bool coalesce, const QString& operationId)
{
    static const QStringList results{QStringLiteral("observed"), QStringLiteral("requested"), QStringLiteral("ok"),
                                     QStringLiteral("error")};
    if (!actionCatalog().contains(action) || !results.contains(result))
        return;
    const QString domain = feedbackDomain(lab);
    const qint64 now = nowMs ? nowMs() : clock.elapsed();

    Entry entry;
    bool coalesced = false;
    if (coalesce && !history.entries.isEmpty()) {
        Entry& last = history.entries.last();
        if (last.action == action && last.lab == domain && now - last.lastMs < coalesceMs) {
            last.lastMs = now;
            last.durationMs = now - last.startMs;
            ++history.repetitions;
            entry = last;
            coalesced = true;
        }
    }
    if (!coalesced) {
        entry.sequence = ++sequenceCount;
        entry.startMs = now;
        entry.lastMs = now;
        entry.durationMs = durationMs < 1 ? 0 : durationMs;
        entry.lab = domain;
        entry.action = action;
        entry.result = result;
        entry.operationId = operationId;
        appendTo(history, entry, false);
    }
    if (recording)
        appendTo(isPointerLogged(action) ? pointerLog : actionLog, entry, coalesced);
}

QJsonArray FeedbackActions::recentActions(bool includeMouse, int limit) const
{
    limit = std::clamp(limit, 1, 100);
    const bool longLogs = recording && limit > historySize;
    QList<Entry> entries;
    if (longLogs) {
        entries = actionLog.entries + pointerLog.entries;
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry& a, const Entry& b) { return a.sequence < b.sequence; });
    } else {
        entries = history.entries;
    }
    if (entries.size() > limit)
        entries = entries.mid(entries.size() - limit);
    const qint64 now = nowMs ? nowMs() : clock.elapsed();
    QJsonArray list;
    for (const Entry& entry : entries) {
        if (!includeMouse && entry.action.startsWith(QLatin1String("pointer.")))
            continue;
        QJsonObject object{{QStringLiteral("sequence"), qint64(entry.sequence)},
                           {QStringLiteral("ageMs"), std::max<qint64>(0, now - entry.startMs)},
                           {QStringLiteral("lab"), entry.lab},
                           {QStringLiteral("action"), entry.action},
                           {QStringLiteral("result"), entry.result},
                           {QStringLiteral("durationMs"), entry.durationMs}};
        if (longLogs && !entry.operationId.isEmpty())
            object.insert(QStringLiteral("operationId"), entry.operationId);
        list.append(object);
    }
    return list;
}

bool FeedbackActions::eventFilter(QObject* watched, QEvent* event)
{
    // Sees every event of the process: leave early for anything that is not a live widget of this window.
    if (!watched->isWidgetType() || !window)
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (widget->window() != window || !widget->isEnabled())
        return false;

    const QString lab = feedbackDomain(currentLab ? currentLab() : QString());
    if (lastLab.isEmpty()) {
        lastLab = lab;
    } else if (lastLab != lab) {
        lastLab = lab;
        recordAction(lab, QStringLiteral("lab.switch"), QStringLiteral("observed"));
    }

    // Typed text never reaches the log.
    if (insideTextEditor(widget, window))
        return false;

    const QEvent::Type type = event->type();
    const qint64 now = nowMs ? nowMs() : clock.elapsed();
    if (qobject_cast<QOpenGLWidget*>(widget)) {
        switch (type) {
        case QEvent::MouseButtonPress:
            pressTarget = widget;
            pressMs = now;
            dragged = false;
            break;
        case QEvent::MouseMove:
            if (pressTarget == widget)
                dragged = true;
            else
                recordAction(lab, QStringLiteral("pointer.move"), QStringLiteral("observed"), 0, true);
            break;
        case QEvent::MouseButtonRelease:
            if (pressTarget == widget) {
                recordAction(lab, dragged ? QStringLiteral("pointer.drag") : QStringLiteral("pointer.click"),
                             QStringLiteral("observed"), now - pressMs, false);
                pressTarget.clear();
            }
            break;
        case QEvent::Wheel:
            recordAction(lab, QStringLiteral("pointer.wheel"), QStringLiteral("observed"), 0, true);
            break;
        default:
            break;
        }
    }

    if (type == QEvent::MouseButtonRelease && qobject_cast<QAbstractButton*>(widget)) {
        // A button whose command records itself leaves no extra entry: only when nothing was recorded
        // by the time the click has been handled does the activation count.
        const quint64 before = sequenceCount;
        QPointer<FeedbackActions> self(this);
        QTimer::singleShot(0, this, [self, before, lab] {
            if (self && self->sequenceCount == before)
                self->recordAction(lab, QStringLiteral("control.activate"), QStringLiteral("observed"));
        });
    }

    if (type == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool seen = event == lastKeyEvent && lastKeyReceiver && widget->isAncestorOf(lastKeyReceiver);
        lastKeyEvent = event;
        lastKeyReceiver = widget;
        if (!seen && !key->isAutoRepeat() && (key->modifiers() & Qt::ControlModifier)) {
            if (key->key() == Qt::Key_Z)
                recordAction(lab,
                             (key->modifiers() & Qt::ShiftModifier) ? QStringLiteral("history.redo")
                                                                    : QStringLiteral("history.undo"),
                             QStringLiteral("requested"));
            else if (key->key() == Qt::Key_Y)
                recordAction(lab, QStringLiteral("history.redo"), QStringLiteral("requested"));
        }
    }
    return false;
}

} // namespace QtUi
