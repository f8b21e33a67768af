#include "bake/engine/cleanup_reference.h"
#include "bake/evaluation/evaluation_tasks.h"
#include "bake/model/cleanup.h"

#include "preparation_fixtures.h"

#include <gtest/gtest.h>

#include <memory>

using namespace PreparationFixture;

namespace {

class CleanupReference : public ::testing::Test {
protected:
    void SetUp() override { Bake::installMapEvaluation(); }
};

std::shared_ptr<Bake::Document> lowUnderHigh()
{
    auto document = std::make_shared<Bake::Document>();
    document->settings = cpuSettings({"normal_base", "ambient_occlusion"}, 32);
    // The reference is a self-base bake of the Low, which this build refuses while the self base is on.
    document->settings.insert("selfBaseEnabled", false);
    addGroup(*document, "g", square(), blockPair().high, 0.01f, 0.5);
    updateBounds(*document);
    return document;
}

QImage image(int width, int height, const QColor& colour, QImage::Format format = QImage::Format_RGBA8888)
{
    QImage result(width, height, format);
    result.fill(colour);
    return result;
}

TEST_F(CleanupReference, RefusesMapsItCannotClean)
{
    const auto document = lowUnderHigh();
    struct Case {
        QHash<QString, QImage> maps;
        const char* error;
    };
    const QImage small = image(8, 8, Qt::red), right = image(32, 32, Qt::red);
    std::vector<Case> cases = {
        {{}, "Bake maps before preparing Erase / Restore"},
        {{{"normal_base", small}}, "Cleanup supports maps from 16 to 4096 pixels"},
        {{{"normal_base", QImage(8192, 8192, QImage::Format_Mono)}}, "Cleanup supports maps from 16 to 4096 pixels"},
        {{{"normal_base", QImage(4097, 16, QImage::Format_Mono)}}, "Cleanup supports maps from 16 to 4096 pixels"},
    };
    // Mixed sizes are reported as such whichever map comes first, even when one is out of range.
    const char* ids[] = {"normal_base", "ambient_occlusion", "position", "thickness", "curvature", "id"};
    for (const char* a : ids)
        for (const char* b : ids)
            if (QString(a) != b)
                cases.push_back({{{a, small}, {b, right}}, "Bake All at one resolution before cleanup"});
    for (const Case& c : cases) {
        const Bake::Result result = Bake::prepareCleanupReference(document, c.maps, {}, true);
        EXPECT_EQ(result.message, c.error) << c.maps.keys().join(",").toStdString();
        EXPECT_FALSE(result.document);
    }
    EXPECT_FALSE(document->cleanup);
}

TEST_F(CleanupReference, ConstantReferencesNeedNoBake)
{
    const auto document = lowUnderHigh();
    const QHash<QString, QImage> maps{{"ambient_occlusion", image(16, 4096, Qt::gray)},
                                      {"thickness", image(16, 4096, Qt::gray)}};
    const Bake::Result result = Bake::prepareCleanupReference(document, maps, {}, true);
    ASSERT_EQ(result.message, "");
    ASSERT_TRUE(result.document && result.document->cleanup);
    EXPECT_EQ(result.info.keys(), (QStringList{"referenceMs", "referenceReused"}));
    EXPECT_FALSE(result.info.value("referenceReused").toBool(true));
    EXPECT_TRUE(result.maps.isEmpty());
    const Bake::Cleanup& cleanup = *result.document->cleanup;
    EXPECT_EQ(cleanup.width, 16);
    EXPECT_EQ(cleanup.height, 4096);
    EXPECT_EQ(cleanup.references.keys(), (QStringList{"ambient_occlusion", "thickness"}));
    EXPECT_EQ(cleanup.references.value("ambient_occlusion").pixelColor(3, 3), QColor(Qt::white));
    EXPECT_EQ(cleanup.references.value("thickness").pixelColor(3, 3), QColor(Qt::black));
    EXPECT_EQ(cleanup.references.value("thickness").format(), QImage::Format_RGBA8888);
    EXPECT_EQ(cleanup.originals.keys(), (QStringList{"ambient_occlusion", "thickness"}));
    EXPECT_TRUE(cleanup.active);
    EXPECT_EQ(cleanup.cageStateDigest.size(), 32);
}

TEST_F(CleanupReference, BakesTheLowOntoItselfAndReusesWhileNothingChanged)
{
    const auto document = lowUnderHigh();
    QHash<QString, QImage> maps{{"normal_base", image(32, 32, QColor(200, 100, 250))},
                                {"ambient_occlusion", image(32, 32, Qt::darkGray, QImage::Format_ARGB32)},
                                {"id", image(32, 32, Qt::blue)}};
    const Bake::Result first = Bake::prepareCleanupReference(document, maps, {}, true);
    ASSERT_EQ(first.message, "");
    ASSERT_TRUE(first.document && first.document->cleanup);
    EXPECT_FALSE(document->cleanup); // the current document is never written
    EXPECT_FALSE(first.info.value("referenceReused").toBool(true));
    EXPECT_TRUE(first.info.contains("timings")); // the reference bake's own report stays
    const Bake::Cleanup& cleanup = *first.document->cleanup;
    EXPECT_EQ(cleanup.references.keys(), (QStringList{"ambient_occlusion", "id", "normal_base"}));
    // The Low baked from itself: flat tangent-space normals, whatever the High looks like.
    const QImage normal = cleanup.references.value("normal_base");
    ASSERT_EQ(normal.size(), QSize(32, 32));
    for (float u : {0.2f, 0.5f, 0.8f}) {
        const QColor n = pixelAt(normal, u, u);
        EXPECT_NEAR(n.red(), 128, 1);
        EXPECT_NEAR(n.green(), 128, 1);
        EXPECT_EQ(n.blue(), 255);
    }
    EXPECT_EQ(cleanup.references.value("id").pixelColor(5, 5).alpha(), 0);
    // The current maps are kept in their stored forms.
    EXPECT_EQ(cleanup.originals.value("ambient_occlusion").format(), QImage::Format_RGBA8888);
    EXPECT_EQ(cleanup.originals.value("normal_base").pixelColor(0, 0), QColor(200, 100, 250));
    EXPECT_EQ(cleanup.padding, 8);
    EXPECT_EQ(std::int64_t(cleanup.prepared.size()), 2);
    EXPECT_EQ(cleanup.lowTopologyDigest, Bake::lowTopologyDigest(*document));

    // An automatic preparation of an unchanged scene reuses the reference with the new maps and no edits.
    auto edited = std::make_shared<Bake::Cleanup>(cleanup);
    edited->smoothedMaps.insert("normal_base", image(32, 32, Qt::green));
    edited->active = false;
    auto current = std::make_shared<Bake::Document>(*first.document);
    current->cleanup = edited;
    maps.insert("normal_base", image(32, 32, QColor(10, 20, 30)));
    const Bake::Result reused = Bake::prepareCleanupReference(current, maps, {}, true);
    ASSERT_EQ(reused.message, "");
    EXPECT_EQ(reused.info.keys(), (QStringList{"referenceMs", "referenceReused"}));
    EXPECT_TRUE(reused.info.value("referenceReused").toBool());
    const Bake::Cleanup& kept = *reused.document->cleanup;
    EXPECT_TRUE(kept.active);
    EXPECT_TRUE(kept.smoothedMaps.isEmpty());
    EXPECT_EQ(kept.originals.value("normal_base").pixelColor(0, 0), QColor(10, 20, 30));
    EXPECT_EQ(kept.references.value("normal_base"), normal);

    // A manual preparation, a changed setting, a moved object or a map of another size bakes again.
    const auto moved = std::make_shared<Bake::Document>(*current);
    Bake::applyObjectTransform(moved->objects.back(), lifted(0.02f), {});
    const auto changed = std::make_shared<Bake::Document>(*current);
    changed->settings.insert("padding", 4);
    struct Case {
        const char* name;
        std::shared_ptr<Bake::Document> document;
        bool automatic;
    };
    for (const Case& c : {Case{"manual", current, false}, Case{"moved", moved, true}, Case{"setting", changed, true}}) {
        const Bake::Result again = Bake::prepareCleanupReference(c.document, maps, {}, c.automatic);
        ASSERT_EQ(again.message, "") << c.name;
        EXPECT_FALSE(again.info.value("referenceReused").toBool(true)) << c.name;
    }
    auto smaller = std::make_shared<Bake::Cleanup>(kept);
    smaller->originals.insert("normal_base", image(16, 16, Qt::red));
    current->cleanup = smaller;
    EXPECT_FALSE(Bake::prepareCleanupReference(current, maps, {}, true).info.value("referenceReused").toBool(true));
}

TEST_F(CleanupReference, CancelLeavesTheDocumentAlone)
{
    const auto document = lowUnderHigh();
    const Bake::Result result = Bake::prepareCleanupReference(
        document, {{"normal_base", image(32, 32, Qt::red)}}, std::make_shared<std::atomic_bool>(true), false);
    EXPECT_EQ(result.message, "Canceled");
    EXPECT_FALSE(result.document);
    EXPECT_FALSE(document->cleanup);
}

} // namespace
