#pragma once

#include <QByteArray>
#include <QString>

namespace QtUi {

// The base style sheet of the application.
QString applicationStyleSheet();

// Writes the bytes through a QSaveFile: true only when every byte was written and the commit
// succeeded; otherwise the previous file stays.
bool saveFileAtomically(const QString& path, const QByteArray& bytes);

} // namespace QtUi
