#pragma once

// Small pieces that lab inspectors and dialogs share: the on/off switch, the look of positive and
// negative buttons and the paint lab's layout entries under their older inspector ids.

#include "app/shared/fixed_blocks.h"

#include <QAbstractButton>
#include <QString>

#include <optional>

namespace QtUi {

// An on/off switch drawn as a 34 x 22 px track with a knob, centred in a square grid cell. The whole
// widget is the click area.
class Toggle : public QAbstractButton
{
    Q_OBJECT
public:
    static constexpr int switchWidth = 34;
    static constexpr int switchHeight = 22;

    explicit Toggle(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// One style sheet for push buttons whose property "semantic" is "positive" or "negative".
QString semanticButtonStyle();

// The paint lab's fixed layout entry for an older inspector id ("paint-inspector-brush-size" and its
// two siblings); none for any other id, the current ids included.
std::optional<FixedParameterDescriptor> paintFixedLayoutSpec(const QString& id);

} // namespace QtUi
