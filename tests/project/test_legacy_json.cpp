#include "project_support.h"

#include "project/legacy_json.h"

#include <QDir>
#include <QJsonDocument>

using namespace ProjectTest;
using TarvoxProject::LegacyOpen;

namespace {

class LegacyJsonTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString path(const QString& name) const { return dir.filePath(name); }

    // A workspace file whose Retopo objects name the given sources.
    QString workspace(const QStringList& sources, QJsonObject embedded = {}, int version = 1)
    {
        QJsonArray objects;
        for (const QString& source : sources)
            objects.append(QJsonObject{{"id", source}, {"source", source}});
        objects.append(QJsonObject{{"id", "empty"}, {"source", ""}, {"emptyMesh", true}});
        const QJsonObject root{{"format", "Tarvox_Workspace"},
                               {"version", version},
                               {"retopo", QJsonObject{{"objects", objects}, {"embedded", embedded}}}};
        writeFile(path("p.json"), QJsonDocument(root).toJson());
        return path("p.json");
    }

    Retopo::Result open(LegacyOpen& state, const Retopo::CancelFlag& cancel = nullptr)
    {
        return TarvoxProject::openLegacyJson(state, cancel);
    }

    QStringList sourcesOf(const LegacyOpen& state) const
    {
        QStringList sources;
        for (const QJsonValue& value : state.document.value("retopo").toObject().value("objects").toArray())
            sources.append(value.toObject().value("source").toString());
        return sources;
    }

    QTemporaryDir dir;
};

TEST_F(LegacyJsonTest, FormatsAndVersionsAreDispatched)
{
    struct Case {
        QJsonObject root;
        bool mapping;
        const char* message;
    };
    const std::vector<Case> cases = {
        {{{"format", "AI_Corvex_Project"}, {"version", 3}}, false, ""},
        {{{"format", "AI_Corvex_Project"}, {"version", 2}}, false,
         "Unsupported UV project version; native loader requires version 3"},
        {{{"format", "AI_Corvex_Project"}, {"version", 3}}, true, "Unknown project reference mapping"},
        {{{"format", "Tarvox_RetopoProject"}, {"version", 2}}, false, "Unsupported project format or version"},
        {{{"format", "Something"}, {"version", 1}}, false, "Unsupported project format or version"},
        {{{"format", "Tarvox_BakeFiles"}, {"version", 1}}, true,
         "Bake assets use contained bundle paths; reference relocation is not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        writeFile(path("p.json"), QJsonDocument(c.root).toJson());
        LegacyOpen state;
        state.path = path("p.json");
        if (c.mapping)
            state.mapping.insert("a", "/b");
        EXPECT_EQ(open(state).message, QString::fromUtf8(c.message));
    }
    writeFile(path("p.json"), "[1, 2]");
    LegacyOpen state;
    state.path = path("p.json");
    EXPECT_EQ(open(state).message, "Invalid project JSON");
    state.path = path("missing.json");
    EXPECT_EQ(open(state).message, "Cannot open project (512 MB limit)");
}

TEST_F(LegacyJsonTest, ReferencesResolveRelativeBesideAndEmbedded)
{
    QDir(dir.path()).mkpath("meshes");
    writeFile(path("meshes/high.obj"), "v 0 0 0\n");
    writeFile(path("low.obj"), "v 0 0 0\n");
    LegacyOpen state;
    state.path = workspace({"meshes/high.obj", "old/place/low.obj", "@bridge", "inline"},
                           QJsonObject{{"inline", QJsonObject()}, {"@bridge", QJsonObject()}});
    EXPECT_EQ(open(state).message, QString());
    EXPECT_EQ(sourcesOf(state), QStringList({path("meshes/high.obj"), path("low.obj"), "@bridge", "inline", ""}));
    EXPECT_TRUE(state.missing.isEmpty());
}

TEST_F(LegacyJsonTest, MissingReferencesAreListedOnceAndCapped)
{
    QStringList sources;
    for (int i = 0; i < 40; ++i)
        sources.append(QStringLiteral("/nowhere/mesh%1.obj").arg(i));
    sources.append("/nowhere/mesh0.obj");
    LegacyOpen state;
    state.path = workspace(sources);
    EXPECT_EQ(open(state).message, "MISSING_REFERENCES");
    EXPECT_EQ(state.missing.size(), 32);
    EXPECT_TRUE(state.overflow);
    EXPECT_EQ(state.missing.at(0).toObject().value("source").toString(), "/nowhere/mesh0.obj");
    // The document keeps the objects as the file wrote them.
    EXPECT_EQ(sourcesOf(state).first(), "/nowhere/mesh0.obj");
}

TEST_F(LegacyJsonTest, MappingsReplaceReferencesAndAreChecked)
{
    writeFile(path("picked.obj"), "v 0 0 0\n");
    struct Case {
        QHash<QString, QString> mapping;
        const char* message;
    };
    const std::vector<Case> cases = {
        {{{"meshes/a.obj", path("picked.obj")}}, ""},
        {{{path("meshes/a.obj"), path("picked.obj")}}, ""},
        {{{"meshes/a.obj", path("picked.obj")}, {"/unused.obj", path("picked.obj")}}, "Unknown project reference mapping"},
        {{{"meshes/a.obj", "meshes/new.obj"}}, "Project reference replacements must be absolute paths"},
        {{{"meshes/a.obj", path("picked.obj")}, {path("meshes/a.obj"), "/other.obj"}}, "Conflicting project reference mappings"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        LegacyOpen state;
        state.path = workspace({"meshes/a.obj"});
        state.mapping = c.mapping;
        EXPECT_EQ(open(state).message, QString::fromUtf8(c.message));
        if (*c.message == '\0') {
            EXPECT_EQ(sourcesOf(state).first(), path("picked.obj"));
        }
    }
}

TEST_F(LegacyJsonTest, DevicePathsAndNetworkPathsAreRefusedUnlessPicked)
{
    for (const QString& source : {QStringLiteral("//server/share/high.obj"), QStringLiteral("\\\\server\\share\\high.obj"),
                                  QStringLiteral("//./pipe/x"), QStringLiteral("/tmp/a\u0001b.obj")}) {
        SCOPED_TRACE(source.toStdString());
        LegacyOpen state;
        state.path = workspace({source});
        EXPECT_EQ(open(state).message, "Invalid project reference path");
        EXPECT_EQ(sourcesOf(state).first(), source);
    }
    // A file the user picked on a share is taken as it is.
    LegacyOpen state;
    state.path = workspace({"//server/share/high.obj"});
    state.mapping.insert("//server/share/high.obj", "//server/share/picked.obj");
    EXPECT_EQ(open(state).message, "MISSING_REFERENCES");
    EXPECT_EQ(state.missing.at(0).toObject().value("path").toString(), "//server/share/picked.obj");
}

TEST_F(LegacyJsonTest, CanceledOpenIsNeverReportedAsSuccess)
{
    auto cancel = std::make_shared<std::atomic_bool>(true);
    LegacyOpen state;
    state.path = workspace({"/nowhere/a.obj"});
    EXPECT_EQ(open(state, cancel).message, "Project operation canceled");
    EXPECT_TRUE(state.missing.isEmpty());
}

TEST_F(LegacyJsonTest, EmptyReferenceIsRefused)
{
    writeFile(path("p.json"),
              QJsonDocument(QJsonObject{{"format", "Tarvox_RetopoProject"},
                                        {"version", 1},
                                        {"retopo", QJsonObject{{"objects", QJsonArray{QJsonObject{{"id", "a"}}}}}}})
                  .toJson());
    LegacyOpen state;
    state.path = path("p.json");
    EXPECT_EQ(open(state).message, "Invalid project reference");
}

} // namespace
