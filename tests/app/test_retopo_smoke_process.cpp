#include "temporary_files.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The program started for a Retopo smoke run loads the fixture, runs the steps it has and writes one
// verdict; a stage this build lacks makes the verdict fail by name instead of passing without it.
TEST(RetopoSmokeProcess, TheRunEndsWithAnExplicitVerdictAndTheProgramQuits)
{
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    const QString smoke = data.filePath("smoke");
    ASSERT_TRUE(QDir().mkpath(smoke));
    QTemporaryDir fixtures;
    const QString input = writeFile(fixtures, "input.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n");
    ASSERT_TRUE(QFile::copy(input, smoke + "/input.obj"));

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_DATA_HOME", data.filePath("xdg"));
    environment.insert("XDG_CONFIG_HOME", data.filePath("xdg/config"));
    if (environment.value("DISPLAY").isEmpty())
        environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.remove("TARVOX_LAUNCHER_PATH");
    environment.remove("TARVOX_STARTUP_EVENT");
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(TARVOX_PROGRAM, {"--retopo-smoke", smoke, "--smoke-timeout-ms", "120000"});
    ASSERT_TRUE(program.waitForStarted(90000));
    if (!program.waitForFinished(150000)) {
        program.kill();
        program.waitForFinished();
        FAIL() << "the smoke run did not end";
    }
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << "a written verdict ends the program normally";

    QFile result(smoke + "/browser-result.json");
    ASSERT_TRUE(result.open(QIODevice::ReadOnly));
    const QJsonObject verdict = QJsonDocument::fromJson(result.readAll()).object();
    EXPECT_EQ(verdict.value("ok"), QJsonValue(false));
    EXPECT_EQ(verdict.value("error").toString(), "Retopo editor regression stage is unavailable");
    EXPECT_TRUE(verdict.contains("renderer"));
}

} // namespace
