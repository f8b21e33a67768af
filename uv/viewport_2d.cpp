#include "uv/viewport_2d.h"

namespace UV {

Viewport2D::Viewport2D(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("uvEditorView"));
    setFocusPolicy(Qt::StrongFocus);
}

} // namespace UV
