// Runs a GoogleTest program inside the program's own application object, on
// Qt's offscreen platform, so window tests need no display.
#include "VexmoraApplication.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    VexmoraApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
