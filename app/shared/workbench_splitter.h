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
    class Handle : public QSplitterHandle
    {
    public:
        Handle(Qt::Orientation orientation, QSplitter* parent);
    };

    explicit WorkbenchSplitter(Qt::Orientation orientation, QWidget* parent = nullptr);
    ~WorkbenchSplitter() override;

    static void attachInspector(WorkbenchSplitter* splitter, QScrollArea* inspector, int maximumColumns);
    static void applyInspectorWidth(WorkbenchSplitter* splitter, bool userDriven);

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

private:
    void scheduleColumnSnapping();
};

} // namespace QtUi
