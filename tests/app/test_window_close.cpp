#include "shared/app_test_support.h"

#include "app/app_shell.h"
#include "app/window.h"
#include "event_wait.h"
#include "temporary_files.h"
#include "retopo/workspace.h"

#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

// Closing the window tells the labs' running work to stop, so the window never waits on a job that
// would run on after it is gone.
TEST(WindowClose, ClosingTheWindowCancelsTheRunningJob)
{
    QTemporaryDir settingsDir;
    useTemporarySettings(settingsDir);
    Window window;
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.show();
    auto started = std::make_shared<std::atomic_bool>(false);
    window.labHub->run(
        [started](Retopo::Workspace::CancelFlag cancel) {
            started->store(true);
            while (!cancel->load())
                QThread::msleep(1);
            return Retopo::Result();
        },
        {}, QStringLiteral("Loading geometry and building surface lookup..."));
    ASSERT_TRUE(waitUntil([&] { return started->load(); }));
    const Retopo::Workspace::CancelFlag cancel = window.labHub->jobCancel;
    ASSERT_TRUE(cancel);
    EXPECT_FALSE(cancel->load());

    EXPECT_TRUE(window.close());
    EXPECT_TRUE(cancel->load());
    EXPECT_TRUE(waitUntil([&] { return !window.labHub->jobRunning; }));
    EXPECT_EQ(window.labHub->operationProgress.kind, int(QtUi::OperationProgress::Cancelled));
}

// The File menu's UV mesh import asks for a file, reads it and hands it to the UV document service;
// without a running service the workspace says so and is free again.
TEST(WindowUVImport, FileMenuImportReachesTheUVServiceAndReportsItsAbsence)
{
    QTemporaryDir settingsDir;
    useTemporarySettings(settingsDir);
    QTemporaryDir dir;
    const QString obj = writeFile(dir, "quad.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n");
    Window window;
    QStringList captions;
    window.labHub->fileDialogHook = [&](QWidget*, const QString& caption, const QString&, const QString&, bool,
                                        QString*) {
        captions.append(caption);
        return obj;
    };
    window.header->commandHandler("importUV", {});
    EXPECT_EQ(captions, QStringList{"Import UV mesh"});
    ASSERT_TRUE(waitUntil([&] { return !window.labHub->jobRunning && !window.labHub->labPreparing; }));
    EXPECT_EQ(window.labHub->statusText, "UV document service is unavailable");
    EXPECT_FALSE(window.labHub->uvLoading);
}

} // namespace
