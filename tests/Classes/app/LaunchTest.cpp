// The launch as a process: the program started on a document shows its first frame and quits
// cleanly with OpenGL working, in software, failing in each way we can force, and forced off;
// the canvas shows frames through the path the renderer calls for. The OpenGL probe runs on a
// worker at launch, so each case also checks that it never races the first window.
#include "AppTestSupport.h"

#include "Platform/Kit/OpenGLView.h"

#include <QProcess>
#include <QStandardPaths>

namespace tq::test {
namespace {

enum class Renderer { Some, Software, None, Any };

struct LaunchCase {
    const char *name;
    QStringList environment; // NAME=value added to the test's own
    bool forceOpenGL = false;
    Renderer renderer = Renderer::Any;
    bool withoutGLX = false; // on a display of its own that has no GLX extension
};

struct Launched {
    int exitCode = -1;
    QString path, renderer, errors;
};

Launched launch(const LaunchCase &c, const QString &document, const QString &home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    for (const QString &pair : c.environment)
        environment.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
    QStringList arguments;
    if (c.forceOpenGL)
        arguments << QStringLiteral("--opengl");
    arguments << document;
    QString program = QStringLiteral(SCENIRA_BUILD_DIR "/tests/app_launch_child");
    if (c.withoutGLX) {
        arguments.prepend(program);
        arguments = QStringList{QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1280x1024x24 -extension GLX")} + arguments;
        program = QStringLiteral("xvfb-run");
        environment.remove(QStringLiteral("DISPLAY"));
    }
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Launched result;
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        result.errors = QStringLiteral("did not finish");
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.errors = QString::fromLocal8Bit(process.readAllStandardError()).right(2000);
    for (const QString &line : QString::fromLocal8Bit(process.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("path: ")))
            result.path = line.mid(6);
        else if (line.startsWith(QLatin1String("renderer: ")))
            result.renderer = line.mid(10);
    }
    return result;
}

TEST(Launch, ShowsTheFirstFrameWhetherOpenGLWorksRendersInSoftwareFailsOrIsOff)
{
    const LaunchCase cases[] = {
        {"the display's OpenGL", {}, false, Renderer::Some},
        {"forced onto OpenGL", {}, true, Renderer::Some},
        {"software rendering", {"LIBGL_ALWAYS_SOFTWARE=1"}, false, Renderer::Software},
        {"software rendering, forced onto OpenGL", {"LIBGL_ALWAYS_SOFTWARE=1"}, true, Renderer::Software},
        {"no OpenGL driver", {"LIBGL_DRIVERS_PATH=/nonexistent"}, true, Renderer::None},
        {"Qt without OpenGL", {"QT_XCB_GL_INTEGRATION=none"}, true, Renderer::None},
        {"Qt on EGL", {"QT_XCB_GL_INTEGRATION=xcb_egl"}, false, Renderer::Any},
        {"forced off", {"SCENIRA_DISABLE_OPENGL=1"}, true, Renderer::None},
        {"a display without GLX", {}, false, Renderer::Any, true},
    };
    QTemporaryDir dir;
    const QString document = dir.filePath(QStringLiteral("launch.scenira"));
    ASSERT_FALSE(makeSampleDocument(document).isEmpty());
    const bool haveXvfb = !QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty();
    for (const LaunchCase &c : cases) {
        if (c.withoutGLX && !haveXvfb)
            continue;
        SCOPED_TRACE(c.name);
        QTemporaryDir home;
        const Launched launched = launch(c, document, home.path());
        ASSERT_EQ(launched.exitCode, 0) << launched.errors.toStdString();
        const bool software = OpenGLView::isSoftwareRenderer(launched.renderer);
        switch (c.renderer) {
        case Renderer::Some: EXPECT_FALSE(launched.renderer.isEmpty()); break;
        case Renderer::Software: EXPECT_TRUE(software) << launched.renderer.toStdString(); break;
        case Renderer::None: EXPECT_TRUE(launched.renderer.isEmpty()) << launched.renderer.toStdString(); break;
        case Renderer::Any: break;
        }
        // OpenGL only where there is a renderer, and then when it is forced or not in software.
        const bool openGL = !launched.renderer.isEmpty() && (c.forceOpenGL || !software);
        EXPECT_EQ(launched.path, openGL ? QStringLiteral("OpenGL") : QStringLiteral("CPU")) << launched.renderer.toStdString();
    }
}

} // namespace
} // namespace tq::test
