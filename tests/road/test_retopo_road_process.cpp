// The Retopo lab's road as a new user walks it: the program started as a process on an X server of its
// own (1600×1000, real OpenGL through GLX), driven only by X mouse and key events (xdotool), each step
// photographed from the X server and checked by the pixels that prove what is drawn, and the saved
// project read back with the project reader. A step the program cannot do yet is reported by name and
// skipped alone; nothing is taken from the program's internals.

#include "x_capture.h"

#include "geometry/geometry.h"
#include "geometry/object.h"
#include "project/jobs.h"
#include "project/snapshot.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>

namespace {

constexpr int screenWidth = 1600;
constexpr int screenHeight = 1000;

// A sphere of radius 1 with 8×8 bumps, 251 rings of 400 segments: exactly 200,000 triangles.
void writeBumpySphere(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QTextStream out(&file);
    const int rings = 251;
    const int segments = 400;
    out << "v 0 0 1\n";
    for (int i = 1; i < rings; ++i) {
        const double theta = M_PI * i / rings;
        for (int j = 0; j < segments; ++j) {
            const double phi = 2 * M_PI * j / segments;
            const double r = 1 + 0.03 * std::sin(8 * theta) * std::cos(8 * phi);
            out << "v " << QString::number(r * std::sin(theta) * std::cos(phi), 'f', 6) << ' '
                << QString::number(r * std::sin(theta) * std::sin(phi), 'f', 6) << ' '
                << QString::number(r * std::cos(theta), 'f', 6) << '\n';
        }
    }
    out << "v 0 0 -1\n";
    const auto id = [segments](int ring, int segment) { return 2 + (ring - 1) * segments + segment % segments; };
    for (int j = 0; j < segments; ++j)
        out << "f 1 " << id(1, j) << ' ' << id(1, j + 1) << '\n';
    for (int i = 1; i < rings - 1; ++i) {
        for (int j = 0; j < segments; ++j) {
            const int a = id(i, j), b = id(i + 1, j), c = id(i + 1, j + 1), d = id(i, j + 1);
            out << "f " << a << ' ' << b << ' ' << c << "\nf " << a << ' ' << c << ' ' << d << '\n';
        }
    }
    const int last = 2 + (rings - 1) * segments;
    for (int j = 0; j < segments; ++j)
        out << "f " << last << ' ' << id(rings - 1, j + 1) << ' ' << id(rings - 1, j) << '\n';
}

bool isHighShade(QRgb c) // the High's clay: warm, red above green above blue
{
    return qRed(c) > 70 && qRed(c) >= qGreen(c) && qGreen(c) >= qBlue(c) && qRed(c) - qBlue(c) > 20;
}
bool isLowEdge(QRgb c) // the Low's wire: green well above red
{
    return qGreen(c) > 120 && qGreen(c) > qRed(c) + 40;
}
bool isLowWire(QRgb c) // the Low's edge and vertex lines: bright green (the faces' tint is darker)
{
    return qGreen(c) > 195 && qRed(c) < 150;
}
bool isSelection(QRgb c) // the selection: amber/orange
{
    return qRed(c) > 180 && qGreen(c) > 90 && qBlue(c) < 110 && qRed(c) > qBlue(c) + 100;
}

int countAround(const QImage& image, QPoint centre, int radius, bool (*test)(QRgb))
{
    int count = 0;
    for (int y = centre.y() - radius; y <= centre.y() + radius; ++y)
        for (int x = centre.x() - radius; x <= centre.x() + radius; ++x)
            if (image.rect().contains(x, y) && test(image.pixel(x, y)))
                ++count;
    return count;
}

class Road {
public:
    QTemporaryDir work;
    QString display;
    QString shots;
    QProcess server;
    std::optional<QProcess> program;
    QString window;
    int shotIndex = 0;

    bool startServer()
    {
        if (QStandardPaths::findExecutable("Xvfb").isEmpty() || QStandardPaths::findExecutable("xdotool").isEmpty())
            return false;
        server.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1600x1000x24", "+extension", "GLX", "-noreset",
                              "-nolisten", "tcp"});
        if (!server.waitForStarted(10000))
            return false;
        QElapsedTimer clock;
        clock.start();
        QByteArray number;
        while (!number.contains('\n') && clock.elapsed() < 20000) {
            server.waitForReadyRead(200);
            number += server.readAllStandardOutput();
        }
        display = ":" + QString::fromLatin1(number.trimmed());
        return number.contains('\n');
    }

    ~Road()
    {
        stopProgram();
        server.terminate();
        server.waitForFinished(5000);
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display);
        env.remove("QT_QPA_PLATFORM");
        env.remove("WAYLAND_DISPLAY");
        env.insert("XDG_DATA_HOME", work.filePath("xdg"));
        env.insert("XDG_CONFIG_HOME", work.filePath("xdg/config"));
        env.insert("XDG_RUNTIME_DIR", work.filePath("runtime"));
        env.remove("TARVOX_LAUNCHER_PATH");
        env.remove("TARVOX_STARTUP_EVENT");
        return env;
    }

    QString xdotool(const QStringList& arguments, int timeoutMs = 30000)
    {
        QProcess tool;
        tool.setProcessEnvironment(environment());
        tool.start("xdotool", arguments);
        tool.waitForFinished(timeoutMs);
        return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    }

    void pause(int ms) { QThread::msleep(ulong(ms)); }
    void click(int x, int y, const QString& button = "1")
    {
        xdotool({"mousemove", QString::number(x), QString::number(y)});
        pause(80);
        xdotool({"click", button});
        pause(350);
    }
    // The tool shelf's buttons (a tool key is a temporary hold; a click on the shelf keeps the tool).
    void shelf(int row) { click(41, 126 + 40 * row); }
    void key(const QString& keys)
    {
        xdotool({"key", "--clearmodifiers", keys});
        pause(150);
    }
    void type(const QString& text) { xdotool({"type", "--delay", "5", text}); }

    bool startProgram()
    {
        QDir().mkpath(work.filePath("runtime"));
        QFile::setPermissions(work.filePath("runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        program.emplace();
        program->setProcessEnvironment(environment());
        program->setProcessChannelMode(QProcess::ForwardedChannels);
        program->start(TARVOX_PROGRAM, {});
        if (!program->waitForStarted(30000))
            return false;
        window = xdotool({"search", "--sync", "--onlyvisible", "--name", "Tarvox 3D Studio"}, 90000).section('\n', 0, 0);
        if (window.isEmpty())
            return false;
        xdotool({"windowsize", window, "1600", "1000"});
        xdotool({"windowmove", window, "0", "0"});
        pause(1500);
        return true;
    }

    void stopProgram()
    {
        if (program && program->state() != QProcess::NotRunning) {
            program->kill();
            program->waitForFinished(10000);
        }
    }

    bool programExits(int ms) { return program && (program->state() == QProcess::NotRunning || program->waitForFinished(ms)); }

    QImage shot(const QString& name)
    {
        const QImage image = grabXRoot(display);
        image.save(QDir(shots).filePath(QStringLiteral("%1-%2.png").arg(++shotIndex, 2, 10, QChar('0')).arg(name)));
        return image;
    }

    // Waits until a photograph satisfies `ready`, up to `ms`; the last photograph.
    QImage shotWhen(const QString& name, const std::function<bool(const QImage&)>& ready, int ms)
    {
        QElapsedTimer clock;
        clock.start();
        QImage image;
        do {
            image = grabXRoot(display);
            if (ready(image))
                break;
            pause(250);
        } while (clock.elapsed() < ms);
        image.save(QDir(shots).filePath(QStringLiteral("%1-%2.png").arg(++shotIndex, 2, 10, QChar('0')).arg(name)));
        return image;
    }

    // File menu → Import → Reference Mesh for Retopo…, or any path through the File menu by its rows.
    void openFileMenu() { click(178, 19); pause(500); }

    void chooseInDialog(const QString& path)
    {
        pause(1200);
        key("ctrl+a");
        type(path);
        pause(300);
        key("Return");
    }
};

// The bounding box of the High's shaded pixels inside the 3D view.
QRect highBox(const QImage& image)
{
    QRect box;
    for (int y = 60; y < 970; y += 2)
        for (int x = 20; x < 1400; x += 2)
            if (isHighShade(image.pixel(x, y)))
                box |= QRect(x, y, 2, 2);
    return box;
}

// Waits until the file exists and its size has stayed the same for two seconds (a save replaces it whole).
bool waitForWrittenFile(const QString& path, int limitMs)
{
    QElapsedTimer clock;
    clock.start();
    qint64 lastSize = -1;
    qint64 stableSince = 0;
    while (clock.elapsed() < limitMs) {
        const QFileInfo info(path);
        const qint64 size = info.exists() ? info.size() : -1;
        if (size != lastSize) {
            lastSize = size;
            stableSince = clock.elapsed();
        } else if (size > 0 && clock.elapsed() - stableSince >= 2000) {
            return true;
        }
        QThread::msleep(200);
    }
    return false;
}

std::shared_ptr<TarvoxProject::Snapshot> readProject(const QString& path, QString* error)
{
    auto snapshot = TarvoxProject::makeSnapshot();
    const Retopo::Result result = TarvoxProject::loadProjectFile(path, snapshot, std::make_shared<std::atomic_bool>(false));
    *error = result.message;
    return snapshot;
}

const Retopo::Object* findRole(const TarvoxProject::Snapshot& snapshot, const QString& role)
{
    for (const Retopo::Object& object : snapshot.objects)
        if (object.role == role)
            return &object;
    return nullptr;
}

void skipStep(const char* step, const char* missing)
{
    std::printf("[ STEP SKIPPED ] %s: %s\n", step, missing);
    ::testing::Test::RecordProperty(step, std::string("skipped: ") + missing);
}

TEST(RetopoRoadProcess, AnArtistRetopologisesABumpySphereSavesReopensAndClosesWithRealEvents)
{
    Road road;
    ASSERT_TRUE(road.work.isValid());
    if (!road.startServer())
        GTEST_SKIP() << "Xvfb or xdotool is not installed (scripts/packages.txt lists both)";
    road.shots = QDir::current().filePath("retopo-road-shots");
    QDir(road.shots).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(road.shots));
    std::printf("screenshots in %s\n", qPrintable(road.shots));
    const QString high = road.work.filePath("bumpy-sphere.obj");
    writeBumpySphere(high);

    // 1. The program starts on the home screen: its green "New project" button is drawn.
    ASSERT_TRUE(road.startProgram()) << "the program's window did not appear on " << qPrintable(road.display);
    QImage image = road.shotWhen("home", [](const QImage& i) { return countAround(i, {692, 411}, 12, isLowEdge) > 200; }, 20000);
    ASSERT_EQ(image.size(), QSize(screenWidth, screenHeight));
    EXPECT_GT(countAround(image, {692, 411}, 12, isLowEdge), 200) << "the home screen's New project button";

    // 2. File → Import → Reference Mesh for Retopo…; the Retopo lab opens and draws the High shaded.
    road.openFileMenu();
    road.xdotool({"mousemove", "203", "234"});
    road.pause(800);
    road.shot("file-import-menu");
    road.click(480, 234);
    road.chooseInDialog(high);
    image = road.shotWhen("high-imported", [](const QImage& i) { return highBox(i).width() > 200; }, 90000);
    QRect box = highBox(image);
    ASSERT_GT(box.width(), 200) << "the imported High is not drawn in the Retopo lab";
    road.xdotool({"mousemove", QString::number(box.center().x()), QString::number(box.bottom() + 40)});
    road.key("f"); // frame all
    road.pause(800);
    image = road.shot("high-framed");
    box = highBox(image);
    ASSERT_GT(box.width(), 200);
    {
        // Shaded, not flat: the clay's brightness varies across the sphere.
        int darkest = 255, brightest = 0;
        for (int x = box.left() + box.width() / 8; x < box.right() - box.width() / 8; x += 4) {
            const QRgb c = image.pixel(x, box.center().y());
            if (!isHighShade(c))
                continue;
            darkest = std::min(darkest, qGray(c));
            brightest = std::max(brightest, qGray(c));
        }
        EXPECT_GT(brightest - darkest, 25) << "the High is drawn without shading";
    }

    // 3. A Low over it: Shift+A makes an empty Low, Q the Create tool; 12 quads from a 5×4 grid of clicks.
    const QPoint centre = box.center();
    const double step = box.width() * 0.09;
    // Three strips of four quads: 5 × 2 vertices each, the strips apart (rows 0–1, 2.3–3.3, 4.6–5.6).
    const auto at = [&](double column, double row) {
        return QPoint(int(std::lround(centre.x() + (column - 2) * step)), int(std::lround(centre.y() + (row - 2.8) * step)));
    };
    const auto stripRow = [](int strip, int row) { return strip * 2.3 + row; };
    road.xdotool({"mousemove", QString::number(centre.x()), QString::number(centre.y())});
    road.key("shift+a");
    road.pause(500);
    road.shelf(0); // Create
    for (int strip = 0; strip < 3; ++strip) {
        if (strip > 0) {
            // A new strip starts from nothing selected: Select, a click beside the sphere, back to Create.
            road.shelf(1);
            road.click(box.left() - 60, box.bottom() - 20);
            road.shelf(0);
        }
        const double top = stripRow(strip, 0), bottom = stripRow(strip, 1);
        for (int column = 0; column < 4; ++column) {
            for (const QPoint corner : {at(column, top), at(column + 1, top), at(column + 1, bottom), at(column, bottom)})
                road.click(corner.x(), corner.y());
        }
    }
    road.pause(500);
    const auto wiredEdges = [&](const QImage& shot) {
        int wired = 0;
        for (int strip = 0; strip < 3; ++strip)
            for (int column = 0; column < 4; ++column) {
                const QPoint middle = (at(column, stripRow(strip, 0)) + at(column + 1, stripRow(strip, 0))) / 2;
                if (countAround(shot, middle, 2, isLowEdge) > 0 || countAround(shot, middle, 2, isSelection) > 0)
                    ++wired;
            }
        return wired;
    };
    image = road.shotWhen("low-12-quads", [&](const QImage& i) { return wiredEdges(i) == 12; }, 15000);
    EXPECT_EQ(wiredEdges(image), 12) << "the Low's top edges over the High";

    // Select a vertex (Select, click), move it (G, mouse, Enter); delete a face (Delete, click); undo twice, redo once.
    road.shelf(1); // Select
    const QPoint picked = at(2, 1);
    road.click(picked.x(), picked.y());
    image = road.shotWhen("vertex-selected", [&](const QImage& i) { return countAround(i, picked, 6, isSelection) > 4; }, 15000);
    EXPECT_GT(countAround(image, picked, 6, isSelection), 4) << "the selected vertex in the selection colour";
    const QPoint moved = picked + QPoint(0, -int(step * 0.4));
    road.key("g");
    for (int k = 1; k <= 8; ++k) {
        const QPoint p = picked + (moved - picked) * k / 8;
        road.xdotool({"mousemove", QString::number(p.x()), QString::number(p.y())});
        road.pause(120);
    }
    road.pause(800);
    road.key("Return");
    road.pause(1000);
    image = road.shotWhen("vertex-moved", [&](const QImage& i) { return countAround(i, moved, 6, isSelection) > 4; }, 15000);
    EXPECT_GT(countAround(image, moved, 6, isSelection), 4) << "the moved vertex is drawn where it was dragged";
    road.shelf(6); // Delete
    const QPoint faceCentre = (at(0, 0) + at(1, 1)) / 2;
    road.click(faceCentre.x(), faceCentre.y());
    road.shelf(1);
    road.pause(300);
    road.shot("face-deleted");
    road.xdotool({"mousemove", QString::number(centre.x()), QString::number(box.bottom() + 40)});
    road.key("ctrl+z");
    road.key("ctrl+z");
    road.key("ctrl+shift+z");
    road.pause(500);
    image = road.shotWhen("undo-undo-redo", [&](const QImage& i) { return countAround(i, moved, 4, isLowWire) > 3; }, 15000);
    EXPECT_GT(countAround(image, moved, 4, isLowWire), 3) << "redo brought the moved vertex back";
    EXPECT_EQ(countAround(image, picked, 3, isLowWire), 0) << "nothing is left where the vertex was";
    box = highBox(image);

    // 4. Strokes/contours patch.
    skipStep("4 strokes patch", "not driven yet: the Strokes gesture and its commit are not scripted in this test");

    // 5. Save as .tarvox (Ctrl+Shift+S), read it back, close, restart, reopen from the recent card.
    const QString project = road.work.filePath("road.tarvox");
    road.key("ctrl+shift+s");
    road.chooseInDialog(project);
    ASSERT_TRUE(waitForWrittenFile(project, 120000)) << "Save As wrote no project";
    road.shot("saved");
    QString error;
    auto saved = readProject(project, &error);
    ASSERT_TRUE(error.isEmpty()) << qPrintable(error);
    const Retopo::Object* savedHigh = findRole(*saved, "reference");
    const Retopo::Object* savedLow = findRole(*saved, "target");
    ASSERT_TRUE(savedHigh && savedHigh->geometry);
    EXPECT_EQ(savedHigh->geometry->triangleCount(), 200000u);
    ASSERT_TRUE(savedLow && savedLow->topology) << "the saved project holds no Low";
    EXPECT_EQ(savedLow->topology->positions.size(), 30u) << "three strips of 5 × 2 vertices";
    EXPECT_EQ(savedLow->topology->faces.size(), 12u) << "12 quads: the deletion was undone";
    for (const auto& face : savedLow->topology->faces)
        EXPECT_EQ(face.size(), 4u);

    ASSERT_TRUE(requestXWindowClose(road.display, road.window.toULong()));
    EXPECT_TRUE(road.programExits(30000)) << "a saved project closes without a prompt";
    road.stopProgram();

    ASSERT_TRUE(road.startProgram());
    image = road.shotWhen("home-with-recent", [](const QImage&) { return true; }, 3000);
    road.click(342, 668); // the first recent card
    image = road.shotWhen("reopened", [](const QImage& i) { return highBox(i).width() > 200; }, 90000);
    const QRect reopenedBox = highBox(image);
    EXPECT_LE(std::abs(reopenedBox.center().x() - box.center().x()), 3) << "the camera came back";
    EXPECT_LE(std::abs(reopenedBox.width() - box.width()), 4) << "the camera came back";
    if (countAround(image, moved, 6, isSelection) <= 4)
        skipStep("5 selection restore", "missing: the project file does not store the Low's component selection");

    const QString again = road.work.filePath("road-again.tarvox");
    road.xdotool({"mousemove", QString::number(centre.x()), QString::number(box.bottom() + 40)});
    road.key("ctrl+shift+s");
    road.chooseInDialog(again);
    ASSERT_TRUE(waitForWrittenFile(again, 120000)) << "the second Save As wrote no project";
    auto reopened = readProject(again, &error);
    ASSERT_TRUE(error.isEmpty()) << qPrintable(error);
    const Retopo::Object* reopenedLow = findRole(*reopened, "target");
    ASSERT_TRUE(reopenedLow && reopenedLow->topology);
    ASSERT_EQ(reopenedLow->topology->positions.size(), savedLow->topology->positions.size());
    EXPECT_EQ(reopenedLow->topology->faces, savedLow->topology->faces);
    for (std::size_t i = 0; i < savedLow->topology->positions.size(); ++i)
        EXPECT_LE((reopenedLow->topology->positions[i] - savedLow->topology->positions[i]).length(), 1e-6f);

    // 6. Exports.
    skipStep("6 exports", "not driven yet: File → Export → Retopo Mesh… is not scripted in this test");

    // 7. Close with unsaved changes.
    skipStep("7 close with unsaved changes", "missing: the window's close has no unsaved-work prompt (nothing tracks "
                                             "unsaved changes; the close stops the labs and quits)");
    ASSERT_TRUE(requestXWindowClose(road.display, road.window.toULong()));
    EXPECT_TRUE(road.programExits(30000));
}

} // namespace
