// What a killed run leaves in the program's own folders goes at the next start, and nothing else.

#include "app/shared/run_leftovers.h"
#include "app_test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

QByteArray recordOf(const QJsonValue& pid)
{
    return QJsonDocument(QJsonObject{{"token", "t"}, {"pid", pid}}).toJson();
}

TEST(RunLeftovers, RecordsGoOnlyWhenTheirOwnerHasEnded)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath("records");
    const QString outside = dir.filePath("outside.json");
    QDir().mkpath(folder);
    const qint64 ended = endedProcessId();
    const qint64 alive = QCoreApplication::applicationPid();
    writeFile(outside, recordOf(double(ended)));

    struct Case {
        const char* name;
        QByteArray content; // empty: a symbolic link to the outside record
        bool removed;
    };
    const QList<Case> cases{
        {"ended.json", recordOf(double(ended)), true},
        {"alive.json", recordOf(double(alive)), false},
        {"no-owner.json", QJsonDocument(QJsonObject{{"token", "t"}}).toJson(), false},
        {"owner-as-text.json", recordOf(QString::number(ended)), false},
        {"fractional-owner.json", recordOf(ended + 0.5), false},
        {"not-json.json", "pid " + QByteArray::number(ended), false},
        {"ended.txt", recordOf(double(ended)), false},
        {"link.json", {}, false},
    };
    for (const Case& c : cases) {
        const QString path = folder + "/" + c.name;
        if (c.content.isEmpty())
            ASSERT_TRUE(QFile::link(outside, path));
        else
            writeFile(path, c.content);
    }

    EXPECT_EQ(QtUi::removeRecordsOfEndedRuns(folder), 1);
    for (const Case& c : cases)
        EXPECT_EQ(!QFileInfo(folder + "/" + c.name).isSymLink() && !QFileInfo::exists(folder + "/" + c.name),
                  c.removed)
            << c.name;
    EXPECT_TRUE(QFileInfo::exists(outside));
    EXPECT_EQ(QtUi::removeRecordsOfEndedRuns(dir.filePath("missing")), 0);
}

TEST(RunLeftovers, RunFoldersGoOnlyWhenTheirOwnerHasEnded)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString prefix = "project-transfer-";
    const qint64 ended = endedProcessId();
    const qint64 alive = QCoreApplication::applicationPid();
    const QString outside = dir.filePath("outside");
    QDir().mkpath(outside + "/kept");
    writeFile(outside + "/kept/file.bin", "x");

    struct Case {
        QString name;
        enum { Folder, File, Link } kind;
        bool removed;
    };
    const QString endedName = QtUi::runFolderPrefix(prefix, ended) + "AbC123";
    const QList<Case> cases{
        {endedName, Case::Folder, true},
        {QtUi::runFolderPrefix(prefix, alive) + "AbC123", Case::Folder, false},
        {prefix + "AbC123", Case::Folder, false},                                  // no owner in the name
        {prefix + "0" + QString::number(ended) + "-AbC123", Case::Folder, false}, // not as a run writes it
        {prefix + QString::number(ended) + "-", Case::Folder, false},
        {prefix + QString::number(ended) + "-Ab-C123", Case::Folder, false},
        {"other-" + QString::number(ended) + "-AbC123", Case::Folder, false},
        {QtUi::runFolderPrefix(prefix, ended) + "file", Case::File, false},
        {QtUi::runFolderPrefix(prefix, ended) + "link", Case::Link, false},
    };
    for (const Case& c : cases) {
        const QString path = dir.filePath(c.name);
        if (c.kind == Case::Folder) {
            ASSERT_TRUE(QDir().mkpath(path + "/nested"));
            writeFile(path + "/nested/part.bin", "data");
            // A link inside a removed folder goes as a link; what it points at stays.
            ASSERT_TRUE(QFile::link(outside, path + "/to-outside"));
        } else if (c.kind == Case::File) {
            writeFile(path, "x");
        } else {
            ASSERT_TRUE(QFile::link(outside, path));
        }
    }

    EXPECT_EQ(QtUi::removeFoldersOfEndedRuns(dir.path(), prefix), 1);
    for (const Case& c : cases) {
        const QFileInfo info(dir.filePath(c.name));
        EXPECT_EQ(!info.exists() && !info.isSymLink(), c.removed) << c.name.toStdString();
    }
    EXPECT_TRUE(QFileInfo::exists(outside + "/kept/file.bin"));
}

} // namespace
