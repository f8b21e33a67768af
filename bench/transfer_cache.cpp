// The transfer-cache housekeeping on a cache of 400,000 files (4,000 transfer folders of 100 files, each
// claimed by a live owner, so that no pass removes anything), generated once in a temporary folder: a
// whole pass on the calling thread, what starting a pass costs the caller now that the housekeeper walks
// on its own thread, the whole pass that way until its result arrives, and one slice of a pass.

#include "app/housekeeping/transfer_cache.h"
#include "app/housekeeping/transfer_cache_housekeeper.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int folderCount = 4000;
constexpr int filesPerFolder = 100;

// The cache below data: every folder claimed by this process as a transfer in flight.
bool writeFiles(const QString& data)
{
    qputenv("APPDATA", data.toLocal8Bit());
    const QString bridge = data + QStringLiteral("/TarvoxLab/DediRozivu");
    const QByteArray marker = QJsonDocument(QJsonObject{{"format", "TarvoxTransferCache1"},
                                                        {"phase", "inFlight"},
                                                        {"time", double(QDateTime::currentMSecsSinceEpoch())},
                                                        {"pid", double(QCoreApplication::applicationPid())}})
                                  .toJson(QJsonDocument::Compact);
    std::fprintf(stderr, "writing %d files into %s\n", folderCount * filesPerFolder, qPrintable(data));
    for (int f = 0; f < folderCount; ++f) {
        const QString folder = bridge + QStringLiteral("/00000000-0000-4000-8000-%1").arg(f, 12, 10, QLatin1Char('0'));
        if (!QDir().mkpath(folder))
            return false;
        QFile markerFile(folder + QStringLiteral("/_tarvox-cache.json"));
        if (!markerFile.open(QIODevice::WriteOnly) || markerFile.write(marker) != marker.size())
            return false;
        for (int i = 1; i < filesPerFolder; ++i) {
            QFile part(folder + QStringLiteral("/part-%1.bin").arg(i));
            if (!part.open(QIODevice::WriteOnly) || part.write("x", 1) != 1)
                return false;
        }
    }
    return true;
}

// The application object (queued results need one) and the cache, made at first use and removed when
// the program ends.
bool writeCache()
{
    static int argc = 1;
    static char name[] = "bench_transfer_cache";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
    static QTemporaryDir data;
    static const bool written = data.isValid() && writeFiles(data.path());
    return written;
}

// The cache, or a skipped benchmark when it cannot be written.
bool prepareCache(benchmark::State& state)
{
    if (writeCache())
        return true;
    state.SkipWithError("cannot write the cache");
    return false;
}

// Runs the event loop until the housekeeper reports its pass.
void awaitPass(QtUi::TransferCacheHousekeeper& housekeeper)
{
    QEventLoop loop;
    QObject::connect(&housekeeper, &QtUi::TransferCacheHousekeeper::swept, &loop, &QEventLoop::quit);
    if (housekeeper.isSweeping())
        loop.exec();
}

void BM_PassOnTheCallersThread(benchmark::State& state)
{
    if (!prepareCache(state))
        return;
    for (auto _ : state) {
        const QtUi::PruneResult result = QtUi::pruneTransferCache(false, false);
        benchmark::DoNotOptimize(result.logicalBytes);
    }
}

// With wholePass, until the pass's result arrives; else what the program's start and its five-minute
// timer now spend on the GUI thread.
void BM_HousekeeperPass(benchmark::State& state, bool wholePass)
{
    if (!prepareCache(state))
        return;
    QtUi::TransferCacheHousekeeper housekeeper;
    for (auto _ : state) {
        housekeeper.sweep();
        if (!wholePass)
            state.PauseTiming();
        awaitPass(housekeeper);
        if (!wholePass)
            state.ResumeTiming();
    }
}

void BM_OneSliceOf4096Entries(benchmark::State& state)
{
    if (!prepareCache(state))
        return;
    for (auto _ : state) {
        state.PauseTiming();
        QtUi::TransferCacheSweep sweep(false, false);
        state.ResumeTiming();
        benchmark::DoNotOptimize(sweep.step(QtUi::TransferCacheHousekeeper::Pace{}.entriesPerSlice));
    }
}

} // namespace

BENCHMARK(BM_PassOnTheCallersThread)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_HousekeeperPass, starting, false)->Unit(benchmark::kMicrosecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_HousekeeperPass, untilItsResult, true)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_OneSliceOf4096Entries)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

BENCHMARK_MAIN();
