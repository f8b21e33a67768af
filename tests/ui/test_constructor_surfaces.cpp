#include "ui/constructor_surfaces.h"

#include <QApplication>
#include <QCloseEvent>

#include <gtest/gtest.h>

#include <vector>

namespace {

using Surface = QtUi::ConstructorSurfaces::Surface;

TEST(ConstructorSurface, TakesTheParentsQuietAttributesOnly)
{
    QWidget quiet;
    quiet.setAttribute(Qt::WA_ShowWithoutActivating);
    quiet.setAttribute(Qt::WA_DontShowOnScreen);
    Surface fromQuiet(&quiet, Qt::Window);
    EXPECT_TRUE(fromQuiet.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(fromQuiet.testAttribute(Qt::WA_DontShowOnScreen));

    QWidget plain;
    Surface fromPlain(&plain, Qt::Window);
    EXPECT_FALSE(fromPlain.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_FALSE(fromPlain.testAttribute(Qt::WA_DontShowOnScreen));
    EXPECT_FALSE(fromPlain.onEvent);
    EXPECT_FALSE(fromPlain.onClose);
}

TEST(ConstructorSurface, ClosingOnlyHidesItAndTellsTheOwner)
{
    QWidget owner;
    owner.setAttribute(Qt::WA_DontShowOnScreen);
    auto* surface = new Surface(&owner, Qt::Window);
    QPointer<Surface> alive(surface);
    std::vector<QEvent::Type> events;
    int closes = 0;
    surface->onEvent = [&events](QEvent::Type type) { events.push_back(type); };
    surface->onClose = [&closes] { ++closes; };

    surface->show();
    EXPECT_NE(std::find(events.begin(), events.end(), QEvent::Show), events.end());
    EXPECT_FALSE(surface->close()) << "the close request is refused";
    EXPECT_TRUE(alive);
    EXPECT_TRUE(surface->isHidden());
    EXPECT_EQ(closes, 1);
    EXPECT_NE(std::find(events.begin(), events.end(), QEvent::Hide), events.end());
}

} // namespace
