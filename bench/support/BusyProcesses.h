#pragma once
// Busy processes, one per core, while it lives: a user's build beside the editor, for the
// benchmarks' "_loaded" figures.
#include <csignal>
#include <vector>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

class BusyProcesses {
public:
    explicit BusyProcesses(int count)
    {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                volatile unsigned long spin = 0;
                for (;;)
                    spin = spin + 1;
            }
            if (pid > 0)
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
