// A project's round trip through the running program: the test writes a small project, a reference OBJ
// and a Low GLB; the program (started as a process on an X server of its own) opens the project through
// File → Open Project…, imports the OBJ through File → Import → Reference Mesh for Retopo… and the GLB
// through the Retopo inspector's Import Low, saves, is closed through its window's close, is started
// again and opens the saved project, which it saves under another name. Both files, read with the
// project reader, must hold the same objects, transforms and topology, and those of the inputs.

#include "glb_container.h"
#include "x_capture.h"
#include "x_session.h"

#include "geometry/geometry.h"
#include "geometry/object.h"
#include "geometry/topology.h"
#include "geometry/topology_geometry.h"
#include "meshio/mesh_source.h"
#include "project/jobs.h"
#include "project/project_document.h"
#include "project/snapshot.h"
#include "retopo/model/topology_digest.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuaternion>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// The reference: a cube of six quads, 2 units wide, about the origin.
const QByteArray cubeObj = "v -1 -1 -1\nv 1 -1 -1\nv 1 1 -1\nv -1 1 -1\nv -1 -1 1\nv 1 -1 1\nv 1 1 1\nv -1 1 1\n"
                           "f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n";

// The Low: two quads side by side (six vertices, four triangles) under a node that moves, turns and
// scales them.
const std::vector<QVector3D> capPositions{{-1, -1, 0}, {0, -1, 0}, {1, -1, 0}, {-1, 1, 0}, {0, 1, 0}, {1, 1, 0}};
const std::vector<quint16> capIndices{0, 1, 4, 0, 4, 3, 1, 2, 5, 1, 5, 4};
const QVector3D capTranslation(0.5f, 0.25f, 1.5f);
const QQuaternion capRotation = QQuaternion::fromAxisAndAngle(0, 1, 0, 30);
const QVector3D capScale(0.5f, 0.5f, 0.5f);

QMatrix4x4 capNodeMatrix()
{
    QMatrix4x4 m;
    m.translate(capTranslation);
    m.rotate(capRotation);
    m.scale(capScale);
    return m;
}

// A binary glTF written by hand, so that what the program reads does not depend on our own writer.
QByteArray capGlb()
{
    QByteArray bin;
    {
        QDataStream out(&bin, QIODevice::WriteOnly);
        out.setByteOrder(QDataStream::LittleEndian);
        out.setFloatingPointPrecision(QDataStream::SinglePrecision);
        for (const QVector3D& p : capPositions)
            out << p.x() << p.y() << p.z();
        for (quint16 index : capIndices)
            out << index;
    }
    const int positionBytes = int(capPositions.size()) * 12;
    const int indexBytes = int(capIndices.size()) * 2;
    const QJsonObject gltf{
        {"asset", QJsonObject{{"version", "2.0"}}},
        {"buffers", QJsonArray{QJsonObject{{"byteLength", bin.size()}}}},
        {"bufferViews", QJsonArray{QJsonObject{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", positionBytes}},
                                   QJsonObject{{"buffer", 0}, {"byteOffset", positionBytes}, {"byteLength", indexBytes}}}},
        {"accessors", QJsonArray{QJsonObject{{"bufferView", 0}, {"componentType", 5126}, {"count", int(capPositions.size())},
                                             {"type", "VEC3"}, {"min", QJsonArray{-1, -1, 0}}, {"max", QJsonArray{1, 1, 0}}},
                                 QJsonObject{{"bufferView", 1}, {"componentType", 5123}, {"count", int(capIndices.size())},
                                             {"type", "SCALAR"}}}},
        {"meshes", QJsonArray{QJsonObject{{"primitives", QJsonArray{QJsonObject{
                                              {"attributes", QJsonObject{{"POSITION", 0}}}, {"indices", 1}}}}}}},
        {"nodes", QJsonArray{QJsonObject{
                      {"name", "Cap"},
                      {"mesh", 0},
                      {"translation", QJsonArray{capTranslation.x(), capTranslation.y(), capTranslation.z()}},
                      {"rotation", QJsonArray{capRotation.x(), capRotation.y(), capRotation.z(), capRotation.scalar()}},
                      {"scale", QJsonArray{capScale.x(), capScale.y(), capScale.z()}}}}},
        {"scenes", QJsonArray{QJsonObject{{"nodes", QJsonArray{0}}}}},
        {"scene", 0}};
    return glbOf(gltf, bin);
}

// The project the program opens first: one Low of three quads, moved and turned away from the origin.
Retopo::Object baseLow()
{
    Retopo::Object low;
    low.id = QStringLiteral("c0ffee00-0000-4000-8000-000000000001");
    low.name = QStringLiteral("Base_low");
    low.role = QStringLiteral("target");
    low.topology = Retopo::makeTopology();
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 4; ++column)
            low.topology->positions.emplace_back(float(column) * 0.5f, float(row) * 0.5f, 0.f);
    for (std::uint32_t q = 0; q < 3; ++q)
        low.topology->faces.push_back({q, q + 1, q + 5, q + 4});
    for (const Retopo::Polygon& face : low.topology->faces)
        for (std::size_t i = 0; i < face.size(); ++i) {
            const std::uint32_t a = face[i], b = face[(i + 1) % face.size()];
            const std::array<std::uint32_t, 2> edge{std::min(a, b), std::max(a, b)};
            if (std::find(low.topology->edges.begin(), low.topology->edges.end(), edge) == low.topology->edges.end())
                low.topology->edges.push_back(edge);
        }
    low.geometry = Retopo::geometryFromTopology(*low.topology, false);
    low.localFrame.translate(-2.5f, 0.5f, 0.f);
    low.localFrame.rotate(20.f, 0.f, 0.f, 1.f);
    return low;
}

// What an object must keep through a save, a restart and an open.
struct Kept {
    QString id, name, role, parentId, digest;
    QMatrix4x4 localFrame, sourceTransform;
    std::size_t vertices = 0;
    std::vector<Retopo::Polygon> faces;
    bool operator==(const Kept& other) const
    {
        return id == other.id && name == other.name && role == other.role && parentId == other.parentId
            && digest == other.digest && localFrame == other.localFrame && sourceTransform == other.sourceTransform
            && vertices == other.vertices && faces == other.faces;
    }
};

void PrintTo(const Kept& kept, std::ostream* out)
{
    *out << kept.role.toStdString() << " " << kept.name.toStdString() << " (" << kept.id.toStdString() << ") "
         << kept.vertices << " vertices, " << kept.faces.size() << " faces, digest " << kept.digest.left(12).toStdString();
}

Kept keptOf(const Retopo::Object& object)
{
    Kept kept{object.id, object.name, object.role, object.parentId,
              object.geometry ? Retopo::topologyDigest(*object.geometry, false) : QString(),
              object.localFrame, object.sourceTransform, 0, {}};
    if (object.topology) {
        kept.vertices = object.topology->positions.size();
        kept.faces = object.topology->faces;
    } else if (object.geometry) {
        kept.vertices = object.geometry->vertices.size();
    }
    return kept;
}

std::vector<Kept> readProject(const QString& path, QString* error)
{
    auto snapshot = TarvoxProject::makeSnapshot();
    const Retopo::Result result = TarvoxProject::loadProjectFile(path, snapshot, std::make_shared<std::atomic_bool>(false));
    *error = result.message;
    std::vector<Kept> kept;
    for (const Retopo::Object& object : snapshot->objects)
        kept.push_back(keptOf(object));
    return kept;
}

const Kept* findName(const std::vector<Kept>& objects, const QString& name)
{
    for (const Kept& object : objects)
        if (object.name == name)
            return &object;
    return nullptr;
}

std::string spotsText(const std::vector<QVector3D>& spots)
{
    std::string text;
    for (const QVector3D& p : spots)
        text += "(" + std::to_string(p.x()) + ", " + std::to_string(p.y()) + ", " + std::to_string(p.z()) + ") ";
    return text;
}

// Whether every point of `actual` lies within 1e-4 of a point of `expected` and the other way round.
bool sameSpots(const std::vector<QVector3D>& actual, const std::vector<QVector3D>& expected)
{
    const auto covered = [](const std::vector<QVector3D>& from, const std::vector<QVector3D>& by) {
        return std::all_of(from.begin(), from.end(), [&](const QVector3D& p) {
            return std::any_of(by.begin(), by.end(), [&](const QVector3D& q) { return (p - q).length() < 1e-4f; });
        });
    };
    return !actual.empty() && covered(actual, expected) && covered(expected, actual);
}

// Where an object's vertices sit in the scene: positions are stored in scene space (the local frame
// is the object's symmetry frame, not a placement).
std::vector<QVector3D> sceneSpots(const Retopo::Object& object)
{
    std::vector<QVector3D> spots;
    if (object.topology)
        spots = object.topology->positions;
    else if (object.geometry)
        for (const Retopo::Vertex& v : object.geometry->vertices)
            spots.push_back(v.position);
    return spots;
}

bool isHighShade(QRgb c) // the High's clay: warm, red above green above blue
{
    return qRed(c) > 70 && qRed(c) >= qGreen(c) && qGreen(c) >= qBlue(c) && qRed(c) - qBlue(c) > 20;
}
bool isLowEdge(QRgb c) // the Low's wire: green well above red
{
    return qGreen(c) > 120 && qGreen(c) > qRed(c) + 40;
}
// Pixels of a kind inside the 3D view (left of the inspector, below the header).
int countInView(const QImage& image, bool (*test)(QRgb))
{
    int count = 0;
    for (int y = 70; y < 960; y += 2)
        for (int x = 20; x < 1300; x += 2)
            if (test(image.pixel(x, y)))
                ++count;
    return count;
}

// File → Open Project…: the menu's second row.
bool openProjectFromFileMenu(XSession& x, const QString& path)
{
    x.click(178, 19);
    x.pause(500);
    x.key("Down");
    x.key("Down");
    x.key("Return");
    return x.chooseInDialog(QStringLiteral("Open Tarvox project"), path);
}

// File → Import → Reference Mesh for Retopo…: Import is the third row from the bottom (Settings…,
// Export, Import); its submenu opens on Reference Mesh for Retopo….
bool importReferenceFromFileMenu(XSession& x, const QString& path)
{
    x.click(178, 19);
    x.pause(500);
    x.key("Up");
    x.key("Up");
    x.key("Up");
    x.key("Right");
    x.pause(300);
    x.key("Return");
    return x.chooseInDialog(QStringLiteral("Import Reference Mesh for Retopo"), path);
}

// The splitter grip between the 3D view and the inspector at its first width (three columns).
const QPoint inspectorGrip(1425, 513);

// The General section's Delete Retopo Mesh button within the inspector: of the connected areas of
// red-tinted pixels (its border, its text), the one shaped like that button.
QRect deleteLowButton(const QImage& image)
{
    const auto red = [&image](int x, int y) {
        const QRgb c = image.pixel(x, y);
        return qRed(c) > 50 && qRed(c) > qGreen(c) + 25 && qRed(c) > qBlue(c) + 25;
    };
    const QRect area(1330, 60, image.width() - 1330, image.height() - 60);
    std::vector<char> seen(std::size_t(image.width()) * std::size_t(image.height()), 0);
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            if (seen[std::size_t(y) * image.width() + x] || !red(x, y))
                continue;
            QRect box;
            std::vector<QPoint> stack{QPoint(x, y)};
            seen[std::size_t(y) * image.width() + x] = 1;
            while (!stack.empty()) {
                const QPoint p = stack.back();
                stack.pop_back();
                box |= QRect(p, QSize(1, 1));
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const QPoint q = p + QPoint(dx, dy);
                        if (!area.contains(q) || seen[std::size_t(q.y()) * image.width() + q.x()] || !red(q.x(), q.y()))
                            continue;
                        seen[std::size_t(q.y()) * image.width() + q.x()] = 1;
                        stack.push_back(q);
                    }
            }
            if (box.width() >= 90 && box.width() <= 160 && box.height() >= 35 && box.height() <= 80)
                return box;
        }
    return {};
}

TEST(ProjectRoundTripProcess, OpenImportSaveCloseReopenKeepsObjectsTransformsAndTopology)
{
    XSession x(QStringLiteral(TARVOX_PROGRAM));
    ASSERT_TRUE(x.work.isValid());
    if (!x.startServer())
        GTEST_SKIP() << "Xvfb or xdotool is not installed (scripts/packages.txt lists both)";
    x.shots = QDir::current().filePath("project-round-trip-shots");
    QDir(x.shots).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(x.shots));
    std::printf("screenshots in %s\n", qPrintable(x.shots));

    // The inputs.
    const QString obj = x.work.filePath("cube.obj");
    const QString glb = x.work.filePath("cap.glb");
    const QString project = x.work.filePath("trip.tarvox");
    const QString again = x.work.filePath("trip-again.tarvox");
    for (const auto& [path, bytes] : {std::pair{obj, cubeObj}, std::pair{glb, capGlb()}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    {
        TarvoxProject::Snapshot start;
        start.metadata = QJsonObject{{"active", "retopo"},
                                     {"sceneId", "trip-scene"},
                                     {"initializedLabs", QJsonObject{{"uv", false}, {"retopo", true}, {"bake", false}}}};
        start.objects.push_back(baseLow());
        ASSERT_NO_THROW(TarvoxProject::save(project, start, std::make_shared<std::atomic_bool>(false)));
    }
    QString error;
    const std::vector<Kept> written = readProject(project, &error);
    ASSERT_TRUE(error.isEmpty()) << qPrintable(error);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0], keptOf(baseLow())) << "the project reader gives back what the test wrote";

    // 1. Started, the program opens the project through File → Open Project…; the Low's wire is drawn.
    ASSERT_TRUE(x.startProgram()) << "the program's window did not appear on " << qPrintable(x.display);
    x.shotWhen("home", [](const QImage&) { return true; }, 3000);
    ASSERT_TRUE(openProjectFromFileMenu(x, project)) << "File → Open Project… showed no file dialog that took the path";
    QImage image = x.shotWhen("project-opened", [](const QImage& i) { return countInView(i, isLowEdge) > 40; }, 60000);
    EXPECT_GT(countInView(image, isLowEdge), 40) << "the opened project's Low is not drawn";

    // 2. The OBJ as reference through the File menu; its clay is drawn.
    ASSERT_TRUE(importReferenceFromFileMenu(x, obj)) << "File → Import → Reference Mesh… showed no file dialog";
    image = x.shotWhen("reference-imported", [](const QImage& i) { return countInView(i, isHighShade) > 400; }, 60000);
    EXPECT_GT(countInView(image, isHighShade), 400) << "the imported reference is not drawn";

    // 3. The GLB as Low through the Retopo inspector's General → Import Low. General shows once the
    // inspector is four columns wide: its grip is dragged to the left first.
    x.xdotool({"mousemove", QString::number(inspectorGrip.x()), QString::number(inspectorGrip.y())});
    x.pause(200);
    x.xdotool({"mousedown", "1"});
    for (int step = 1; step <= 8; ++step) {
        x.xdotool({"mousemove", QString::number(inspectorGrip.x() - step * 17), QString::number(inspectorGrip.y())});
        x.pause(80);
    }
    x.pause(300);
    x.xdotool({"mouseup", "1"});
    // The inspector lays its sections out again for a while: the button is clicked once it stays put.
    QRect deleteButton;
    const auto settled = [&](const QImage& i) {
        const QRect found = deleteLowButton(i);
        const bool still = !found.isEmpty() && found == deleteButton;
        deleteButton = found;
        return still;
    };
    bool dialogShown = false;
    for (int attempt = 0; attempt < 3 && !dialogShown; ++attempt) {
        image = x.shotWhen("inspector-widened", [&](const QImage& i) {
            x.pause(400);
            return settled(i);
        }, 15000);
        ASSERT_FALSE(deleteButton.isEmpty()) << "the widened inspector shows no General section";
        // Import Low sits right below Delete Retopo Mesh.
        x.click(deleteButton.center().x(), deleteButton.bottom() + 26);
        dialogShown = x.waitForWindow(QStringLiteral("Import Low mesh"), 5000);
    }
    ASSERT_TRUE(dialogShown) << "Import Low showed no file dialog";
    const int lowBefore = countInView(image, isLowEdge);
    ASSERT_TRUE(x.chooseInDialog(QStringLiteral("Import Low mesh"), glb)) << "the Import Low dialog did not take the path";
    image = x.shotWhen("low-imported", [&](const QImage& i) { return countInView(i, isLowEdge) > lowBefore + 10; }, 30000);
    EXPECT_GT(countInView(image, isLowEdge), lowBefore + 10) << "the imported Low is not drawn";

    // 4. Save (Ctrl+S) writes the opened project in place: the project's Low, the OBJ as reference and
    // the GLB as Low, each as the inputs give it.
    x.xdotool({"mousemove", "640", "900"});
    QString before = fileStamp(project);
    std::vector<Kept> saved;
    for (int attempt = 0; attempt < 3 && saved.size() != 3; ++attempt) {
        // The import may still run: a save it refuses, or one that came first, is given again.
        x.pause(1500);
        x.key("ctrl+s");
        if (!waitForRewrittenFile(project, 30000, before))
            continue;
        before = fileStamp(project);
        saved = readProject(project, &error);
        ASSERT_TRUE(error.isEmpty()) << qPrintable(error);
    }
    x.shot("saved");
    ASSERT_EQ(saved.size(), 3u) << "the saved project does not hold the project's Low, the reference and the Low";

    const Kept* base = findName(saved, "Base_low");
    ASSERT_TRUE(base) << "the project's own Low is missing";
    EXPECT_EQ(*base, written[0]) << "the project's own Low changed";

    const auto readInput = [](const QString& path, const char* role) {
        return Retopo::loadMeshSource(path, QLatin1String(role), std::make_shared<std::atomic_bool>(false));
    };
    struct Imported {
        const QString& path;
        const char* role;
        const char* name;
    };
    for (const Imported& imported : {Imported{obj, "reference", "cube_high"}, Imported{glb, "target", "Cap_low"}}) {
        SCOPED_TRACE(imported.name);
        const Retopo::Result input = readInput(imported.path, imported.role);
        ASSERT_TRUE(input.message.isEmpty()) << qPrintable(input.message);
        ASSERT_EQ(input.objects.size(), 1);
        const Kept* object = findName(saved, imported.name);
        ASSERT_TRUE(object);
        const Kept expected = keptOf(input.objects.front());
        EXPECT_EQ(object->role, imported.role);
        EXPECT_EQ(object->digest, expected.digest);
        EXPECT_EQ(object->faces, expected.faces);
        EXPECT_EQ(object->localFrame, expected.localFrame);
        EXPECT_EQ(object->sourceTransform, expected.sourceTransform);
    }
    // Independent of our readers: the saved objects' vertices sit where the inputs put them.
    {
        auto snapshot = TarvoxProject::makeSnapshot();
        ASSERT_TRUE(TarvoxProject::loadProjectFile(project, snapshot, std::make_shared<std::atomic_bool>(false)).message.isEmpty());
        std::vector<QVector3D> cubeSpots, capSpots;
        for (float cx : {-1.f, 1.f})
            for (float cy : {-1.f, 1.f})
                for (float cz : {-1.f, 1.f})
                    cubeSpots.emplace_back(cx, cy, cz);
        // The node's transform applied, then glTF's Y-up turned into the scene's Z-up.
        for (const QVector3D& p : capPositions) {
            const QVector3D placed = capNodeMatrix().map(p);
            capSpots.emplace_back(placed.x(), -placed.z(), placed.y());
        }
        for (const Retopo::Object& object : snapshot->objects) {
            SCOPED_TRACE(object.name.toStdString());
            if (object.name == QLatin1String("cube_high")) {
                EXPECT_TRUE(sameSpots(sceneSpots(object), cubeSpots))
                    << spotsText(sceneSpots(object)) << "\nexpected " << spotsText(cubeSpots);
            } else if (object.name == QLatin1String("Cap_low")) {
                EXPECT_TRUE(sameSpots(sceneSpots(object), capSpots))
                    << spotsText(sceneSpots(object)) << "\nexpected " << spotsText(capSpots);
            }
        }
    }

    // 5. Closed through its window's close, the program ends without asking (everything is saved).
    ASSERT_TRUE(requestXWindowClose(x.display, x.window.toULong()));
    EXPECT_TRUE(x.programExits(30000)) << "a saved project closes without a prompt";
    x.stopProgram();

    // 6. Started again, it opens the saved project through File → Open Project…; both meshes are drawn.
    ASSERT_TRUE(x.startProgram()) << "the program did not start again";
    x.shotWhen("home-again", [](const QImage&) { return true; }, 3000);
    ASSERT_TRUE(openProjectFromFileMenu(x, project)) << "File → Open Project… showed no file dialog that took the path";
    image = x.shotWhen("reopened", [](const QImage& i) {
        return countInView(i, isHighShade) > 400 && countInView(i, isLowEdge) > 40;
    }, 60000);
    EXPECT_GT(countInView(image, isHighShade), 400) << "the reopened reference is not drawn";
    EXPECT_GT(countInView(image, isLowEdge), 40) << "the reopened Lows are not drawn";
    EXPECT_FALSE(deleteLowButton(image).isEmpty()) << "the inspector came back narrower than it was left (no General)";

    // 7. What it opened, saved under another name (Save As), is what was saved.
    x.xdotool({"mousemove", "640", "900"});
    x.key("ctrl+shift+s");
    ASSERT_TRUE(x.chooseInDialog(QStringLiteral("Save Tarvox project"), again)) << "Save As showed no file dialog";
    ASSERT_TRUE(waitForRewrittenFile(again, 60000)) << "Save As wrote no project";
    const std::vector<Kept> reopened = readProject(again, &error);
    ASSERT_TRUE(error.isEmpty()) << qPrintable(error);
    EXPECT_EQ(reopened, saved) << "objects, transforms or topology changed through the restart";

    ASSERT_TRUE(requestXWindowClose(x.display, x.window.toULong()));
    EXPECT_TRUE(x.programExits(30000));
    x.stopProgram();

    // 8. Opened and left alone (its background work done), a project counts as saved: the close asks nothing.
    ASSERT_TRUE(x.startProgram()) << "the program did not start again";
    x.shotWhen("home-third", [](const QImage&) { return true; }, 3000);
    ASSERT_TRUE(openProjectFromFileMenu(x, again)) << "File → Open Project… showed no file dialog that took the path";
    image = x.shotWhen("opened-untouched", [](const QImage& i) {
        return countInView(i, isHighShade) > 400 && countInView(i, isLowEdge) > 40;
    }, 60000);
    x.pause(3000);
    ASSERT_TRUE(requestXWindowClose(x.display, x.window.toULong()));
    EXPECT_TRUE(x.programExits(30000)) << "closing a project opened and left alone asked a question";
    if (x.waitForWindow(QStringLiteral("Unsaved changes"), 100))
        x.shot("unexpected-close-question");
}

} // namespace
