#pragma once

// Collapsible sections of a lab inspector and the even gaps between them.

#include <QFrame>
#include <QPointer>
#include <QSpacerItem>

class QAbstractButton;
class QVBoxLayout;

namespace QtUi {

// A section frame whose first child is its checkable header (checked = expanded).
class SectionPanel : public QFrame
{
    Q_OBJECT
public:
    SectionPanel();
    ~SectionPanel() override;

    QAbstractButton* header = nullptr;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Makes the header strip, and the whole panel while collapsed, one big toggle of the section.
class SectionHeaderHitArea : public QObject
{
    Q_OBJECT
public:
    SectionHeaderHitArea(QWidget* panel, QAbstractButton* header);
    ~SectionHeaderHitArea() override;

    // A point in panel coordinates: an expanded section answers only on its header strip.
    bool hits(const QPoint& point) const;
    bool eventFilter(QObject* watched, QEvent* event) override;

    QPointer<QWidget> panel;
    QPointer<QAbstractButton> header;
    bool pressedInside = false;
};

// Keeps one 8 px gap between consecutive visible sections of an inspector's vertical box layout.
class InspectorSectionSpacing : public QObject
{
    Q_OBJECT
public:
    // The spacer items this object inserted, told apart from anyone else's spacers.
    class Gap : public QSpacerItem
    {
    public:
        Gap();
    };

    explicit InspectorSectionSpacing(QVBoxLayout* layout);
    ~InspectorSectionSpacing() override;

    bool eventFilter(QObject* watched, QEvent* event) override;
    void update();

    QPointer<QVBoxLayout> layout;
    bool updating = false;
};

} // namespace QtUi
