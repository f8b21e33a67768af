#include "ui/laboratories.h"

namespace QtUi {

bool isSupportedLaboratory(const QString& lab)
{
    return lab == QLatin1String("uv") || lab == QLatin1String("retopo") || lab == QLatin1String("bake")
        || lab == QLatin1String("paint") || lab == QLatin1String("sculpt");
}

} // namespace QtUi
