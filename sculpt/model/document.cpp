#include "sculpt/model/document.h"

namespace Sculpt {

QString Document::restore(const QByteArray& payload, bool keepHistory)
{
    Q_UNUSED(keepHistory);
    if (busy.load())
        return QStringLiteral("BUSY");
    if (payload.isEmpty())
        return QStringLiteral("INVALID_ARGUMENT");
    if (payload.size() > maxPayloadBytes)
        return QStringLiteral("RESOURCE_LIMIT");
    payload_ = payload;
    return {};
}

QJsonObject Document::stateJson(int flags) const
{
    Q_UNUSED(flags);
    return QJsonObject{{QStringLiteral("settings"), QJsonObject()},
                       {QStringLiteral("payloadBytes"), double(payload_.size())}};
}

} // namespace Sculpt
