#pragma once

// The Retopo view. Its drawing is not built yet; it owns the Retopo editor.

#include "retopo/editor.h"

#include <QPointer>
#include <QWidget>

namespace Retopo {

class Viewport : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;

    QPointer<Editor> editor;
};

} // namespace Retopo
