#include "bake/evaluation/cage_search.h"

#include "preparation_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace PreparationFixture;

namespace {

struct SearchRun {
    std::shared_ptr<Bake::Document> document;
    QStringList progress;
};

SearchRun search(const std::shared_ptr<Bake::Document>& document)
{
    updateBounds(*document);
    SearchRun run{document, {}};
    auto cache = std::make_shared<Bake::RayScene::Cache>();
    const Bake::RayScene scene(*document, {}, cache);
    Bake::searchAutoCage(*document, scene, {}, [&run](const QString& text) { run.progress.append(text); });
    return run;
}

const Bake::Document::Group& group(const Bake::Document& document, const QString& name)
{
    return *document.groupNamed(name);
}

TEST(CageSearch, FindsTheFirstCandidateAboveTheHigh)
{
    // Rays start at the candidate offset above the Low and point down: they reach a High lifted by 0.05
    // once the candidate passes 0.05. The candidates start at 0 and grow by 0.2 % of the scale, then by
    // 35 % more each pass.
    auto document = std::make_shared<Bake::Document>();
    addGroup(*document, "g", square(), square(), 0.05f);
    const SearchRun run = search(document);
    const double h = 0.5 * std::sqrt(2.0); // half the diagonal of either flat box
    double v = 0.0, step = 0.002 * h;
    while (v <= 0.05) {
        v += step;
        step *= 1.35;
    }
    const Bake::Document::Group& g = group(*document, "g");
    EXPECT_NEAR(g.offset, v, 1e-9);
    EXPECT_EQ(g.status, "ready");
    EXPECT_EQ(g.reason, "All sampled projection rays hit High");
    EXPECT_EQ(g.coverage, 1.0);
    EXPECT_EQ(run.progress, QStringList{"Auto Cage · g"});
}

TEST(CageSearch, GroupOutcomes)
{
    auto document = std::make_shared<Bake::Document>();
    Bake::Document::Object cage = makeObject("c", "cage", "withCage", makeMesh(square()));
    // Already inside at its minimum: the first pass hits everything.
    addGroup(*document, "inside", square(), square(), 0.02f, 0.7).minOffset = 0.03;
    // A negative minimum starts at 0, where a High just under the Low is hit at once.
    addGroup(*document, "negative", square(), square(), -0.001f, 0.5).minOffset = -1.0;
    // The High lies beyond the group's ray distance: no offset reaches it.
    addGroup(*document, "unreachable", square(), square(), -0.2f, 0.3).rayDistance = 0.1;
    addGroup(*document, "withCage", square(), square(), 0.02f, 0.4);
    document->objects.push_back(cage);
    addGroup(*document, "loaded", square(), square(), 0.02f, 0.4);
    document->objects[document->objects.size() - 2].customCage =
        std::make_shared<std::vector<QVector3D>>(6, QVector3D(0, 0, 0.1f));
    document->objects[document->objects.size() - 2].adaptiveCageWeights = std::make_shared<std::vector<float>>(6, 0.5f);
    addGroup(*document, "noLow", square(), square(), 0.02f, 0.4);
    document->objects.erase(document->objects.end() - 2); // its Low
    addGroup(*document, "self", square(), square(), 0.02f, 0.4).sourceMode = "self";
    addGroup(*document, "off", square(), square(), 0.02f, 0.4).enabled = false;
    addGroup(*document, "manual", square(), square(), 0.02f, 0.4).mode = "manual";
    addGroup(*document, "incomplete", square(), square(), 0.02f, 0.4).status = "incomplete";
    for (Bake::Document::Group& g : document->groups)
        if (g.name == "inside" || g.name == "negative")
            for (Bake::Document::Object& object : document->objects)
                if (object.group == g.name && object.role == "low")
                    object.adaptiveCageWeights = std::make_shared<std::vector<float>>(6, 0.25f);

    search(document);

    struct Expected {
        const char* group;
        double offset;
        const char* status;
        const char* reason;
        double coverage;
    };
    const Expected table[] = {
        {"inside", 0.03, "ready", "All sampled projection rays hit High", 1.0},
        {"negative", 0.0, "ready", "All sampled projection rays hit High", 1.0},
        {"unreachable", 0.0, "manual-needed", "Offset search limit reached", 0.0},
        {"withCage", 0.4, "manual-needed", "Custom cage import is not supported yet; automatic offsets were not changed", 0.0},
        {"loaded", 0.4, "pending", "Loaded cage retained; Reset Cage before automatic search", 0.0},
        {"noLow", 0.4, "incomplete", "No Low triangles", 0.0},
        {"self", 0.4, "pending", "", 0.0},
        {"off", 0.4, "pending", "", 0.0},
        {"manual", 0.4, "pending", "", 0.0},
        {"incomplete", 0.4, "incomplete", "", 0.0},
    };
    for (const Expected& e : table) {
        const Bake::Document::Group& g = group(*document, e.group);
        EXPECT_DOUBLE_EQ(g.offset, e.offset) << e.group;
        EXPECT_EQ(g.status, e.status) << e.group;
        EXPECT_EQ(g.reason, e.reason) << e.group;
        EXPECT_DOUBLE_EQ(g.coverage, e.coverage) << e.group;
    }
    // The searched groups' Lows lose their adaptive weights; a group with a loaded cage keeps them.
    for (const Bake::Document::Object& object : document->objects) {
        if (object.role != "low")
            continue;
        EXPECT_EQ(bool(object.adaptiveCageWeights), object.group == "loaded") << object.group.toStdString();
    }
}

TEST(CageSearch, CancelStopsBeforeAnyPass)
{
    auto document = std::make_shared<Bake::Document>();
    addGroup(*document, "g", square(), square(), 0.05f, 0.25);
    updateBounds(*document);
    auto cache = std::make_shared<Bake::RayScene::Cache>();
    const Bake::RayScene scene(*document, {}, cache);
    auto cancel = std::make_shared<std::atomic_bool>(true);
    try {
        Bake::searchAutoCage(*document, scene, cancel, {});
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Canceled");
    }
    EXPECT_EQ(document->groups.front().status, "pending");
}

} // namespace
