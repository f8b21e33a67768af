#include "workspace_test_support.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class ApplicationEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "tests_retopo_workspace";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance())
            new QApplication(argc, argv);
        QCoreApplication::setOrganizationName(QStringLiteral("TarvoxLabTests"));
        QCoreApplication::setApplicationName(QStringLiteral("TarvoxRetopoWorkspaceTests"));
        QSettings::setDefaultFormat(QSettings::IniFormat);
        // Publication reads settings: they come from a private folder, never the user's.
        settings = std::make_unique<QTemporaryDir>();
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings->path());
    }

private:
    std::unique_ptr<QTemporaryDir> settings;
};

const auto* registered = ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

} // namespace

bool waitUntil(const std::function<bool()>& condition)
{
    QDeadlineTimer deadline(30000);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

Retopo::Object sceneObject(const QString& id, const QString& role)
{
    Retopo::Object object;
    object.id = id;
    object.name = id;
    object.role = role;
    object.geometry = Retopo::makeGeometry();
    object.geometry->addVertex(0, 0, 0);
    return object;
}
