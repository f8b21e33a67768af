#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

namespace QtUi::AppLanguage {

// Carries one re-translation function for the object that owns it; dies with its owner.
class Binding : public QObject
{
    Q_OBJECT
public:
    Binding(QObject* owner, std::function<void()> function);
    ~Binding() override;

    void run();

private:
    std::function<void()> function;
};

QString current();
QString translate(const QString& key, const QString& fallback);
void bind(QObject* owner, std::function<void()> function);
void retranslateAll();

// Live bindings in registration order.
QList<QPointer<Binding>>& bindings();

// Merged translation tables by language code, each built on its first lookup and kept for the process.
QHash<QString, QJsonObject>& tables();
// The "translations" folder beside the executable.
QString translationsFolder();
// Reads and merges one language's files below a translations folder: the main file first, then the
// same-named files of its subfolders in path order, later keys replacing earlier ones.
QJsonObject readTable(const QString& folder, const QString& code);

} // namespace QtUi::AppLanguage

namespace Retopo {

QString translateText(const QString& text);
// Displayed caption (translated or English) -> its English source text.
QHash<QString, QString>& sourceTextRegistry();

} // namespace Retopo

namespace Bake {

QString translateStatus(const QString& text);

} // namespace Bake
