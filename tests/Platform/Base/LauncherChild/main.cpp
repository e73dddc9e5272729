// task_launcher_child ENDS|STAYS PROGRAM [ARGUMENT...]: launches PROGRAM as a task that ends with
// its launcher (ENDS) or not (STAYS), prints the task's process id and runs until it is killed,
// for the tests of helpers that outlive the program that started them.
#include "Platform/Base/Task.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

using namespace tq;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    Task task;
    task.setLaunchPath(QString::fromLocal8Bit(argv[2]));
    QStringList arguments;
    for (int i = 3; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    task.setArguments(arguments);
    task.setEndsWithLauncher(std::strcmp(argv[1], "ENDS") == 0);
    Error error;
    if (!task.launch(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error.localizedDescription()));
        return 1;
    }
    std::printf("%lld\n", task.processIdentifier());
    std::fflush(stdout);
    return app.exec();
}
