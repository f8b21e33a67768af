#pragma once

// The small builders and lenient readers of the tool options panels, shared by the editor's shell and the
// tools that build panels of their own (retopo/editor/editor_shell.cpp defines them), and the row of
// buttons that stands for a hidden combo box (retopo/editor/editor_tool_shelf.cpp defines those).

#include <QString>

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QIcon;
class QJsonObject;
class QObject;
class QToolButton;
class QWidget;

namespace QtUi {
class IntegerEdit;
}

namespace Retopo {

namespace PanelParts {

// The Retopo translation of an English source text.
QString translated(const char* text);
// Lenient readers of the tool state: the value when it has the right type, else the fallback.
int readInt(const QJsonObject& state, const char* key, int fallback);
bool readBool(const QJsonObject& state, const char* key, bool fallback);
// Setters that do not signal the change (each ignores a null widget).
void setCheckedQuietly(QCheckBox* check, bool on);
void setIndexQuietly(QComboBox* combo, int index);
void setValueQuietly(QtUi::IntegerEdit* edit, int value);
// A grid-marked integer field.
QtUi::IntegerEdit* integerEdit(QWidget* parent, QObject* companion, int minimum, int maximum, int value,
                               const QString& suffix = {});
// A translated check box appended to the panel's layout.
QCheckBox* check(QWidget* panel, const char* text, bool checked, const char* objectName = nullptr);
// A panel with a vertical layout appended to the options body.
QWidget* panel(QWidget* body);
// A labelled integer field appended to the panel as a row of its own.
QtUi::IntegerEdit* labelledRow(QWidget* panel, const char* label, QObject* companion, int minimum, int maximum,
                               int value, const QString& suffix = {});
// One 36 × 36 checkable grid button of a row that stands for a combo box item, and the row it goes into.
QToolButton* rowButton(QComboBox* combo, int index, const QString& name, const QIcon& icon);
QHBoxLayout* buttonRow();

} // namespace PanelParts

} // namespace Retopo
