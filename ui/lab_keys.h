#pragma once

// Application-wide key filter of the Retopo and Bake shortcuts. Its dispatch hooks are filled by
// start-up; while they are empty every key passes unchanged.

#include <QObject>
#include <QString>

#include <functional>

class QKeyEvent;
class QWidget;

namespace LabKeys {

class Filter : public QObject
{
    Q_OBJECT
public:
    // Installs itself as event filter of the application.
    explicit Filter(QObject* parent = nullptr);
    ~Filter() override;

    std::function<QString(QObject*)> labFor;
    std::function<QWidget*(QObject*)> windowFor;
    std::function<bool(QObject*)> isLabBlocked;
    std::function<bool(QObject*, QObject*)> holdBelongsTo;
    std::function<void(QObject*)> holdReleased;
    std::function<void(QObject*)> holdCancelled;
    std::function<bool(QObject*, const QString&, QKeyEvent*)> deliverKey;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace LabKeys
