#include "app_test_support.h"

#include <QApplication>
#include <QSettings>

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
    }

private:
    QApplication* application = nullptr;
};

const auto* registered = ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

} // namespace

void useTemporarySettings(const QTemporaryDir& dir)
{
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
    QSettings().clear();
}
