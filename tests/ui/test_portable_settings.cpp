// Which import modes a portable settings category offers.

#include "ui/portable_settings.h"

#include <gtest/gtest.h>

TEST(PortableSettings, ModesFollowAvailabilityPreparationAndMerge)
{
    using Category = QtUi::PortableSettings::Category;
    auto prepare = [](const QJsonValue&) { return QtUi::PreparedPreferences{}; };
    auto prepareWithContext = [](const QJsonValue&, const QJsonObject&) { return QtUi::PreparedPreferences{}; };
    auto merge = [](const QJsonValue& current, const QJsonValue&) { return current; };
    struct Case {
        const char* id;
        Category category;
        QStringList modes;
    };
    Category unavailable;
    unavailable.prepare = prepare;
    unavailable.merge = merge;
    unavailable.available = [] { return false; };
    Category replaceOnly;
    replaceOnly.prepare = prepare;
    replaceOnly.available = [] { return true; };
    Category contextual;
    contextual.prepareWithContext = prepareWithContext;
    contextual.merge = merge;
    Category mergeWithoutPreparation;
    mergeWithoutPreparation.merge = merge;
    const QList<Case> cases{
        {"nothing bound", Category{}, {}},
        {"unavailable now", unavailable, {}},
        {"replace only", replaceOnly, {"replace"}},
        {"context preparation and merge, no availability hook", contextual, {"replace", "merge"}},
        {"merge without a preparation", mergeWithoutPreparation, {}},
    };
    QtUi::PortableSettings settings;
    for (const Case& c : cases) {
        settings.registerCategory(c.id, c.category);
        EXPECT_EQ(settings.supportedModes(c.id), c.modes) << c.id;
    }
    EXPECT_TRUE(settings.supportedModes("unknown").isEmpty());
    EXPECT_EQ(settings.category("unknown"), nullptr);
    // Registering again replaces the category.
    settings.registerCategory("replace only", Category{});
    EXPECT_TRUE(settings.supportedModes("replace only").isEmpty());
}
