#include <QApplication>

#include <gtest/gtest.h>

namespace {

// The workspace is a widget: one application object for the whole executable.
class ApplicationEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "tests_retopo_workspace_scene";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance())
            new QApplication(argc, argv);
    }
};

const auto* registered = ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

} // namespace
