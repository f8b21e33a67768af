#include "process_test_support.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

class ApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "tarvox_tests";
        static char *argv[] = {name, nullptr};
        if (!QApplication::instance())
            new QApplication(argc, argv);
    }
};

const auto *registered = ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

} // namespace

QString runtimeFolder()
{
    return QDir::cleanPath(QStringLiteral(TARVOX_SOURCE_DIR "/runtime"));
}
