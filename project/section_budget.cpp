#include "project/section_budget.h"

#include "bake/model/project_io.h"
#include "bake/model/read_document.h"
#include "platform/memory.h"
#include "project/bake_sections.h"
#include "project/store/images.h"
#include "sculpt/model/document.h"

#include <QJsonArray>

namespace TarvoxProject {

namespace {

constexpr qint64 MiB = 1048576;
constexpr qint64 GiB = 1073741824;

// The largest image the image limits allow: 8192 × 8192 pixels at 16 bits a channel (512 MiB).
constexpr qint64 largestImageBytes = qint64(maxImageSide) * maxImageSide * 8;
// A baked map is a PNG inside Qt's image stream, and PNG holds at most 16 bits a channel. Pixels
// that do not compress come out slightly larger than raw (a filter byte a row, deflate and chunk
// framing): far less than 1/64 more.
constexpr qint64 bakedMapBytes = largestImageBytes + largestImageBytes / 64;

// Whole meshes: a ten-million-triangle mesh with per-corner normals and colours and its surface
// lookup takes about 2 GiB, and a deferred High's source file is at most what the mesh readers
// open (10 GiB); 16 GiB holds a scene of several such meshes.
constexpr qint64 objectsCap = 16 * GiB;
// Packed JSON state (typed arrays) grows when unpacked: 2 times for numbers, up to 16 times for
// booleans. The lab-level metadata (folders, roles, links, baselines) is far below 256 MiB, the
// view states (camera, light, map view, a bevel selection) below 64 MiB; the UV lab's project may
// keep whole meshes as packed arrays, some hundreds of MiB for a multi-million-triangle mesh.
constexpr qint64 metadataCap = 256 * MiB;
constexpr qint64 viewStateCap = 64 * MiB;
constexpr qint64 uvStateCap = GiB;
// The FBX the UV lab was opened from, kept for re-export: binary FBX of multi-million-triangle
// scenes stays well below 2 GiB.
constexpr qint64 sourceFbxCap = 2 * GiB;
// A Bake scene holds what the Bake lab itself accepts: its mesh buffers (24 GiB in memory at once)
// and material images (1 GiB), with room for its packed cage and settings state.
constexpr qint64 bakeSceneCap = Bake::inputBudget + Bake::materialImageBudget + GiB;
// The cleanup's encoded edits of the scene's meshes: a fraction of the mesh buffers.
constexpr qint64 cleanupCap = 2 * GiB;
// Layer pages are read one 32 KiB page at a time into the page store's cache file, never held
// together in memory; the same page is listed again and again (blank and flat tiles), so the
// references reach many times the 4 GiB of distinct pages the store keeps. 32 GiB is 64 layers of
// 8192 × 8192 pixels at 16 bits a channel.
constexpr qint64 layerPagesCap = 32 * GiB;
constexpr qint64 layerDocumentCap = 256 * MiB;

std::vector<SectionCap> buildCaps()
{
    // Every map id a Bake document knows, each at the largest image size.
    const qint64 bakedMapsCap = qint64(knownMapIds().size()) * bakedMapBytes;
    return {
        {{QStringLiteral("metadata")}, metadataCap, "Project metadata too large"},
        {{QStringLiteral("objects")}, objectsCap, "Scene objects too large"},
        {{QStringLiteral("uv")}, uvStateCap, "UV state too large"},
        {{QStringLiteral("sourceFBX")}, sourceFbxCap, "UV source FBX too large"},
        {{QStringLiteral("bake")}, bakeSceneCap, "Bake scene too large"},
        {{QStringLiteral("paintScene")}, bakeSceneCap, "Paint scene too large"},
        {{QStringLiteral("paintView")}, viewStateCap, "Paint view state too large"},
        {{QStringLiteral("maps")}, bakedMapsCap, "Baked maps too large"},
        {{QStringLiteral("bakeCleanup")}, cleanupCap, "Bake cleanup too large"},
        {{QStringLiteral("bakeView")}, viewStateCap, "Bake view state too large"},
        // Exactly what the paint image reader lets through: the 8- and 16-bit budget and one float
        // environment.
        {{QStringLiteral("paintResources")}, paintMapBudget + paintFloatImageBytes, "Paint preview maps too large"},
        {{QStringLiteral("bakeLayers")}, layerPagesCap + layerDocumentCap, "Bake layers too large"},
        // Pages as for the Bake layers, the paint maps' budget and the packed layer tree.
        {{QStringLiteral("paint")}, layerPagesCap + paintMapBudget + layerDocumentCap, "Paint document too large"},
        // What the sculpt document restores at most.
        {{QStringLiteral("sculpt")}, qint64(Sculpt::maxPayloadBytes), "Sculpt payload too large"},
        // The UDIM maps and the scale evidence share the UDIM image budget.
        {{QStringLiteral("bakeUdimMaps"), QStringLiteral("bakeScaleEvidence")}, qint64(udimImageBudget),
         "UDIM project image budget exceeded"},
    };
}

} // namespace

const std::vector<SectionCap>& sectionCaps()
{
    static const std::vector<SectionCap> caps = buildCaps();
    return caps;
}

qint64 projectDecodedCap()
{
    static const qint64 total = [] {
        qint64 sum = 0;
        for (const SectionCap& section : sectionCaps())
            sum += section.cap;
        return std::min(sum, maxResourceBytes);
    }();
    return total;
}

qint64 referencedBytes(const QJsonValue& value)
{
    qint64 sum = 0;
    if (value.isArray()) {
        for (const QJsonValue& element : value.toArray())
            sum += referencedBytes(element);
    } else if (value.isObject()) {
        const QJsonObject object = value.toObject();
        if (object.contains(QLatin1String("$blob")))
            sum += std::max<qint64>(declaredLength(object), 0);
        // A reference may hold others (a geometry's corner colours).
        for (auto it = object.constBegin(); it != object.constEnd(); ++it)
            sum += referencedBytes(it.value());
    }
    return sum;
}

qint64 checkSections(const QJsonObject& root)
{
    for (const QJsonValue& map : root.value(QLatin1String("maps")).toArray())
        require(referencedBytes(map) <= bakedMapBytes, "Baked map too large");
    qint64 total = 0;
    for (const SectionCap& section : sectionCaps()) {
        qint64 bytes = 0;
        for (const QString& key : section.keys)
            bytes += referencedBytes(root.value(key));
        require(bytes <= section.cap, section.message);
        total += bytes;
    }
    require(total <= projectDecodedCap(), "Project too large to open");
    return total;
}

qint64 limitToSections(Reader& reader)
{
    const qint64 total = checkSections(reader.root());
    // References under keys the reader does not follow are never read, so they get no budget.
    reader.limitDecoded(total);
    return total;
}

qint64 loadHeldBytes(const QJsonObject& root)
{
    qint64 held = 0;
    for (const SectionCap& section : sectionCaps()) {
        for (const QString& key : section.keys) {
            QJsonValue value = root.value(key);
            if (value.isObject() && (key == QLatin1String("bakeLayers") || key == QLatin1String("paint"))) {
                QJsonObject withoutPages = value.toObject();
                withoutPages.remove(QLatin1String("pages"));
                value = withoutPages;
            }
            held += heldBytes(value);
        }
    }
    return held;
}

void checkLoadable(const Reader& reader)
{
    requireLoadable(loadHeldBytes(reader.root()), reader.fileSize(), Platform::availableMemory());
}

void limitToSurfaceLookup(Reader& reader, const QJsonObject& reference)
{
    const qint64 bytes = referencedBytes(reference);
    require(bytes <= objectsCap, "Scene objects too large");
    requireLoadable(heldBytes(reference), reader.fileSize(), Platform::availableMemory());
    reader.limitDecoded(bytes);
}

std::string notEnoughMemoryMessage(qint64 referenced)
{
    const qint64 gigabytes = std::max<qint64>(1, (referenced + GiB - 1) / GiB);
    return "Not enough memory to open this project (needs about " + std::to_string(gigabytes) + " GB)";
}

} // namespace TarvoxProject
