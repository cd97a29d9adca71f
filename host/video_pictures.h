#pragma once

#include <cstdint>

namespace corvena::host {

// Pictures here are rows of 4 bytes a pixel: blue, green, red and a fourth
// byte (alpha, or nothing in decoded frames).

// Crops, turns and scales one frame with bilinear filtering into `output`
// (outputWidth × outputHeight × 4 bytes, packed, alpha 255). The crop is
// given in the frame as displayed, after turning it `rotation` degrees
// (0, 90, 180 or 270) clockwise. `firstLine` is the top row; `pitch` may be
// negative for bottom-up frames.
void ResampleFrame(const std::uint8_t* firstLine, std::int32_t pitch, std::int32_t sourceWidth,
                   std::int32_t sourceHeight, std::int32_t rotation, double cropX, double cropY,
                   double cropWidth, double cropHeight, std::int32_t outputWidth, std::int32_t outputHeight,
                   std::uint8_t* output);

// The output rows [firstRow, firstRow + rowCount) of `ResampleFrame`, so that
// bands of one frame can be drawn side by side.
void ResampleFrameRows(const std::uint8_t* firstLine, std::int32_t pitch, std::int32_t sourceWidth,
                       std::int32_t sourceHeight, std::int32_t rotation, double cropX, double cropY,
                       double cropWidth, double cropHeight, std::int32_t outputWidth,
                       std::int32_t outputHeight, std::uint8_t* output, std::int32_t firstRow,
                       std::int32_t rowCount);

// BT.601 studio-range NV12 of a packed picture of even width and height:
// width × height luma bytes, then width × height / 2 bytes of interleaved U, V.
void ConvertBgraToNv12(const std::uint8_t* picture, std::int32_t width, std::int32_t height,
                       std::uint8_t* output);

// The same for the rows [firstRow, firstRow + rowCount) and their chroma; `firstRow` is even.
void ConvertBgraToNv12Rows(const std::uint8_t* picture, std::int32_t width, std::int32_t height,
                           std::int32_t firstRow, std::int32_t rowCount, std::uint8_t* output);

}  // namespace corvena::host
