// The Retopo lab's road as a new user walks it: the program started as a process on an X server of its
// own (1600×1000, real OpenGL through GLX), driven only by X mouse and key events (xdotool), each step
// photographed from the X server and checked by the pixels that prove what is drawn, and the saved
// project read back with the project reader. A step the program cannot do yet is reported by name and
// skipped alone; nothing is taken from the program's internals.

#include "bumpy_sphere_obj.h"
#include "x_capture.h"
#include "x_session.h"

#include "geometry/geometry.h"
#include "geometry/object.h"
#include "meshio/mesh_source.h"
#include "project/jobs.h"
#include "project/snapshot.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace {

constexpr int screenWidth = 1600;
constexpr int screenHeight = 1000;

// 251 rings of 400 segments: 200,000 triangles.
void writeBumpySphere(const QString& path)
{
    ASSERT_TRUE(writeBumpySphereObj(path, 251, 400));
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
bool isLowFace(QRgb c) // the Low's faces (and wire): a green tint over the High
{
    return qGreen(c) > qRed(c) + 20 && qGreen(c) > qBlue(c) + 10;
}
bool isSelection(QRgb c) // the selection: amber/orange
{
    return qRed(c) > 180 && qGreen(c) > 90 && qBlue(c) < 110 && qRed(c) > qBlue(c) + 100;
}

bool isLitButton(QRgb c) // an active tool or toggled function button: a dark fill tinted with its accent
{
    const int high = std::max({qRed(c), qGreen(c), qBlue(c)}), low = std::min({qRed(c), qGreen(c), qBlue(c)});
    return high - low >= 12 && high < 140;
}

// The buttons drawn lit: connected areas of the lit fill shaped like a tool button (20–64 px, about square,
// mostly filled), anywhere on the screen.
QList<QRect> litButtons(const QImage& image, bool (*lit)(QRgb))
{
    const int w = image.width(), h = image.height();
    std::vector<char> seen(std::size_t(w) * std::size_t(h), 0);
    QList<QRect> buttons;
    std::vector<QPoint> stack;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (seen[std::size_t(y) * w + x] || !lit(image.pixel(x, y)))
                continue;
            QRect box;
            int area = 0;
            stack.assign(1, QPoint(x, y));
            seen[std::size_t(y) * w + x] = 1;
            while (!stack.empty()) {
                const QPoint p = stack.back();
                stack.pop_back();
                box |= QRect(p, QSize(1, 1));
                ++area;
                for (const QPoint d : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
                    const QPoint q = p + d;
                    if (q.x() < 0 || q.y() < 0 || q.x() >= w || q.y() >= h || seen[std::size_t(q.y()) * w + q.x()])
                        continue;
                    if (!lit(image.pixel(q)))
                        continue;
                    seen[std::size_t(q.y()) * w + q.x()] = 1;
                    stack.push_back(q);
                }
            }
            const bool sized = box.width() >= 20 && box.width() <= 64 && box.height() >= 20 && box.height() <= 64;
            const bool square = std::abs(box.width() - box.height()) <= box.width() / 4;
            if (sized && square && area * 10 >= box.width() * box.height() * 6)
                buttons.append(box);
        }
    return buttons;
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

class Road : public XSession {
public:
    Road()
        : XSession(QStringLiteral(TARVOX_PROGRAM))
    {
    }

    // Where a tool's shelf button is drawn, found on screen: while the tool's key is held the tool is
    // active for the moment and its shelf button lights in the tool's accent beside the still lit button
    // of the tool it returns to. Of the buttons that light up (the tool's options light some too) the one
    // next to a button lit before and still lit, of its size, is the shelf button. Null when none lit up.
    QPoint findToolButton(const QString& holdKey)
    {
        const QImage before = grabXRoot(display);
        // The key stays down until the button shows (a busy program must not see a tap instead); a
        // press the program let pass while busy is repeated.
        QElapsedTimer clock;
        clock.start();
        QImage held;
        QPoint found;
        while (found.isNull() && clock.elapsed() < 30000) {
            xdotool({"keydown", holdKey});
            for (int tries = 0; tries < 8 && found.isNull(); ++tries) {
                pause(250);
                held = grabXRoot(display);
                found = heldShelfButton(before, held);
            }
            if (found.isNull()) {
                xdotool({"keyup", holdKey});
                pause(700);
            }
        }
        const QString name = QStringLiteral("%1-holding-%2.png").arg(++shotIndex, 2, 10, QChar('0')).arg(holdKey);
        held.save(QDir(shots).filePath(name));
        xdotool({"keyup", holdKey});
        pause(600);
        return found;
    }
    static QPoint heldShelfButton(const QImage& before, const QImage& held)
    {
        const QList<QRect> was = litButtons(before, isLitButton);
        const auto litBefore = [&](const QRect& button) {
            for (const QRect& other : was)
                if ((button.center() - other.center()).manhattanLength() <= 6)
                    return true;
            return false;
        };
        QList<QRect> appeared, stayed;
        for (const QRect& button : litButtons(held, isLitButton))
            (litBefore(button) ? stayed : appeared).append(button);
        QPoint best;
        int bestDistance = std::numeric_limits<int>::max();
        for (const QRect& lit : appeared)
            for (const QRect& base : stayed) {
                const int distance = (lit.center() - base.center()).manhattanLength();
                const bool sameSize = std::abs(lit.width() - base.width()) <= lit.width() / 4
                    && std::abs(lit.height() - base.height()) <= lit.height() / 4;
                if (sameSize && distance < bestDistance && distance <= 4 * (lit.width() + lit.height())) {
                    bestDistance = distance;
                    best = lit.center();
                }
            }
        return best;
    }
    // A click on a shelf button keeps the tool (a tool key alone is a temporary hold).
    // Clicks a shelf button and waits until it shows lit: a busy program may take the click late, and the
    // next step's "before" picture must not still show the previous tool.
    void shelf(QPoint button)
    {
        const auto lit = [&](const QImage& image) {
            for (const QRect& shown : litButtons(image, isLitButton))
                if ((shown.center() - button).manhattanLength() <= 6)
                    return true;
            return false;
        };
        // A click the program let pass while it was still busy (finishing a move, say) is given again.
        for (int attempt = 0; attempt < 3; ++attempt) {
            click(button.x(), button.y());
            QElapsedTimer clock;
            clock.start();
            while (clock.elapsed() < 5000) {
                if (lit(grabXRoot(display)))
                    return;
                pause(100);
            }
        }
    }

    // File menu → Import → Reference Mesh for Retopo…, or any path through the File menu by its rows.
    void openFileMenu() { click(178, 19); pause(500); }

    // Opens File → Export → Retopo Mesh… with the keyboard: the menu's last row is Settings…, Export the
    // one above it; the submenu opens on its first enabled row (Retopo Mesh… while the other exports have
    // nothing to write), else a Down or two reach it. True when the dialog titled `title` shows.
    bool openExportDialog(const QString& title)
    {
        for (int downs = 0; downs < 3; ++downs) {
            openFileMenu();
            key("Up");
            key("Up");
            key("Right");
            pause(300);
            for (int d = 0; d < downs; ++d)
                key("Down");
            key("Return");
            if (waitForWindow(title, 8000))
                return true;
            shot(QStringLiteral("no-export-dialog-%1").arg(downs));
            key("Escape");
            key("Escape");
            key("Escape");
        }
        return false;
    }
};

// The bounding box of the High's shaded pixels inside the 3D view.
QRect highBox(const QImage& image)
{
    QRect box;
    int samples = 0;
    for (int y = 60; y < 970; y += 2)
        for (int x = 20; x < 1400; x += 2)
            if (!(x < 330 && y < 290) && isHighShade(image.pixel(x, y))) {
                box |= QRect(x, y, 2, 2);
                ++samples;
            }
    // The tool options panel (top left) has amber titles and buttons that pass for clay: it is left out,
    // and a High covers far more than any other warm detail.
    return samples >= 4000 ? box : QRect();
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
    ASSERT_TRUE(road.chooseInDialog("Import Reference Mesh for Retopo", high)) << "no import dialog took the path";
    image = road.shotWhen("high-imported", [](const QImage& i) { return highBox(i).width() > 200; }, 90000);
    QRect box = highBox(image);
    ASSERT_GT(box.width(), 200) << "the imported High is not drawn in the Retopo lab";
    road.xdotool({"mousemove", QString::number(box.center().x()), QString::number(box.bottom() + 40)});
    road.key("f"); // frame all
    // Framing enlarges the sphere; a busy program may draw it late, so wait for it.
    const int importedWidth = box.width();
    image = road.shotWhen("high-framed", [&](const QImage& i) { return highBox(i).width() > importedWidth * 11 / 10; }, 15000);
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

    // 3. A Low over it: Shift+A makes an empty Low, the shelf's Create button the tool; 12 quads from clicks.
    const QPoint centre = box.center();
    const double step = box.width() * 0.09;
    // Three strips of four quads: 5 × 2 vertices each, the strips apart (rows 0–1, 2.3–3.3, 4.6–5.6).
    const auto at = [&](double column, double row) {
        return QPoint(int(std::lround(centre.x() + (column - 2) * step)), int(std::lround(centre.y() + (row - 2.8) * step)));
    };
    const auto stripRow = [](int strip, int row) { return strip * 2.3 + row; };
    road.xdotool({"mousemove", QString::number(centre.x()), QString::number(centre.y())});
    road.key("shift+a");
    road.pause(800);
    // The shelf's buttons where the layout put them: the Low's creation activated Create; holding W
    // (Select), D (Delete) and, from Select, Q (Create) lights each one's button for the moment.
    road.shotWhen("low-created-create-active", [](const QImage&) { return true; }, 0);
    const QPoint selectButton = road.findToolButton("w");
    const QPoint deleteButton = road.findToolButton("d");
    ASSERT_FALSE(selectButton.isNull()) << "no shelf button lit up while W was held";
    ASSERT_FALSE(deleteButton.isNull()) << "no shelf button lit up while D was held";
    road.shelf(selectButton);
    const QPoint createButton = road.findToolButton("q");
    ASSERT_FALSE(createButton.isNull()) << "no shelf button lit up while Q was held";
    std::printf("shelf buttons: Create (%d, %d), Select (%d, %d), Delete (%d, %d)\n", createButton.x(),
                createButton.y(), selectButton.x(), selectButton.y(), deleteButton.x(), deleteButton.y());
    road.shelf(createButton);
    for (int strip = 0; strip < 3; ++strip) {
        if (strip > 0) {
            // A new strip starts from nothing selected: Select, a click beside the sphere, back to Create.
            road.shelf(selectButton);
            road.click(box.left() - 60, box.bottom() - 20);
            road.shelf(createButton);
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
    road.shelf(selectButton);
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
    road.shelf(deleteButton);
    const QPoint faceCentre = (at(0, 0) + at(1, 1)) / 2;
    const auto faceTinted = [&](const QImage& i) {
        return countAround(i, faceCentre, 6, isLowFace);
    };
    // A click the program let pass while it was still busy with the move is given again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        road.click(faceCentre.x(), faceCentre.y());
        if (faceTinted(road.shotWhen("face-deleted", [&](const QImage& i) { return faceTinted(i) == 0; }, 5000)) == 0)
            break;
        std::printf("the Delete click at attempt %d left the face\n", attempt + 1);
    }
    road.shelf(selectButton);
    road.pause(300);
    EXPECT_EQ(faceTinted(road.shot("face-deleted-select")), 0) << "the deleted face is still drawn";
    road.xdotool({"mousemove", QString::number(centre.x()), QString::number(box.bottom() + 40)});
    road.key("ctrl+z");
    road.key("ctrl+z");
    road.key("ctrl+shift+z");
    road.pause(500);
    image = road.shotWhen("undo-undo-redo", [&](const QImage& i) { return countAround(i, moved, 4, isLowWire) > 3; }, 15000);
    EXPECT_GT(countAround(image, moved, 4, isLowWire), 3) << "redo brought the moved vertex back";
    EXPECT_EQ(countAround(image, picked, 3, isLowWire), 0) << "nothing is left where the vertex was";
    box = highBox(image);

    // 4. A Strokes patch: the Strokes tool from its shelf button; a drag over empty surface below the
    // strips draws a chain of vertices (left selected), a second drag beside it draws the strip of quads
    // between them; each release commits.
    road.xdotool({"mousemove", QString::number(centre.x()), QString::number(box.bottom() + 40)});
    const QPoint strokesButton = road.findToolButton("t");
    ASSERT_FALSE(strokesButton.isNull()) << "no shelf button lit up while T was held";
    road.shelf(strokesButton);
    const auto drag = [&](QPoint from, QPoint to) {
        road.xdotool({"mousemove", QString::number(from.x()), QString::number(from.y())});
        road.pause(200);
        road.xdotool({"mousedown", "1"});
        for (int k = 1; k <= 16; ++k) {
            const QPoint p = from + (to - from) * k / 16;
            road.xdotool({"mousemove", QString::number(p.x()), QString::number(p.y())});
            road.pause(60);
        }
        road.pause(300);
        road.xdotool({"mouseup", "1"});
        road.pause(800);
    };
    // Between the two strokes the patch's faces tint the High green (the High shows through in spots).
    const auto patchCover = [&](const QImage& i) {
        int tinted = 0, samples = 0;
        for (double column = 0; column <= 4; column += 0.25)
            for (double row = 7.2; row <= 7.61; row += 0.2) {
                ++samples;
                if (isLowFace(i.pixel(at(column, row))))
                    ++tinted;
            }
        return double(tinted) / samples;
    };
    const QPoint strokeFrom = at(-0.3, 6.9), strokeTo = at(4.3, 6.9);
    drag(strokeFrom, strokeTo);
    EXPECT_LT(patchCover(road.shot("strokes-chain")), 0.2) << "one stroke alone makes no faces";
    drag(at(-0.3, 7.9), at(4.3, 7.9));
    image = road.shotWhen("strokes-patch", [&](const QImage& i) { return patchCover(i) > 0.5; }, 15000);
    EXPECT_GT(patchCover(image), 0.5) << "the committed patch's faces between the two strokes";
    road.shelf(selectButton);
    road.xdotool({"mousemove", QString::number(centre.x()), QString::number(box.bottom() + 40)});

    // 5. Save as .tarvox (Ctrl+Shift+S), read it back, close, restart, reopen from the recent card.
    const QString project = road.work.filePath("road.tarvox");
    road.key("ctrl+shift+s");
    ASSERT_TRUE(road.chooseInDialog("Save Tarvox project", project)) << "no save dialog took the path";
    ASSERT_TRUE(waitForRewrittenFile(project, 120000)) << "Save As wrote no project";
    road.shot("saved");
    QString error;
    auto saved = readProject(project, &error);
    ASSERT_TRUE(error.isEmpty()) << qPrintable(error);
    const Retopo::Object* savedHigh = findRole(*saved, "reference");
    const Retopo::Object* savedLow = findRole(*saved, "target");
    ASSERT_TRUE(savedHigh && savedHigh->geometry);
    EXPECT_EQ(savedHigh->geometry->triangleCount(), 200000u);
    ASSERT_TRUE(savedLow && savedLow->topology) << "the saved project holds no Low";
    EXPECT_EQ(savedLow->topology->positions.size(), 48u) << "three strips of 5 × 2 vertices, the patch's 2 × 9";
    EXPECT_EQ(savedLow->topology->faces.size(), 20u) << "12 quads (the deletion was undone), the patch's 8 (Segments)";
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
        skipStep("5 selection restore", "not kept: the project format has no member for the selection");

    const QString again = road.work.filePath("road-again.tarvox");
    road.xdotool({"mousemove", QString::number(centre.x()), QString::number(box.bottom() + 40)});
    road.key("ctrl+shift+s");
    ASSERT_TRUE(road.chooseInDialog("Save Tarvox project", again)) << "no save dialog took the path";
    ASSERT_TRUE(waitForRewrittenFile(again, 120000)) << "the second Save As wrote no project";
    auto reopened = readProject(again, &error);
    ASSERT_TRUE(error.isEmpty()) << qPrintable(error);
    const Retopo::Object* reopenedLow = findRole(*reopened, "target");
    ASSERT_TRUE(reopenedLow && reopenedLow->topology);
    ASSERT_EQ(reopenedLow->topology->positions.size(), savedLow->topology->positions.size());
    EXPECT_EQ(reopenedLow->topology->faces, savedLow->topology->faces);
    for (std::size_t i = 0; i < savedLow->topology->positions.size(); ++i)
        EXPECT_LE((reopenedLow->topology->positions[i] - savedLow->topology->positions[i]).length(), 1e-6f);

    // 6. File → Export → Retopo Mesh… to FBX, GLB and OBJ; each file read back by our reader and by assimp.
    const QString assimp = QStandardPaths::findExecutable("assimp");
    std::size_t savedTriangles = 0;
    for (const auto& face : savedLow->topology->faces)
        savedTriangles += face.size() - 2;
    for (const char* suffix : {"fbx", "glb", "obj"}) {
        SCOPED_TRACE(suffix);
        const QString exported = road.work.filePath(QStringLiteral("road-low.") + QLatin1String(suffix));
        ASSERT_TRUE(road.openExportDialog("Export Low meshes")) << "File → Export → Retopo Mesh… opened no dialog";
        ASSERT_TRUE(road.chooseInDialog("Export Low meshes", exported)) << "the export dialog took no path";
        ASSERT_TRUE(waitForRewrittenFile(exported, 60000)) << "the export wrote no file";
        road.shot(QStringLiteral("exported-") + QLatin1String(suffix));
        const Retopo::Result read =
            Retopo::loadMeshSource(exported, "target", std::make_shared<std::atomic_bool>(false));
        ASSERT_TRUE(read.message.isEmpty()) << qPrintable(read.message);
        std::size_t vertices = 0, triangles = 0, faces = 0;
        for (const Retopo::Object& object : read.objects)
            if (object.topology) {
                vertices += object.topology->positions.size();
                faces += object.topology->faces.size();
                for (const auto& face : object.topology->faces)
                    triangles += face.size() - 2;
            }
        std::printf("%s: our reader %zu vertices, %zu faces, %zu triangles\n", suffix, vertices, faces, triangles);
        EXPECT_EQ(vertices, savedLow->topology->positions.size());
        EXPECT_EQ(triangles, savedTriangles);
        if (assimp.isEmpty()) {
            skipStep("6 outside reader", "assimp is not installed");
            continue;
        }
        QProcess info;
        info.setProcessChannelMode(QProcess::MergedChannels);
        info.start(assimp, {"info", exported});
        ASSERT_TRUE(info.waitForFinished(60000));
        const QString output = QString::fromUtf8(info.readAll());
        EXPECT_EQ(info.exitCode(), 0) << qPrintable(output);
        // assimp triangulates and joins identical vertices before it counts: its faces are triangles.
        const auto count = [&output](const char* label) {
            const QRegularExpression pattern(QStringLiteral("%1:\\s+(\\d+)").arg(label));
            const QRegularExpressionMatch match = pattern.match(output);
            return match.hasMatch() ? match.captured(1).toLongLong() : -1;
        };
        EXPECT_EQ(count("Meshes"), 1) << qPrintable(output);
        EXPECT_EQ(count("Vertices"), qint64(vertices)) << qPrintable(output);
        EXPECT_EQ(count("Faces"), qint64(triangles)) << qPrintable(output);
    }

    // 7. Close with unsaved changes: a face deleted after the last save; the window's close asks, Cancel
    // keeps the program running, the second close's Save (the default button) writes the project and quits.
    road.shelf(deleteButton);
    for (int attempt = 0; attempt < 3; ++attempt) {
        road.click(faceCentre.x(), faceCentre.y());
        if (faceTinted(road.shotWhen("unsaved-face-deleted", [&](const QImage& i) { return faceTinted(i) == 0; }, 5000)) == 0)
            break;
    }
    road.shelf(selectButton);
    const auto closeQuestion = [&road] { return road.waitForWindow("Unsaved changes", 15000); };
    ASSERT_TRUE(requestXWindowClose(road.display, road.window.toULong()));
    ASSERT_TRUE(closeQuestion()) << "closing over unsaved changes asked nothing";
    road.pause(800);
    road.shot("close-question");
    EXPECT_TRUE(road.answerWindow("Unsaved changes", "Escape")) << "Escape (Cancel) left the question open";
    road.pause(2000);
    EXPECT_FALSE(road.programExits(0)) << "Cancel closed the program";
    road.shot("close-canceled");
    ASSERT_TRUE(requestXWindowClose(road.display, road.window.toULong()));
    ASSERT_TRUE(closeQuestion()) << "the second close asked nothing";
    EXPECT_TRUE(road.answerWindow("Unsaved changes", "Return")) << "Return (Save) left the question open";
    if (!road.programExits(120000)) {
        road.shot("save-and-quit-failed");
        ADD_FAILURE() << "Save in the close question did not save and quit";
    }
    auto closed = readProject(again, &error);
    ASSERT_TRUE(error.isEmpty()) << qPrintable(error);
    const Retopo::Object* closedLow = findRole(*closed, "target");
    ASSERT_TRUE(closedLow && closedLow->topology);
    EXPECT_EQ(closedLow->topology->faces.size(), savedLow->topology->faces.size() - 1)
        << "the face deleted before the close is saved";
}

} // namespace
