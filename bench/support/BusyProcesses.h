#pragma once
// Busy processes, one per core, while it lives: a user's build beside the editor, for the
// benchmarks' "_loaded" figures. Spawned, not forked: a forked copy would share the benchmark's
// pages, so that each page the benchmark writes afterwards costs it a fault and a copy, which a
// build beside the editor never does.
#include <csignal>
#include <vector>

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

class BusyProcesses {
public:
    explicit BusyProcesses(int count)
    {
        char sh[] = "/bin/sh", c[] = "-c", loop[] = "while :; do :; done";
        char *argv[] = {sh, c, loop, nullptr};
        for (int i = 0; i < count; ++i) {
            pid_t pid = 0;
            if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) == 0)
                myChildren.push_back(pid);
        }
    }
    ~BusyProcesses()
    {
        for (pid_t pid : myChildren)
            kill(pid, SIGKILL);
        for (pid_t pid : myChildren)
            waitpid(pid, nullptr, 0);
    }
    BusyProcesses(const BusyProcesses &) = delete;
    BusyProcesses &operator=(const BusyProcesses &) = delete;

private:
    std::vector<pid_t> myChildren;
};
