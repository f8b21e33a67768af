#include "bridge_transfer_support.h"

#include "app/housekeeping/transfer_cache.h"
#include "meshio/topology_validation.h"
#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_bridge.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>

namespace {

using BridgeFixture::quadTopology;
using BridgeFixture::sha256;
using BridgeFixture::trianglePly;
using BridgeFixture::uuid;
using Retopo::Result;
using Retopo::Workspace;

class BridgeTransferReader : public BridgeFixture::Cache {};

QString validatorMessage(const QByteArray& bytes)
{
    try {
        Retopo::validateTopology(QJsonDocument::fromJson(bytes).object());
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

TEST_F(BridgeTransferReader, RequestsAndTheirRefusals)
{
    const QString good = folder(1);
    const QString high = write(good + "/high.ply", trianglePly());
    const QString low = write(good + "/low.json", quadTopology());
    // Exactly 1000 bytes: the topology padded with spaces.
    QByteArray padded = quadTopology();
    padded += QByteArray(1000 - padded.size(), ' ');
    const QString thousand = write(good + "/thousand.json", padded);
    const QString textLow = write(good + "/low.txt", quadTopology());
    const QString objHigh = write(good + "/high.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    const QByteArray broken = R"({"positions":[[0,0,0]],"edges":[],"faces":[[0,1,2]]})";
    const QString brokenLow = write(good + "/broken.json", broken);
    const QString upper = write(bridge + "/ABCDEF00-0000-4000-8000-000000000002/high.ply", trianglePly());
    const QString nested = write(good + "/inner/high.ply", trianglePly());
    const QString outside = write(tmp.path() + "/elsewhere/RetopoBridge/" + uuid(3) + "/high.ply", trianglePly());
    const QString linked = good + "/linked.ply";
    ASSERT_EQ(::symlink(QFile::encodeName(high).constData(), QFile::encodeName(linked).constData()), 0);
    const QString fifo = good + "/pipe.ply";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    using E = QJsonObject;
    auto with = [](E entry, const char* key, const QJsonValue& value) {
        entry.insert(QLatin1String(key), value);
        return entry;
    };
    const E highEntry = entry(high, "h", "reference", "Rock_high");
    const E lowEntry = entry(low, "l", "target", "Rock_low", "h");
    const QString wrongCase = highEntry.value("sha256").toString().toUpper();

    struct Case {
        const char* what;
        QJsonArray objects;
        bool verifyAll;
        QString message;
        int objectCount;
    } cases[] = {
        {"High then its Low", {highEntry, lowEntry}, true, "", 2},
        {"no objects", {}, true, "", 0},
        {"folder named by an upper-case UUID", {entry(upper, "h")}, false, "Invalid or missing local bridge reference", 0},
        {"file below the transfer folder", {entry(nested, "h")}, false, "Invalid or missing local bridge reference", 0},
        {"folder outside the cache", {entry(outside, "h")}, false, "Invalid or missing local bridge reference", 0},
        {"link to a good file", {with(highEntry, "path", linked)}, false, "Invalid or missing local bridge reference", 0},
        {"FIFO", {with(highEntry, "path", fifo)}, false, "Invalid or missing local bridge reference", 0},
        {"missing file", {with(highEntry, "path", good + "/gone.ply")}, false, "Invalid or missing local bridge reference", 0},
        {"relative path", {with(highEntry, "path", "high.ply")}, false, "Invalid or missing local bridge reference", 0},
        {"other size", {with(highEntry, "bytes", highEntry.value("bytes").toDouble() + 1)}, false,
         "Invalid or missing local bridge reference", 0},
        {"size with a fraction", {with(entry(thousand, "l", "target"), "bytes", 1000.9)}, true, "", 1},
        {"upper-case digest, verified", {with(highEntry, "sha256", wrongCase)}, true, "Bridge checksum mismatch", 0},
        {"upper-case digest of a Low, unverified",
         {with(lowEntry, "sha256", entry(low, "l").value("sha256").toString().toUpper()), },
         false, "Bridge topology checksum mismatch", 0},
        {"High digest differs, unverified", {with(highEntry, "sha256", sha256("other"))}, false,
         "Bridge reference checksum mismatch", 0},
        {"Low before its High", {lowEntry, highEntry}, true, "Invalid bridge topology or parent", 0},
        {"Low under a Low", {highEntry, lowEntry, entry(thousand, "l2", "target", "Other_low", "l")}, true,
         "Invalid bridge topology or parent", 0},
        {"same id twice, different roles", {highEntry, with(lowEntry, "id", "h")}, true, "Invalid bridge object identity", 0},
        {"empty id", {with(highEntry, "id", "")}, true, "Invalid bridge object identity", 0},
        {"Low that is no JSON file", {entry(textLow, "l", "target")}, true, "Invalid bridge topology file", 0},
        {"High that is no PLY file", {entry(objHigh, "h")}, true, "Invalid bridge reference format", 0},
        {"invalid topology", {entry(brokenLow, "l", "target")}, true, validatorMessage(broken), 0},
        {"invalid local frame", {with(highEntry, "localFrame", QJsonArray{1, 2, 3})}, true, "Invalid local symmetry frame", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QJsonObject document = manifest(c.objects);
        if (c.verifyAll)
            document.insert("_verifyAll", true);
        const Result result = Retopo::WorkspaceBridge::readBridgeTransfer(document, nullptr);
        EXPECT_EQ(result.message.toStdString(), c.message.toStdString());
        EXPECT_EQ(result.objects.size(), c.objectCount);
    }
    EXPECT_FALSE(validatorMessage(broken).isEmpty());
}

TEST_F(BridgeTransferReader, ObjectsCarryTheirEntriesAndShareOneLeasePerFolder)
{
    const QString first = folder(1);
    const QString second = folder(2);
    const QString high = write(first + "/high.ply", trianglePly());
    const QString low = write(first + "/low.json", quadTopology());
    const QString other = write(second + "/other.ply", trianglePly(1.0f));
    QJsonObject lowEntry = entry(low, "l", "target", "Rock_low", "h");
    lowEntry.insert("localFrame", QJsonArray{1, 0, 0, 2, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    QJsonObject document = manifest({entry(high, "h", "reference", "Rock_high"), lowEntry, entry(other, "o")});
    document.insert("coordinateSystem", QJsonObject{{"upAxis", 1}});

    auto result = std::make_unique<Result>(Retopo::WorkspaceBridge::readBridgeTransfer(document, nullptr));
    ASSERT_EQ(result->message.toStdString(), "");
    ASSERT_EQ(result->objects.size(), 3);
    EXPECT_EQ(result->upAxis, 1);
    EXPECT_EQ(result->upSign, 1);
    const Retopo::Object& h = result->objects[0];
    const Retopo::Object& l = result->objects[1];
    const Retopo::Object& o = result->objects[2];
    EXPECT_EQ(h.id, "h");
    EXPECT_EQ(h.name, "Rock_high");
    EXPECT_EQ(h.role, "reference");
    EXPECT_EQ(h.sha256, sha256(trianglePly()));
    EXPECT_FALSE(h.deferredReference);
    EXPECT_FALSE(h.topology);
    EXPECT_EQ(l.role, "target");
    EXPECT_EQ(l.parentId, "h");
    EXPECT_EQ(l.source, "@empty");
    ASSERT_TRUE(l.topology);
    EXPECT_EQ(l.topology->faces.size(), 1u);
    ASSERT_TRUE(l.geometry);
    EXPECT_EQ(l.geometry->indices.size(), 6u);
    EXPECT_EQ(l.localFrame(0, 3), 2.0f);

    // One lease per folder; the folder stays claimed (its "consumer.lock") while any object lives.
    ASSERT_TRUE(h.transferLease);
    EXPECT_EQ(h.transferLease, l.transferLease);
    EXPECT_NE(h.transferLease, o.transferLease);
    EXPECT_TRUE(h.transferLease->holdsLock());
    EXPECT_TRUE(QFileInfo::exists(first + "/consumer.lock"));
    const std::weak_ptr<Retopo::TransferCache::Lease> lease = h.transferLease;
    Retopo::Object kept = result->objects[1];
    result.reset();
    EXPECT_FALSE(lease.expired());
    EXPECT_TRUE(QFileInfo::exists(first + "/consumer.lock"));
    EXPECT_FALSE(QFileInfo::exists(second + "/consumer.lock"));
    kept = Retopo::Object();
    EXPECT_TRUE(lease.expired());
    EXPECT_FALSE(QFileInfo::exists(first + "/consumer.lock"));
}

TEST_F(BridgeTransferReader, HousekeepingLeavesAFolderAloneWhileItsObjectsLive)
{
    const QString transfer = folder(1);
    const QString high = write(transfer + "/high.ply", trianglePly());
    write(transfer + "/_tarvox-cache.json",
          QJsonDocument(QJsonObject{{"format", "TarvoxTransferCache1"},
                                    {"phase", "consumed"},
                                    {"time", double(QDateTime::currentMSecsSinceEpoch())}})
              .toJson());
    auto result =
        std::make_unique<Result>(Retopo::WorkspaceBridge::readBridgeTransfer(manifest({entry(high, "h")}), nullptr));
    ASSERT_EQ(result->message.toStdString(), "");

    QtUi::pruneTransferCache(true, false);
    EXPECT_TRUE(QFileInfo::exists(high));
    result.reset();
    QtUi::pruneTransferCache(true, false);
    EXPECT_FALSE(QFileInfo::exists(transfer));
}

TEST_F(BridgeTransferReader, HighsForTheUVLabAreDeferredUnlessTheirNamesReadAsLows)
{
    const QString transfer = folder(1);
    // Not a PLY file at all: a deferred High is never parsed.
    const QString body = write(transfer + "/body.ply", "not a mesh");
    const QString lowName = write(transfer + "/low.ply", trianglePly());
    const QString dotted = write(transfer + "/dotted.ply", trianglePly(2.0f));
    QJsonObject document = manifest({entry(body, "a", "reference", "Body_high"), entry(lowName, "b", "reference", "Body_low"),
                                     entry(dotted, "c", "reference", "Body.lp.2")});
    document.insert("_targetWorkspace", "uv");

    const Result result = Retopo::WorkspaceBridge::readBridgeTransfer(document, nullptr);
    ASSERT_EQ(result.message.toStdString(), "");
    ASSERT_EQ(result.objects.size(), 3);
    const Retopo::Object& deferred = result.objects[0];
    EXPECT_TRUE(deferred.deferredReference);
    EXPECT_EQ(deferred.source, body);
    EXPECT_EQ(deferred.sha256, sha256("not a mesh"));
    ASSERT_TRUE(deferred.geometry);
    EXPECT_TRUE(deferred.geometry->vertices.empty());
    EXPECT_TRUE(deferred.transferLease);
    EXPECT_FALSE(result.objects[1].deferredReference);
    EXPECT_FALSE(result.objects[1].geometry->vertices.empty());
    EXPECT_FALSE(result.objects[2].deferredReference);

    // Meant for the Retopo lab, the same High is loaded, and fails as the file it is.
    document.insert("_targetWorkspace", "retopo");
    EXPECT_FALSE(Retopo::WorkspaceBridge::readBridgeTransfer(document, nullptr).message.isEmpty());
}

TEST_F(BridgeTransferReader, CancelStopsFullVerificationBeforeTheNextRead)
{
    const QString transfer = folder(1);
    const QString big = write(transfer + "/big.ply", QByteArray(3 * 1048576, 'x'));
    QJsonObject document = manifest({entry(big, "h")});
    document.insert("_verifyAll", true);
    auto cancel = std::make_shared<std::atomic_bool>(true);
    EXPECT_EQ(Retopo::WorkspaceBridge::readBridgeTransfer(document, cancel).message, "Transfer canceled");
}

TEST_F(BridgeTransferReader, OtherDocumentFormatsAreNotReadAsTransfers)
{
    const QString high = write(folder(1) + "/high.ply", trianglePly());
    QJsonObject document = manifest({entry(high, "h")});
    EXPECT_EQ(Retopo::WorkspaceBridge::readRetopoFiles(document, nullptr).objects.size(), 1);
    document.insert("format", "Tarvox_BakeFiles");
    const Result other = Retopo::WorkspaceBridge::readRetopoFiles(document, nullptr);
    EXPECT_FALSE(other.message.isEmpty());
    EXPECT_TRUE(other.objects.isEmpty());
}

} // namespace
