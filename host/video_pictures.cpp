/*
 * Resamples pictures of 4-byte pixels with a crop, a turn and bilinear weights, and converts such
 * pictures to NV12. ResampleFrameRows first works out which two source positions each output row
 * and column mixes; resampleLines then walks the output in the direction that lets it read along
 * source rows, whatever the turn. The whole-frame functions are the band functions called with all
 * rows. Bands share no state and write only their own part of the output, so bands that do not
 * overlap can be worked on at the same time with the same pointers.
 */
#include "host/video_pictures.h"

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

namespace corvena::host {
namespace {

// One axis of the resampler: the two source positions and the weight of the
// second one, in 256ths.
struct Tap {
    std::int32_t first;
    std::int32_t second;
    std::int32_t weight;
};

// Displayed position of output index `index` along an axis, clamped to the frame.
double displayedPosition(double cropStart, double cropSize, std::int32_t outputSize, std::int32_t index,
                         double displayedSize) {
    // The half steps map pixel centre to pixel centre. Halving 100 pixels to 50, index 0 lands at
    // 2 × 0.5 - 0.5 = 0.5, midway between pixels 0 and 1.
    const double position = cropSize / outputSize * (index + 0.5) + cropStart - 0.5;
    return std::clamp(position, 0.0, std::max(displayedSize - 1.0, 0.0));
}

// 2.75 gives positions 2 and 3 with weight 192; the weight stays within 0 to 255. The clamp keeps
// the index in range and makes the cast round down. On the last pixel both positions coincide, so
// no read goes past the edge.
Tap tapAt(double source, std::int32_t sourceSize) {
    source = std::clamp(source, 0.0, static_cast<double>(sourceSize - 1));
    const auto first = static_cast<std::int32_t>(source);
    return Tap{first, std::min(first + 1, sourceSize - 1), static_cast<std::int32_t>((source - first) * 256)};
}

// Writes output lines that each come from one pair of source rows (output
// rows for 0 and 180 degrees, output columns for 90 and 270): each source row
// is blended along x once and kept while the next line uses it. The weights
// (256 - fx)(256 - fy), fx(256 - fy), (256 - fx)fy and fx·fy factor into the
// two passes exactly.
template <typename Row>
void resampleLines(Row row, std::span<const Tap> lineTaps, std::span<const Tap> pixelTaps,
                   std::uint8_t* output, std::ptrdiff_t lineStep, std::ptrdiff_t pixelStep) {
    const std::size_t width = pixelTaps.size();
    struct Line {
        // The source row held in values; -1 matches no tap, as tap positions are never negative.
        std::int32_t y = -1;
        std::vector<std::int32_t> values;
    };
    // Four values a pixel; the fourth makes alpha come out as 255.
    Line first{-1, std::vector<std::int32_t>(width * 4)};
    Line second{-1, std::vector<std::int32_t>(width * 4)};
    // Mixes one source row horizontally into values scaled by 256, at most 65280. The division is
    // left to the vertical pass, so nothing is rounded twice.
    auto blend = [&](std::int32_t y, Line& line) {
        const std::uint8_t* source = row(y);
        std::int32_t* values = line.values.data();
        for (std::size_t j = 0; j < width; ++j, values += 4) {
            const Tap& tap = pixelTaps[j];
            const std::uint8_t* left = source + 4 * static_cast<std::ptrdiff_t>(tap.first);
            const std::uint8_t* right = source + 4 * static_cast<std::ptrdiff_t>(tap.second);
            for (int c = 0; c < 3; ++c) {
                values[c] = (256 - tap.weight) * left[c] + tap.weight * right[c];
            }
            values[3] = 255 * 256;
        }
        line.y = y;
    };
    std::uint8_t* target = output;
    for (const Tap& tap : lineTaps) {
        // Either kept row may serve either side as the lines move up or down the source.
        Line* upper = first.y == tap.first ? &first : second.y == tap.first ? &second : nullptr;
        // After rows 4 and 5, a line needing 5 and 6 finds row 5 in second and uses it as the
        // upper one; only row 6 is blended, into first.
        Line* lower = second.y == tap.second ? &second : first.y == tap.second ? &first : nullptr;
        if (upper == nullptr) {
            // The buffer to refill is the one the other side is not using; overwriting that one
            // would lose a row this line still needs.
            upper = lower == &first ? &second : &first;
            blend(tap.first, *upper);
        }
        if (lower == nullptr) {
            lower = upper == &first ? &second : &first;
            blend(tap.second, *lower);
        }
        // The two passes together scale by 65536, so adding 32768 and shifting by 16 rounds to
        // nearest. Upper 38400, lower 25600 and weight 128 sum to 8192000, which gives 125.
        const std::int32_t fy = tap.weight;
        const std::int32_t* top = upper->values.data();
        const std::int32_t* bottom = lower->values.data();
        std::uint8_t* out = target;
        // With neighbouring pixels the line is one unbroken run of bytes; otherwise it is an
        // output column and each pixel lies a full row further on.
        if (pixelStep == 4) {
            for (std::size_t k = 0; k < width * 4; ++k) {
                out[k] = static_cast<std::uint8_t>(((256 - fy) * top[k] + fy * bottom[k] + 32768) >> 16);
            }
        } else {
            for (std::size_t j = 0; j < width; ++j, out += pixelStep, top += 4, bottom += 4) {
                for (int c = 0; c < 4; ++c) {
                    out[c] = static_cast<std::uint8_t>(((256 - fy) * top[c] + fy * bottom[c] + 32768) >> 16);
                }
            }
        }
        target += lineStep;
    }
}

}  // namespace

void ResampleFrame(const std::uint8_t* firstLine, std::int32_t pitch, std::int32_t sourceWidth,
                   std::int32_t sourceHeight, std::int32_t rotation, double cropX, double cropY,
                   double cropWidth, double cropHeight, std::int32_t outputWidth, std::int32_t outputHeight,
                   std::uint8_t* output) {
    ResampleFrameRows(firstLine, pitch, sourceWidth, sourceHeight, rotation, cropX, cropY, cropWidth,
                      cropHeight, outputWidth, outputHeight, output, 0, outputHeight);
}

void ResampleFrameRows(const std::uint8_t* firstLine, std::int32_t pitch, std::int32_t sourceWidth,
                       std::int32_t sourceHeight, std::int32_t rotation, double cropX, double cropY,
                       double cropWidth, double cropHeight, std::int32_t outputWidth,
                       std::int32_t outputHeight, std::uint8_t* output, std::int32_t firstRow,
                       std::int32_t rowCount) {
    // Cut to the rows that exist; a firstRow at or past the bottom makes this zero or negative,
    // and the check below returns without writing.
    rowCount = std::min(rowCount, outputHeight - firstRow);
    if (firstLine == nullptr || output == nullptr || sourceWidth <= 0 || sourceHeight <= 0 ||
        outputWidth <= 0 || outputHeight <= 0 || firstRow < 0 || rowCount <= 0) {
        return;
    }
    const bool sideways = rotation == 90 || rotation == 270;
    const double displayedWidth = sideways ? sourceHeight : sourceWidth;
    const double displayedHeight = sideways ? sourceWidth : sourceHeight;

    // Each source coordinate depends on the output row alone or on the
    // output column alone, so both axes are worked out once.
    std::vector<Tap> rowTaps(static_cast<std::size_t>(outputHeight));
    std::vector<Tap> columnTaps(static_cast<std::size_t>(outputWidth));
    // Worked out for the whole output even when only a band is drawn, so a row gets the same
    // source positions in a band as in a single pass.
    for (std::int32_t i = 0; i < outputHeight; ++i) {
        const double dy = displayedPosition(cropY, cropHeight, outputHeight, i, displayedHeight);
        // After a clockwise turn of 90, going down the display runs right along the source and
        // going right runs up it: for a 4 × 3 source the display's top left is source x 0, y 2. At
        // 270 it is x 3, y 0. A value other than 90, 180 and 270 counts as no turn.
        switch (rotation) {
            case 90:  // source x
                rowTaps[i] = tapAt(dy, sourceWidth);
                break;
            case 180:  // source y
                rowTaps[i] = tapAt(sourceHeight - 1 - dy, sourceHeight);
                break;
            case 270:  // source x
                rowTaps[i] = tapAt(sourceWidth - 1 - dy, sourceWidth);
                break;
            default:  // source y
                rowTaps[i] = tapAt(dy, sourceHeight);
                break;
        }
    }
    for (std::int32_t j = 0; j < outputWidth; ++j) {
        const double dx = displayedPosition(cropX, cropWidth, outputWidth, j, displayedWidth);
        switch (rotation) {
            case 90:  // source y
                columnTaps[j] = tapAt(sourceHeight - 1 - dx, sourceHeight);
                break;
            case 180:  // source x
                columnTaps[j] = tapAt(sourceWidth - 1 - dx, sourceWidth);
                break;
            case 270:  // source y
                columnTaps[j] = tapAt(dx, sourceHeight);
                break;
            default:  // source x
                columnTaps[j] = tapAt(dx, sourceWidth);
                break;
        }
    }

    auto row = [&](std::int32_t y) { return firstLine + static_cast<std::ptrdiff_t>(y) * pitch; };
    const std::ptrdiff_t rowStep = static_cast<std::ptrdiff_t>(outputWidth) * 4;
    const std::span<const Tap> rows = std::span<const Tap>(rowTaps).subspan(firstRow, rowCount);
    // output is the start of the whole picture, for a band as well.
    std::uint8_t* band = output + firstRow * rowStep;
    if (sideways) {
        // Output columns run along source rows.
        resampleLines(row, columnTaps, rows, band, 4, rowStep);
    } else {
        resampleLines(row, rows, columnTaps, band, rowStep, 4);
    }
}

void ConvertBgraToNv12(const std::uint8_t* picture, std::int32_t width, std::int32_t height,
                       std::uint8_t* output) {
    ConvertBgraToNv12Rows(picture, width, height, 0, height, output);
}

void ConvertBgraToNv12Rows(const std::uint8_t* picture, std::int32_t width, std::int32_t height,
                           std::int32_t firstRow, std::int32_t rowCount, std::uint8_t* output) {
    const std::int32_t endRow = std::min(firstRow + rowCount, height);
    // Two rows share one chroma row, so a band must start on an even one; a band followed by
    // another therefore needs an even number of rows too.
    if (picture == nullptr || output == nullptr || width <= 0 || height <= 0 || firstRow < 0 ||
        firstRow % 2 != 0 || endRow <= firstRow) {
        return;
    }
    const std::ptrdiff_t rowBytes = static_cast<std::ptrdiff_t>(width) * 4;
    std::uint8_t* luma = output + static_cast<std::ptrdiff_t>(firstRow) * width;
    for (std::int32_t y = firstRow; y < endRow; ++y) {
        const std::uint8_t* pixel = picture + y * rowBytes;
        for (std::int32_t x = 0; x < width; ++x, pixel += 4) {
            // Black comes out as 16 and white as 235: 220 × 255 + 128 is 56228, shifted to 219,
            // plus 16.
            const int b = pixel[0], g = pixel[1], r = pixel[2];
            *luma++ = static_cast<std::uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
        }
    }
    std::uint8_t* chroma = output + static_cast<std::ptrdiff_t>(width) * height;
    for (std::int32_t k = firstRow; k + 1 < endRow; k += 2) {
        const std::uint8_t* upper = picture + k * rowBytes;
        const std::uint8_t* lower = upper + rowBytes;
        std::uint8_t* line = chroma + static_cast<std::ptrdiff_t>(k / 2) * width;
        for (std::int32_t m = 0; m + 1 < width; m += 2) {
            const std::uint8_t* a = upper + 4 * m;
            const std::uint8_t* c = lower + 4 * m;
            const int b = (a[0] + a[4] + c[0] + c[4] + 2) >> 2;
            const int g = (a[1] + a[5] + c[1] + c[5] + 2) >> 2;
            const int r = (a[2] + a[6] + c[2] + c[6] + 2) >> 2;
            // Each set of weights sums to zero, so greys give 128. Pure blue gives 240 here.
            // Negative sums rely on the shift rounding down: yellow gives -112 and so 16.
            line[m] = static_cast<std::uint8_t>(((112 * b - 74 * g - 38 * r + 128) >> 8) + 128);
            line[m + 1] = static_cast<std::uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
        }
    }
}

}  // namespace corvena::host
