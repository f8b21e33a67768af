#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace QtUi {

class CustomMenus;
struct WindowPresentation;

// Lower-case hexadecimal SHA-256 of the object's compact JSON.
QString jsonRevision(const QJsonObject& object);
// Lower-case hexadecimal SHA-256 of bytes written with QDataStream.
QString streamRevision(const QByteArray& bytes);

QJsonObject windowPresentationState(const WindowPresentation& presentation);

namespace FunctionProfiles {
QJsonObject state(const CustomMenus& profile);
}

} // namespace QtUi
