#include "shared/app_test_support.h"

#include "app/app_shell.h"
#include "app/window.h"
#include "event_wait.h"
#include "retopo/workspace/workspace_dialogs.h"
#include "retopo/workspace/workspace_jobs.h"
#include "retopo/workspace/workspace_projects.h"
#include "temporary_files.h"
#include "retopo/view/viewport.h"
#include "retopo/workspace/workspace.h"

#include <QFileInfo>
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
    window.labHub->jobs->run(
        [started](Retopo::CancelFlag cancel) {
            started->store(true);
            while (!cancel->load())
                QThread::msleep(1);
            return Retopo::Result();
        },
        {}, QStringLiteral("Loading geometry and building surface lookup..."));
    ASSERT_TRUE(waitUntil([&] { return started->load(); }));
    const Retopo::CancelFlag cancel = window.labHub->jobs->cancel;
    ASSERT_TRUE(cancel);
    EXPECT_FALSE(cancel->load());

    EXPECT_TRUE(window.close());
    EXPECT_TRUE(cancel->load());
    EXPECT_TRUE(waitUntil([&] { return !window.labHub->jobRunning; }));
    EXPECT_EQ(window.labHub->operationProgress.kind, int(QtUi::OperationProgress::Cancelled));
}

// A close the user starts over work the project file does not hold asks first: Cancel (or a save whose
// file dialog is dismissed) keeps the window, Discard closes, Save writes the project and then closes.
// Nothing is asked for an untouched start, right after a save, or right after an open.
TEST(WindowClose, ClosingOverUnsavedChangesAsksAndSaveWritesTheProjectFirst)
{
    QTemporaryDir settingsDir;
    useTemporarySettings(settingsDir);
    QTemporaryDir dir;
    const QString obj = writeFile(dir, "quad.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n");
    const QString project = dir.filePath("kept.tarvox");
    const auto idle = [](Window& window) {
        return waitUntil([&] { return !window.labHub->jobRunning && !window.labHub->openingProject; });
    };
    int asked = 0;
    QMessageBox::StandardButton choice = QMessageBox::Cancel;
    const auto install = [&](Window& window) {
        window.setAttribute(Qt::WA_DontShowOnScreen);
        window.show();
        window.decisionHook = [&](const QString&) {
            ++asked;
            return choice;
        };
    };
    {
        Window fresh;
        install(fresh);
        EXPECT_FALSE(fresh.labHub->projects->hasUnsavedChanges());
        EXPECT_TRUE(fresh.close());
        EXPECT_EQ(asked, 0);
    }
    {
        Window window;
        install(window);
        QString answer = obj;
        window.labHub->dialogs->fileDialogHook = [&](QWidget*, const QString&, const QString&, const QString&, bool,
                                                     QString*) { return answer; };
        window.header->commandHandler("fileImportRetopo", {});
        ASSERT_TRUE(idle(window));
        ASSERT_EQ(window.labHub->viewport->objects.size(), 1u);
        EXPECT_TRUE(window.labHub->projects->hasUnsavedChanges());

        choice = QMessageBox::Cancel;
        EXPECT_FALSE(window.close());
        EXPECT_EQ(asked, 1);
        EXPECT_TRUE(window.isVisible());

        choice = QMessageBox::Save;
        answer.clear(); // the save dialog dismissed
        EXPECT_FALSE(window.close());
        ASSERT_TRUE(idle(window));
        EXPECT_EQ(asked, 2);
        EXPECT_TRUE(window.isVisible());
        EXPECT_TRUE(window.lastHeaderMessage.isEmpty()) << window.lastHeaderMessage.toStdString();

        answer = project;
        EXPECT_FALSE(window.close()); // the close waits for the save
        ASSERT_TRUE(waitUntil([&] { return !window.isVisible(); }));
        EXPECT_EQ(asked, 3);
        EXPECT_TRUE(QFileInfo(project).isFile());
        EXPECT_FALSE(window.labHub->projects->hasUnsavedChanges());
    }
    {
        Window window;
        install(window);
        window.labHub->projects->openProjectFile(project, {});
        ASSERT_TRUE(idle(window));
        ASSERT_EQ(window.labHub->viewport->objects.size(), 1u) << window.labHub->statusText.toStdString();
        EXPECT_FALSE(window.labHub->projects->hasUnsavedChanges()) << "an opened project counts as saved";
        window.labHub->dialogs->fileDialogHook = [&](QWidget*, const QString&, const QString&, const QString&, bool,
                                                     QString*) { return obj; };
        window.labHub->action("import", QJsonObject{{"role", "target"}});
        ASSERT_TRUE(idle(window));
        ASSERT_EQ(window.labHub->viewport->objects.size(), 2u);
        EXPECT_TRUE(window.labHub->projects->hasUnsavedChanges());
        choice = QMessageBox::Discard;
        EXPECT_TRUE(window.close());
        EXPECT_EQ(asked, 4);
    }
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
    window.labHub->dialogs->fileDialogHook = [&](QWidget*, const QString& caption, const QString&, const QString&, bool,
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
