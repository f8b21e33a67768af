#pragma once

// The animated move of a view's orbit point. The owning view sets the animation's duration and
// easing and starts a transition with a step function; the step receives the eased progress from
// 0 to 1 and returns false to end the transition (for instance when the user took the camera over).
// Kept inline so that the views of every lab can hold one without linking the interface library.

#include <QObject>
#include <QVariant>
#include <QVariantAnimation>

#include <functional>
#include <memory>

namespace QtUi {

class CameraPointTransition : public QObject
{
public:
    using Step = std::function<bool(float)>;

    explicit CameraPointTransition(QObject* parent = nullptr)
        : QObject(parent)
    {
        QObject::connect(&animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            // The step may start or stop a transition itself: it runs on its own reference.
            const std::shared_ptr<Step> step = current;
            if (step && !(*step)(value.toFloat()) && current == step)
                stop();
        });
        QObject::connect(&animation, &QAbstractAnimation::finished, this, [this] { current.reset(); });
    }

    ~CameraPointTransition() override
    {
        current.reset();
        animation.stop();
    }

    CameraPointTransition(const CameraPointTransition&) = delete;
    CameraPointTransition& operator=(const CameraPointTransition&) = delete;

    // Stops any running transition, then animates the progress from 0 to 1 through `step`.
    void start(Step step)
    {
        stop();
        animation.setStartValue(0.0f);
        animation.setEndValue(1.0f);
        current = std::make_shared<Step>(std::move(step));
        animation.start();
    }

    // Stops the animation and drops its step; safe when nothing runs.
    void stop()
    {
        animation.stop();
        current.reset();
    }

    bool isRunning() const { return current != nullptr && animation.state() == QAbstractAnimation::Running; }

    QVariantAnimation animation;

private:
    std::shared_ptr<Step> current;
};

} // namespace QtUi
