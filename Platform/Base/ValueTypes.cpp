// Registers the value types by name when the layer loads, so that they can travel in queued
// calls between threads and be found by QMetaType::fromName().
#include "Platform/Base/AffineTransform.h"
#include "Platform/Base/Coding.h"
#include "Platform/Base/Color.h"
#include "Platform/Base/Error.h"
#include "Platform/Base/Geometry.h"
#include "Platform/Base/Object.h"
#include "Platform/Base/Vector.h"

namespace {
const int kRegistered = [] {
    qRegisterMetaType<tq::Point>("tq::Point");
    qRegisterMetaType<tq::Size>("tq::Size");
    qRegisterMetaType<tq::Rect>("tq::Rect");
    qRegisterMetaType<tq::AffineMatrix>("tq::AffineMatrix");
    qRegisterMetaType<tq::AffineTransform>("tq::AffineTransform");
    qRegisterMetaType<tq::Color>("tq::Color");
    qRegisterMetaType<tq::Vector>("tq::Vector");
    qRegisterMetaType<tq::Error>("tq::Error");
    qRegisterMetaType<tq::CodingRef>("tq::CodingRef");
    qRegisterMetaType<tq::Object *>("tq::Object*");
    return 0;
}();
} // namespace
