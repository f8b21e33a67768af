#pragma once

// The sculpt document. Its engine is not built yet: it keeps the encoded state it was restored
// from, so that a project round trip hands the same bytes back.

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <atomic>

namespace Sculpt {

// The largest encoded state a document restores; a larger payload is "RESOURCE_LIMIT".
inline constexpr qsizetype maxPayloadBytes = qsizetype(2047) * 1024 * 1024;

class Document {
public:
    Document() = default;

    // Replaces the state by the decoded payload. Returns "" on success, else "BUSY",
    // "INVALID_ARGUMENT" (empty or malformed payload) or "RESOURCE_LIMIT" (payload too large).
    QString restore(const QByteArray& payload, bool keepHistory);
    QByteArray encode() const { return payload_; }
    QJsonObject stateJson(int flags) const;

    std::atomic_bool busy{false};

private:
    QByteArray payload_;
};

} // namespace Sculpt
