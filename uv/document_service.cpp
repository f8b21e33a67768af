#include "uv/document_service.h"

#include "app/shared/analytics.h"
#include "app/shared/diagnostic_sink.h"
#include "uv/mesh_packet.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>
#include <QVariant>

#include <algorithm>
#include <new>

namespace UV {

namespace {

const QByteArray packetMagic("TRVMESH1", 8);
const QString projectionMethod = QStringLiteral("readCoreProjection");

QJsonObject breadcrumb(const QString &category, const QString &operation)
{
    return {{QStringLiteral("action"), QStringLiteral("breadcrumb")},
            {QStringLiteral("category"), category},
            {QStringLiteral("operation"), operation}};
}

} // namespace

DocumentService::DocumentService(QObject *parent)
    : QObject(parent)
{
    process.setProcessChannelMode(QProcess::SeparateChannels);
    connect(&process, &QProcess::started, this, [this] { handleProcessStarted(); });
    connect(&process, &QProcess::readyReadStandardOutput, this, [this] { readStandardOutput(); });
    connect(&process, &QProcess::readyReadStandardError, this, [this] { readStandardError(); });
    connect(&process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) { handleProcessError(error); });
    connect(&process, &QProcess::finished, this,
            [this](int exitCode, QProcess::ExitStatus status) { handleProcessFinished(exitCode, status); });
}

DocumentService::~DocumentService()
{
    stateListener = nullptr;
    eventListener = nullptr;
    standardErrorListener = nullptr;
    lifecycleListeners.clear();
    pendingRequests.clear();
    delayedReplies.clear();
    stopping = true;
    process.disconnect(this);
    process.closeWriteChannel();
    if (process.state() != QProcess::NotRunning) {
        if (!process.waitForFinished(250)) {
            process.kill();
            process.waitForFinished(750);
        }
    }
}

bool DocumentService::start(const QString &runtimePath, const QString &entryScriptPath)
{
    if (process.state() != QProcess::NotRunning)
        return false;
    const QFileInfo runtime(runtimePath);
    const QFileInfo script(entryScriptPath);
    if (runtimePath.isEmpty() || entryScriptPath.isEmpty() || !runtime.isFile() || !script.isFile()) {
        lastError = QStringLiteral("UV service runtime or entry script is missing");
        notifyStateChanged();
        return false;
    }
    receiveBuffer.clear();
    standardErrorTail.clear();
    lastError.clear();
    stopping = false;
    ready = false;
    process.setProgram(runtime.absoluteFilePath());
    process.setArguments({script.absoluteFilePath()});
    process.setWorkingDirectory(script.absolutePath());
    process.start(QIODevice::ReadWrite);
    notifyStateChanged();
    return true;
}

void DocumentService::stop()
{
    QPointer<DocumentService> self(this);
    stopping = true;
    failAllRequests(QStringLiteral("stopped"), QStringLiteral("UV service stopped"), true);
    if (!self)
        return;
    if (process.state() != QProcess::NotRunning) {
        process.terminate();
        QTimer::singleShot(1500, this, [this] {
            if (stopping && process.state() != QProcess::NotRunning)
                process.kill();
        });
    }
    notifyStateChanged();
}

void DocumentService::rejectRequest(const Callback &callback, const QString &code, const QString &message)
{
    if (!callback)
        return;
    Reply reply;
    reply.code = code;
    reply.message = message;
    callback(reply);
}

QString DocumentService::request(const QString &method, const QJsonObject &params, Callback callback, int timeoutMs)
{
    if (process.state() != QProcess::Running || stopping || !ready) {
        rejectRequest(callback, QStringLiteral("not_running"), QStringLiteral("UV service is not running"));
        return {};
    }
    if (pendingRequests.size() >= maxPendingRequests) {
        rejectRequest(callback, QStringLiteral("busy"), QStringLiteral("UV service request queue is full"));
        return {};
    }
    if (method.isEmpty() || method.size() > maxMethodLength) {
        rejectRequest(callback, QStringLiteral("invalid_method"), QStringLiteral("Invalid UV service method"));
        return {};
    }
    if (method == projectionMethod) {
        bool inFlight = !timedOutProjectionId.isEmpty();
        for (const Table *table : {&pendingRequests, &delayedReplies}) {
            for (auto it = table->cbegin(); !inFlight && it != table->cend(); ++it)
                inFlight = it->method == projectionMethod;
        }
        if (inFlight) {
            rejectRequest(callback, QStringLiteral("busy"), QStringLiteral("A UV read projection is still in flight"));
            return {};
        }
    }

    const QString id = QString::number(++lastRequestId);
    const QJsonObject message{{QStringLiteral("id"), id}, {QStringLiteral("method"), method}, {QStringLiteral("params"), params}};
    QByteArray bytes;
    const bool binary = QtUi::binaryTransportEnabled();
    try {
        if (binary) {
            bytes = QtUi::MeshPacket::encode(message);
        } else {
            bytes = QJsonDocument(message).toJson(QJsonDocument::Compact);
            bytes.append('\n');
        }
    } catch (const std::bad_alloc &) {
        rejectRequest(callback, QStringLiteral("encode_failed"), QStringLiteral("Out of memory"));
        return {};
    } catch (const std::exception &error) {
        rejectRequest(callback, QStringLiteral("encode_failed"), QString::fromUtf8(error.what()));
        return {};
    }
    if (bytes.size() > maxMessageBytes) {
        rejectRequest(callback, QStringLiteral("message_too_large"), QStringLiteral("UV service request exceeds 128 MiB"));
        return {};
    }
    if (process.bytesToWrite() + bytes.size() > maxBackloggedBytes) {
        rejectRequest(callback, QStringLiteral("busy"), QStringLiteral("UV service transport is backlogged"));
        return {};
    }
    if (conflictCheck) {
        const QString conflict = conflictCheck(method, params);
        if (!conflict.isEmpty()) {
            rejectRequest(callback, conflict, QStringLiteral("Operation conflicts with the active task"));
            return {};
        }
    }

    pendingRequests.insert(id, PendingRequest{method, std::move(callback)});
    ++sentCount;
    QtUi::sendDiagnosticEvent(breadcrumb(QStringLiteral("uv.request"), method));

    QPointer<DocumentService> self(this);
    LifecycleEvent sent;
    sent.kind = LifecycleEvent::Kind::RequestSent;
    sent.requestId = id;
    sent.method = method;
    emitLifecycleEvent(sent);
    if (!self || !pendingRequests.contains(id))
        return {};

    const qint64 written = process.write(bytes);
    if (written < bytes.size()) {
        PendingRequest entry = takePendingRequest(pendingRequests, id);
        if (entry.method == projectionMethod)
            timedOutProjectionId = id;
        Reply reply;
        reply.code = QStringLiteral("write_failed");
        reply.message = process.errorString();
        reply.outcomeUnknown = true;
        completeRequest(id, std::move(entry), reply);
        if (self)
            notifyStateChanged();
        return {};
    }

    const int deadline = std::clamp(timeoutMs, int(minTimeoutMs), int(maxTimeoutMs));
    QTimer::singleShot(deadline, this, [this, id] { handleRequestTimeout(id); });
    notifyStateChanged();
    return id;
}

bool DocumentService::hasPendingRequest(const Table &table, const QString &id)
{
    return table.contains(id);
}

DocumentService::PendingRequest DocumentService::takePendingRequest(Table &table, const QString &id)
{
    return table.take(id);
}

void DocumentService::completeRequest(const QString &id, PendingRequest entry, const Reply &reply)
{
    QtUi::sendDiagnosticEvent(breadcrumb(QStringLiteral("uv.complete"),
                                         entry.method + (reply.ok ? QStringLiteral(":ok") : QStringLiteral(":error"))));
    QPointer<DocumentService> self(this);
    if (entry.callback)
        entry.callback(reply);
    if (!self)
        return;
    LifecycleEvent done;
    done.kind = LifecycleEvent::Kind::RequestCompleted;
    done.requestId = id;
    done.method = entry.method;
    done.reply = reply;
    emitLifecycleEvent(done);
}

void DocumentService::handleRequestTimeout(const QString &id)
{
    if (!hasPendingRequest(pendingRequests, id))
        return;
    PendingRequest entry = takePendingRequest(pendingRequests, id);
    if (entry.method == projectionMethod)
        timedOutProjectionId = id;
    QtUi::sendDiagnosticEvent({{QStringLiteral("code"), QStringLiteral("uv_service_timeout")},
                               {QStringLiteral("message"), QStringLiteral("UV service request exceeded its deadline")},
                               {QStringLiteral("operation"), entry.method}});
    Reply reply;
    reply.code = QStringLiteral("timeout");
    reply.message = QStringLiteral("UV service request timed out; query state before retrying a document mutation");
    reply.outcomeUnknown = true;
    QPointer<DocumentService> self(this);
    completeRequest(id, std::move(entry), reply);
    if (self)
        notifyStateChanged();
}

void DocumentService::deliverDelayedReply(const QString &id, const Reply &reply)
{
    if (!hasPendingRequest(delayedReplies, id))
        return;
    PendingRequest entry = takePendingRequest(delayedReplies, id);
    QPointer<DocumentService> self(this);
    completeRequest(id, std::move(entry), reply);
    if (self)
        notifyStateChanged();
}

void DocumentService::failAllRequests(const QString &code, const QString &message, bool outcomeUnknown)
{
    ready = false;
    timedOutProjectionId.clear();
    Table taken;
    taken.swap(pendingRequests);
    for (auto it = delayedReplies.begin(); it != delayedReplies.end(); ++it)
        taken.insert(it.key(), std::move(it.value()));
    delayedReplies.clear();

    QPointer<DocumentService> self(this);
    if (code != QLatin1String("stopped")) {
        QtUi::sendAnalyticsEvent({{QStringLiteral("action"), QStringLiteral("error")},
                                  {QStringLiteral("code"), QStringLiteral("uv_service_failed")}});
        QtUi::sendDiagnosticEvent({{QStringLiteral("code"), QStringLiteral("uv_service_failed")},
                                   {QStringLiteral("message"), code + QStringLiteral(": ") + message}});
    }
    Reply failure;
    failure.code = code;
    failure.message = message;
    failure.outcomeUnknown = outcomeUnknown;
    LifecycleEvent event;
    event.kind = LifecycleEvent::Kind::ServiceFailed;
    event.reply = failure;
    emitLifecycleEvent(event);
    for (auto it = taken.begin(); it != taken.end(); ++it) {
        if (!self)
            return;
        completeRequest(it.key(), std::move(it.value()), failure);
    }
}

void DocumentService::emitLifecycleEvent(const LifecycleEvent &event)
{
    QPointer<DocumentService> self(this);
    const QList<quint64> ids = lifecycleListeners.keys();
    for (quint64 id : ids) {
        if (!self)
            return;
        const auto it = lifecycleListeners.constFind(id);
        if (it == lifecycleListeners.cend())
            continue;
        const LifecycleListener listener = it.value();
        if (listener)
            listener(event);
    }
}

quint64 DocumentService::addLifecycleListener(LifecycleListener listener)
{
    const quint64 id = ++lastLifecycleListenerId;
    lifecycleListeners.insert(id, std::move(listener));
    return id;
}

void DocumentService::removeLifecycleListener(quint64 id)
{
    lifecycleListeners.remove(id);
}

QJsonObject DocumentService::stateJson() const
{
    return {
        {QStringLiteral("running"), process.state() == QProcess::Running},
        {QStringLiteral("starting"), process.state() == QProcess::Starting},
        {QStringLiteral("busy"), !pendingRequests.isEmpty()},
        {QStringLiteral("pending"), double(pendingRequests.size())},
        {QStringLiteral("requests"), double(sentCount)},
        {QStringLiteral("replies"), double(replyCount)},
        {QStringLiteral("queuedBytes"), double(process.bytesToWrite())},
        {QStringLiteral("bufferedBytes"), double(receiveBuffer.size())},
        {QStringLiteral("error"), lastError},
    };
}

void DocumentService::notifyStateChanged()
{
    if (stateListener) {
        const auto listener = stateListener;
        listener(stateJson());
    }
}

void DocumentService::failFatally(const QString &code, const QString &message)
{
    lastError = message;
    QPointer<DocumentService> self(this);
    failAllRequests(code, message, true);
    if (self)
        process.kill();
}

void DocumentService::readStandardOutput()
{
    QPointer<DocumentService> self(this);
    receiveBuffer.append(process.readAllStandardOutput());
    const bool timings = property("testTimings").toBool();

    while (!receiveBuffer.isEmpty()) {
        QByteArray frame;
        const bool packet = receiveBuffer.at(0) == packetMagic.at(0);
        if (packet) {
            if (receiveBuffer.size() < 16)
                break;
            qint64 total = 0;
            try {
                total = QtUi::MeshPacket::packetSize(receiveBuffer);
            } catch (const std::exception &error) {
                failFatally(QStringLiteral("invalid_response"), QString::fromUtf8(error.what()));
                return;
            }
            if (receiveBuffer.size() < total)
                break;
            frame = receiveBuffer.left(total);
            receiveBuffer.remove(0, total);
        } else {
            const qsizetype lineEnd = receiveBuffer.indexOf('\n');
            if (lineEnd < 0)
                break;
            frame = receiveBuffer.left(lineEnd);
            receiveBuffer.remove(0, lineEnd + 1);
            if (frame.isEmpty())
                continue;
        }
        if (frame.size() > maxMessageBytes) {
            failFatally(QStringLiteral("message_too_large"), QStringLiteral("UV service response exceeds 128 MiB"));
            return;
        }

        QElapsedTimer clock;
        if (timings)
            clock.start();
        QJsonObject object;
        try {
            if (frame.startsWith(packetMagic)) {
                object = QtUi::MeshPacket::decode(frame);
            } else {
                // A reply line that is not JSON says so, rather than passing for a damaged mesh packet.
                QJsonParseError error{};
                const QJsonDocument document = QJsonDocument::fromJson(frame, &error);
                if (error.error != QJsonParseError::NoError)
                    throw std::runtime_error(QStringLiteral("Malformed JSON line from the UV service: %1 at offset %2")
                                                 .arg(error.errorString())
                                                 .arg(error.offset)
                                                 .toStdString());
                if (!document.isObject())
                    throw std::runtime_error("Malformed JSON line from the UV service: not a JSON object");
                object = document.object();
            }
        } catch (const std::exception &error) {
            failFatally(QStringLiteral("invalid_response"), QString::fromUtf8(error.what()));
            return;
        }
        const double parseMs = timings ? clock.nsecsElapsed() / 1e6 : 0.0;

        if (object.contains(QStringLiteral("event"))) {
            const QString name = object.value(QStringLiteral("event")).toString();
            const QJsonObject eventPacket = object.value(QStringLiteral("packet")).toObject();
            if (name == QLatin1String("analytics"))
                QtUi::sendAnalyticsEvent(eventPacket);
            else if (name == QLatin1String("diagnostic"))
                QtUi::sendDiagnosticEvent(eventPacket);
            if (!self)
                return;
            if (eventListener) {
                const auto listener = eventListener;
                listener(object);
                if (!self)
                    return;
            }
            continue;
        }

        const QJsonValue idValue = object.value(QStringLiteral("id"));
        const QString id = idValue.isString() ? idValue.toString() : QString();
        if (!id.isEmpty() && hasPendingRequest(pendingRequests, id)) {
            PendingRequest entry = takePendingRequest(pendingRequests, id);
            Reply reply;
            if (object.contains(QStringLiteral("error"))) {
                const QJsonObject error = object.value(QStringLiteral("error")).toObject();
                const QJsonValue code = error.value(QStringLiteral("code"));
                const QJsonValue message = error.value(QStringLiteral("message"));
                reply.code = code.isString() ? code.toString() : QStringLiteral("service_error");
                reply.message = message.isString() ? message.toString() : QStringLiteral("UV operation failed");
                reply.rollbackConfirmed = error.value(QStringLiteral("rollbackConfirmed")) == QJsonValue(true);
            } else if (object.contains(QStringLiteral("result"))) {
                reply.ok = true;
                reply.result = object.value(QStringLiteral("result"));
            } else {
                reply.code = QStringLiteral("invalid_response");
                reply.message = QStringLiteral("UV service response has no result");
                reply.outcomeUnknown = true;
            }
            ++replyCount;
            if (timings)
                clock.restart();

            int delay = 0;
            if (entry.method == QLatin1String("modelInput"))
                delay = property("testModelDelay").toInt();
            else if (entry.method == QLatin1String("presentation") || entry.method == QLatin1String("modelPresentation"))
                delay = property("testPresentationDelay").toInt();
            const QString method = entry.method;
            if (delay > 0) {
                delayedReplies.insert(id, std::move(entry));
                QTimer::singleShot(delay, this, [this, id, reply] { deliverDelayedReply(id, reply); });
            } else {
                completeRequest(id, std::move(entry), reply);
                if (!self)
                    return;
            }
            if (timings) {
                const double callbackMs = clock.nsecsElapsed() / 1e6;
                QJsonObject data = property("testTimingData").toJsonObject();
                QJsonObject stats = data.value(method).toObject();
                auto add = [&stats](const char *key, double value) {
                    stats.insert(QLatin1String(key), stats.value(QLatin1String(key)).toDouble() + value);
                };
                add("count", 1);
                add("bytes", double(frame.size()));
                stats.insert(QStringLiteral("lastBytes"), double(frame.size()));
                add("parseMs", parseMs);
                stats.insert(QStringLiteral("lastParseMs"), parseMs);
                stats.insert(QStringLiteral("maxParseMs"), std::max(parseMs, stats.value(QStringLiteral("maxParseMs")).toDouble()));
                add("callbackMs", callbackMs);
                stats.insert(QStringLiteral("lastCallbackMs"), callbackMs);
                stats.insert(QStringLiteral("maxCallbackMs"), std::max(callbackMs, stats.value(QStringLiteral("maxCallbackMs")).toDouble()));
                data.insert(method, stats);
                setProperty("testTimingData", data);
            }
            continue;
        }
        if (!timedOutProjectionId.isEmpty() && timedOutProjectionId == id) {
            timedOutProjectionId.clear();
            LifecycleEvent settled;
            settled.kind = LifecycleEvent::Kind::ProjectionSettled;
            settled.requestId = id;
            settled.method = projectionMethod;
            emitLifecycleEvent(settled);
            if (!self)
                return;
        }
    }

    if (receiveBuffer.size() > maxMessageBytes) {
        failFatally(QStringLiteral("message_too_large"), QStringLiteral("UV service response exceeds 128 MiB"));
        if (!self)
            return;
    }
    notifyStateChanged();
}

void DocumentService::readStandardError()
{
    standardErrorTail.append(process.readAllStandardError());
    if (standardErrorTail.size() > standardErrorTailBytes)
        standardErrorTail = standardErrorTail.right(standardErrorTailBytes);
    if (standardErrorListener) {
        const auto listener = standardErrorListener;
        listener(QString::fromUtf8(standardErrorTail));
    }
}

void DocumentService::handleProcessStarted()
{
    ready = !stopping;
    lastError.clear();
    notifyStateChanged();
}

void DocumentService::handleProcessError(QProcess::ProcessError error)
{
    lastError = process.errorString();
    QPointer<DocumentService> self(this);
    if (error == QProcess::FailedToStart)
        failAllRequests(QStringLiteral("start_failed"), lastError, false);
    if (self)
        notifyStateChanged();
}

void DocumentService::handleProcessFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    QPointer<DocumentService> self(this);
    readStandardOutput();
    if (!self)
        return;
    if (!stopping) {
        lastError = exitStatus == QProcess::CrashExit ? QStringLiteral("UV service process crashed")
                                                      : QStringLiteral("UV service exited (%1)").arg(exitCode);
    }
    if (stopping)
        failAllRequests(QStringLiteral("stopped"), QStringLiteral("UV service stopped"), true);
    else
        failAllRequests(QStringLiteral("process_exited"), lastError, true);
    if (!self)
        return;
    receiveBuffer.clear();
    notifyStateChanged();
}

} // namespace UV
