#pragma once

#include <QEvent>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>
#include <utility>

namespace QtUi {

class DetachedLabHost;

// A rectangle usable as window geometry: not inverted, and its extent still fits an int.
bool isValidRect(const QRect& rect);

// Whether some layout inside the parent (at any depth) holds the widget; such a widget cannot be
// taken out and put back at its geometry.
bool isManagedByLayout(QWidget* parent, QWidget* widget);

// Chooses the screen (index, or -1 when none fits) and the geometry of a new lab window.
std::pair<int, QRect> placeDetachedWindow(const QRect& stored, const QRect& fallback, const QList<QRect>& screens,
                                          int currentScreen, int primaryScreen);

// The labs shown in windows of their own.
class DetachedLabRegistry
{
public:
    struct Entry
    {
        QPointer<QWidget> content;
        QPointer<QWidget> homeParent;
        QPointer<QWidget> window;
        QRect homeGeometry;
        bool wasVisible = false;
        // Asked before the lab may leave or return; a non-empty text is the refusal code.
        std::function<QString()> returnCheck;
    };

    struct Result
    {
        QString code;
        bool changed = false;
    };

    explicit DetachedLabRegistry(QWidget* parent = nullptr);
    ~DetachedLabRegistry();
    DetachedLabRegistry(const DetachedLabRegistry&) = delete;
    DetachedLabRegistry& operator=(const DetachedLabRegistry&) = delete;

    QPointer<QWidget> mainWindow;
    QHash<QString, Entry> entries;
    quint64 revision = 0;
    bool changing = false;

    std::function<void(const QString& lab)> onReturned;
    std::function<void(DetachedLabHost* window, QEvent::Type type)> hostEventObserver;
    std::function<void(const QString& lab)> onDetached;
    std::function<void(DetachedLabHost* window)> beforeReturn;
    // The remembered normal rectangle of a lab's window (null when none) and storing it.
    std::function<QRect(const QString& lab)> storedNormalRect;
    std::function<void(const QString& lab, const QRect& rect)> storeNormalRect;

    // Moves the lab's content into a window of its own.
    Result attach(const QString& lab, QWidget* content, std::function<QString()> returnCheck = {});
    // Records a window for the lab without moving any content.
    void detach(const QString& lab, QWidget* window);
    // Takes the lab back into the main window.
    Result setDetached(const QString& lab, bool force, bool fromWindowDestruction);
    Result reattach(const QString& lab);
    // Takes every lab back at once, as the main window does while it closes.
    void reattachAll();
    // Remembers the normal geometry of every open lab window.
    void storeNormalRects();

    static QWidget* detachedWindow(const DetachedLabRegistry& registry, const QString& lab);
    static QJsonObject state(const DetachedLabRegistry& registry, const QString& lab);
};

} // namespace QtUi
