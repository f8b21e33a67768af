#pragma once

#include <QString>

namespace QtUi {

bool isSupportedLaboratory(const QString& lab);

} // namespace QtUi
