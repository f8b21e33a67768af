#pragma once

// The one accepted form of the local web service's address, shared by the service and bridge
// controllers: http://127.0.0.1:<port> with an empty path, "/" or "/session/<64 lower-case hex>".

#include <QByteArray>
#include <QUrl>

namespace QtUi {

// On acceptance fills the base address (path "/", no query or fragment) and the "Authorization"
// value ("Bearer <token>", or empty without a session path) and returns true.
bool acceptServiceUrl(const QUrl &url, QUrl &baseUrl, QByteArray &authorization);

} // namespace QtUi
