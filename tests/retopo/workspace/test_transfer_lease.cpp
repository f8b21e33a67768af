#include "bridge_transfer_support.h"

#include "app/housekeeping/transfer_cache.h"
#include "app/housekeeping/transfer_cache_removal.h"
#include "geometry/transfer_lease.h"
#include "geometry/transfer_lease_hooks.h"

#include <QDateTime>
#include <QLockFile>

#include <gtest/gtest.h>

#include <unistd.h>

#include <stdexcept>

namespace {

using BridgeFixture::uuid;
using Retopo::TransferCache;

// The application's folder check and release, as start-up installs them.
class TransferLease : public BridgeFixture::Cache {
protected:
    void SetUp() override
    {
        BridgeFixture::Cache::SetUp();
        Retopo::TransferLeaseHooks::install(&QtUi::isUuidFolderWithin, &QtUi::TransferCache::releaseFolder);
    }
    void TearDown() override
    {
        Retopo::TransferLeaseHooks::install({}, {});
        BridgeFixture::Cache::TearDown();
    }

    static QJsonObject marker(const QString& folder)
    {
        QFile file(folder + "/_tarvox-cache.json");
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    }

    static QString refusal(const QString& path, const QString& kind)
    {
        try {
            TransferCache::acquire(path, kind);
        } catch (const std::exception& error) {
            return QString::fromUtf8(error.what());
        }
        return {};
    }
};

TEST_F(TransferLease, OneLeasePerFolderMarksItConsumedAndKeepsOtherMarkerKeys)
{
    const QString transfer = folder(1);
    write(transfer + "/high.ply", BridgeFixture::trianglePly());
    write(transfer + "/_tarvox-cache.json", R"({"format":"TarvoxTransferCache1","phase":"written","writer":"addon"})");
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    auto lease = TransferCache::acquire(transfer, "RetopoBridge");
    // Another spelling of the same folder shares the lease.
    EXPECT_EQ(TransferCache::acquire(bridge + "/../RetopoBridge/" + uuid(1), "RetopoBridge"), lease);
    const QJsonObject written = marker(transfer);
    EXPECT_EQ(written.value("phase").toString(), "consumed");
    EXPECT_EQ(written.value("writer").toString(), "addon");
    EXPECT_EQ(written.value("pid").toDouble(), double(::getpid()));
    EXPECT_GE(written.value("time").toDouble(), double(before));
}

TEST_F(TransferLease, RefusesUnmanagedFoldersAndFoldersHeldElsewhere)
{
    const QString held = folder(2);
    const QString linked = bridge + "/" + uuid(3);
    ASSERT_EQ(::symlink(QFile::encodeName(held).constData(), QFile::encodeName(linked).constData()), 0);
    const QString upper = bridge + "/ABCDEF00-0000-4000-8000-000000000004";
    QDir().mkpath(upper);
    const QString elsewhere = tmp.path() + "/RetopoBridge/" + uuid(5);
    QDir().mkpath(elsewhere);
    for (const QString& path : {linked, upper, elsewhere, held + "/sub"})
        EXPECT_EQ(refusal(path, "RetopoBridge"), "Unmanaged bridge transfer path") << path.toStdString();
    EXPECT_EQ(refusal(held, "DediRozivu"), "Unmanaged bridge transfer path");

    // Another window holds the folder's lock: refused, and the marker is not written.
    QLockFile other(held + "/consumer.lock");
    ASSERT_TRUE(other.tryLock(0));
    EXPECT_EQ(refusal(held, "RetopoBridge"), "This bridge transfer is already in use by another window");
    EXPECT_FALSE(QFileInfo::exists(held + "/_tarvox-cache.json"));
}

TEST_F(TransferLease, AnOversizedMarkerIsReplaced)
{
    const QString transfer = folder(6);
    write(transfer + "/_tarvox-cache.json", "{\"writer\":\"" + QByteArray(70000, 'x') + "\"}");
    auto lease = TransferCache::acquire(transfer, "RetopoBridge");
    EXPECT_EQ(marker(transfer).keys(), (QStringList{"format", "phase", "pid", "time"}));
}

// The bridge peer may leave anything in the marker's place: what is not this user's own plain file is
// refused, and nothing is written through it.
TEST_F(TransferLease, AMarkerThatIsNotThisUsersFileIsNeverWrittenThrough)
{
    const QString document = write(tmp.path() + "/Documents/thesis.txt", "the user's own words");
    const QString elsewhere = tmp.path() + "/Documents/elsewhere";
    QDir().mkpath(elsewhere);
    enum class Marker { LinkToFile, LinkToFolder, OthersFile };
    struct Case {
        const char* name;
        Marker marker;
    };
    const Case cases[] = {{"link to a file", Marker::LinkToFile},
                          {"link to a folder", Marker::LinkToFolder},
                          {"someone else's file", Marker::OthersFile}};
    int n = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString transfer = folder(n++);
        write(transfer + "/high.ply", BridgeFixture::trianglePly());
        const QByteArray markerPath = QFile::encodeName(transfer + "/_tarvox-cache.json");
        if (c.marker == Marker::OthersFile) {
            // Only a process that may give files away can make one; CI runs as root.
            if (::geteuid() != 0)
                continue;
            write(transfer + "/_tarvox-cache.json", R"({"format":"TarvoxTransferCache1","phase":"written"})");
            ASSERT_EQ(::chown(markerPath.constData(), 65534, 65534), 0);
        } else {
            const QString target = c.marker == Marker::LinkToFile ? document : elsewhere;
            ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), markerPath.constData()), 0);
        }
        EXPECT_EQ(refusal(transfer, "RetopoBridge"), "Cannot track bridge cache lifetime");
        QFile kept(document);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), "the user's own words");
        EXPECT_TRUE(QDir(elsewhere).isEmpty());
        if (c.marker == Marker::OthersFile) {
            EXPECT_EQ(marker(transfer).value("phase").toString(), "written");
        } else {
            EXPECT_TRUE(QFileInfo(transfer + "/_tarvox-cache.json").isSymLink());
        }
        // The refused claim is released: the folder is not left locked.
        EXPECT_FALSE(QFileInfo::exists(transfer + "/consumer.lock"));
    }
}

TEST_F(TransferLease, TheLastHolderRemovesAFolderOfTransferDataOnly)
{
    const QString plain = folder(7);
    write(plain + "/high.ply", BridgeFixture::trianglePly());
    write(plain + "/parts/low.json", BridgeFixture::quadTopology());
    const QString mixed = folder(8);
    write(mixed + "/high.ply", BridgeFixture::trianglePly());
    write(mixed + "/notes.txt", "mine");
    // A link inside the folder is never followed, and the folder stays.
    const QString outside = write(tmp.path() + "/keep/high.ply", BridgeFixture::trianglePly());
    const QString linked = folder(9);
    write(linked + "/high.ply", BridgeFixture::trianglePly());
    ASSERT_EQ(::symlink(QFile::encodeName(QFileInfo(outside).path()).constData(),
                        QFile::encodeName(linked + "/keep.json").constData()),
              0);
    for (const QString& path : {plain, mixed, linked}) {
        auto lease = TransferCache::acquire(path, "RetopoBridge");
        lease.reset();
    }
    EXPECT_FALSE(QFileInfo::exists(plain));
    EXPECT_TRUE(QFileInfo::exists(mixed + "/notes.txt"));
    EXPECT_TRUE(QFileInfo::exists(linked + "/high.ply"));
    EXPECT_TRUE(QFileInfo::exists(outside));
    // Released: a later acquire claims the folder again.
    EXPECT_EQ(refusal(mixed, "RetopoBridge"), "");
}

} // namespace
