#pragma once

class QSplitter;

namespace QtUi {

// Refuses (false) any height other than 0 and 2 to 8; otherwise stores it in the splitter's
// property "statusHalfUnits", gives the status pane (the splitter's last widget) that height and
// lays the splitter out again.
bool setStatusSplitterHalfUnits(QSplitter* splitter, int halfUnits);

} // namespace QtUi
