#include "uv/native_keys.h"

#include <QCoreApplication>

namespace UV {

NativeKeys::NativeKeys(QObject* targetObject, QObject* parent)
    : QObject(parent)
    , target(targetObject)
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
}

NativeKeys::~NativeKeys()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

bool NativeKeys::eventFilter(QObject* watched, QEvent* event)
{
    return QObject::eventFilter(watched, event);
}

} // namespace UV
