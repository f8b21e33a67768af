#include "app/shared/qt_translator.h"

#include "app/shared/translation.h"

#include <QApplication>
#include <QPointer>
#include <QTranslator>

namespace QtUi::AppLanguage {

void installQtTranslator()
{
    static QPointer<QTranslator> installed;
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
    }
    QString code = current();
    if (code == QLatin1String("zh-Hans"))
        code = QStringLiteral("zh_CN");
    else if (code == QLatin1String("pt-BR"))
        code = QStringLiteral("pt_BR");
    if (code == QLatin1String("en"))
        return;
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(QCoreApplication::applicationDirPath() + QStringLiteral("/translations/qtbase_") + code,
                         QString(), QString(), QStringLiteral(".qm"))
        && QCoreApplication::installTranslator(translator)) {
        installed = translator;
        return;
    }
    delete translator;
}

} // namespace QtUi::AppLanguage
