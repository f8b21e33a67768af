#include "meshio/roles.h"

#include "geometry/geometry.h"
#include "geometry/object.h"

#include <gtest/gtest.h>

#include <QJsonObject>

using Retopo::Object;

namespace {

std::shared_ptr<Retopo::Geometry> triangle()
{
    auto g = Retopo::makeGeometry();
    g->addVertex(0, 0, 0);
    g->addVertex(1, 0, 0);
    g->addVertex(0, 1, 0);
    g->appendTriangle(0, 1, 2);
    g->finalize(nullptr, false);
    return g;
}

Object object(const QString& id, const QString& name, const QString& role = QStringLiteral("reference"))
{
    Object o;
    o.id = id;
    o.name = name;
    o.role = role;
    o.geometry = triangle();
    return o;
}

TEST(Roles, RoleForNameReadsTheLowSuffix)
{
    for (const char* name : {"Rock_low", "Rock.LP", "Rock_low.001", "Rock_low_2_3", "a.Low", "x_LoW.7"})
        EXPECT_EQ(Retopo::roleForName(name), "target") << name;
    for (const char* name : {"Rock_lp2", "Rocklow", "Rock_hp", "Rock_low_a", "Rock_high", "low", "Rock_low.", ""})
        EXPECT_EQ(Retopo::roleForName(name), "reference") << name;
}

TEST(Roles, ApplyRoleRenamesAndGivesOrTakesTheTopology)
{
    struct Case {
        const char* name;
        const char* role;
        const char* renamed;
    };
    const Case cases[] = {
        {"Rock.high.001", "target", "Rock_low.001"},
        {"Rock", "target", "Rock_low"},
        {"Rock_lp", "target", "Rock_lp_low"},
        {"Rock_HIGH_2.3", "target", "Rock_low_2.3"},
        {"Rock_LOW", "reference", "Rock_high"},
        {"Rock.low_4", "Reference", "Rock_high_4"},
        {"Rock_high", "something", "Rock_high"},
    };
    for (const Case& c : cases) {
        Object o = object("a", c.name);
        o.parentId = "old";
        Retopo::applyRole(o, c.role, "parent");
        EXPECT_EQ(o.name, c.renamed) << c.name;
        const bool target = QString(c.role) == "target";
        EXPECT_EQ(o.role, target ? "target" : "reference") << c.name;
        EXPECT_EQ(o.parentId, target ? "parent" : "") << c.name;
        EXPECT_EQ(bool(o.topology), target) << c.name;
        EXPECT_TRUE(o.geometry) << c.name;
    }

    Object o = object("a", "Rock");
    Retopo::makeTarget(o, "p");
    ASSERT_TRUE(o.topology);
    EXPECT_EQ(o.topology->faces.size(), 1u);
    Retopo::makeTarget(o, "p");
    EXPECT_EQ(o.name, "Rock_low");
    Retopo::applyRole(o, "reference", "p");
    EXPECT_EQ(o.name, "Rock_high");
    EXPECT_FALSE(o.topology);
}

TEST(Roles, AdoptedObjectsGetUniqueNames)
{
    const QList<Object> scene = {object("s1", "rock_low"), object("s2", "Part_high"), object("s3", "PART_HIGH_1")};

    Retopo::Result low;
    low.objects = {object("n1", "Rock"), object("n2", "Rock.high")};
    Retopo::adoptLoadedObjects(low, scene, "target", "s2");
    EXPECT_EQ(low.objects[0].name, "Rock_low_1");
    EXPECT_EQ(low.objects[1].name, "Rock_low_2");
    for (const Object& o : low.objects) {
        EXPECT_EQ(o.role, "target");
        EXPECT_EQ(o.parentId, "s2");
        EXPECT_TRUE(o.topology);
    }

    Retopo::Result high;
    high.objects = {object("n3", "Part"), object("n4", "Part"), object("n5", "Bolt")};
    Retopo::adoptLoadedObjects(high, {}, "reference", "ignored");
    EXPECT_EQ(high.objects[0].name, "Part_high");
    EXPECT_EQ(high.objects[1].name, "Part_high_1");
    EXPECT_EQ(high.objects[2].name, "Bolt_high");

    Retopo::Result again;
    again.objects = {object("n6", "part")};
    Retopo::adoptLoadedObjects(again, scene, "reference", "");
    EXPECT_EQ(again.objects[0].name, "part_high_2");
}

TEST(Roles, AssignLowHighRolesHonoursExplicitRolesAndParents)
{
    QList<Object> objects = {
        object("a", "a_low", "reference"),   // explicit reference: stays one despite its name
        object("b", "b_low", "target"),      // no explicit entry: the name keeps it a target
        object("c", "c", "reference"),       // explicit "target" differs from its role: the name decides
        object("d", "d_low", "reference"),   // name makes it a target, parent is a reference
        object("e", "e_low", "target"),      // parent names a target: dropped
        object("f", "f_low", "target"),      // deferred: no topology
        object("g", "g_high", "reference"),  // a reference loses its parent
    };
    objects[3].parentId = "c";
    objects[4].parentId = "b";
    objects[5].deferredReference = true;
    objects[5].parentId = "missing";
    objects[6].parentId = "a";
    const QJsonObject explicitRoles{{"a", "reference"}, {"c", "target"}};
    Retopo::assignLowHighRoles(objects, explicitRoles);

    const QStringList roles = {"reference", "target", "reference", "target", "target", "target", "reference"};
    const QStringList parents = {"", "", "", "c", "", "", ""};
    const bool topologies[] = {false, true, false, true, true, false, false};
    for (qsizetype i = 0; i < objects.size(); ++i) {
        EXPECT_EQ(objects[i].role, roles[i]) << objects[i].id.toStdString();
        EXPECT_EQ(objects[i].parentId, parents[i]) << objects[i].id.toStdString();
        EXPECT_EQ(bool(objects[i].topology), topologies[i]) << objects[i].id.toStdString();
    }
}

} // namespace
