#pragma once

// Reading of the program's command line at start-up.

#include <QString>
#include <QStringList>

namespace Startup {

// The argument right after the first exact occurrence of the switch; the fallback when the switch
// is missing or is the last argument. args[0] is the program.
QString switchValue(const QStringList& args, const QString& name, const QString& fallback = {});
bool hasFlag(const QStringList& args, const QString& name);

// --open-project, or a lone argument ending in ".tarvox" (any letter case); made absolute.
QString projectToOpen(const QStringList& args);

// The first of --smoke, --retopo-smoke, --bake-smoke, --native-smoke-output that has a value.
QString smokeDirectory(const QStringList& args);

// --smoke-timeout-ms as a decimal integer (0 when not a number) clamped to 1000..3600000.
int smokeTimeoutMs(const QStringList& args);

// A non-null UUID, with or without braces.
bool isValidUuid(const QString& text);

// A connection-profile file a test run may name: an absolute path that is not a symbolic link,
// named "mcp-profiles.json", whose folder lies (canonically, case-sensitively) inside the program
// folder.
bool profileFileLocationAllowed(const QString& path, const QString& programFolder);

} // namespace Startup
