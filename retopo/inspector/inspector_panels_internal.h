#pragma once

// What the Retopo inspector's panel files share: the tables of copyable inspector items and the
// lookups the composition and the copies make in them.

#include "app/shared/fixed_blocks.h"

#include <QJsonObject>
#include <QString>

#include <array>

#include <optional>

namespace Retopo {

// An inspector control: a create parameter offered as a chevron menu.
struct InspectorControl
{
    const char* id;
    const char* label;
    const char* icon;
    const char* key;
};

// An inspector action: a command the window runs for the lab (framing).
struct InspectorAction
{
    const char* id;
    const char* label;
    const char* icon;
    const char* command;
};

const std::array<InspectorControl, 2>& inspectorControls();
const std::array<InspectorAction, 2>& inspectorActions();
std::optional<InspectorAction> findInspectorAction(const QString& id);
// The parameter descriptor an inspector control id names (its key and options), or none.
std::optional<QtUi::FixedParameterDescriptor> inspectorParameterDescriptor(const QString& sourceId);

// One block record of the constructor's catalogue: width in grid units, two half units high.
QJsonObject blockRecord(const QString& id, const QString& label, int widthUnits);

} // namespace Retopo
