#include "bake/engine/denoiser_runtime.h"
#include "bake/evaluation/ao_denoise.h"
#include "engine_fixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <dlfcn.h>

using namespace Bake;
using namespace EngineFixtures;

namespace {

// A folder holding the stand-in library under the first `count` of the denoiser's file names.
QString installStandIn(const QTemporaryDir& dir, const char* library, std::size_t count = 5)
{
    for (std::size_t i = 0; i < count; ++i)
        if (!QFile::copy(QString::fromUtf8(library), dir.filePath(denoiserLibraryNames()[i])))
            return {};
    return dir.path() + "/";
}

struct Mode {
    explicit Mode(const char* mode, const char* version = nullptr)
    {
        qputenv("TARVOX_TEST_OIDN_MODE", mode);
        if (version)
            qputenv("TARVOX_TEST_OIDN_VERSION", version);
        else
            qunsetenv("TARVOX_TEST_OIDN_VERSION");
    }
    ~Mode()
    {
        qunsetenv("TARVOX_TEST_OIDN_MODE");
        qunsetenv("TARVOX_TEST_OIDN_VERSION");
    }
};

bool isLoaded(const QString& path)
{
    void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

struct AoCase {
    std::vector<QVector4D> ao, guide;
    std::vector<std::uint8_t> coverage;
    AoCase(int count) : ao(count, QVector4D(0.5f, 0.5f, 0.5f, 0.25f)), guide(count, QVector4D(0.5f, 0.5f, 1, 1)), coverage(count, 2) {}
};

} // namespace

TEST(DenoiserRuntime, LoadsEveryLibraryAndEveryEntryPoint)
{
    QTemporaryDir dir;
    const QString folder = installStandIn(dir, TARVOX_OIDN_STAND_IN);
    ASSERT_FALSE(folder.isEmpty());
    DenoiserRuntime runtime;
    loadDenoiser(runtime, folder);
    EXPECT_EQ(runtime.modules.size(), 5u);
    EXPECT_EQ(runtime.library, runtime.modules[3]);
    EXPECT_NE(runtime.oidnNewDevice, nullptr);
    EXPECT_NE(runtime.oidnSetFilterProgressMonitorFunction, nullptr);
    EXPECT_NE(runtime.oidnExecuteFilter, nullptr);
    for (void* module : runtime.modules)
        dlclose(module);
}

TEST(DenoiserRuntime, AMissingLibraryUnloadsTheOthersAndNamesIt)
{
    QTemporaryDir dir;
    const QString folder = installStandIn(dir, TARVOX_OIDN_STAND_IN, 4);
    ASSERT_FALSE(folder.isEmpty());
    DenoiserRuntime runtime;
    EXPECT_EQ(errorOf([&] { loadDenoiser(runtime, folder); }),
              "AO_OIDN runtime is unavailable: libOpenImageDenoise_device_cpu.so.2.5.0. Repair the application "
              "installation.");
    EXPECT_TRUE(runtime.modules.empty());
    EXPECT_EQ(runtime.oidnNewDevice, nullptr);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_FALSE(isLoaded(folder + denoiserLibraryNames()[i])) << i;

    QTemporaryDir empty;
    EXPECT_EQ(errorOf([&] { loadDenoiser(runtime, empty.path() + "/"); }),
              "AO_OIDN runtime is unavailable: libtbb.so.12. Repair the application installation.");
}

TEST(DenoiserRuntime, AMissingEntryPointIsAnIncompatibleRuntime)
{
    QTemporaryDir dir;
    const QString folder = installStandIn(dir, TARVOX_OIDN_INCOMPLETE);
    DenoiserRuntime runtime;
    EXPECT_EQ(errorOf([&] { loadDenoiser(runtime, folder); }), "AO_OIDN: incompatible OIDN runtime");
    EXPECT_TRUE(runtime.modules.empty());
    EXPECT_FALSE(isLoaded(folder + denoiserLibraryNames()[3]));
}

TEST(DenoiserRuntime, TheProcessRuntimeIsTriedAgainAfterAFailure)
{
    // Nothing is installed beside the test executable.
    ensureApplication();
    ASSERT_FALSE(QDir(QCoreApplication::applicationDirPath() + "/oidn").exists());
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_EQ(errorOf([] { denoiserRuntime(); }),
                  "AO_OIDN runtime is unavailable: libtbb.so.12. Repair the application installation.");
}

class AoDenoise : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = installStandIn(dir, TARVOX_OIDN_STAND_IN);
        ASSERT_FALSE(folder.isEmpty());
        loadDenoiser(runtime, folder);
    }
    void TearDown() override
    {
        for (auto it = runtime.modules.rbegin(); it != runtime.modules.rend(); ++it)
            dlclose(*it);
    }
    std::string run(AoCase& c, int width, int height, const CancelFlag& cancel = nullptr, QJsonObject* record = nullptr)
    {
        return errorOf([&] {
            const QJsonObject result = denoiseAmbientOcclusion(runtime, c.ao, c.guide, c.coverage, width, height, cancel);
            if (record)
                *record = result;
        });
    }
    QTemporaryDir dir;
    QString folder;
    DenoiserRuntime runtime;
};

TEST_F(AoDenoise, FeedsClampedInputsAndWritesOnlyEvaluatedTexels)
{
    Mode mode("identity");
    AoCase c(3);
    c.ao[0] = QVector4D(1.2f, 1.2f, 1.2f, 0.25f);
    c.ao[1] = QVector4D(0.3f, 0.3f, 0.3f, 0.75f);
    c.coverage[1] = 1;
    c.ao[2] = QVector4D(-0.5f, 0.2f, 0.5f, 0.5f);
    QJsonObject record;
    ASSERT_EQ(run(c, 3, 1, nullptr, &record), "");
    EXPECT_EQ(c.ao[0], QVector4D(1, 1, 1, 0.25f));
    EXPECT_EQ(c.ao[1], QVector4D(0.3f, 0.3f, 0.3f, 0.75f)); // not evaluated: kept
    EXPECT_NEAR(c.ao[2].x(), (0.0f + 0.2f + 0.5f) / 3.0f, 1e-6f);
    EXPECT_EQ(c.ao[2].x(), c.ao[2].z());
    EXPECT_EQ(record.value("library").toString(), "Open Image Denoise");
    EXPECT_EQ(record.value("version").toInt(), 20500);
    EXPECT_EQ(record.value("device").toString(), "cpu");
    EXPECT_EQ(record.value("requestedThreads").toInt(), 2);
    EXPECT_EQ(record.value("normalGuide").toString(), "matching projected surface samples");
    EXPECT_EQ(record.value("albedoGuide").toString(), "unit white");
    for (const char* key : {"setupMs", "executeMs", "totalMs"})
        EXPECT_TRUE(record.value(key).isDouble()) << key;
}

TEST_F(AoDenoise, NormalGuideIsDecodedAndClamped)
{
    Mode mode("normal");
    AoCase c(2);
    c.guide[0] = QVector4D(-0.1f, 0.5f, 1.0f, 1.0f); // decodes to -1.2, fed as -1
    c.coverage[1] = 0;
    ASSERT_EQ(run(c, 2, 1), "");
    // The stand-in returns normal * 0.5 + 0.5 per channel: (0, 0.5, 1), averaged to 0.5.
    EXPECT_NEAR(c.ao[0].x(), 0.5f, 1e-6f);
    EXPECT_EQ(c.ao[0].x(), c.ao[0].y());
}

TEST_F(AoDenoise, DifferingOutputChannelsGiveOneValue)
{
    Mode mode("spread");
    AoCase c(1);
    ASSERT_EQ(run(c, 1, 1), "");
    EXPECT_NEAR(c.ao[0].x(), 0.5f, 1e-6f);
    EXPECT_EQ(c.ao[0].x(), c.ao[0].y());
    EXPECT_EQ(c.ao[0].y(), c.ao[0].z());
}

TEST_F(AoDenoise, FailuresCarryTheirMessages)
{
    struct Case {
        const char* mode;
        const char* version;
        std::string message;
    };
    for (const Case& f : {Case{"identity", "20600", "AO_OIDN: runtime version mismatch"},
                          Case{"nan", nullptr, "AO_OIDN: non-finite output"},
                          Case{"fail", nullptr, "AO_OIDN: stand-in failure"}}) {
        Mode mode(f.mode, f.version);
        AoCase c(4);
        EXPECT_EQ(run(c, 2, 2), f.message) << f.mode;
        if (f.version) {
            EXPECT_EQ(c.ao[0], QVector4D(0.5f, 0.5f, 0.5f, 0.25f)); // failed before writing
        }
    }
}

TEST_F(AoDenoise, GuideOfAnotherSizeFailsBeforeTheRuntime)
{
    AoCase c(4);
    c.guide.pop_back();
    EXPECT_EQ(run(c, 2, 2), "AO_OIDN: invalid guide dimensions");
    // The process-wide entry checks the sizes before it asks for the (missing) runtime.
    EXPECT_EQ(errorOf([&] { denoiseAmbientOcclusion(c.ao, c.guide, c.coverage, 2, 2, nullptr); }),
              "AO_OIDN: invalid guide dimensions");
    AoCase wrong(4);
    EXPECT_EQ(run(wrong, 3, 2), "AO_OIDN: invalid guide dimensions");
}

TEST_F(AoDenoise, CancelDuringExecutionStopsThroughTheMonitor)
{
    Mode mode("cancel");
    auto stops = reinterpret_cast<int (*)()>(dlsym(runtime.library, "standInMonitorStops"));
    ASSERT_NE(stops, nullptr);
    const int before = stops();
    AoCase c(4);
    auto cancel = std::make_shared<std::atomic_bool>(false);
    EXPECT_EQ(run(c, 2, 2, cancel), "Canceled");
    EXPECT_EQ(stops(), before + 1);
    EXPECT_EQ(c.ao[0], QVector4D(0.5f, 0.5f, 0.5f, 0.25f));
}
