#pragma once

#include <QByteArray>
#include <QPointer>
#include <QSplitter>
#include <QSplitterHandle>

class QScrollArea;

namespace QtUi {

// Puts a lab's inspector beside its view and keeps the inspector on whole grid columns.
class WorkbenchSplitter : public QSplitter
{
    Q_OBJECT
public:
    // A dark handle with a short grip line that lights up while hovered or dragged.
    class Handle : public QSplitterHandle
    {
    public:
        Handle(Qt::Orientation orientation, QSplitter* parent);

        bool hovered = false;
        bool pressed = false;

        bool highlighted() const { return isEnabled() && (hovered || pressed); }
        // Where the grip line is centred, in handle coordinates.
        QPoint gripCentre() const;

    protected:
        bool event(QEvent* event) override;
        void paintEvent(QPaintEvent* event) override;

    private:
        void refreshLook();
    };

    explicit WorkbenchSplitter(Qt::Orientation orientation, QWidget* parent = nullptr);
    ~WorkbenchSplitter() override;

    static void attachInspector(WorkbenchSplitter* splitter, QScrollArea* inspector, int maximumColumns);
    static void applyInspectorWidth(WorkbenchSplitter* splitter, bool userDriven);
    // Makes the inspector follow the column count shared by every lab from now on.
    static void setSharedInspectorWidth(WorkbenchSplitter* splitter);

    // The grips of this splitter's handles follow this widget's vertical centre.
    QPointer<QWidget> gripAnchor;
    int initialInspectorWidth = 0;
    QPointer<QScrollArea> inspector;
    bool applyingWidth = false;
    bool sharedInspectorWidth = false;
    int maxInspectorColumns = 8;
    // A splitter state to restore at the next show.
    QByteArray savedState;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    QSplitterHandle* createHandle() override;

    void scheduleColumnSnapping();
};

} // namespace QtUi
