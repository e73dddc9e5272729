// The program the launch tests run: it launches as the application's main() does, opens the
// document named by its argument and waits for the first composed frame of its canvas, then
// prints how the canvas shows frames and the OpenGL renderer, and quits. "--opengl" forces the
// canvas onto OpenGL, whatever the renderer. Exit status 0 only when the frame was shown.
#include "Classes/app/TQApplication.h"
#include "Classes/app/TQApplicationDelegate.h"
#include "Classes/app/TQMainWindowController.h"
#include "Platform/Base/RunLoop.h"
#include "Platform/Base/UserDefaults.h"
#include "Platform/Kit/OpenGLView.h"

#include <QFileInfo>
#include <QUrl>
#include <cstdio>

using namespace tq;

int main(int argc, char **argv)
{
    TQMovieApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.contains(QStringLiteral("--opengl")))
        OpenGLView::setDisplayPath(OpenGLView::DisplayPath::OpenGL);
    UserDefaults::standard().setBoolForKey(false, kShowLibraryOnLaunchDefaultsKey);
    TQAppController delegate;
    delegate.setQuitsWhenLastDocumentCloses(false);
    delegate.applicationWillFinishLaunching();
    delegate.applicationDidFinishLaunching();
    const QString path = arguments.isEmpty() ? QString() : arguments.last();
    PersistentDocument *doc = delegate.documentController()->openDocumentWithContentsOfURL(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()), true);
    if (!doc) {
        std::fprintf(stderr, "launch child: cannot open %s\n", qPrintable(path));
        return 2;
    }
    auto *window = qobject_cast<TQMainWindowController *>(delegate.documentController()->windowControllers(doc).front());
    TQCanvas *canvas = window && window->canvasController() ? window->canvasController()->movieCanvas() : nullptr;
    if (!canvas || !RunLoop::main().runUntil([&] { return canvas->numberOfDrawings() > 0 && !canvas->image().isNull(); }, 60)) {
        std::fprintf(stderr, "launch child: no first frame\n");
        return 3;
    }
    std::printf("path: %s\nrenderer: %s\n", canvas->usesOpenGL() ? "OpenGL" : "CPU", qPrintable(OpenGLView::openGLRenderer()));
    std::fflush(stdout);
    delegate.documentController()->closeAllDocuments();
    return 0;
}
