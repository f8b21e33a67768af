#include "ui/camera_point_transition.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using QtUi::CameraPointTransition;

// The animation is driven by hand through its current time, so nothing here waits on a clock.
struct TransitionFixture {
    TransitionFixture() { transition.animation.setDuration(180); }
    void advanceTo(int ms) { transition.animation.setCurrentTime(ms); }
    CameraPointTransition transition;
};

TEST(CameraPointTransition, StepSeesTheProgressUntilTheEnd)
{
    TransitionFixture f;
    std::vector<float> seen;
    f.transition.start([&](float t) {
        seen.push_back(t);
        return true;
    });
    EXPECT_TRUE(f.transition.isRunning());
    f.advanceTo(90);
    f.advanceTo(180);
    ASSERT_FALSE(seen.empty());
    EXPECT_FLOAT_EQ(seen.back(), 1.0f);
    for (size_t i = 1; i < seen.size(); ++i)
        EXPECT_GE(seen[i], seen[i - 1]);
    EXPECT_FALSE(f.transition.isRunning());
    // Finished transitions keep no step: later animation values reach nobody.
    const size_t calls = seen.size();
    f.advanceTo(50);
    EXPECT_EQ(seen.size(), calls);
}

TEST(CameraPointTransition, StepAnsweringFalseEndsItAtOnce)
{
    TransitionFixture f;
    int calls = 0;
    f.transition.start([&](float) {
        ++calls;
        return false;
    });
    f.advanceTo(30);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(f.transition.isRunning());
    EXPECT_EQ(f.transition.animation.state(), QAbstractAnimation::Stopped);
    f.advanceTo(60);
    EXPECT_EQ(calls, 1);
}

TEST(CameraPointTransition, StartReplacesARunningTransition)
{
    TransitionFixture f;
    int first = 0;
    int second = 0;
    f.transition.start([&](float) {
        ++first;
        return true;
    });
    f.advanceTo(40);
    const int firstCalls = first;
    f.transition.start([&](float) {
        ++second;
        return true;
    });
    f.advanceTo(100);
    EXPECT_EQ(first, firstCalls);
    EXPECT_GT(second, 0);
    f.transition.stop();
    EXPECT_FALSE(f.transition.isRunning());
    const int secondCalls = second;
    f.advanceTo(120);
    EXPECT_EQ(second, secondCalls);
}

TEST(CameraPointTransition, StepMayStartTheNextTransition)
{
    TransitionFixture f;
    int followUp = 0;
    f.transition.start([&](float) {
        // The first step hands over to another one and asks to stop; the new one must survive.
        f.transition.start([&](float) {
            ++followUp;
            return true;
        });
        return false;
    });
    f.advanceTo(20);
    EXPECT_TRUE(f.transition.isRunning());
    f.advanceTo(60);
    EXPECT_GT(followUp, 0);
}

} // namespace
