// Crafted project files whose references list one 4 MiB block again and again: valid containers
// with valid digests that a few hundred bytes of catalogue blow up to gigabytes.

#include "project_bombs.h"
#include "project_support.h"

#include "bake/model/layers.h"
#include "bake/model/project_io.h"
#include "paint/model/document_state.h"
#include "project/project_document.h"
#include "project/section_budget.h"
#include "project/store/images.h"

#include <QFile>
#include <QFileInfo>

#include <sys/resource.h>

#include <functional>
#include <new>

using namespace ProjectTest;
using TarvoxProject::Reader;
using TarvoxProject::Writer;

namespace {

using ProjectBombs::blockBytes;
using ProjectBombs::packed;
using ProjectBombs::repeatedBlock;

qint64 capOf(const char* key)
{
    for (const TarvoxProject::SectionCap& section : TarvoxProject::sectionCaps())
        if (section.keys.contains(QLatin1String(key)))
            return section.cap;
    ADD_FAILURE() << "no cap for " << key;
    return 0;
}

class SectionBudgetTest : public ::testing::Test {
protected:
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

    // A project root with only what every version needs, changed by `change`, written to `name`.
    QString craft(const char* name, const std::function<void(QJsonObject&, Writer&)>& change) const
    {
        QJsonObject root{{"format", "Tarvox_Project"},
                         {"version", 1},
                         {"metadata", QJsonObject{{"active", "retopo"}}},
                         {"objects", QJsonArray()},
                         {"uv", QJsonObject()},
                         {"maps", QJsonArray()},
                         {"bakeView", QJsonObject()}};
        Writer writer(path(name), nullptr);
        change(root, writer);
        writer.commit(root);
        return path(name);
    }

    QTemporaryDir dir;
};

// How a section holds a reference, for `count` repeated blocks.
struct Section {
    const char* key; // the root key whose cap applies
    std::function<void(QJsonObject&, Writer&, qint64)> place;
};

std::vector<Section> sections()
{
    auto at = [](const char* key, std::function<QJsonValue(const QJsonObject&)> wrap) {
        return [key, wrap](QJsonObject& root, Writer& writer, qint64 count) {
            root.insert(QLatin1String(key), wrap(repeatedBlock(writer, count)));
        };
    };
    const auto bakeScene = [](const QJsonObject& reference) {
        return QJsonObject{{"input", QJsonObject{{"format", "Tarvox_BakeFiles"},
                                                 {"buffers", QJsonArray{QJsonObject{{"id", "0"}, {"data", reference}}}}}}};
    };
    return {
        {"metadata", at("metadata", [](const QJsonObject& r) {
             return QJsonObject{{"active", "retopo"}, {"state", packed(r)}};
         })},
        {"objects", at("objects", [](const QJsonObject& r) {
             return QJsonArray{QJsonObject{{"id", "a"}, {"role", "reference"}, {"geometry", r}}};
         })},
        {"uv", at("uv", [](const QJsonObject& r) { return QJsonObject{{"project", QJsonObject{{"mesh", packed(r)}}}}; })},
        {"sourceFBX", [](QJsonObject& root, Writer& writer, qint64 count) {
             root.insert("uv", QJsonObject{{"project", QJsonObject()}});
             root.insert("sourceFBX", repeatedBlock(writer, count));
         }},
        {"bake", at("bake", bakeScene)},
        {"paintScene", at("paintScene", bakeScene)},
        {"paintView", at("paintView", [](const QJsonObject& r) { return QJsonObject{{"pan", packed(r)}}; })},
        {"bakeView", at("bakeView", [](const QJsonObject& r) { return QJsonObject{{"pan", packed(r)}}; })},
        {"bakeCleanup", at("bakeCleanup", [](const QJsonObject& r) { return r; })},
        {"paintResources", at("paintResources", [](const QJsonObject& r) {
             return QJsonObject{{"maps", QJsonArray{QJsonObject{{"id", "base_color"}, {"image", QJsonObject{{"data", r}}}}}}};
         })},
        {"bakeLayers", at("bakeLayers", [](const QJsonObject& r) { return QJsonObject{{"pages", QJsonArray{r}}}; })},
        {"paint", at("paint", [](const QJsonObject& r) { return QJsonObject{{"pages", QJsonArray{r}}}; })},
        {"sculpt", [](QJsonObject& root, Writer& writer, qint64 count) {
             root.insert("version", 8);
             root.insert("sculptBaseVersion", 1);
             root.insert("sculpt", repeatedBlock(writer, count));
         }},
        // The scale evidence shares the UDIM maps' budget: one more block there tips it over.
        {"bakeUdimMaps", [](QJsonObject& root, Writer& writer, qint64 count) {
             root.insert("bakeUdimMaps",
                         QJsonArray{QJsonObject{{"tile", 1001}, {"maps", QJsonArray{QJsonObject{{"data", repeatedBlock(writer, count - 1)}}}}}});
             root.insert("bakeScaleEvidence", QJsonArray{QJsonObject{{"data", repeatedBlock(writer, 1)}}});
         }},
    };
}

TEST_F(SectionBudgetTest, EverySectionIsRefusedAboveItsCapBeforeAnythingIsDecoded)
{
    for (const Section& section : sections()) {
        SCOPED_TRACE(section.key);
        const qint64 full = capOf(section.key) / blockBytes;
        const char* message = nullptr;
        for (const TarvoxProject::SectionCap& cap : TarvoxProject::sectionCaps())
            if (cap.keys.contains(QLatin1String(section.key)))
                message = cap.message;

        // Filled to the cap, the section passes and the reader may decode exactly what it names.
        {
            const QString file = craft("full.tarvox", [&](QJsonObject& root, Writer& writer) {
                section.place(root, writer, full);
            });
            Reader reader(file, nullptr);
            EXPECT_EQ(errorOf([&] { EXPECT_EQ(TarvoxProject::limitToSections(reader), full * blockBytes); }), "");
            EXPECT_EQ(reader.decodedBudget(), full * blockBytes);
        }

        // One block more: refused from the catalogue, with nothing decoded.
        const QString file = craft("over.tarvox", [&](QJsonObject& root, Writer& writer) {
            section.place(root, writer, full + 1);
        });
        EXPECT_LT(QFileInfo(file).size(), 100000);
        Reader reader(file, nullptr);
        ASSERT_EQ(errorOf([&] { TarvoxProject::limitToSections(reader); }), message);
        EXPECT_EQ(reader.decodedTotal(), 0);
        EXPECT_EQ(errorOf([&] { TarvoxProject::load(file, nullptr); }), message);
    }
}

TEST_F(SectionBudgetTest, BakedMapsAreCappedOneByOneAndTogether)
{
    // One map: the largest image the limits allow (8192 × 8192 at 16 bits a channel, 512 MiB) with
    // its PNG framing fits; a map of 131 blocks (524 MiB) does not.
    const auto maps = [](Writer& writer, int count, qint64 blocks) {
        QJsonArray list;
        for (int i = 0; i < count; ++i)
            list.append(QJsonObject{{"id", QString::number(i)}, {"data", repeatedBlock(writer, blocks)}});
        return list;
    };
    struct Case {
        int count;
        qint64 blocks;
        const char* message;
    };
    for (const Case& c : {Case{1, 130, ""}, Case{1, 131, "Baked map too large"}, Case{18, 128, ""},
                          Case{19, 128, "Baked maps too large"}}) {
        SCOPED_TRACE(c.count * 1000 + c.blocks);
        const QString file = craft("maps.tarvox", [&](QJsonObject& root, Writer& writer) {
            root.insert("maps", maps(writer, c.count, c.blocks));
        });
        Reader reader(file, nullptr);
        EXPECT_EQ(errorOf([&] { TarvoxProject::limitToSections(reader); }), c.message);
        EXPECT_EQ(reader.decodedTotal(), 0);
    }
}

TEST_F(SectionBudgetTest, TheReaderDecodesNoMoreThanTheSectionsReference)
{
    QJsonObject sculpt;
    QJsonObject stray;
    const QString file = craft("budget.tarvox", [&](QJsonObject& root, Writer& writer) {
        sculpt = writer.writeBlob("sculpt");
        stray = writer.writeBlob("under a key the reader does not follow");
        root.insert("sculpt", sculpt);
        root.insert("unknown", stray);
    });
    Reader reader(file, nullptr);
    EXPECT_EQ(TarvoxProject::limitToSections(reader), 6);
    EXPECT_EQ(reader.decodedBudget(), 6);
    EXPECT_EQ(errorOf([&] { reader.readBlob(stray); }), "Project decoded data budget exceeded");
    EXPECT_EQ(reader.readBlob(sculpt), QByteArray("sculpt"));
    EXPECT_EQ(errorOf([&] { reader.readBlob(sculpt); }), "Project decoded data budget exceeded");
}

TEST_F(SectionBudgetTest, SectionsWithinTheirCapsMayNotTogetherPassTheProjectTotal)
{
    // Two Bake scenes at their caps and 13 GiB of layer pages: 65 GiB, above the 64 GiB one reader
    // hands out.
    ASSERT_EQ(TarvoxProject::projectDecodedCap(), TarvoxProject::maxResourceBytes);
    const qint64 scene = capOf("bake") / blockBytes;
    const QString file = craft("total.tarvox", [&](QJsonObject& root, Writer& writer) {
        for (const char* key : {"bake", "paintScene"})
            root.insert(QLatin1String(key), QJsonObject{{"input", QJsonObject{{"buffers", QJsonArray{repeatedBlock(writer, scene)}}}}});
        root.insert("bakeLayers", QJsonObject{{"pages", QJsonArray{repeatedBlock(writer, 16385 - 2 * scene)}}});
    });
    Reader reader(file, nullptr);
    EXPECT_EQ(errorOf([&] { TarvoxProject::limitToSections(reader); }), "Project too large to open");
    EXPECT_EQ(reader.decodedTotal(), 0);
}

TEST_F(SectionBudgetTest, ItemsOfAKnownSizeAreRefusedByTheirDeclaredLengthBeforeReading)
{
    // Within their sections' caps, but far more than one paint image, one page or the material
    // images of a scene may hold.
    QJsonObject huge;
    const QString file = craft("items.tarvox", [&](QJsonObject&, Writer& writer) { huge = repeatedBlock(writer, 257); });
    Reader reader(file, nullptr);
    int blobReads = 0;
    const Bake::Layers::BlobReader countingReader = [&](const QJsonObject& reference) {
        ++blobReads;
        return reader.readBlob(reference);
    };
    struct Case {
        const char* message;
        std::function<void()> read;
    };
    const std::vector<Case> cases = {
        {"Invalid Paint image byte length", [&] {
             TarvoxProject::PaintImageReadContext context{reader, QJsonObject{{"version", 1}}};
             TarvoxProject::readPaintImage(context, QJsonObject{{"width", 1}, {"height", 1}, {"format", "rgba8"}, {"data", huge}},
                                           false);
         }},
        {"Invalid Paint page", [&] {
             Paint::parseDocumentState(reader, QJsonObject{{"version", 1}, {"state", QJsonObject()}, {"pages", QJsonArray{huge}}},
                                       nullptr, QString(), Paint::PageStore::Budgets());
         }},
        {"Invalid Bake layer document", [&] {
             Bake::Layers::readLayers(QJsonObject{{"document", QJsonObject()}, {"pages", QJsonArray{huge}}}, countingReader,
                                      std::make_shared<Paint::PageStore>(QString(), Paint::PageStore::Budgets()), nullptr);
         }},
        {"Material blob length mismatch", [&] {
             Bake::readMaterialResources(
                 QJsonObject{{"format", "Tarvox_BakeFiles"}, {"version", 2},
                             {"materialImages", QJsonArray{QJsonObject{{"id", QString(64, QLatin1Char('a'))},
                                                                       {"bytes", 67108864},
                                                                       {"data", huge}}}}},
                 countingReader);
         }},
    };
    for (const Case& c : cases)
        EXPECT_EQ(errorOf(c.read), c.message);
    EXPECT_EQ(blobReads, 0);
    EXPECT_EQ(reader.decodedTotal(), 0);
}

TEST_F(SectionBudgetTest, LoadsHoldWhatTheFileCanDeclareButLayerPagesCountNot)
{
    // 300 MiB, past the 256 MiB any file may declare, from files of a few hundred bytes. Layer pages
    // go to the page store's cache files, not memory: only they may be listed past the file's ratio.
    constexpr qint64 count = 75;
    struct Case {
        const char* name;
        std::function<void(QJsonObject&, Writer&)> place;
        qint64 held;
    };
    const std::vector<Case> cases = {
        {"Bake layer pages", [](QJsonObject& root, Writer& writer) {
             root.insert("bakeLayers", QJsonObject{{"document", QJsonObject()}, {"pages", QJsonArray{repeatedBlock(writer, count)}}});
         }, 0},
        {"Paint pages", [](QJsonObject& root, Writer& writer) {
             root.insert("paint", QJsonObject{{"pages", QJsonArray{repeatedBlock(writer, count)}}});
         }, 0},
        {"Bake layer document", [](QJsonObject& root, Writer& writer) {
             root.insert("bakeLayers", QJsonObject{{"document", QJsonObject{{"x", repeatedBlock(writer, count)}}}, {"pages", QJsonArray()}});
         }, count * blockBytes},
        {"Paint maps", [](QJsonObject& root, Writer& writer) {
             root.insert("paint", QJsonObject{{"pages", QJsonArray()}, {"maps", QJsonArray{repeatedBlock(writer, count)}}});
         }, count * blockBytes},
        {"unfollowed key", [](QJsonObject& root, Writer& writer) { root.insert("unknown", repeatedBlock(writer, count)); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = craft("held.tarvox", [&](QJsonObject& root, Writer& writer) { c.place(root, writer); });
        Reader reader(file, nullptr);
        EXPECT_EQ(TarvoxProject::loadHeldBytes(reader.root()), c.held);
        const std::string error = errorOf([&] { TarvoxProject::checkLoadable(reader); });
        if (c.held == 0) {
            EXPECT_EQ(error, "");
        } else {
            EXPECT_EQ(error, "The project declares 300.0 MB of data, more than a file of "
                                 + std::to_string(QFileInfo(file).size()) + " bytes can hold");
        }
    }
}

// Limits the address space of this process to what it uses now plus `headroom`, for one scope.
class AddressSpaceLimit {
public:
    explicit AddressSpaceLimit(qint64 headroom)
    {
        getrlimit(RLIMIT_AS, &previous_);
        QFile status(QStringLiteral("/proc/self/status"));
        qint64 used = 0;
        if (status.open(QIODevice::ReadOnly))
            for (const QByteArray& line : status.readAll().split('\n'))
                if (line.startsWith("VmSize:"))
                    used = line.mid(7).trimmed().split(' ').first().toLongLong() * 1024;
        rlimit limit = previous_;
        limit.rlim_cur = rlim_t(used + headroom);
        active_ = used > 0 && setrlimit(RLIMIT_AS, &limit) == 0;
    }
    ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &previous_); }
    bool active() const { return active_; }

private:
    rlimit previous_{};
    bool active_ = false;
};

TEST_F(SectionBudgetTest, AFailedAllocationSaysHowMuchMemoryTheProjectNeeds)
{
    // 1 GiB of sculpt payload is within its cap; with 256 MiB of address space left it cannot be
    // allocated. (Over 1 MiB of noise makes a file that may declare 1 GiB.)
    const QString sculpt = craft("sculpt.tarvox", [](QJsonObject& root, Writer& writer) {
        root.insert("version", 8);
        root.insert("sculptBaseVersion", 1);
        root.insert("sculpt", repeatedBlock(writer, 256));
        root.insert("padding", writer.writeBlob(randomBytes(1100000, 5)));
    });
    // A 16-bit UDIM image of the largest size (512 MiB) is allocated before any of its blocks.
    QJsonObject udim;
    const QString udimFile = craft("udim.tarvox", [&](QJsonObject& root, Writer& writer) {
        udim = QJsonObject{{"format", "rgba16le"}, {"width", 8192}, {"height", 8192}, {"text", QJsonObject()},
                           {"data", repeatedBlock(writer, 128)}};
        root.insert("unused", udim);
    });
    Reader udimReader(udimFile, nullptr);

    std::string loadError;
    bool udimRefused = false;
    {
        AddressSpaceLimit limit(268435456);
        ASSERT_TRUE(limit.active());
        loadError = errorOf([&] { TarvoxProject::load(sculpt, nullptr); });
        quint64 budget = 0;
        try {
            Bake::RetainedImages::readUdimImage(udimReader, udim, budget, nullptr);
        } catch (const std::bad_alloc&) {
            udimRefused = true;
        }
    }
    EXPECT_EQ(loadError, "Not enough memory to open this project (needs about 1 GB)");
    EXPECT_TRUE(udimRefused);
    EXPECT_EQ(udimReader.decodedTotal(), 0);
    EXPECT_EQ(TarvoxProject::notEnoughMemoryMessage(qint64(5) * 1073741824 + 1),
              "Not enough memory to open this project (needs about 6 GB)");
}

} // namespace
