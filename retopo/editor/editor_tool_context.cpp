// Whether a tool has anything to work on in the view.

#include "retopo/editor/editor.h"

namespace Retopo {

bool Editor::toolHasContext(int tool) const
{
    // Select and Select Lasso need something shown; every other tool an editable target.
    return toolApplies(tool);
}

} // namespace Retopo
