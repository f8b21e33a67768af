#include "app_test_support.h"

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

class ApplicationEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "tests_app";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance())
            application = new QApplication(argc, argv);
        QCoreApplication::setOrganizationName(QStringLiteral("TarvoxLabTests"));
        QCoreApplication::setApplicationName(QStringLiteral("TarvoxAppTests"));
        QSettings::setDefaultFormat(QSettings::IniFormat);
        // Settings come from a private folder from the start, never the user's; a test that needs a
        // fresh one of its own calls useTemporarySettings.
        settings = std::make_unique<QTemporaryDir>();
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings->path());
    }

private:
    QApplication* application = nullptr;
    std::unique_ptr<QTemporaryDir> settings;
};

const auto* registered = ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

} // namespace

void useTemporarySettings(const QTemporaryDir& dir)
{
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
    QSettings().clear();
}
