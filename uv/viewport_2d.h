#pragma once

// The UV editor view. Its drawing is not built yet; the window creates it hidden and keeps its
// callback slots.

#include <QJsonObject>
#include <QWidget>

#include <functional>

namespace UV {

class Viewport2D : public QWidget
{
    Q_OBJECT
public:
    explicit Viewport2D(QWidget* parent = nullptr);

    std::function<bool()> enabledTest;
    std::function<void(const QJsonObject&)> pointerEvent;
    std::function<void(const QJsonObject&)> viewChanged;
};

} // namespace UV
