/*
 * Makes the JPEG files that window tests use as input, drawing a colour gradient and encoding it
 * at quality 90.
 */
#include "GuiSupport.h"

#include "batch/Jpeg.h"
#include "platform/Bitmap.h"

#include <fstream>
#include <stdexcept>

namespace gui_support {

void WriteJpeg(const std::string& path, int32_t width, int32_t height) {
    // The raster starts with undefined contents, so the loops must set every pixel.
    TBitmap raster = TBitmap::Uninitialized(width, height);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // Dividing by width keeps the value below 255: a width of 4 gives 0, 63, 127, 191.
            raster.SetPixel(x, y,
                            {static_cast<uint8_t>(x * 255 / width),
                             static_cast<uint8_t>(y * 255 / height), 128});
        }
    }
    const std::vector<uint8_t> bytes = EncodeJpeg(raster, 90, false);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

} // namespace gui_support
