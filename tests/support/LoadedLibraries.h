#pragma once
// Whether a shared library is loaded in this process: one whose file name holds `fragment`
// (say "libavfilter") is mapped, as /proc/self/maps lists it.
#include <QByteArray>
#include <QFile>

namespace test {

inline bool libraryIsLoaded(const QByteArray &fragment)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    const QByteArray all = maps.readAll();
    for (const QByteArray &line : all.split('\n')) {
        const int slash = line.lastIndexOf('/');
        if (slash >= 0 && line.mid(slash + 1).contains(fragment))
            return true;
    }
    return false;
}

} // namespace test
