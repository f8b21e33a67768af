#include "ui/languages.h"

namespace QtUi {

QStringList supportedLanguages()
{
    return {QStringLiteral("en"), QStringLiteral("zh-Hans"), QStringLiteral("es"), QStringLiteral("pt-BR"),
            QStringLiteral("ru")};
}

} // namespace QtUi
