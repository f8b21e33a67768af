#pragma once

// The result codes the Retopo editor's commands and operations answer with, spelled once.

#include <QString>

namespace Retopo {

inline const QString invalidArgument = QStringLiteral("INVALID_ARGUMENT");
inline const QString scopeUnsupported = QStringLiteral("SCOPE_UNSUPPORTED");
inline const QString busyCode = QStringLiteral("BUSY");
inline const QString resourceLimit = QStringLiteral("RESOURCE_LIMIT");
inline const QString staleTarget = QStringLiteral("STALE_TARGET");
inline const QString workspaceNotReady = QStringLiteral("WORKSPACE_NOT_READY");

} // namespace Retopo
