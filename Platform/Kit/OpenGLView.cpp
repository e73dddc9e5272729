/*
 * Shows a frame bitmap in a view, either as a texture drawn by a child OpenGL widget or with
 * QPainter on the CPU, and captures the same picture into an image. The constructor picks the path
 * from the probe's answer, the display path and the user's preference; a surface that later gets
 * no usable context sends its view to the CPU path. New frames raise a generation number, which
 * tells the next OpenGL draw to upload the pixels again. Whoever draws sets myDrawingRect and
 * myDrawingPixels first, because the projection and the painter's clear read them. OpenGL errors
 * go to one record for the whole process, with limited logging.
 */
#include "Platform/Kit/OpenGLView.h"

#include "Platform/Base/Bundle.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/UserDefaults.h"
#include "Platform/Kit/OpenGLProbe.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QOpenGLFunctions_2_1>
#include <QOpenGLVersionFunctionsFactory>
#include <QOpenGLWidget>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace tq {

namespace {

// Captures and frame bitmaps larger than the engine's surfaces on a side are refused: a damaged
// scene size must not become a multi-gigabyte allocation.
constexpr int kMaxPixelsPerSide = kMaxSurfaceSide;
// OpenGL errors are logged at most once per this interval, for the whole process.
constexpr double kOpenGLErrorLogIntervalSeconds = 1.0;
constexpr const char *kDisableOpenGLVariable = "SCENIRA_DISABLE_OPENGL";
const QString kPixelFormatKey = QStringLiteral("pixelFormat");

// The renderer strings of Mesa's software rasterisers. On them a texture drawn with OpenGL is
// composed by Qt in a second full-window pass and copied to the window: showing the bitmap with
// QPainter costs a fraction of that.
const char *const kSoftwareRenderers[] = {"llvmpipe", "softpipe", "swrast"};
// The user's preference for frames drawn on the CPU, whatever the renderer.
const QString kUseSoftwareRendererDefault = QStringLiteral("UseSoftwareRenderer");

// Neither of these two has a lock, so they belong to the thread that builds the views. A view
// reads them in its constructor through showsFramesWithOpenGL(); changing them later does not move
// a view that already has its path.
bool gOpenGLForcedOff = false;
OpenGLView::DisplayPath gDisplayPath = OpenGLView::DisplayPath::Automatic;

QString openGLErrorText(int code)
{
    switch (code) {
    case GL_INVALID_ENUM: return QStringLiteral("invalid enumerant");
    case GL_INVALID_VALUE: return QStringLiteral("invalid value");
    case GL_INVALID_OPERATION: return QStringLiteral("invalid operation");
    case GL_STACK_OVERFLOW: return QStringLiteral("stack overflow");
    case GL_STACK_UNDERFLOW: return QStringLiteral("stack underflow");
    case GL_OUT_OF_MEMORY: return QStringLiteral("out of memory");
    case 0x0506: return QStringLiteral("invalid framebuffer operation");
    default: return QStringLiteral("unknown error");
    }
}

// The lock guards the other fields. `logged` is needed beside the time because the default clock
// starts near 0: with the time alone, an error in the first second would look like a repeat of one
// logged at 0 and be dropped.
struct ErrorLog {
    std::mutex lock;
    OpenGLErrorRecord last;
    bool logged = false;
    double lastLoggedAt = 0;
    std::function<double()> clock;
};

ErrorLog &errorLog()
{
    static ErrorLog log;
    return log;
}

// Seconds since the first call, not since the process or the machine started, so the values are
// good for differences alone.
double monotonicSeconds()
{
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return double(timer.nsecsElapsed()) / 1e9;
}

// Qt's own probe, on the main thread: a context of the views' format on an offscreen surface.
OpenGLFacts probeOpenGLWithQt()
{
    // The context asks for the same format as the views, so its success or failure speaks for
    // theirs. An early return gives the default facts, which say "not available".
    QOpenGLContext context;
    context.setFormat(OpenGLView::defaultPixelFormat().toSurfaceFormat());
    if (!context.create())
        return {};
    QOffscreenSurface surface;
    // The surface takes the format the context really got, which may differ from the one asked
    // for; the two must match for makeCurrent to work.
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface))
        return {};
    auto *functions = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_2_1>(&context);
    OpenGLFacts probe;
    probe.available = functions && functions->initializeOpenGLFunctions();
    if (probe.available)
        probe.renderer = QString::fromLatin1(reinterpret_cast<const char *>(functions->glGetString(GL_RENDERER)));
    context.doneCurrent();
    return probe;
}

// The probe program OpenGLView::startProbe started, if any (main thread only).
OpenGLProbeRun &launchProbe()
{
    static OpenGLProbeRun run;
    return run;
}

// Time allowed to the probe program: loading a driver on a busy machine takes seconds at worst.
constexpr double kProbeTimeoutSeconds = 20;
const QString kProbeProgram = QStringLiteral("openglprobe");

// Tells startProbe that the answer has been taken. It is a separate flag because calling probed()
// to find out would itself wait for the program or load the driver.
bool gProbed = false;

// The first call may block up to the timeout, and then load the driver in this process if the
// program gave no certain answer. The static keeps the result for the life of the process, which
// also keeps to the rule that answer() is called once per run. A program that crashed gives "not
// available" rather than none, so Qt is not asked to load the same driver here.
const OpenGLFacts &probed()
{
    static const OpenGLFacts probe = [] {
        const std::optional<OpenGLFacts> answer = launchProbe().answer(kProbeTimeoutSeconds);
        OpenGLFacts p = answer ? *answer : probeOpenGLWithQt();
        gProbed = true;
        if (!p.available)
            logMessage(QStringLiteral("OpenGL is not available; views show frames drawn on the CPU"));
        else if (OpenGLView::isSoftwareRenderer(p.renderer))
            logMessage(QStringLiteral("OpenGL renders in software (%1); views show frames drawn on the CPU").arg(p.renderer));
        return p;
    }();
    return probe;
}

// Both sides must be at least 1 and at most the limit; a size of 0 x 100 is refused like one that
// is too large.
bool validCaptureSize(QSize pixels)
{
    return pixels.width() > 0 && pixels.height() > 0 && pixels.width() <= kMaxPixelsPerSide &&
           pixels.height() <= kMaxPixelsPerSide;
}

// QColor wants colour not multiplied by alpha, so the channels are divided by it: red 0.25 at
// alpha 0.5 becomes 0.5. Alpha of 0 or less returns early, which avoids the division by zero, and
// the clamp catches channels larger than their alpha.
QColor straightColor(const RGBA &premultiplied)
{
    if (premultiplied.a <= 0)
        return QColor(0, 0, 0, 0);
    const float a = std::min(premultiplied.a, 1.0f);
    auto c = [a](float v) { return std::clamp(v / a, 0.0f, 1.0f); };
    return QColor::fromRgbF(c(premultiplied.r), c(premultiplied.g), c(premultiplied.b), a);
}

} // namespace

// Pixel format -------------------------------------------------------------------------------

QSurfaceFormat OpenGLPixelFormat::toSurfaceFormat() const
{
    QSurfaceFormat f;
    f.setRenderableType(QSurfaceFormat::OpenGL);
    // The drawing here uses glBegin, glOrtho and the matrix stacks, which a core profile does not
    // have; hence 2.1 with the compatibility profile.
    f.setProfile(QSurfaceFormat::CompatibilityProfile);
    f.setVersion(2, 1);
    f.setSwapBehavior(doubleBuffer ? QSurfaceFormat::DoubleBuffer : QSurfaceFormat::SingleBuffer);
    // colorSize counts the bits of the three colours together: 24 gives 8 for each of them. Alpha
    // is asked for separately.
    f.setRedBufferSize(colorSize / 3);
    f.setGreenBufferSize(colorSize / 3);
    f.setBlueBufferSize(colorSize / 3);
    f.setAlphaBufferSize(alphaSize);
    f.setDepthBufferSize(depthSize);
    f.setSamples(samples);
    f.setSwapInterval(1); // swaps wait for the display's refresh
    return f;
}

// Looks a value up by its attribute name, with a bool given as 1 or 0. An unknown name gives -1.
int OpenGLPixelFormat::attribute(const QString &name) const
{
    if (name == QLatin1String("DoubleBuffer"))
        return doubleBuffer ? 1 : 0;
    if (name == QLatin1String("ColorSize"))
        return colorSize;
    if (name == QLatin1String("AlphaSize"))
        return alphaSize;
    if (name == QLatin1String("DepthSize"))
        return depthSize;
    if (name == QLatin1String("Samples"))
        return samples;
    return -1;
}

// Turns an image upside down by swapping rows from both ends towards the middle, with one spare
// row of memory. With 5 rows it swaps 0 with 4 and 1 with 3, and row 2 stays. Padding inside
// rowBytes moves along with the pixels.
void flipRowsInPlace(void *data, std::ptrdiff_t rowBytes, int rows)
{
    if (!data || rowBytes <= 0 || rows < 2)
        return;
    auto *bytes = static_cast<unsigned char *>(data);
    std::vector<unsigned char> temp(static_cast<size_t>(rowBytes));
    for (int i = 0, j = rows - 1; i < j; ++i, --j) {
        unsigned char *a = bytes + std::ptrdiff_t(i) * rowBytes;
        unsigned char *b = bytes + std::ptrdiff_t(j) * rowBytes;
        std::memcpy(temp.data(), a, size_t(rowBytes));
        std::memcpy(a, b, size_t(rowBytes));
        std::memcpy(b, temp.data(), size_t(rowBytes));
    }
}

// Errors -------------------------------------------------------------------------------------

OpenGLErrorRecord lastOpenGLError()
{
    ErrorLog &log = errorLog();
    std::lock_guard guard(log.lock);
    return log.last;
}

// Keeps the error as the last one in every case, but logs it only when the interval has passed;
// the result says whether it was logged. With a line logged at 10.0 s, an error at 11.0 s is
// dropped and one at 11.5 s is logged.
bool recordOpenGLError(int code, const QString &text, const char *file, int line)
{
    ErrorLog &log = errorLog();
    {
        std::lock_guard guard(log.lock);
        log.last = {code, text, QString::fromUtf8(file ? file : ""), line};
        // The clock runs with the lock held, so a clock set through setOpenGLErrorClock must not
        // call back into these error functions: the mutex is not recursive and the thread would
        // wait for itself.
        const double now = log.clock ? log.clock() : monotonicSeconds();
        if (log.logged && now - log.lastLoggedAt <= kOpenGLErrorLogIntervalSeconds)
            return false;
        log.logged = true;
        // A dropped error does not move this time. Otherwise a steady stream of errors, less than
        // a second apart, would be logged once and then stay silent.
        log.lastLoggedAt = now;
    }
    // Logging happens after the lock is released, so other threads that record errors do not wait
    // for the log.
    logMessage(QStringLiteral("CGLError %1 '%2' in %3:%4").arg(code).arg(text, QString::fromUtf8(file ? file : "")).arg(line));
    return true;
}

// Needs a current context; without one it reports no error. Of several queued errors the first is
// recorded, since later ones are often its consequences. The drain stops after 16 reads, so a
// context that keeps returning an error cannot hang the thread.
bool checkOpenGLError(const char *file, int line)
{
    QOpenGLContext *context = QOpenGLContext::currentContext();
    if (!context)
        return false;
    const GLenum first = context->functions()->glGetError();
    if (first == GL_NO_ERROR)
        return false;
    // Errors queue up; drain them so the next check reports only new ones.
    for (int i = 0; i < 16 && context->functions()->glGetError() != GL_NO_ERROR; ++i) {
    }
    recordOpenGLError(int(first), openGLErrorText(int(first)), file, line);
    return true;
}

// An empty function brings back the built-in clock. The logged flag is cleared because times of
// the old and the new clock cannot be compared; the next error is therefore logged whatever the
// new clock says.
void setOpenGLErrorClock(std::function<double()> clock)
{
    ErrorLog &log = errorLog();
    std::lock_guard guard(log.lock);
    log.clock = std::move(clock);
    log.logged = false;
}

// The surface ------------------------------------------------------------------------------

class OpenGLView::Surface : public QOpenGLWidget {
public:
    Surface(OpenGLView &owner, const QSurfaceFormat &format) : QOpenGLWidget(&owner), myOwner(owner)
    {
        setFormat(format);
        // Events and the focus belong to the view; the surface only shows.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    // Qt calls this again when the widget gets a new context, so the handler is connected to each
    // context in turn. The direct connection runs it before the context is really gone, not later
    // from the event loop.
    void initializeGL() override
    {
        // The context goes while the widget is being destroyed, when this is no longer a
        // Surface: the handler holds the view, not the surface.
        OpenGLView *owner = &myOwner;
        connect(context(), &QOpenGLContext::aboutToBeDestroyed, owner, [owner] { owner->surfaceContextGone(); },
                Qt::DirectConnection);
        myOwner.surfaceInitialized();
    }
    void paintGL() override { myOwner.surfacePaint(); }
    bool event(QEvent *event) override
    {
        // The base class goes first because it is what makes the context and paints; asking
        // isValid() before that would report a failure on the first paint.
        const bool handled = QOpenGLWidget::event(event);
        // Qt makes the context before the first paint of a widget with an area; still no valid
        // context then means it could not be made, however the probe went.
        if (event->type() == QEvent::Paint && !size().isEmpty() && !isValid())
            myOwner.surfaceFailed();
        return handled;
    }

private:
    OpenGLView &myOwner;
};

// The view ---------------------------------------------------------------------------------

OpenGLView::OpenGLView(QWidget *parent) : OpenGLView(Rect(0, 0, 0, 0), parent) {}

// A view that starts on the CPU path gets no surface, and the failed flag is set with it, so
// usesOpenGL() is false from the start.
OpenGLView::OpenGLView(const Rect &frame, QWidget *parent) : View(frame, parent), myPixelFormat(defaultPixelFormat())
{
    if (showsFramesWithOpenGL())
        makeSurface();
    else
        myOpenGLFailed = true;
}

// Left to QWidget's destructor, the surface would go after this class's members, and
// surfaceContextGone would then write to fields that no longer exist.
OpenGLView::~OpenGLView()
{
    delete mySurface; // its context goes while the view is still whole
    mySurface = nullptr;
}

namespace {

// The switch in the program is asked first, then the environment. An unset or empty variable and
// the value "0" leave OpenGL on; other text, even "false", turns it off.
bool openGLForcedOff()
{
    if (gOpenGLForcedOff)
        return true;
    const QByteArray forced = qgetenv(kDisableOpenGLVariable);
    return !forced.isEmpty() && forced != "0";
}

} // namespace

// The order matters: when OpenGL is forced off, probed() is not reached, so there is no wait for
// the program and no driver is loaded for the question.
bool OpenGLView::isOpenGLAvailable() { return !openGLForcedOff() && probed().available; }

// Starts the probe program so that the driver loads while the application does other work;
// probed() collects the answer later. Calling it again does no harm: isStarted() stops a second
// start before the answer is taken, and gProbed one after it.
void OpenGLView::startProbe()
{
    if (openGLForcedOff() || gProbed || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    // Qt's windows use GLX unless told otherwise, and the probe program asks GLX only.
    const QByteArray integration = qgetenv("QT_XCB_GL_INTEGRATION");
    if (!integration.isEmpty() && integration != "xcb_glx")
        return;
    const QByteArray display = applicationX11DisplayName();
    if (display.isEmpty())
        return;
    if (launchProbe().isStarted())
        return;
    // Without the program (or when it cannot start) the first question asks Qt.
    const QString program = Bundle::main().pathForResource(kProbeProgram, QString());
    if (!program.isEmpty() && !launchProbe().start(program, display))
        logMessage(QStringLiteral("The OpenGL probe %1 could not be started").arg(program));
}

void OpenGLView::setOpenGLDisabled(bool disabled) { gOpenGLForcedOff = disabled; }

// Looks for the names anywhere in the text and in either case, because the renderer string carries
// more than the name: "llvmpipe (LLVM ...)" matches. An empty string matches none and counts as
// hardware.
bool OpenGLView::isSoftwareRenderer(const QString &renderer)
{
    for (const char *name : kSoftwareRenderers)
        if (renderer.contains(QLatin1String(name), Qt::CaseInsensitive))
            return true;
    return false;
}

QString OpenGLView::openGLRenderer() { return isOpenGLAvailable() ? probed().renderer : QString(); }

void OpenGLView::setDisplayPath(DisplayPath path) { gDisplayPath = path; }

// Decides in order of strength: no OpenGL rules it out whatever is asked for, then a fixed display
// path wins, then the user's preference, and last the kind of renderer. So DisplayPath::OpenGL on
// llvmpipe gives true, while Automatic gives false.
bool OpenGLView::showsFramesWithOpenGL()
{
    if (!isOpenGLAvailable())
        return false;
    switch (gDisplayPath) {
    case DisplayPath::OpenGL: return true;
    case DisplayPath::CPU: return false;
    case DisplayPath::Automatic: break;
    }
    if (UserDefaults::standard().boolForKey(kUseSoftwareRendererDefault))
        return false;
    return !isSoftwareRenderer(probed().renderer);
}

OpenGLPixelFormat OpenGLView::defaultPixelFormat() { return {}; }

// The question the other methods ask to choose their path. A surface whose context failed still
// exists, so the pointer alone is not enough.
bool OpenGLView::usesOpenGL() const { return mySurface && !myOpenGLFailed; }

QOpenGLContext *OpenGLView::openGLContext() const { return usesOpenGL() ? mySurface->context() : nullptr; }

// Overwrites mySurface without deleting the old one, so a caller that replaces a surface must
// delete it first, as setPixelFormat does.
void OpenGLView::makeSurface()
{
    mySurface = new Surface(*this, myPixelFormat.toSurfaceFormat());
    placeSurface();
}

// Fits the surface to the visible part of the view, so a large view inside a scroll area does not
// need a framebuffer of its full size. When no part is visible the surface is hidden and the old
// mySurfaceRect stays until the next placement.
void OpenGLView::placeSurface()
{
    if (!mySurface)
        return;
    const Rect visible = visibleRect();
    // Rounds outwards to whole widget pixels, so a part seen from 10.3 to 20.6 takes 10 to 21, and
    // then cuts off what lies outside the widget.
    const QRect r = visible.isEmpty() ? QRect() : convertRectToWidget(visible).toAlignedRect() & rect();
    if (r.isEmpty()) {
        mySurface->hide();
        return;
    }
    // Converted back from the rounded rectangle rather than copied from `visible`: the projection
    // maps this rectangle onto the whole surface, and the unrounded one would stretch the picture
    // slightly.
    mySurfaceRect = convertRectFromWidget(QRectF(r));
    mySurface->setGeometry(r);
    // After a failure the surface must stay hidden, or it would cover the picture the view paints
    // on the CPU.
    if (!myOpenGLFailed)
        mySurface->show();
    mySurface->update();
}

// The surface is placed first, so that reshape() finds it with its new geometry.
void OpenGLView::geometryDidChange()
{
    placeSurface();
    reshape();
}

// Called from initializeGL with the new context current. The functions are fetched before
// prepareOpenGL because that calls through myGL without a check.
void OpenGLView::surfaceInitialized()
{
    myGL = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_2_1>(mySurface->context());
    if (!myGL || !myGL->initializeOpenGLFunctions()) {
        // A context without the compatibility functions: show frames through the CPU instead.
        myGL = nullptr;
        surfaceFailed();
        return;
    }
    // Texture names belong to one context, so a name from an earlier one means nothing here.
    // Zeroing it makes the next draw create and fill a new texture.
    myTexture = 0;
    myTextureSize = QSize();
    myTextureGeneration = 0;
    prepareOpenGL();
    reshape();
}

// Moves the view to the CPU path; later calls return at once, so the message is logged once per
// surface. The surface is hidden and not deleted because this runs inside its own event() or
// initializeGL(). The flag is set before update(), so that paintEvent no longer leaves the picture
// to the surface.
void OpenGLView::surfaceFailed()
{
    if (myOpenGLFailed)
        return;
    myOpenGLFailed = true;
    logMessage(QStringLiteral("OpenGL context could not be made; the view shows frames drawn on the CPU"));
    mySurface->hide();
    update();
}

// Clearing myGL is what stops later drawing: surfacePaint, setUpProjection, uploadTexture and
// captureWithOpenGL test it before they use OpenGL.
void OpenGLView::surfaceContextGone()
{
    // The context takes its textures with it.
    myTexture = 0;
    myTextureSize = QSize();
    myTextureGeneration = 0;
    myGL = nullptr;
}

// Sets the state that drawing here relies on and does not set again per frame. The picture is flat
// and needs colour alone, so depth and stencil writes are off. The clear colour set here is a
// start value; drawRect replaces it.
void OpenGLView::prepareOpenGL()
{
    myGL->glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA); // premultiplied colour
    myGL->glEnable(GL_BLEND);
    myGL->glDisable(GL_DEPTH_TEST);
    myGL->glDisable(GL_SCISSOR_TEST);
    myGL->glDisable(GL_DITHER);
    myGL->glDisable(GL_CULL_FACE);
    myGL->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    myGL->glDepthMask(GL_FALSE);
    myGL->glStencilMask(0);
    myGL->glClearColor(0, 0, 0, 0);
    TQ_CHECK_GL_ERROR();
}

// Maps myDrawingRect onto the whole target, so drawing code can use the view's coordinates both on
// screen and in a capture. Both fields must be set before the call.
void OpenGLView::setUpProjection()
{
    if (!myGL)
        return;
    const Rect r = myDrawingRect;
    myGL->glViewport(0, 0, myDrawingPixels.width(), myDrawingPixels.height());
    myGL->glMatrixMode(GL_PROJECTION);
    myGL->glLoadIdentity();
    // A flipped view has y growing downwards, so maxY goes to the bottom edge: with y from 0 to
    // 100, 0 lands at the top. Otherwise 0 lands at the bottom.
    if (isFlipped())
        myGL->glOrtho(r.minX(), r.maxX(), r.maxY(), r.minY(), -1, 1);
    else
        myGL->glOrtho(r.minX(), r.maxX(), r.minY(), r.maxY(), -1, 1);
    myGL->glMatrixMode(GL_MODELVIEW);
    myGL->glLoadIdentity();
}

void OpenGLView::surfacePaint()
{
    if (!myGL)
        return;
    viewWillDraw();
    markDisplayed();
    myDrawingToScreen = true;
    myDrawingRect = mySurfaceRect;
    const double ratio = mySurface->devicePixelRatioF();
    // The framebuffer is measured in device pixels, not widget units, and a fraction is cut off:
    // 101 units at a ratio of 1.5 give 151 pixels.
    myDrawingPixels = QSize(int(mySurface->width() * ratio), int(mySurface->height() * ratio));
    setUpProjection();
    drawRect(myDrawingRect);
    TQ_CHECK_GL_ERROR();
}

// The clear ignores the projection and fills the whole target. Its colour is already
// premultiplied, as the blend function expects, so it is passed on unchanged, unlike on the
// QPainter path.
void OpenGLView::drawRect(const Rect &)
{
    myGL->glClearColor(myClearColor.r, myClearColor.g, myClearColor.b, myClearColor.a);
    myGL->glClear(GL_COLOR_BUFFER_BIT);
    drawFrameTexture();
}

// Brings the texture up to date with myBitmap and says whether there is one to draw. Needs the
// context current. When the generations match, the pixels are already there and no data is sent,
// so a repaint of an unchanged frame is cheap.
bool OpenGLView::uploadTexture()
{
    if (!myGL || myBitmap.isNull())
        return false;
    if (myTexture != 0 && myTextureGeneration == myBitmapGeneration)
        return true;
    if (myTexture == 0)
        myGL->glGenTextures(1, &myTexture);
    myGL->glBindTexture(GL_TEXTURE_2D, myTexture);
    myGL->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    myGL->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    myGL->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    myGL->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    myGL->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // OpenGL counts the row length in pixels, and a pixel here has 4 bytes: a row of 2560 bytes is
    // 640 pixels. Without it, padding at the end of a row would shift the rows that follow.
    myGL->glPixelStorei(GL_UNPACK_ROW_LENGTH, int(myBitmap.bytesPerLine() / 4));
    if (myTextureSize == myBitmap.size()) {
        // Frames of one size refill the storage they have instead of making it anew each time.
        myGL->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, myBitmap.width(), myBitmap.height(), GL_RGBA, GL_UNSIGNED_BYTE,
                              myBitmap.constBits());
    } else {
        myGL->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, myBitmap.width(), myBitmap.height(), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                           myBitmap.constBits());
        myTextureSize = myBitmap.size();
    }
    // Back to the default, so that a later upload by other drawing code in this context is not
    // read with this bitmap's row length.
    myGL->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    myGL->glBindTexture(GL_TEXTURE_2D, 0);
    if (TQ_CHECK_GL_ERROR())
        return false;
    // Recorded after the error check, so a texture whose upload failed is not taken for the
    // current frame.
    myTextureGeneration = myBitmapGeneration;
    return true;
}

void OpenGLView::drawFrameTexture()
{
    if (!uploadTexture())
        return;
    const Rect r = myBitmapRect.standardized();
    // The bitmap's first row is its top: maxY in a y-up view, minY in a flipped one.
    const double top = isFlipped() ? r.minY() : r.maxY();
    const double bottom = isFlipped() ? r.maxY() : r.minY();
    myGL->glEnable(GL_TEXTURE_2D);
    myGL->glBindTexture(GL_TEXTURE_2D, myTexture);
    // The texture's colour is taken as it is; with the default mode it would be multiplied by
    // whatever vertex colour was set last.
    myGL->glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    myGL->glBegin(GL_QUADS);
    // The row uploaded first lies at texture coordinate 0, and that is the bitmap's top row. So 1
    // goes with `bottom` and 0 with `top`, whichever way the view's y axis runs.
    myGL->glTexCoord2f(0, 1);
    myGL->glVertex2d(r.minX(), bottom);
    myGL->glTexCoord2f(1, 1);
    myGL->glVertex2d(r.maxX(), bottom);
    myGL->glTexCoord2f(1, 0);
    myGL->glVertex2d(r.maxX(), top);
    myGL->glTexCoord2f(0, 0);
    myGL->glVertex2d(r.minX(), top);
    myGL->glEnd();
    myGL->glBindTexture(GL_TEXTURE_2D, 0);
    myGL->glDisable(GL_TEXTURE_2D);
}

namespace {

// Whether every pixel of an RGBA8888 row has alpha 255 (one AND over the row's words).
bool rowIsOpaque(const uchar *row, int w)
{
    // A bit survives the AND only if it is set in each pixel, so one alpha of 254 among 255s
    // leaves 254. The words are copied back to bytes before the test, which makes byte 3 the alpha
    // on either byte order.
    quint32 all = 0xffffffffu;
    for (int x = 0; x < w; ++x) {
        quint32 word;
        std::memcpy(&word, row + std::ptrdiff_t(x) * 4, 4);
        all &= word;
    }
    uchar alpha[4];
    std::memcpy(alpha, &all, 4);
    return alpha[3] == 255;
}

// Lays `bitmap` over `clear` (both premultiplied RGBA8888) into `target`, row by row: what
// the painter's source fill and source-over draw would make when the bitmap covers the target
// pixel for pixel, without the painter's transformed, filtered image path.
void copyOverClearColor(const QImage &bitmap, const QColor &clear, QImage &target)
{
    // One pixel filled by Qt gives the clear colour as premultiplied bytes, with Qt's own
    // rounding.
    QImage one(1, 1, QImage::Format_RGBA8888_Premultiplied);
    one.fill(clear);
    uchar c[4];
    std::memcpy(c, one.constBits(), 4);
    const int w = bitmap.width();
    for (int y = 0; y < bitmap.height(); ++y) {
        const uchar *src = bitmap.constScanLine(y);
        uchar *dst = target.scanLine(y);
        std::memcpy(dst, src, std::size_t(w) * 4);
        // The copied row is already final when the clear colour is fully transparent or no pixel
        // lets it through; this spares most frames the loop over the pixels.
        if (c[3] == 0 || rowIsOpaque(dst, w))
            continue;
        for (int x = 0; x < w; ++x) {
            uchar *p = dst + x * 4;
            const unsigned rest = 255u - p[3];
            if (rest == 0)
                continue;
            for (int k = 0; k < 4; ++k) {
                // With a clear channel of 200 and a pixel alpha of 155, rest is 100 and t is
                // 20000; 20000 + 78 + 128 shifted by 8 gives 78, and 20000 / 255 is 78.4. The sum
                // stays within a byte because a premultiplied channel is at most its alpha. `rest`
                // is taken before the loop since the last step changes the alpha.
                const unsigned t = c[k] * rest; // rounded t / 255, as the raster engine's blend
                p[k] = uchar(p[k] + ((t + (t >> 8) + 0x80) >> 8));
            }
        }
    }
}

} // namespace

// Tries the plain row copy and returns false, with the target untouched, when the result could
// differ from the painter's; the caller then draws the usual way. The device type is checked
// before the cast to QImage, and copyOverClearColor relies on the equal sizes and formats checked
// here.
bool OpenGLView::drawBitmapOneToOne(QPainter &painter, const QTransform &bitmapToDevice)
{
    QPaintDevice *device = painter.device();
    if (!device || device->devType() != QInternal::Image || painter.hasClipping() || painter.opacity() != 1.0)
        return false;
    auto *target = static_cast<QImage *>(device);
    if (target->format() != QImage::Format_RGBA8888_Premultiplied || target->size() != myBitmap.size() ||
        myBitmap.format() != QImage::Format_RGBA8888_Premultiplied)
        return false;
    // The bitmap's pixels must land on the target's unscaled and unmoved, and the clear colour's
    // fill must cover the whole target (else what lies outside it would show).
    const Rect r = myBitmapRect.standardized();
    const QRectF cleared = painter.transform().mapRect(myDrawingRect.toQRectF());
    // For a y-up view of 640 x 360 captured at that size, the bitmap's flip sends row y to 360 - y
    // and the painter's flip sends it back to y, so the product is the identity and passes. The
    // small tolerance allows for rounding in the products.
    if (bitmapToDevice.type() > QTransform::TxTranslate || std::abs(bitmapToDevice.dx()) > 1e-6 || std::abs(bitmapToDevice.dy()) > 1e-6 ||
        std::abs(r.width() - myBitmap.width()) > 1e-6 || std::abs(r.height() - myBitmap.height()) > 1e-6 ||
        !cleared.adjusted(-1e-6, -1e-6, 1e-6, 1e-6).contains(QRectF(QPointF(0, 0), QSizeF(target->size()))))
        return false;
    copyOverClearColor(myBitmap, straightColor(myClearColor), *target);
    return true;
}

// The CPU counterpart of the OpenGL drawRect, meant to give the same picture: clear colour first,
// then the bitmap over it. Without a bitmap the clear colour alone is drawn.
void OpenGLView::drawRect(QPainter &painter, const Rect &)
{
    if (!myBitmap.isNull()) {
        const Rect r = myBitmapRect.standardized();
        // The bitmap's first row is its top: the painter is y-up unless the view is flipped.
        const QTransform place = isFlipped() ? QTransform::fromTranslate(r.minX(), r.minY())
                                             : QTransform(1, 0, 0, -1, r.minX(), r.maxY());
        // In Qt's order of multiplication the left transform applies first: bitmap to view, then
        // view to device.
        if (drawBitmapOneToOne(painter, place * painter.transform()))
            return;
    }
    // Source mode replaces what was there, alpha included. Source-over with a translucent clear
    // colour would let the old pixels show through.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(myDrawingRect.toQRectF(), straightColor(myClearColor));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver); // = GL_ONE, GL_ONE_MINUS_SRC_ALPHA
    if (myBitmap.isNull())
        return;
    const Rect r = myBitmapRect.standardized();
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (isFlipped()) {
        painter.translate(r.minX(), r.minY());
    } else {
        painter.translate(r.minX(), r.maxY()); // the painter is y-up; the bitmap's rows go down
        painter.scale(1, -1);
    }
    painter.drawImage(QRectF(0, 0, r.width(), r.height()), myBitmap);
    painter.restore();
}

void OpenGLView::paintEvent(QPaintEvent *event)
{
    if (usesOpenGL())
        return; // the surface shows the picture
    // Set before the base class paints, because the painter's drawRect fills myDrawingRect.
    myDrawingToScreen = true;
    myDrawingRect = convertRectFromWidget(QRectF(rect()));
    myDrawingPixels = size() * devicePixelRatioF();
    View::paintEvent(event);
}

void OpenGLView::scheduleDisplay(const QRect *widgetRect)
{
    if (usesOpenGL())
        mySurface->update(); // the whole picture is drawn every time
    else
        View::scheduleDisplay(widgetRect);
}

void OpenGLView::display()
{
    // repaint() does nothing on a hidden widget, so a surface that is hidden leaves the call to
    // the base class.
    if (usesOpenGL() && mySurface->isVisible())
        mySurface->repaint();
    else
        View::display();
}

QVariant OpenGLView::valueForKey(const QString &key) const
{
    if (key == kPixelFormatKey)
        return QVariant::fromValue(myPixelFormat);
    return View::valueForKey(key);
}

// setPixelFormat sends the notices for this key itself, around the change, so the key opts out of
// the automatic ones.
bool OpenGLView::automaticallyNotifiesObserversForKey(const QString &key) const
{
    return key != kPixelFormatKey && View::automaticallyNotifiesObserversForKey(key);
}

// An equal format returns before the notices, so observers hear of real changes only. A view
// without a surface just stores the value and stays on the CPU path.
void OpenGLView::setPixelFormat(const OpenGLPixelFormat &format)
{
    if (format == myPixelFormat)
        return;
    keyValueObject().willChangeValueForKey(kPixelFormatKey);
    myPixelFormat = format;
    if (mySurface) {
        // A context keeps the format it was made with: make a new surface, and so a new context.
        delete mySurface;
        mySurface = nullptr;
        // The old format's failure says nothing about the new one, so the view gets another try
        // with OpenGL. The frame survives: myBitmap is kept and is uploaded to the new context at
        // the next draw.
        myOpenGLFailed = false;
        makeSurface();
    }
    keyValueObject().didChangeValueForKey(kPixelFormatKey);
}

// The conversion keeps the rule that myBitmap is null or premultiplied RGBA8888; the upload and
// the row copy read its bytes as such without checking. The generation rises even for an equal
// bitmap, as the contents are not compared.
void OpenGLView::setFrameBitmap(const QImage &bitmap, const Rect &rect)
{
    myBitmap = bitmap.format() == QImage::Format_RGBA8888_Premultiplied
                   ? bitmap
                   : bitmap.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    myBitmapRect = rect;
    ++myBitmapGeneration;
    setNeedsDisplay();
}

// Renders the image at one pixel per unit of its extent and makes it the frame. A null image or a
// refused size empties the view, while a failed allocation or render leaves the previous frame in
// place.
void OpenGLView::setFrameImage(const Image &image, const Rect &extent, const Context &context)
{
    const Rect r = extent.integral();
    const QSize pixels(int(r.width()), int(r.height()));
    if (image.isNull() || !validCaptureSize(pixels)) {
        if (!image.isNull())
            logWarning(QStringLiteral("frame of %1 x %2 pixels not shown").arg(r.width()).arg(r.height()));
        setFrameBitmap(QImage(), r);
        return;
    }
    QImage bitmap(pixels, QImage::Format_RGBA8888_Premultiplied);
    if (bitmap.isNull()) {
        logWarning(QStringLiteral("no memory for a frame of %1 x %2 pixels").arg(pixels.width()).arg(pixels.height()));
        return;
    }
    Error error;
    if (!context.render(image, r, bitmap.bits(), bitmap.bytesPerLine(), PixelFormat::RGBA8, &error)) {
        // A frame half drawn is not shown: the last one stays.
        logWarning(QStringLiteral("frame not drawn: %1").arg(error.localizedDescription()));
        return;
    }
    setFrameBitmap(bitmap, r);
}

// The bitmap's generation stays the same, so on the OpenGL path a new colour costs a redraw but no
// upload.
void OpenGLView::setClearColor(const RGBA &premultiplied)
{
    myClearColor = premultiplied;
    setNeedsDisplay();
}

// Capture ------------------------------------------------------------------------------------

QImage OpenGLView::capture(QSize pixels, ByteOrder order)
{
    if (!validCaptureSize(pixels))
        return QImage();
    viewWillDraw();
    QImage out;
    if (usesOpenGL() && mySurface->context())
        out = captureWithOpenGL(pixels);
    if (out.isNull())
        out = captureOnCPU(pixels);
    if (order == ByteOrder::BGRA && !out.isNull())
        out = out.convertToFormat(QImage::Format_ARGB32_Premultiplied); // B, G, R, A in memory
    return out;
}

// Draws into a framebuffer object of the asked size, so the capture does not depend on the size of
// the surface or disturb its picture. The drawing fields keep the capture's values afterwards;
// surfacePaint sets them anew before it draws.
QImage OpenGLView::captureWithOpenGL(QSize pixels)
{
    mySurface->makeCurrent();
    if (!myGL) {
        mySurface->doneCurrent();
        return QImage();
    }
    QOpenGLFramebufferObjectFormat format;
    format.setAttachment(QOpenGLFramebufferObject::NoAttachment);
    format.setInternalTextureFormat(GL_RGBA8);
    QImage out;
    {
        // The inner block ends the framebuffer object's life before doneCurrent(), since its
        // OpenGL resources must be freed while the context is current.
        QOpenGLFramebufferObject fbo(pixels, format);
        if (fbo.isValid() && fbo.bind()) {
            myDrawingToScreen = false;
            myDrawingRect = bounds();
            myDrawingPixels = pixels;
            setUpProjection();
            drawRect(myDrawingRect);
            myGL->glFinish();
            out = QImage(pixels, QImage::Format_RGBA8888_Premultiplied);
            // Drawing code may have changed the pack state, so the values are set here. Rows of
            // 4-byte pixels need no padding, which matches the layout of the QImage that receives
            // them.
            myGL->glPixelStorei(GL_PACK_ALIGNMENT, 4);
            myGL->glPixelStorei(GL_PACK_ROW_LENGTH, 0);
            myGL->glPixelStorei(GL_PACK_SKIP_ROWS, 0);
            myGL->glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
            myGL->glReadPixels(0, 0, pixels.width(), pixels.height(), GL_RGBA, GL_UNSIGNED_BYTE, out.bits());
            // A failed read gives a null image, which makes capture() draw on the CPU instead.
            if (TQ_CHECK_GL_ERROR())
                out = QImage();
            fbo.release();
            myDrawingToScreen = true;
        }
    }
    mySurface->doneCurrent();
    // glReadPixels returns the bottom row first, while a QImage starts with the top one.
    if (!out.isNull())
        flipRowsInPlace(out.bits(), out.bytesPerLine(), out.height());
    return out;
}

// Draws the bounds with QPainter into a new image. When the asked size equals the bounds and the
// bitmap covers them, drawRect can take the plain row copy.
QImage OpenGLView::captureOnCPU(QSize pixels)
{
    QImage out(pixels, QImage::Format_RGBA8888_Premultiplied);
    if (out.isNull())
        return out;
    // A new QImage holds undefined pixels, so it is filled before the painter draws.
    out.fill(Qt::transparent);
    const Rect b = bounds();
    // Pixels per unit of the view; empty bounds use 1 to avoid dividing by zero.
    const double sx = b.width() > 0 ? pixels.width() / b.width() : 1.0;
    const double sy = b.height() > 0 ? pixels.height() / b.height() : 1.0;
    QPainter painter(&out);
    if (isFlipped())
        painter.setTransform(QTransform(sx, 0, 0, sy, -b.minX() * sx, -b.minY() * sy));
    else
        painter.setTransform(QTransform(sx, 0, 0, -sy, -b.minX() * sx, pixels.height() + b.minY() * sy));
    // The same three fields as in the OpenGL capture, set before drawRect because the clear fills
    // myDrawingRect. The flag goes back to true afterwards, its value for drawing on screen.
    myDrawingToScreen = false;
    myDrawingRect = b;
    myDrawingPixels = pixels;
    drawRect(painter, b);
    myDrawingToScreen = true;
    return out;
}

} // namespace tq
