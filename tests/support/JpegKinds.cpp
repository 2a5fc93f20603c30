/*
 * Computes photo-like samples by formula and compresses them with libjpeg into a file held in
 * memory. The content function is asked for each sample as its row is filled, so only one row of
 * pixels exists at a time. The finished bytes are copied into a vector before libjpeg's buffer is
 * freed.
 */
#include "support/JpegKinds.h"

#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace testing_support {

JpegContent PhotoLike(int32_t w, int32_t h) {
    return [w, h](int32_t x, int32_t y, int c) {
        const double u = (x + 0.5) / w, v = (y + 0.5) / h;
        // At u = v = 0.5 and c = 2 this is 90 + 35 + 20 = 145, and the disc lowers it to 85.
        double value = 90 + 70 * u + 40 * v * (c + 1) / 3;
        // A disc with a sharp rim, and a band of fine stripes that a downscale has to average.
        if ((u - 0.6) * (u - 0.6) + (v - 0.4) * (v - 0.4) < 0.04)
            value -= 60;
        if (v > 0.7 && v < 0.8)
            value += 30 * std::sin(x * 0.9 + c);
        return static_cast<uint8_t>(std::lround(std::fmin(std::fmax(value, 0), 255)));
    };
}

std::vector<uint8_t> EncodeJpegKind(const JpegKind& kind, int32_t w, int32_t h,
                                    const JpegContent& content) {
    const bool gray = kind.space == JCS_GRAYSCALE;
    const bool cmyk = kind.space == JCS_CMYK || kind.space == JCS_YCCK;
    const int components = gray ? 1 : cmyk ? 4 : 3;
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    // Null and zero make jpeg_mem_dest allocate the buffer itself; it is released with free()
    // below.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = static_cast<JDIMENSION>(w);
    cinfo.image_height = static_cast<JDIMENSION>(h);
    cinfo.input_components = components;
    cinfo.in_color_space = gray ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
    // The order matters: the defaults depend on the input colour space, and jpeg_set_colorspace
    // resets the sampling factors, so the kind's own factors must come after both.
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, kind.space);
    jpeg_set_quality(&cinfo, 90, TRUE);
    for (std::size_t c = 0; c < kind.factors.size(); ++c) {
        cinfo.comp_info[c].h_samp_factor = kind.factors[c].first;
        cinfo.comp_info[c].v_samp_factor = kind.factors[c].second;
    }
    if (kind.progressive)
        jpeg_simple_progression(&cinfo);
    if (kind.restarts)
        cinfo.restart_in_rows = 1;
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(w) * components);
    while (cinfo.next_scanline < cinfo.image_height) {
        const auto y = static_cast<int32_t>(cinfo.next_scanline);
        std::size_t i = 0;
        for (int32_t x = 0; x < w; ++x)
            for (int c = 0; c < components; ++c)
                row[i++] = content(x, y, c);
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> bytes(out, out + size);
    std::free(out);
    return bytes;
}

} // namespace testing_support
