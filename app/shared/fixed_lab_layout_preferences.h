#pragma once

#include <QJsonArray>
#include <QString>

namespace QtUi::FixedLabLayoutPreferences {

// One entry per parameter of the lab's fixed layout description, in its order.
QJsonArray parameterCatalog(const QString& lab);
// The lab's function catalogue, a fresh array on each call.
QJsonArray catalog(const QString& lab);

} // namespace QtUi::FixedLabLayoutPreferences
