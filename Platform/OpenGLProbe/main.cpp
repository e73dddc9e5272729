// openglprobe: asks an X display whether a context of the OpenGL views' kind can be made there
// and which renderer it gets, for the application's launch (Platform/Kit/OpenGLProbe.h). It is
// a program of its own so that loading the OpenGL driver (with Mesa's software rasteriser, a
// compiler library of tens of megabytes) runs beside the launch without holding the
// application's dynamic loader, and so that a driver that crashes takes only this process.
//
// Usage: openglprobe [display]. It makes a context on a 1×1 pbuffer, reads GL_RENDERER and
// GL_VERSION, takes everything down and prints
//   available <1 if the context offers at least OpenGL 2.1, else 0>
//   renderer <GL_RENDERER>
// with exit status 0. Exit status 2 (nothing printed) when it cannot answer for certain: no such
// display, no GLX on it, no pbuffer configuration of 8 bits a channel with alpha, or a context
// that cannot be made or made current; the application then asks Qt, which knows the fallbacks
// its windows would take (EGL among them).
#include <GL/glx.h>

#include <cstdio>
#include <memory>

namespace {

constexpr int kNoCertainAnswer = 2;

using GetString = const GLubyte *(*)(GLenum);

// "4.5 (Compatibility Profile) Mesa 22.3.6": at least 2.1.
bool offersVersion21(const char *version)
{
    int major = 0, minor = 0;
    if (!version || std::sscanf(version, "%d.%d", &major, &minor) != 2)
        return false;
    return major > 2 || (major == 2 && minor >= 1);
}

struct DisplayCloser {
    void operator()(Display *display) const { XCloseDisplay(display); }
};
struct ConfigsFreer {
    void operator()(GLXFBConfig *configs) const { XFree(configs); }
};

} // namespace

int main(int argc, char **argv)
{
    const std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(argc > 1 && argv[1][0] ? argv[1] : nullptr));
    if (!display)
        return kNoCertainAnswer;
    int errorBase = 0, eventBase = 0, major = 0, minor = 0;
    if (!glXQueryExtension(display.get(), &errorBase, &eventBase) || !glXQueryVersion(display.get(), &major, &minor) ||
        major < 1 || (major == 1 && minor < 3))
        return kNoCertainAnswer; // pbuffers and configurations came with GLX 1.3
    const int attributes[] = {GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT, GLX_RED_SIZE, 8,
                              GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, GLX_ALPHA_SIZE, 8, None};
    int count = 0;
    const std::unique_ptr<GLXFBConfig, ConfigsFreer> configs(
        glXChooseFBConfig(display.get(), DefaultScreen(display.get()), attributes, &count));
    if (!configs || count < 1)
        return kNoCertainAnswer;
    const GLXFBConfig config = configs.get()[0];
    const GLXContext context = glXCreateNewContext(display.get(), config, GLX_RGBA_TYPE, nullptr, True);
    if (!context)
        return kNoCertainAnswer;
    const int pbufferAttributes[] = {GLX_PBUFFER_WIDTH, 1, GLX_PBUFFER_HEIGHT, 1, None};
    const GLXPbuffer pbuffer = glXCreatePbuffer(display.get(), config, pbufferAttributes);
    int status = kNoCertainAnswer;
    if (pbuffer && glXMakeContextCurrent(display.get(), pbuffer, pbuffer, context)) {
        const auto getString = reinterpret_cast<GetString>(glXGetProcAddressARB(reinterpret_cast<const GLubyte *>("glGetString")));
        const auto *renderer = getString ? reinterpret_cast<const char *>(getString(GL_RENDERER)) : nullptr;
        const auto *version = getString ? reinterpret_cast<const char *>(getString(GL_VERSION)) : nullptr;
        if (renderer && version && std::printf("available %d\nrenderer %s\n", offersVersion21(version) ? 1 : 0, renderer) > 0 &&
            std::fflush(stdout) == 0)
            status = 0;
        glXMakeContextCurrent(display.get(), None, None, nullptr);
    }
    if (pbuffer)
        glXDestroyPbuffer(display.get(), pbuffer);
    glXDestroyContext(display.get(), context);
    return status;
}
