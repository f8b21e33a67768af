#pragma once

// Native UV selection and transform control of the window. Its input handling is not built yet;
// it holds its defaults and the six callbacks the window fills.

#include <QJsonObject>
#include <QString>

#include <functional>

namespace UV {

struct Controller
{
    QString selectionMode = QStringLiteral("island");
    QString tool = QStringLiteral("select");
    QString shape = QStringLiteral("box");
    bool active = false;

    std::function<bool(const QJsonObject&)> selectionListCheck;
    std::function<void(const QJsonObject&)> publishTransform;
    std::function<void(const QJsonObject&)> publishSelection;
    std::function<void()> repaintEditor;
    std::function<void(const QString&, double)> recordTiming;
    std::function<void(const QJsonObject&)> sendTransaction;
};

} // namespace UV
