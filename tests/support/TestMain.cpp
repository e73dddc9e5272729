// Shared main() of every test program: a QApplication so that event loops, queued calls and
// timers work inside tests. Unit tests run on Qt's offscreen platform; GUI tests use the X
// display that scripts/test provides.
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
#ifndef SCENIRA_GUI_TEST
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
