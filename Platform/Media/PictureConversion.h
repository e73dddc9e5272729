#pragma once
// Packed 8-bit RGB pictures to planar YUV 4:2:0 for the video encoders, at the same size: the
// export's common case, done in one pass over the picture instead of the scaler's several.
#include <cstdint>

namespace tq::media {

// The matrix a picture's colours are encoded with.
enum class YUVMatrix { BT601, BT709 };

struct YUVPlanes {
    std::uint8_t *data[3] = {nullptr, nullptr, nullptr};   // Y, Cb, Cr
    int rowBytes[3] = {0, 0, 0};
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

} // namespace tq::media
