#pragma once

// The "Snap to geometry" button of the Retopo inspector's Functions grid. A left click asks to switch
// snapping on or off; a right click (or the context-menu key) opens a popup over the view that lists
// the snap targets. The control keeps no snapping state: it reports wishes through its commit
// callback and shows what setSnapState hands it.

#include <QFrame>
#include <QJsonValue>
#include <QPointer>
#include <QPushButton>
#include <QString>

#include <array>
#include <functional>

class QLabel;

namespace Retopo {

class SnapControl : public QPushButton
{
    Q_OBJECT
public:
    class TargetPopup : public QFrame
    {
    public:
        explicit TargetPopup(QWidget* parent);
        ~TargetPopup() override;

    protected:
        void keyPressEvent(QKeyEvent* event) override;
        void paintEvent(QPaintEvent* event) override;
    };

    struct TargetRow
    {
        QPushButton* button = nullptr;
        QLabel* icon = nullptr;
        QLabel* text = nullptr;
        QLabel* check = nullptr;
    };

    using Commit = std::function<void(const QString& key, const QJsonValue& value)>;

    SnapControl(QWidget* parent, QWidget* viewport, Commit commit);
    ~SnapControl() override;

    // Shows the published snapping switch and snap target.
    void setSnapState(bool on, const QString& target);
    // Places the popup centred on the view (inside its screen) and shows it.
    void showTargetPopup();

    // The nine snap targets: id, label, icon name.
    struct Target
    {
        const char* id;
        const char* label;
        const char* icon;
    };
    static const std::array<Target, 9>& targets();

    bool shownOn() const { return on; }
    QString shownTarget() const { return target; }
    TargetPopup* targetPopup() const { return popup; }
    const std::array<TargetRow, 9>& targetRows() const { return rows; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void rowClicked(int index);

    QPointer<QWidget> viewport;
    QPointer<QWidget> watchedWindow;
    TargetPopup* popup = nullptr;
    QWidget* body = nullptr;
    Commit commit;
    bool on = false;
    bool rightPressed = false;
    QString target;
    std::array<TargetRow, 9> rows;
};

} // namespace Retopo
