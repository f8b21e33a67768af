#include "app/shared/diagnostic_sink.h"

namespace QtUi {

namespace {

DiagnosticSink &diagnosticSink()
{
    static DiagnosticSink sink;
    return sink;
}

} // namespace

void setDiagnosticSink(DiagnosticSink sink)
{
    diagnosticSink() = std::move(sink);
}

void sendDiagnosticEvent(const QJsonObject &record)
{
    // A copy, so that a sink that removes itself while it runs stays alive until it returns.
    const DiagnosticSink sink = diagnosticSink();
    if (sink)
        sink(QJsonObject(record));
}

} // namespace QtUi
