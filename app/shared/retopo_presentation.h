#pragma once

// A value snapshot of the live Retopo inspector, from which the UI constructor draws its Retopo
// preview: the cells of its blocks, the open sections, the visible scene rows and the view's marks.

#include <QIcon>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QRect>
#include <QSize>
#include <QString>

namespace Retopo {

struct ConstructorPresentation
{
    struct Cell
    {
        QString label;
        QIcon icon;
        QSize iconSize;
        bool enabled = false;
        bool checked = false;
        QString id; // the block id of the cell; empty for header cells
    };
    struct Section
    {
        QString name;
        bool expanded = false;
    };
    struct SceneRow
    {
        QString text;
        QIcon icon;
        int depth = 0;
        bool selected = false;
    };

    QList<Cell> sceneCells;
    QList<Cell> toolCells;
    QList<Cell> functionCells;
    QList<Cell> headerCells;
    QList<Section> sections;
    QList<SceneRow> sceneRows;
    QMap<QString, QJsonValue> controlValues;
    QString statusText;
    QSize viewSize;
    QRect showBakeRect;
    QRect toolOptionsRect;
    bool bakePreview = false;
    int inspectorColumns = 3;
    int statusHalfUnits = 0;
};

} // namespace Retopo
