#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>

#include <array>
#include <vector>

namespace QtUi {

namespace Grid {
class InspectorGridLayout;
}

// One adjustable lab parameter as the fixed inspector and the function catalogue know it.
struct FixedParameterDescriptor
{
    struct Choice
    {
        QJsonValue value;
        QString label;
    };

    QString key;
    QString field;
    QString label;
    int kind = 0; // 0 number, 1 boolean, 2 choice
    double minimum = 0;
    double maximum = 0;
    double step = 0;
    QJsonValue defaultValue;
    int flags = 0;
    QList<Choice> choices;
    int displayUnit = 0; // 1: stored in metres, shown in millimetres
};

bool isBakeViewportLab(const QString& lab);
bool labHasInspectorSection(const QString& lab, const QString& section);
QString primaryInspectorSection(const QString& lab);
bool isUiBlockId(const QString& text);
bool hasExplicitPlacement(const QJsonArray& cells);
const std::vector<FixedParameterDescriptor>& fixedLayoutSpecFor(const QString& lab);
QJsonArray fixedInspectorBlocks(const QString& lab, const QJsonArray& baseBlocks, bool includeCreateBlocks);

namespace Grid {
// Anchor widgets of a block take their places, in order, from the anchor positions (half units).
bool applyFixedLayout(InspectorGridLayout* layout, const QJsonArray& cells, const QList<QPoint>& anchorPositions);
} // namespace Grid

namespace ViewportToolDocks {

struct DockId
{
    int view = 0; // 0 = 2D, 1 = 3D
    int side = 0; // 0 = left, 1 = right, 2 = bottom
    bool found = false;
};

int fixedToolCount(const QString& lab);
QString defaultDockId(const QString& lab);
DockId parseDockId(const QString& lab, const QString& dockId);
// The side (0 left, 1 right, 2 bottom) of one of the lab's 3D view docks; not found for any other id.
DockId sideOf(const QString& lab, const QString& dockId);
// Left, right and bottom dock rectangles; an empty rectangle where a dock does not fit.
std::array<QRect, 3> layoutDocks(const QRect& view, const std::array<int, 3>& counts, int cellSize,
                                 const QList<QRect>& obstacles);

} // namespace ViewportToolDocks

} // namespace QtUi
