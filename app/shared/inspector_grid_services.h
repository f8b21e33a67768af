#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QRect>

class QWidget;

namespace QtUi {

namespace Grid {

class InspectorGridLayout;
class InspectorParameterWrapper;

// Writes an inspector's column count and re-lays out every grid and parameter wrapper inside it.
void setInspectorColumns(QWidget* widget, int columns);
// A wrapped parameter shows only in inspectors of four or more columns.
void updateParameterWrapper(InspectorParameterWrapper* wrapper);

// A cell of an interface document names its widget with a non-empty string "id".
bool hasCellIdentity(const QJsonObject& cell);
bool isValidGapCell(const QJsonObject& cell);
bool isValidCompactCell(const QJsonObject& cell);
// Sizes a placed cell may have on a board of the given half units.
bool isValidCellRect(const QRect& halfUnits, int boardWidth, int boardHeight);

QList<QWidget*> collectFixedCells(InspectorGridLayout* layout, const QJsonArray& cells);

} // namespace Grid

namespace FixedBlockPreview {

void styleCell(QWidget* widget, const QJsonObject& cell);

} // namespace FixedBlockPreview

} // namespace QtUi
