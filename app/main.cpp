#include <QApplication>
#include <QMainWindow>

// Placeholder entry point: opens the main window frame until the start-up sequence exists.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Tarvox 3D Studio"));
    window.resize(1280, 800);
    window.show();
    return app.exec();
}
