#pragma once
// Collects the lines the program logs while it lives, from any thread, and hands the log back
// to the handler before it when it goes (also when a test's assertion returns early).
#include "Platform/Base/Log.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>

namespace tq::test {

class LogWatch {
public:
    LogWatch() : myPrevious(setLogHandler([state = myState](const QString &line) {
        std::lock_guard lock(state->mutex);
        state->lines << line;
    })) {}
    ~LogWatch() { setLogHandler(myPrevious); }
    LogWatch(const LogWatch &) = delete;
    LogWatch &operator=(const LogWatch &) = delete;

    QStringList lines() const
    {
        std::lock_guard lock(myState->mutex);
        return myState->lines;
    }
    // The lines for a failure message.
    std::string text() const { return lines().join(QLatin1Char('\n')).toStdString(); }

private:
    struct State {
        std::mutex mutex;
        QStringList lines;
    };
    // Shared with the handler, which a thread may still be running as the watch goes.
    std::shared_ptr<State> myState = std::make_shared<State>();
    LogHandler myPrevious;
};

} // namespace tq::test
