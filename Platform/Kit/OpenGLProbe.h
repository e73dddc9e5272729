#pragma once
// The launch's question to the X display about its OpenGL: whether a context of the views' kind
// can be made and which renderer it gets. The openglprobe program of the bundle answers it in a
// process of its own (Platform/OpenGLProbe/main.cpp), started at launch; the first OpenGL view
// reads the answer. Loading the driver then overlaps opening the first document without holding
// the application's dynamic loader (a thread doing it would stall every library load and lazy
// symbol binding of the main thread), nothing of Qt's OpenGL is touched off the main thread, and
// a driver that crashes takes only the probe.
//
// Answers: the facts; none when the program had no certain answer (the caller then asks Qt,
// which knows the fallbacks its windows would take); "not available" when it crashed, failed,
// printed nonsense or took longer than the time allowed.
#include <QByteArray>
#include <QString>
#include <optional>
#include <sys/types.h>

namespace tq {

struct OpenGLFacts {
    bool available = false;
    QString renderer; // GL_RENDERER of the context
};

// Parses the program's output ("available 1\nrenderer llvmpipe (...)\n"); none when it is not that.
std::optional<OpenGLFacts> parseOpenGLProbeOutput(const QByteArray &output);

class OpenGLProbeRun {
public:
    OpenGLProbeRun() = default;
    OpenGLProbeRun(const OpenGLProbeRun &) = delete;
    OpenGLProbeRun &operator=(const OpenGLProbeRun &) = delete;
    // Kills and reaps a program that is still running.
    ~OpenGLProbeRun();

    // Starts `program` on the display `displayName` (empty: $DISPLAY), with this process's
    // environment; false when it cannot start.
    bool start(const QString &program, const QByteArray &displayName);
    bool isStarted() const { return myPid > 0; }
    // Waits for the program's answer, at most `timeoutSeconds`, and reaps it. Once per run.
    std::optional<OpenGLFacts> answer(double timeoutSeconds);

private:
    void finish();
    pid_t myPid = -1;
    int myOutput = -1;
};

// The name of the X display the application's windows are on; empty when they are not on X11.
// Main thread.
QByteArray applicationX11DisplayName();

} // namespace tq
