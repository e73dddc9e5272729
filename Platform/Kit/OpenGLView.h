#pragma once
// The OpenGL view: a kit view whose picture is drawn with OpenGL in a compatibility-profile
// context (immediate mode and line stipple serve the overlays), on a QOpenGLWidget that covers
// exactly the visible part of the view. The image engine composes frames on the CPU; the view
// uploads the composed bitmap (premultiplied RGBA) as one texture and lets OpenGL scale it,
// blending with GL_ONE / GL_ONE_MINUS_SRC_ALPHA.
//
// Hooks: prepareOpenGL() once per context, reshape() after the frame, bounds or visible part
// changed, drawRect() for each drawing in bounds coordinates (viewport and projection are set
// for it, see setUpProjection).
//
// When no context can be made (no GL on the display, or the failure forced with
// setOpenGLDisabled() or the environment variable SCENIRA_DISABLE_OPENGL=1) the view is not
// broken: it paints the frame bitmap with QPainter and the same blend, through the painter
// form of drawRect(), and capture works the same way. The view takes that path too when the
// context would be a software rasteriser (llvmpipe, softpipe, swrast), where Qt's extra pass
// over an OpenGL widget costs more than painting the bitmap, and when the user default
// "UseSoftwareRenderer" is set.
//
// Capture renders offscreen at any size: into a framebuffer object of the view's own context
// (never by moving the view into another window, which would make Qt rebuild the context),
// or on the CPU when there is no context. The result has the top-left pixel first, no gaps
// between rows, premultiplied, in RGBA or BGRA byte order.
//
// The frame texture belongs to the current context: it is uploaded again when a new bitmap is
// set and after the context was rebuilt (a pixel-format change, a move to another window).
#include "Platform/Imaging/Context.h"
#include "Platform/Imaging/Image.h"
#include "Platform/Kit/View.h"

#include <QImage>
#include <QMetaType>
#include <QSize>
#include <QSurfaceFormat>
#include <QTransform>
#include <functional>

class QOpenGLContext;
class QOpenGLFunctions_2_1;

namespace tq {

// The attributes the view's context is made with; always a compatibility profile.
struct OpenGLPixelFormat {
    bool doubleBuffer = true;
    int colorSize = 24;
    int alphaSize = 8;
    int depthSize = 0;
    int samples = 0;

    QSurfaceFormat toSurfaceFormat() const;
    // One attribute by name, for diagnostics: "DoubleBuffer", "ColorSize", "AlphaSize",
    // "DepthSize", "Samples"; -1 for an unknown name.
    int attribute(const QString &name) const;
    friend bool operator==(const OpenGLPixelFormat &, const OpenGLPixelFormat &) = default;
};

enum class ByteOrder { RGBA, BGRA };

// Reverses the order of the rows of a pixel buffer (OpenGL reads bottom-up).
void flipRowsInPlace(void *data, std::ptrdiff_t rowBytes, int rows);

// The last OpenGL error of the process; logging is limited to one line a second for the
// whole process, whichever view or site reports.
struct OpenGLErrorRecord {
    int code = 0;
    QString text;
    QString file;
    int line = 0;
};
OpenGLErrorRecord lastOpenGLError();
// Records an error and logs "CGLError <code> '<text>' in <file>:<line>" unless a line was
// logged less than a second ago; answers whether it logged.
bool recordOpenGLError(int code, const QString &text, const char *file, int line);
// Reads glGetError of the current context and records what it finds; answers whether there
// was an error.
bool checkOpenGLError(const char *file, int line);
// The clock of that limit, in seconds (tests inject one; null restores the monotonic clock).
void setOpenGLErrorClock(std::function<double()> clock);
#define TQ_CHECK_GL_ERROR() ::tq::checkOpenGLError(__FILE__, __LINE__)

class OpenGLView : public View {
    Q_OBJECT
public:
    explicit OpenGLView(QWidget *parent = nullptr);
    explicit OpenGLView(const Rect &frame, QWidget *parent = nullptr);
    ~OpenGLView() override;

    // Whether views of this process may use OpenGL at all: false when forced off or when a
    // probe context cannot be made (checked once).
    static bool isOpenGLAvailable();
    // Starts the probe behind these answers, the bundle's openglprobe program (OpenGLProbe.h),
    // so that loading the OpenGL driver overlaps the rest of the launch; the first question
    // waits for its answer. On X11 with Qt's GLX integration only, and not when OpenGL is
    // forced off or the answer is in; otherwise, without the program, or when it has no certain
    // answer, the first question asks Qt on the main thread. Main thread, once the application
    // object exists.
    static void startProbe();
    // Forces the failure (tests), as SCENIRA_DISABLE_OPENGL=1 does; affects views made later.
    static void setOpenGLDisabled(bool disabled);
    // Whether an OpenGL renderer string names a software rasteriser; the probe's renderer.
    static bool isSoftwareRenderer(const QString &renderer);
    static QString openGLRenderer();
    // Which path views made later show frames through: by default (Automatic) OpenGL unless it
    // is unavailable, renders in software or the user prefers the CPU; tests force either.
    enum class DisplayPath { Automatic, OpenGL, CPU };
    static void setDisplayPath(DisplayPath path);
    static bool showsFramesWithOpenGL();

    // Whether this view draws with OpenGL (false: the QPainter fallback).
    bool usesOpenGL() const;
    // The view's context once it was made (the view has been shown), else null.
    QOpenGLContext *openGLContext() const;
    // The functions of the current context, valid inside prepareOpenGL and drawRect.
    QOpenGLFunctions_2_1 *gl() const { return myGL; }

    // Observable under the key "pixelFormat". A change rebuilds the context.
    const OpenGLPixelFormat &pixelFormat() const { return myPixelFormat; }
    void setPixelFormat(const OpenGLPixelFormat &format);
    static OpenGLPixelFormat defaultPixelFormat();

    // The frame: a premultiplied bitmap placed at `rect` (bounds coordinates).
    void setFrameBitmap(const QImage &bitmap, const Rect &rect);
    // Renders `extent` of an engine image with the context into the frame bitmap.
    void setFrameImage(const Image &image, const Rect &extent, const Context &context = Context::shared());
    const QImage &frameBitmap() const { return myBitmap; }
    Rect frameBitmapRect() const { return myBitmapRect; }
    // The colour the drawing starts from, premultiplied components; transparent by default.
    void setClearColor(const RGBA &premultiplied);
    RGBA clearColor() const { return myClearColor; }

    // Offscreen capture of the whole bounds at `pixels`; a null image for an empty size.
    QImage capture(QSize pixels, ByteOrder order = ByteOrder::RGBA);

    // Inside a drawing: whether it goes to the screen (false for captures), the bounds rect it
    // covers and its size in device pixels.
    bool isDrawingToScreen() const { return myDrawingToScreen; }
    Rect drawingRect() const { return myDrawingRect; }
    QSize drawingPixelSize() const { return myDrawingPixels; }
    // Viewport over drawingPixelSize() and an orthographic projection of drawingRect(); the
    // view calls it before drawRect, a subclass may call it again after changing state.
    void setUpProjection();

    void display() override;
    QVariant valueForKey(const QString &key) const override;
    bool automaticallyNotifiesObserversForKey(const QString &key) const override;

    using View::drawRect;
    // The painter form draws the CPU fallback and CPU captures: the clear colour, then the
    // frame bitmap with source-over.
    void drawRect(QPainter &painter, const Rect &dirty) override;

protected:
    // The kit's state: blending GL_ONE / GL_ONE_MINUS_SRC_ALPHA, no depth, scissor, dither or
    // culling, clear colour transparent. Subclasses call it first.
    virtual void prepareOpenGL();
    virtual void reshape() {}
    // Draws with OpenGL: by default the clear colour and the frame texture.
    virtual void drawRect(const Rect &dirty);
    // Draws the frame bitmap as a texture at its rect with the current blend.
    void drawFrameTexture();

    void geometryDidChange() override;
    void scheduleDisplay(const QRect *widgetRect) override;
    void paintEvent(QPaintEvent *event) override;

private:
    class Surface;
    friend class Surface;
    void makeSurface();
    void placeSurface();
    void surfaceInitialized();
    void surfaceFailed();
    void surfacePaint();
    void surfaceContextGone();
    bool uploadTexture();
    QImage captureWithOpenGL(QSize pixels);
    QImage captureOnCPU(QSize pixels);
    // Draws the frame bitmap straight into the painter's image when it maps onto it pixel for
    // pixel (a capture at the frame's own size); false when it does not.
    bool drawBitmapOneToOne(QPainter &painter, const QTransform &bitmapToDevice);

    Surface *mySurface = nullptr;
    QOpenGLFunctions_2_1 *myGL = nullptr;
    OpenGLPixelFormat myPixelFormat;
    bool myOpenGLFailed = false;
    QImage myBitmap;
    Rect myBitmapRect;
    quint64 myBitmapGeneration = 0;
    unsigned myTexture = 0;
    QSize myTextureSize; // of the texture's storage, reused by bitmaps of the same size
    quint64 myTextureGeneration = 0;
    RGBA myClearColor;
    bool myDrawingToScreen = true;
    Rect myDrawingRect;
    QSize myDrawingPixels;
    Rect mySurfaceRect; // the bounds rect the surface shows
};

} // namespace tq

Q_DECLARE_METATYPE(tq::OpenGLPixelFormat)
