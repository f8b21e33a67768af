// Every exported format is opened by readers written elsewhere: assimp's command-line tool, the glTF
// validator and Blender's importers. A test skips only when its tool is not installed.

#include "export_fixtures.h"

#include "retopo/workspace/mesh_export.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

namespace {

using ExportFixture::low;
using ExportFixture::panel;

struct ToolRun {
    int exitCode = -1;
    QString output;
};

ToolRun run(const QString& program, const QStringList& arguments, int timeoutMs = 120000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    ToolRun result;
    if (!process.waitForStarted() || !process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        result.output = QStringLiteral("did not finish: ") + process.errorString();
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = QString::fromUtf8(process.readAll());
    return result;
}

// Two Lows: the bent panel with its UV layer and a 3 x 2 grid without UVs.
std::vector<Retopo::Object> scene()
{
    return {low("Panel", panel()), low("Grid", TopologyFixture::quadGrid(3, 2, 0.2f, 1.3f, 0.7f))};
}

struct Exported {
    QString path;
    QString suffix;
};

class OutsideReaders : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        const std::vector<Retopo::Object> objects = scene();
        for (const char* suffix : {"fbx", "glb", "gltf", "obj"}) {
            const QString path = dir.filePath(QStringLiteral("scene.") + suffix);
            const QString s = QString::fromLatin1(suffix);
            QString message;
            if (s == "fbx")
                message = Retopo::checkExportableLows(path, objects, 2, 1, -1, nullptr);
            else if (s == "obj")
                message = Retopo::writeObj(path, objects, nullptr, 2, 1, -1);
            else
                message = Retopo::writeGltf(path, objects, 2, 1, nullptr);
            ASSERT_EQ(message.toStdString(), "") << suffix;
            files.push_back({path, s});
        }
    }

    // What the glTF file holds per mesh: vertices, triangles and texture-coordinate corners.
    std::vector<std::array<int, 3>> gltfCounts(const QString& path) const
    {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        QByteArray bytes = file.readAll();
        if (bytes.startsWith("glTF"))
            bytes = bytes.mid(20, qFromLittleEndian<quint32>(bytes.constData() + 12));
        const QJsonObject root = QJsonDocument::fromJson(bytes).object();
        const QJsonArray accessors = root.value("accessors").toArray();
        std::vector<std::array<int, 3>> counts;
        for (const QJsonValue& mesh : root.value("meshes").toArray()) {
            std::array<int, 3> c{0, 0, 0};
            for (const QJsonValue& primitive : mesh.toObject().value("primitives").toArray()) {
                const QJsonObject p = primitive.toObject();
                const QJsonObject attributes = p.value("attributes").toObject();
                c[0] = accessors[attributes.value("POSITION").toInt()].toObject().value("count").toInt();
                const int indices = accessors[p.value("indices").toInt()].toObject().value("count").toInt();
                c[1] += indices / 3;
                c[2] += attributes.contains("TEXCOORD_0") ? indices : 0;
            }
            counts.push_back(c);
        }
        return counts;
    }

    QTemporaryDir dir;
    std::vector<Exported> files;
};

TEST_F(OutsideReaders, AssimpOpensEveryFormat)
{
    const QString assimp = QStandardPaths::findExecutable("assimp");
    if (assimp.isEmpty())
        GTEST_SKIP() << "assimp (assimp-utils) is not installed";
    for (const Exported& file : files) {
        SCOPED_TRACE(file.suffix.toStdString());
        const ToolRun info = run(assimp, {"info", file.path});
        EXPECT_EQ(info.exitCode, 0) << info.output.toStdString();
        const QRegularExpressionMatch meshes = QRegularExpression("Meshes:\\s+(\\d+)").match(info.output);
        ASSERT_TRUE(meshes.hasMatch()) << info.output.toStdString();
        EXPECT_EQ(meshes.captured(1).toInt(), 2) << info.output.toStdString();
        EXPECT_FALSE(info.output.contains("Error", Qt::CaseInsensitive)) << info.output.toStdString();
    }
}

TEST_F(OutsideReaders, TheGltfValidatorFindsNoErrorsOrWarnings)
{
    const QString node = QStandardPaths::findExecutable("node");
    const QString validator = QStringLiteral(TARVOX_NODE_TOOLS) + "/node_modules/gltf-validator";
    if (node.isEmpty() || !QFileInfo::exists(validator))
        GTEST_SKIP() << "node or the gltf-validator package (scripts/test installs it) is missing";
    const QString script = QStringLiteral(
        "const v = require(process.argv[1]); const fs = require('fs');"
        "v.validateBytes(new Uint8Array(fs.readFileSync(process.argv[2])))"
        ".then(r => { console.log(JSON.stringify(r.issues)); })"
        ".catch(e => { console.error(String(e)); process.exit(2); });");
    for (const Exported& file : files) {
        if (file.suffix != "glb" && file.suffix != "gltf")
            continue;
        SCOPED_TRACE(file.suffix.toStdString());
        const ToolRun check = run(node, {"-e", script, validator, file.path});
        ASSERT_EQ(check.exitCode, 0) << check.output.toStdString();
        const QJsonObject issues = QJsonDocument::fromJson(check.output.toUtf8()).object();
        EXPECT_EQ(issues.value("numErrors").toInt(-1), 0) << check.output.toStdString();
        EXPECT_EQ(issues.value("numWarnings").toInt(-1), 0) << check.output.toStdString();
    }
}

TEST_F(OutsideReaders, BlenderImportsTheCountsThatWereExported)
{
    const QString blender = QStandardPaths::findExecutable("blender");
    if (blender.isEmpty())
        GTEST_SKIP() << "blender is not installed";
    const QString script = QStringLiteral(
        "import bpy, sys\n"
        // Debian's Blender 3.4 glTF importer still uses the alias numpy.bool that NumPy 1.24 removed.
        "import numpy\n"
        "if not hasattr(numpy, 'bool'):\n"
        "    numpy.bool = bool\n"
        "path = sys.argv[sys.argv.index('--') + 1]\n"
        "bpy.ops.wm.read_factory_settings(use_empty=True)\n"
        "if path.endswith('.fbx'):\n"
        "    bpy.ops.import_scene.fbx(filepath=path)\n"
        "else:\n"
        "    bpy.ops.import_scene.gltf(filepath=path)\n"
        "for o in sorted(bpy.context.scene.objects, key=lambda o: o.name):\n"
        "    if o.type == 'MESH':\n"
        "        m = o.data\n"
        "        uv = len(m.uv_layers[0].data) if m.uv_layers else 0\n"
        "        print('COUNTS', o.name, len(m.vertices), len(m.polygons), uv)\n");
    const std::vector<Retopo::Object> objects = scene();
    for (const Exported& file : files) {
        if (file.suffix != "fbx" && file.suffix != "glb" && file.suffix != "gltf")
            continue;
        SCOPED_TRACE(file.suffix.toStdString());
        const ToolRun import = run(blender, {"-b", "--factory-startup", "--python-expr", script, "--", file.path});
        ASSERT_EQ(import.exitCode, 0) << import.output.toStdString();
        QStringList counted;
        const QRegularExpression line("^COUNTS (\\S+) (\\d+) (\\d+) (\\d+)$", QRegularExpression::MultilineOption);
        for (auto it = line.globalMatch(import.output); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            counted.append(m.captured(1) + " " + m.captured(2) + " " + m.captured(3) + " " + m.captured(4));
        }
        QStringList expected;
        if (file.suffix == "fbx") {
            // Polygons stay polygons: one vertex per position, one UV per face corner.
            for (const Retopo::Object& object : objects) {
                const Retopo::Topology& t = *object.topology;
                expected.append(object.name + " " + QString::number(t.positions.size()) + " "
                                + QString::number(t.faces.size()) + " "
                                + QString::number(t.uvLayers.isEmpty() ? 0 : int(t.cornerCount())));
            }
        } else {
            // Triangles of welded vertices, in the file's own counts.
            const std::vector<std::array<int, 3>> counts = gltfCounts(file.path);
            ASSERT_EQ(counts.size(), objects.size());
            for (std::size_t i = 0; i < counts.size(); ++i) {
                expected.append(objects[i].name + " " + QString::number(counts[i][0]) + " "
                                + QString::number(counts[i][1]) + " " + QString::number(counts[i][2]));
            }
        }
        expected.sort();
        EXPECT_EQ(counted, expected) << import.output.toStdString();
    }
}

} // namespace
