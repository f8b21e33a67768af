#include "geometry/object.h"

namespace Retopo {

void Result::clearObjects()
{
    // Swap into a local so the objects (and the Geometries they may be the last holder of)
    // are released here, not kept alive by a list that merely reports itself empty.
    QList<Object> dropped;
    dropped.swap(objects);
}

} // namespace Retopo
