#pragma once
// Views made while it lives show frames through the given path; the machine's own choice after.
// Xvfb's Mesa renders in software, where views choose the CPU path by themselves: tests of the
// OpenGL path force it.
#include "Platform/Kit/OpenGLView.h"

namespace tq::test {

struct ForcedDisplayPath {
    explicit ForcedDisplayPath(OpenGLView::DisplayPath path) { OpenGLView::setDisplayPath(path); }
    ~ForcedDisplayPath() { OpenGLView::setDisplayPath(OpenGLView::DisplayPath::Automatic); }
    ForcedDisplayPath(const ForcedDisplayPath &) = delete;
    ForcedDisplayPath &operator=(const ForcedDisplayPath &) = delete;
};

} // namespace tq::test
