/*
 * Turns a raster into JPEG bytes in memory and, on request, saves them to a file. EncodeJpeg owns
 * the libjpeg object through Compressor; CompressGuarded makes the encoding calls and reports a
 * libjpeg error as false, which EncodeJpeg turns into an exception. SaveJpeg hands SaveFile a
 * callback that encodes.
 */
#include "batch/Jpeg.h"

#include "batch/JpegLib.h"
#include "platform/FileSystem.h"
#include "platform/ReplaceFile.h"

using namespace jpeg_glue;

namespace {

bool CompressGuarded(jpeg_compress_struct* cinfo, MemoryDestination* dest, const TBitmap* raster,
                     int quality, bool progressive, const TJpegExtras* extras, bool fullChroma,
                     bool optimize) {
    // Set before jpeg_create_compress, which can itself raise an error; ErrorExit lands here with
    // 1.
    if (setjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump))
        return false;
    jpeg_create_compress(cinfo);
    // Set only now, because jpeg_create_compress clears the struct, dest included.
    cinfo->dest = &dest->pub;
    cinfo->image_width = static_cast<JDIMENSION>(raster->Width());
    cinfo->image_height = static_cast<JDIMENSION>(raster->Height());
    cinfo->input_components = 3;
    cinfo->in_color_space = JCS_RGB;
    // Needs in_color_space, and resets quality, sampling and scan settings, so the choices below
    // must follow it.
    jpeg_set_defaults(cinfo);
    cinfo->dct_method = JDCT_FLOAT;
    jpeg_set_quality(cinfo, quality, TRUE);
    // Component 0 is luma, 2x2 by default against 1x1 for chroma; at 1x1 all three match and
    // chroma keeps its full resolution.
    if (fullChroma)
        cinfo->comp_info[0].h_samp_factor = cinfo->comp_info[0].v_samp_factor = 1;
    if (progressive)
        jpeg_simple_progression(cinfo);
    if (optimize)
        cinfo->optimize_coding = TRUE;
    jpeg_start_compress(cinfo, TRUE);
    // After the JFIF marker that jpeg_start_compress wrote, before the tables.
    for (const TJpegMarker& marker : extras->markers)
        jpeg_write_marker(cinfo, marker.code, marker.data.data(),
                          static_cast<unsigned>(marker.data.size()));
    if (!extras->iccProfile.empty())
        jpeg_write_icc_profile(cinfo, extras->iccProfile.data(),
                               static_cast<unsigned>(extras->iccProfile.size()));
    while (cinfo->next_scanline < cinfo->image_height) {
        // libjpeg only reads the rows it is given.
        JSAMPROW row =
            const_cast<JSAMPROW>(raster->ScanLine(static_cast<int32_t>(cinfo->next_scanline)));
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    // Writes out what is still buffered and calls TermDestination, which cuts the vector to the
    // bytes written.
    jpeg_finish_compress(cinfo);
    return true;
}

} // namespace

std::vector<uint8_t> EncodeJpeg(const TBitmap& raster, uint8_t quality, bool progressive,
                                const TJpegExtras& extras, bool fullChroma, bool optimize) {
    std::vector<uint8_t> out;
    if (raster.Width() <= 0 || raster.Height() <= 0)
        return out;
    Compressor encoder(out);
    if (!CompressGuarded(encoder.Info(), encoder.Destination(), &raster, quality, progressive,
                         &extras, fullChroma, optimize))
        encoder.Fail();
    return out;
}

void SaveJpeg(const TBitmap& raster, uint8_t quality, bool progressive,
              const std::string& fileName) {
    const std::string path = ExpandFileName(fileName);
    // Declared outside the callback because the span it returns points into this vector.
    std::vector<uint8_t> bytes;
    // Encoded once the name was found to take a file.
    SaveFile(TFolder(DirName(path), true), BaseName(path), [&]() -> std::span<const uint8_t> {
        bytes = EncodeJpeg(raster, quality, progressive);
        return bytes;
    });
}
