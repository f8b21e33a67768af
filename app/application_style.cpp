#include "app/application_style.h"

#include <QSaveFile>

namespace QtUi {

QString applicationStyleSheet()
{
    return QStringLiteral(
        "QMainWindow,QWidget#labHub,QWidget#uvPresentationRoot{background-color:#151819;}"
        "QWidget{color:#d4d9d7;font-size:13px;}"
        // Message boxes are top-level windows that would otherwise paint the platform's light window
        // colour behind the light text above.
        "QMessageBox{background-color:#1e2223;}"
        "QLabel#labUnavailable{color:#7d8985;font-size:15px;}"
        "QLabel#labHubStatus{color:#9aa6a2;background-color:#1b1f20;}"
        "QPushButton{background-color:#252a2b;border:1px solid #3c4341;border-radius:6px;padding:5px 12px;}"
        "QPushButton:hover{background-color:#2d3334;}"
        "QPushButton:checked{background-color:#2f5c4a;border-color:#8ae6ba;color:#eafff5;}"
        "QPushButton:disabled{color:#5c6663;}");
}

bool saveFileAtomically(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace QtUi
