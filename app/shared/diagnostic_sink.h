#pragma once

// The process-wide diagnostic sink: start-up installs it once crash reporting runs and turns each
// record into a crash-report breadcrumb. GUI thread only.

#include <QJsonObject>

#include <functional>

namespace QtUi {

using DiagnosticSink = std::function<void(const QJsonObject &)>;

// Installs the sink; an empty function removes it.
void setDiagnosticSink(DiagnosticSink sink);

// Hands a copy of the record to the sink, or drops it when none is installed.
void sendDiagnosticEvent(const QJsonObject &record);

} // namespace QtUi
