#pragma once

// The start page of the main window: greeting, start buttons, status line, recent project cards and a
// drop target for project files. The window drives it from outside; the page decides nothing about
// projects itself and only reports what the user asked for through its callbacks.

#include <QImage>
#include <QJsonArray>
#include <QWidget>

#include <functional>

class QMimeData;
class QPainter;

namespace QtUi {

class HomeScreen : public QWidget
{
public:
    explicit HomeScreen(QWidget* parent = nullptr, int backgroundOffset = 0);
    ~HomeScreen() override;

    // Empty callbacks are simply not called.
    std::function<void()> onNewProject;
    std::function<void()> onOpenProject;
    std::function<void(const QString& path)> onOpenProjectFile;
    std::function<void()> onResized;

    // How far above the page the background starts: the header grip above the page shows its top.
    const int backgroundOffset;

    void setReady(bool ready);
    void setBusy(bool busy, const QString& text = QString());
    void setError(const QString& text);
    void setRecentProjects(const QJsonArray& projects);
    void setShowAllProjects(bool all);
    bool showingAllProjects() const;

    void retranslate();
    void relayout();

    // Also used by the window to continue the page's background under the header grip (offset 0).
    void paintBackground(QPainter& painter, int offset);

    // A preview image of at most 640 × 400, or a null image for anything missing, too large or not
    // a PNG/JPEG file. Size limits are checked on the image header before decoding.
    static QImage loadThumbnail(const QString& path);

    // The absolute path of the single project file a drag carries, else empty.
    static QString draggedProjectFile(const QMimeData* mime);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    struct Private;
    Private* d = nullptr;
};

} // namespace QtUi
