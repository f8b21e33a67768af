#include "app/shared/status_splitter.h"

#include <QSplitter>

namespace QtUi {

namespace {
constexpr int halfUnitPixels = 10;
}

bool setStatusSplitterHalfUnits(QSplitter* splitter, int halfUnits)
{
    if (!splitter || !(halfUnits == 0 || (halfUnits >= 2 && halfUnits <= 8)))
        return false;
    splitter->setProperty("statusHalfUnits", halfUnits);
    const int count = splitter->count();
    if (count > 1) {
        QList<int> sizes = splitter->sizes();
        int total = 0;
        for (int size : sizes)
            total += size;
        sizes.last() = halfUnits * halfUnitPixels;
        sizes.first() = std::max(0, total - sizes.last());
        splitter->setSizes(sizes);
    }
    splitter->updateGeometry();
    splitter->update();
    return true;
}

} // namespace QtUi
