#pragma once

// Application-wide key filter of the UV lab. Its dispatch hooks are filled by start-up; while they
// are empty every key passes unchanged.

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace UV {

class NativeKeys : public QObject
{
    Q_OBJECT
public:
    NativeKeys(QObject* target, QObject* parent);
    ~NativeKeys() override;

    std::function<bool()> isUVActive;
    std::function<QWidget*()> uvWindow;
    std::function<bool()> isAlgorithmBusy;
    std::function<bool(QObject*)> acceptsRelease;
    std::function<void(const QJsonObject&)> deliver;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QObject> target;
};

} // namespace UV
