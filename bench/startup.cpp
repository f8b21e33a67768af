// Time from launching Tarvox3D to its ready signal: the window is shown and the UV document service
// has answered its first request. The program is started as a smoke run with a private data folder
// and reports readiness through the start-up event socket; the shutdown is not timed.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

namespace {

constexpr int generousWaitMs = 120000;

void BM_LaunchToReady(benchmark::State& state)
{
    int argc = 1;
    char name[] = "bench_startup";
    char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;

    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir data;
        const QString smoke = data.filePath("smoke");
        QDir().mkpath(smoke);
        QLocalServer server;
        const QString eventName = QStringLiteral("tarvox-bench-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        if (!server.listen(eventName)) {
            state.SkipWithError("cannot listen for the start-up event");
            break;
        }
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_DATA_HOME", data.filePath("xdg"));
        environment.insert("XDG_CONFIG_HOME", data.filePath("xdg/config"));
        environment.insert("TARVOX_STARTUP_EVENT", eventName);
        if (environment.value("DISPLAY").isEmpty())
            environment.insert("QT_QPA_PLATFORM", "offscreen");
        program.setProcessEnvironment(environment);
        state.ResumeTiming();

        program.start(TARVOX_PROGRAM, {"--smoke", smoke});
        const bool ready = server.waitForNewConnection(generousWaitMs);

        state.PauseTiming();
        QFile result(smoke + "/browser-result.json");
        if (result.open(QIODevice::WriteOnly))
            result.write("{}");
        result.close();
        if (!program.waitForFinished(generousWaitMs)) {
            program.kill();
            program.waitForFinished();
        }
        if (!ready) {
            state.SkipWithError("the program did not report readiness");
            break;
        }
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(BM_LaunchToReady)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

BENCHMARK_MAIN();
