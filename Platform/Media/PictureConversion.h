#pragma once
// Conversions between packed 8-bit RGB pictures and planar 8-bit YUV 4:2:0 at the same size,
// each in one pass over the picture: decoded frames to RGBA for the engine, and the export's
// frames to what the video encoders take.
#include <cstdint>

namespace tq::media {

// The matrix a picture's colours are encoded with.
enum class YUVMatrix { BT601, BT709 };

struct YUVPlanes {
    std::uint8_t *data[3] = {nullptr, nullptr, nullptr};   // Y, Cb, Cr
    int rowBytes[3] = {0, 0, 0};
};

// A decoded 4:2:0 picture: chroma planes of (width + 1) / 2 × (height + 1) / 2 samples.
struct ConstYUVPlanes {
    const std::uint8_t *data[3] = {nullptr, nullptr, nullptr};   // Y, Cb, Cr
    int rowBytes[3] = {0, 0, 0};
    int width = 0, height = 0;
};

struct RGBPicture {
    const std::uint8_t *data = nullptr;
    int rowBytes = 0;
    int width = 0, height = 0;   // both even
    // The byte of each of red, green and blue within a pixel of four; the fourth byte (alpha)
    // is left out, as the encoders have no place for it.
    int redByte = 0, greenByte = 1, blueByte = 2;
};

// Y of every pixel, Cb and Cr of the mean of each 2 × 2 block (centred chroma, as the scaler
// sites it), limited range (16–235, 16–240) unless `fullRange`. False, nothing written, for an
// odd or empty size or planes too narrow for it.
[[nodiscard]] bool rgbToYUV420(const RGBPicture &source, const YUVPlanes &target, YUVMatrix matrix, bool fullRange);

// The same on one thread without the processor's wide registers: every byte is the wide path's.
[[nodiscard]] bool rgbToYUV420Portable(const RGBPicture &source, const YUVPlanes &target, YUVMatrix matrix, bool fullRange);

// RGBA, opaque, each pixel's chroma the sample of its 2 × 2 block, from limited range unless
// `fullRange`: the bytes of the scaler's unscaled path, its rounding included. `rowBytes` at least 4 × width. False,
// nothing written, for an empty size or missing planes.
[[nodiscard]] bool yuv420ToRGBA(const ConstYUVPlanes &source, std::uint8_t *rgba, int rowBytes, YUVMatrix matrix, bool fullRange);

// The same on one thread without the processor's wide registers: every byte is the wide path's.
[[nodiscard]] bool yuv420ToRGBAPortable(const ConstYUVPlanes &source, std::uint8_t *rgba, int rowBytes, YUVMatrix matrix, bool fullRange);

} // namespace tq::media
