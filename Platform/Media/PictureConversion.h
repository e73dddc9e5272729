#pragma once
// Decoded planar 8-bit YUV 4:2:0 frames to packed RGBA at the same size, in one pass over the
// picture, for the engine.
#include <cstdint>

namespace tq::media {

// The matrix a picture's colours are encoded with.
enum class YUVMatrix { BT601, BT709 };

// A decoded 4:2:0 picture: chroma planes of (width + 1) / 2 × (height + 1) / 2 samples.
struct ConstYUVPlanes {
    const std::uint8_t *data[3] = {nullptr, nullptr, nullptr};   // Y, Cb, Cr
    int rowBytes[3] = {0, 0, 0};
    int width = 0, height = 0;
};

// RGBA, opaque, each pixel's chroma the sample of its 2 × 2 block, from limited range unless
// `fullRange`: the bytes of the scaler's unscaled path, its rounding included. `rowBytes` at least 4 × width. False,
// nothing written, for an empty size or missing planes.
[[nodiscard]] bool yuv420ToRGBA(const ConstYUVPlanes &source, std::uint8_t *rgba, int rowBytes, YUVMatrix matrix, bool fullRange);

// The same on one thread without the processor's wide registers: every byte is the wide path's.
[[nodiscard]] bool yuv420ToRGBAPortable(const ConstYUVPlanes &source, std::uint8_t *rgba, int rowBytes, YUVMatrix matrix, bool fullRange);

} // namespace tq::media
