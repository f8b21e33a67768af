// The folders a run makes for itself go once that run has ended, and nothing else goes.

#include "ended_process.h"
#include "platform/run_folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

TEST(RunFolders, RunFoldersGoOnlyWhenTheirOwnerHasEnded)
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
    const QString endedName = Platform::runFolderPrefix(prefix, ended) + "AbC123";
    const QList<Case> cases{
        {endedName, Case::Folder, true},
        {Platform::runFolderPrefix(prefix, alive) + "AbC123", Case::Folder, false},
        {prefix + "AbC123", Case::Folder, false},                                  // no owner in the name
        {prefix + "0" + QString::number(ended) + "-AbC123", Case::Folder, false}, // not as a run writes it
        {prefix + QString::number(ended) + "-", Case::Folder, false},
        {prefix + QString::number(ended) + "-Ab-C123", Case::Folder, false},
        {"other-" + QString::number(ended) + "-AbC123", Case::Folder, false},
        {Platform::runFolderPrefix(prefix, ended) + "file", Case::File, false},
        {Platform::runFolderPrefix(prefix, ended) + "link", Case::Link, false},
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

    EXPECT_EQ(Platform::removeFoldersOfEndedRuns(dir.path(), prefix), 1);
    for (const Case& c : cases) {
        const QFileInfo info(dir.filePath(c.name));
        EXPECT_EQ(!info.exists() && !info.isSymLink(), c.removed) << c.name.toStdString();
    }
    EXPECT_TRUE(QFileInfo::exists(outside + "/kept/file.bin"));
}

} // namespace
