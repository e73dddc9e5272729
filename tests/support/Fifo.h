#pragma once
// A FIFO for tests of readers that must refuse it, and a check that a reader returns without
// anyone at the FIFO's other end. A reader that blocks is released by opening that end.
#include <QFile>
#include <QString>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace tq::testsupport {

inline bool makeFifo(const QString &path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }

// The generous limit only tells a blocked reader from one that returned; it measures nothing.
template <typename Call>
bool returnsWithoutAWriter(const QString &fifo, Call call)
{
    auto future = std::async(std::launch::async, call);
    if (future.wait_for(std::chrono::seconds(10)) == std::future_status::ready)
        return true;
    const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0)
        ::close(writer);
    future.wait();
    return false;
}

} // namespace tq::testsupport
