#pragma once
// What the view, pane and Save Frame tests share: a log watcher and a screenshot on failure.
#include "Platform/Base/Log.h"

#include <QDir>
#include <QWidget>

namespace tq::test {

// Every line logged while it lives.
class AppLogWatch {
public:
    AppLogWatch() { myPrevious = setLogHandler([this](const QString &line) { lines << line; }); }
    ~AppLogWatch() { setLogHandler(myPrevious); }
    int count(const QString &part) const
    {
        int n = 0;
        for (const QString &l : lines)
            n += l.contains(part) ? 1 : 0;
        return n;
    }
    QStringList lines;

private:
    LogHandler myPrevious;
};

// Saves what a widget shows into the build tree, so that a failed pixel check can be looked at.
inline QString saveScreenshot(QWidget &widget, const QString &name)
{
    const QString folder = QStringLiteral(SCENIRA_BUILD_DIR "/tests/screenshots");
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    widget.grab().save(path);
    return path;
}

} // namespace tq::test
