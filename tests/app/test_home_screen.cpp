#include "shared/app_test_support.h"

#include "app/home_screen.h"
#include "app/window.h"
#include "retopo/workspace/workspace.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QVariantAnimation>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

using QtUi::HomeScreen;

// Most cases run without animation so that every state is final when a setter returns.
class HomeScreenTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        previousMotion = qgetenv("TARVOX_REDUCED_MOTION");
        hadMotion = qEnvironmentVariableIsSet("TARVOX_REDUCED_MOTION");
        qputenv("TARVOX_REDUCED_MOTION", "1");
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override
    {
        if (hadMotion)
            qputenv("TARVOX_REDUCED_MOTION", previousMotion);
        else
            qunsetenv("TARVOX_REDUCED_MOTION");
    }

    QString touch(const QString& name, const QByteArray& content = "project")
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(content);
        return path;
    }

    std::unique_ptr<HomeScreen> shownPage(int width = 1100, int height = 800)
    {
        auto page = std::make_unique<HomeScreen>(nullptr, 12);
        page->resize(width, height);
        page->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        QCoreApplication::processEvents();
        return page;
    }

    static QList<QAbstractButton*> cards(const HomeScreen& page)
    {
        QList<QAbstractButton*> result;
        for (QAbstractButton* button : page.findChildren<QAbstractButton*>()) {
            if (button->objectName().startsWith(QLatin1String("homeRecentProject"))
                || button->objectName().startsWith(QLatin1String("homeEmptySlot")))
                result.append(button);
        }
        std::sort(result.begin(), result.end(), [](QAbstractButton* a, QAbstractButton* b) {
            return a->objectName().mid(a->objectName().lastIndexOf(QRegularExpression("\\D")) + 1).toInt()
                < b->objectName().mid(b->objectName().lastIndexOf(QRegularExpression("\\D")) + 1).toInt();
        });
        return result;
    }

    QTemporaryDir dir;
    QByteArray previousMotion;
    bool hadMotion = false;
};

// The platform's effects switch: combo animation only counts while general effects are on too.
void enablePlatformMotion()
{
    QApplication::setEffectEnabled(Qt::UI_General, true);
    QApplication::setEffectEnabled(Qt::UI_AnimateCombo, true);
}

QStringList names(const QList<QAbstractButton*>& buttons)
{
    QStringList result;
    for (const QAbstractButton* button : buttons)
        result << button->objectName();
    return result;
}

TEST_F(HomeScreenTest, EmptyListShowsFourSlotsAndTheEmptyNote)
{
    HomeScreen page(nullptr, 12);
    page.setReady(true);
    EXPECT_EQ(names(cards(page)),
              QStringList({"homeEmptySlot0", "homeEmptySlot1", "homeEmptySlot2", "homeEmptySlot3"}));
    for (QAbstractButton* slot : cards(page)) {
        EXPECT_FALSE(slot->isEnabled());
        EXPECT_EQ(slot->accessibleName(), QStringLiteral("Empty slot"));
    }
    EXPECT_TRUE(page.findChild<QLabel*>("homeRecentEmpty")->isVisibleTo(&page));
    EXPECT_EQ(page.accessibleName(), QStringLiteral("Project home"));
}

TEST_F(HomeScreenTest, OneProjectFillsTheFirstPlaceAndNumbersTheSlotsAfterIt)
{
    const QString path = touch("Robot Arm.tarvox");
    HomeScreen page(nullptr, 12);
    page.setReady(true);
    page.setRecentProjects(QJsonArray{QJsonObject{{"path", path}}});
    EXPECT_EQ(names(cards(page)),
              QStringList({"homeRecentProject0", "homeEmptySlot1", "homeEmptySlot2", "homeEmptySlot3"}));
    QAbstractButton* card = cards(page).front();
    EXPECT_TRUE(card->isEnabled());
    EXPECT_EQ(card->accessibleName(), QStringLiteral("Open Robot Arm"));
    EXPECT_EQ(card->accessibleDescription(), path);
    EXPECT_EQ(card->toolTip(), QStringLiteral("Open Robot Arm\n") + path);
    EXPECT_FALSE(page.findChild<QLabel*>("homeRecentEmpty")->isVisibleTo(&page));

    QStringList opened;
    page.onOpenProjectFile = [&](const QString& file) { opened << file; };
    card->click();
    EXPECT_EQ(opened, QStringList{path});
}

TEST_F(HomeScreenTest, CardsAreEnabledOnlyForAnExistingProjectWhileReadyAndIdle)
{
    const QString present = touch("present.tarvox");
    const QString absent = dir.filePath("gone.tarvox");
    struct Case {
        const char* label;
        QJsonObject entry;
        bool ready;
        bool busy;
        bool enabled;
        QString accessibleName;
    };
    const QList<Case> cases = {
        {"present, ready", {{"path", present}}, true, false, true, "Open present"},
        {"present, not ready", {{"path", present}}, false, false, false, "Open present"},
        {"present, busy", {{"path", present}}, true, true, false, "Open present"},
        {"exists false wins over the disk", {{"path", present}, {"exists", false}}, true, false, false,
         "present — file unavailable"},
        {"missing file without exists", {{"path", absent}}, true, false, false, "gone — file unavailable"},
        {"given name", {{"path", present}, {"name", "Hull"}}, true, false, true, "Open Hull"},
        {"empty name falls back to the file name", {{"path", dir.filePath(".tarvox")}, {"name", ""}, {"exists", true}},
         true, false, true, "Open .tarvox"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        HomeScreen page(nullptr, 12);
        page.setReady(c.ready);
        page.setBusy(c.busy);
        page.setRecentProjects(QJsonArray{c.entry});
        QAbstractButton* card = cards(page).front();
        EXPECT_EQ(card->isEnabled(), c.enabled);
        EXPECT_EQ(card->accessibleName(), c.accessibleName);

        QStringList opened;
        page.onOpenProjectFile = [&](const QString& file) { opened << file; };
        card->click();
        EXPECT_EQ(opened.isEmpty(), !c.enabled);
    }
}

TEST_F(HomeScreenTest, ManyProjectsAreCappedAndOnlyTheFirstFourShowUntilViewAll)
{
    QJsonArray projects;
    projects.append(QJsonObject{{"name", "no path"}});
    for (int i = 0; i < 60; ++i)
        projects.append(QJsonObject{{"path", dir.filePath(QStringLiteral("p%1.tarvox").arg(i))}, {"exists", true}});
    auto page = shownPage();
    page->setReady(true);
    page->setRecentProjects(projects);
    const QList<QAbstractButton*> all = cards(*page);
    ASSERT_EQ(all.size(), 50);
    EXPECT_EQ(all.front()->objectName(), QStringLiteral("homeRecentProject0"));
    EXPECT_EQ(all.back()->objectName(), QStringLiteral("homeRecentProject49"));
    for (int i = 0; i < all.size(); ++i)
        EXPECT_EQ(all[i]->isVisibleTo(page.get()), i < 4) << i;

    QWidget* hero = page->findChild<QWidget*>("homeGreeting");
    auto* viewAll = page->findChild<QAbstractButton*>("homeViewAll");
    EXPECT_EQ(viewAll->text(), QStringLiteral("View all"));
    viewAll->click();
    EXPECT_TRUE(page->showingAllProjects());
    EXPECT_EQ(viewAll->text(), QStringLiteral("Back"));
    EXPECT_EQ(viewAll->accessibleDescription(), QStringLiteral("Recent projects"));
    // Reduced motion: the greeting collapses at once.
    EXPECT_FALSE(hero->isVisibleTo(page.get()));
    EXPECT_EQ(hero->maximumHeight(), 0);
    for (QAbstractButton* card : all)
        EXPECT_TRUE(card->isVisibleTo(page.get()));

    // Going back while a card beyond the fourth has the focus hands the focus to New project.
    page->activateWindow();
    all[10]->setFocus();
    QCoreApplication::processEvents();
    viewAll->click();
    EXPECT_FALSE(page->showingAllProjects());
    EXPECT_TRUE(hero->isVisibleTo(page.get()));
    EXPECT_FALSE(all[10]->isVisibleTo(page.get()));
    if (QApplication::focusWidget()) {
        EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("homeNewProject"));
    }
}

TEST_F(HomeScreenTest, AnEqualListKeepsItsCards)
{
    const QJsonArray projects{QJsonObject{{"path", touch("a.tarvox")}}};
    HomeScreen page(nullptr, 12);
    page.setRecentProjects(projects);
    QPointer<QAbstractButton> first = cards(page).front();
    page.setRecentProjects(projects);
    EXPECT_FALSE(first.isNull());
    page.setRecentProjects(QJsonArray{QJsonObject{{"path", touch("b.tarvox")}}});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
}

TEST_F(HomeScreenTest, ColumnsFollowTheWidth)
{
    QJsonArray projects;
    for (int i = 0; i < 4; ++i)
        projects.append(QJsonObject{{"path", dir.filePath(QStringLiteral("p%1.tarvox").arg(i))}, {"exists", true}});
    const struct {
        int pageWidth;
        int columns;
    } cases[] = {{1200, 4}, {700, 2}, {400, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pageWidth);
        auto page = shownPage(c.pageWidth, 900);
        page->setRecentProjects(projects);
        QCoreApplication::processEvents();
        QSet<int> xs;
        for (QAbstractButton* card : cards(*page))
            xs.insert(card->x());
        EXPECT_EQ(xs.size(), c.columns);
        // Cards share the row without overlapping and stay inside the list.
        auto* list = page->findChild<QScrollArea*>("homeRecentProjects");
        for (QAbstractButton* card : cards(*page)) {
            EXPECT_EQ(card->height(), 220);
            EXPECT_LE(card->x() + card->width(), list->viewport()->width());
        }
    }
}

TEST_F(HomeScreenTest, StatusLineTellsStateAndError)
{
    struct Case {
        bool ready;
        bool busy;
        QString busyText;
        QString error;
        QString shown;
        QString colour;
    };
    const QList<Case> cases = {
        {true, false, {}, {}, {}, {}},
        {false, false, {}, {}, "Getting ready…", "#94a09f"},
        {true, true, {}, {}, "Working…", "#94a09f"},
        {true, true, "Saving project", {}, "Saving project", "#94a09f"},
        {true, true, "Saving project", "Disk full", "Disk full", "#ef8989"},
        {true, false, {}, "Not an Tarvox project", "This file is not a valid Tarvox project.", "#ef8989"},
        {true, false, {}, "not an Tarvox project", "not an Tarvox project", "#ef8989"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        HomeScreen page(nullptr, 12);
        page.setReady(c.ready);
        page.setBusy(c.busy, c.busyText);
        page.setError(c.error);
        auto* status = page.findChild<QLabel*>("homeStatus");
        EXPECT_EQ(status->isVisibleTo(&page), !c.shown.isEmpty());
        if (c.shown.isEmpty())
            continue;
        EXPECT_EQ(status->text(), c.shown);
        EXPECT_EQ(status->accessibleName(), c.shown);
        EXPECT_TRUE(status->styleSheet().contains(c.colour));
        const bool startEnabled = c.ready && !c.busy;
        EXPECT_EQ(page.findChild<QAbstractButton*>("homeNewProject")->isEnabled(), startEnabled);
        EXPECT_EQ(page.findChild<QAbstractButton*>("homeOpenProject")->isEnabled(), startEnabled);
    }
}

TEST_F(HomeScreenTest, StartButtonsCallBackOnlyWhenReady)
{
    HomeScreen page(nullptr, 12);
    int created = 0;
    int opened = 0;
    page.onNewProject = [&] { ++created; };
    page.onOpenProject = [&] { ++opened; };
    auto* newButton = page.findChild<QAbstractButton*>("homeNewProject");
    auto* openButton = page.findChild<QAbstractButton*>("homeOpenProject");
    newButton->click();
    openButton->click();
    EXPECT_EQ(created + opened, 0);
    page.setReady(true);
    newButton->click();
    openButton->click();
    EXPECT_EQ(created, 1);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(newButton->accessibleName(), QStringLiteral("New project"));
    EXPECT_EQ(openButton->text(), QStringLiteral("Open project…"));
    // Start buttons keep the 20 px rhythm and never shrink below their minimum.
    for (QAbstractButton* button : {newButton, openButton}) {
        EXPECT_GE(button->sizeHint().width(), 196);
        EXPECT_EQ((button->sizeHint().width() + 4) % 20, 0);
        EXPECT_EQ(button->height(), 56);
    }
}

TEST_F(HomeScreenTest, HeldReturnClicksOnce)
{
    auto page = shownPage();
    page->setReady(true);
    int created = 0;
    page->onNewProject = [&] { ++created; };
    auto* button = page->findChild<QAbstractButton*>("homeNewProject");
    for (bool repeat : {false, true, true, true}) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), repeat);
        QApplication::sendEvent(button, &press);
        EXPECT_TRUE(press.isAccepted());
    }
    EXPECT_EQ(created, 1);
}

TEST_F(HomeScreenTest, DropsOnlyOneExistingProjectFile)
{
    const QString project = touch("scene.tarvox");
    const QString capitals = touch("SCENE2.TARVOX");
    const QString other = touch("scene.obj");
    QDir(dir.path()).mkdir("folder.tarvox");
    const auto urls = [](const QStringList& paths) {
        QList<QUrl> list;
        for (const QString& path : paths)
            list << QUrl::fromLocalFile(path);
        return list;
    };
    struct Case {
        const char* label;
        QList<QUrl> urls;
        bool accepted;
    };
    const QList<Case> cases = {
        {"one project", urls({project}), true},
        {"suffix in capitals", urls({capitals}), true},
        {"two files", urls({project, capitals}), false},
        {"a folder", urls({dir.filePath("folder.tarvox")}), false},
        {"a missing file", urls({dir.filePath("missing.tarvox")}), false},
        {"another suffix", urls({other}), false},
        {"a remote file", {QUrl("https://example.com/a.tarvox")}, false},
        {"no urls", {}, false},
    };
    HomeScreen page(nullptr, 12);
    page.setReady(true);
    QStringList opened;
    page.onOpenProjectFile = [&](const QString& path) { opened << path; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        opened.clear();
        QMimeData mime;
        if (!c.urls.isEmpty())
            mime.setUrls(c.urls);
        else
            mime.setText("a.tarvox");
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&page, &enter);
        EXPECT_EQ(enter.isAccepted(), c.accepted);
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&page, &drop);
        EXPECT_EQ(drop.isAccepted(), c.accepted);
        EXPECT_EQ(opened.size(), c.accepted ? 1 : 0);
        if (c.accepted) {
            EXPECT_EQ(opened.front(), QFileInfo(c.urls.front().toLocalFile()).absoluteFilePath());
        }
    }

    // A busy page refuses even a good file.
    page.setBusy(true);
    QMimeData mime;
    mime.setUrls(urls({project}));
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    opened.clear();
    QApplication::sendEvent(&page, &drop);
    EXPECT_FALSE(drop.isAccepted());
    EXPECT_TRUE(opened.isEmpty());
}

class ThumbnailTest : public HomeScreenTest
{
protected:
    QString image(const QString& name, const QImage& content, const char* format)
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(content.save(path, format)) << name.toStdString();
        return path;
    }
};

TEST_F(ThumbnailTest, PreviewsAreBoundedAndOnlyPngOrJpeg)
{
    QImage small(100, 50, QImage::Format_RGB32);
    small.fill(Qt::red);
    QImage tall(200, 800, QImage::Format_RGB32);
    tall.fill(Qt::blue);
    // Monochrome keeps the oversized files tiny on disk while their headers report huge sizes.
    QImage wide(9000, 10, QImage::Format_Mono);
    wide.fill(0);
    QImage manyPixels(8192, 2049, QImage::Format_Mono);
    manyPixels.fill(0);

    struct Case {
        const char* label;
        QString path;
        QSize expected; // invalid: no preview
    };
    const QList<Case> cases = {
        {"small PNG is enlarged to fit", image("small.png", small, "PNG"), QSize(640, 320)},
        {"JPEG under a misleading name", image("tall.dat", tall, "JPEG"), QSize(100, 400)},
        {"wider than 8192", image("wide.png", wide, "PNG"), QSize()},
        {"over sixteen million pixels", image("many.png", manyPixels, "PNG"), QSize()},
        {"a BMP", image("small.bmp", small, "BMP"), QSize()},
        {"damaged PNG", touch("broken.png", QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(64, '\x7f')), QSize()},
        {"not an image", touch("text.png", "hello"), QSize()},
        {"missing", dir.filePath("none.png"), QSize()},
        {"relative", QStringLiteral("small.png"), QSize()},
        {"a folder", dir.path(), QSize()},
        {"empty", QString(), QSize()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QImage preview = HomeScreen::loadThumbnail(c.path);
        EXPECT_EQ(preview.size(), c.expected.isValid() ? c.expected : QSize(0, 0));
    }

    // Files over 16 MiB are refused before they are read.
    const QString big = dir.filePath("big.png");
    QFile::copy(dir.filePath("small.png"), big);
    QFile file(big);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.resize(16 * 1024 * 1024 + 1));
    file.close();
    EXPECT_TRUE(HomeScreen::loadThumbnail(big).isNull());
}

TEST_F(ThumbnailTest, CardsWithBadThumbnailsStillShow)
{
    QImage huge(9000, 10, QImage::Format_Mono);
    huge.fill(0);
    const QJsonArray projects{
        QJsonObject{{"path", touch("a.tarvox")}, {"thumbnail", touch("broken.png", "\x89PNG garbage")}},
        QJsonObject{{"path", touch("b.tarvox")}, {"thumbnail", image("huge.png", huge, "PNG")}},
        QJsonObject{{"path", dir.filePath("c.tarvox")}, {"modified", "2026-03-04T05:06:07"}},
    };
    auto page = shownPage();
    page->setReady(true);
    page->setRecentProjects(projects);
    QCoreApplication::processEvents();
    const QList<QAbstractButton*> all = cards(*page);
    ASSERT_EQ(all.size(), 4);
    EXPECT_TRUE(all[0]->isEnabled());
    EXPECT_TRUE(all[1]->isEnabled());
    EXPECT_FALSE(all[2]->isEnabled());
    // The two previews that could not be read fall back to the same drawn placeholder.
    const QImage first = all[0]->grab().toImage();
    EXPECT_FALSE(first.isNull());
    EXPECT_NE(first.pixelColor(first.width() / 2, 40), first.pixelColor(first.width() / 2, first.height() - 10));
}

TEST_F(HomeScreenTest, ReducedMotionKeepsTheMarkStillAndGlowsAtOnce)
{
    for (const QByteArray& value : {QByteArray("1"), QByteArray("0")}) {
        SCOPED_TRACE(value.constData());
        qputenv("TARVOX_REDUCED_MOTION", value);
        enablePlatformMotion();
        auto page = shownPage();
        page->setReady(true);
        auto* idle = page->findChild<QVariantAnimation*>("homeStartMarkIdle");
        ASSERT_NE(idle, nullptr);
        EXPECT_EQ(idle->state(), QAbstractAnimation::Stopped);
        EXPECT_EQ(idle->currentTime(), 0);

        auto* button = page->findChild<QAbstractButton*>("homeOpenProject");
        const QColor rest = button->grab().toImage().pixelColor(4, button->height() / 2);
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), button->mapToGlobal(QPointF(5, 5)));
        QApplication::sendEvent(button, &enter);
        const QColor hovered = button->grab().toImage().pixelColor(4, button->height() / 2);
        EXPECT_NE(rest, hovered);
        // Disabling a glowing button puts it back to rest.
        page->setBusy(true);
        page->setBusy(false);
        EXPECT_EQ(button->grab().toImage().pixelColor(4, button->height() / 2), rest);
    }
}

TEST_F(HomeScreenTest, MotionRunsTheMarkAndStopsItWhenMinimised)
{
    qunsetenv("TARVOX_REDUCED_MOTION");
    enablePlatformMotion();
    auto page = shownPage();
    page->activateWindow();
    if (!QTest::qWaitForWindowActive(page.get()) || QGuiApplication::applicationState() != Qt::ApplicationActive)
        GTEST_SKIP() << "the display gives no active window";
    auto* idle = page->findChild<QVariantAnimation*>("homeStartMarkIdle");
    EXPECT_EQ(idle->state(), QAbstractAnimation::Running);
    page->setWindowState(Qt::WindowMinimized);
    QCoreApplication::processEvents();
    EXPECT_EQ(idle->state(), QAbstractAnimation::Stopped);
    EXPECT_EQ(idle->currentTime(), 0);
}

TEST_F(HomeScreenTest, PageIsNotBlank)
{
    const QString path = touch("Hull.tarvox");
    auto page = shownPage(1200, 860);
    page->setReady(true);
    page->setRecentProjects(QJsonArray{QJsonObject{{"path", path}, {"modified", "2026-01-02T03:04:05"}}});
    QCoreApplication::processEvents();
    const QImage shot = page->grab().toImage();
    QSet<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 2)
        for (int x = 0; x < shot.width(); x += 2)
            colours.insert(shot.pixel(x, y));
    EXPECT_GT(colours.size(), 20);

    auto* title = page->findChildren<QLabel*>().front();
    for (QLabel* label : page->findChildren<QLabel*>())
        if (label->text() == QStringLiteral("Ready to create?"))
            title = label;
    ASSERT_EQ(title->text(), QStringLiteral("Ready to create?"));
    ASSERT_TRUE(title->isVisible());
    const QImage titleShot = page->grab(QRect(title->mapTo(page.get(), QPoint()), title->size())).toImage();
    QSet<QRgb> titleColours;
    for (int y = 0; y < titleShot.height(); ++y)
        for (int x = 0; x < titleShot.width(); ++x)
            titleColours.insert(titleShot.pixel(x, y));
    EXPECT_GT(titleColours.size(), 3);
}

TEST_F(HomeScreenTest, BackgroundWithoutImageIsPlain)
{
    HomeScreen page(nullptr, 12);
    page.resize(300, 200);
    QImage target(300, 200, QImage::Format_RGB32);
    target.fill(Qt::white);
    QPainter painter(&target);
    page.paintBackground(painter, 0);
    painter.end();
    EXPECT_EQ(target.pixelColor(0, 0), QColor("#181b1c"));
    EXPECT_EQ(target.pixelColor(299, 199), QColor("#181b1c"));
}

} // namespace

namespace {

// The window's project commands do not exist yet: the home page must say so and stay, never pretend.
TEST_F(HomeScreenTest, WindowKeepsTheHomePageForFailedOpensAndLeavesItForANewProject)
{
    QTemporaryDir settings;
    useTemporarySettings(settings);
    Window window;
    window.resize(1100, 760);
    window.show();
    QCoreApplication::processEvents();
    ASSERT_NE(window.homeScreen, nullptr);
    HomeScreen* page = window.homeScreen;
    auto* status = page->findChild<QLabel*>("homeStatus");
    auto* newButton = page->findChild<QAbstractButton*>("homeNewProject");
    ASSERT_TRUE(newButton->isEnabled());

    // A file that is no project: the home page stays and says why.
    ASSERT_TRUE(page->onOpenProjectFile);
    page->onOpenProjectFile(touch("scene.tarvox"));
    // The open runs as a job that may not have started when the call returns: wait for its outcome (the
    // home page's message), not only for the lab hub to be idle.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return !status->text().isEmpty() && !window.labHub->openingProject && !window.labHub->jobRunning;
    }, 30000)) << "home status \"" << status->text().toStdString() << "\", hub status \""
               << window.labHub->statusText.toStdString() << "\", opening " << window.labHub->openingProject
               << ", job " << window.labHub->jobRunning << ", busy " << window.labHub->isBusy();
    EXPECT_TRUE(window.homeShown);
    EXPECT_FALSE(status->text().isEmpty());
    EXPECT_TRUE(status->styleSheet().contains(QStringLiteral("#ef8989")));

    page->onOpenProjectFile(dir.filePath("missing.tarvox"));
    EXPECT_EQ(status->text(), QStringLiteral("The project file is not available."));

    // A new project opens and the labs take over from the home page.
    newButton->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.homeShown; }, 30000));
    EXPECT_EQ(window.labHub->statusText, QStringLiteral("New project"));
}

} // namespace
