#include "geometry/cancel.h"

#include <gtest/gtest.h>

TEST(CancelFlag, ThrowsOnlyWhenSet)
{
    EXPECT_NO_THROW(Retopo::throwIfCanceled({}));
    auto flag = std::make_shared<std::atomic_bool>(false);
    EXPECT_NO_THROW(Retopo::throwIfCanceled(flag));
    flag->store(true);
    try {
        Retopo::throwIfCanceled(flag);
        FAIL() << "expected a cancel";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Loading canceled");
    }
}
