#include "batch/Jpeg.h"

#include "batch/JpegLib.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/OsError.h"
#include "platform/ReplaceFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace jpeg_glue;

namespace {

bool CompressGuarded(jpeg_compress_struct* cinfo, MemoryDestination* dest, const TBitmap* raster,
                     int quality, bool progressive, const TJpegExtras* extras) {
    if (setjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump))
        return false;
    jpeg_create_compress(cinfo);
    cinfo->dest = &dest->pub;
    cinfo->image_width = static_cast<JDIMENSION>(raster->Width());
    cinfo->image_height = static_cast<JDIMENSION>(raster->Height());
    cinfo->input_components = 3;
    cinfo->in_color_space = JCS_RGB;
    jpeg_set_defaults(cinfo);
    cinfo->dct_method = JDCT_FLOAT;
    jpeg_set_quality(cinfo, quality, TRUE);
    if (progressive)
        jpeg_simple_progression(cinfo);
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
    jpeg_finish_compress(cinfo);
    return true;
}

} // namespace

std::vector<uint8_t> EncodeJpeg(const TBitmap& raster, uint8_t quality, bool progressive,
                                const TJpegExtras& extras) {
    std::vector<uint8_t> out;
    if (raster.Width() <= 0 || raster.Height() <= 0)
        return out;
    Compressor encoder(out);
    if (!CompressGuarded(encoder.Info(), encoder.Destination(), &raster, quality, progressive,
                         &extras))
        encoder.Fail();
    return out;
}

namespace {

// SaveJpeg's steps, with the encoding (a function returning the file's bytes) done once the
// name was found to take a file.
template <class Encode>
void SaveEncoded(const TFolder& folder, const std::string& name, Encode encode) {
    const int notOpen = folder ? 0 : errno;
    const std::string path = folder.PathOf(name);
    const auto cannotCreate = [&path](int error) {
        throw EFCreateError(path, OsErrorMessage(error));
    };
    if (notOpen != 0)
        cannotCreate(notOpen);
    // The name must take the picture as opening it for writing would: a read-only file, a link
    // (O_NOFOLLOW: a planted one cannot send the picture elsewhere), a folder or a FIFO
    // (O_NONBLOCK: it fails at once instead of waiting for a reader) is refused with what that
    // open says. Nothing is truncated: an earlier result stays until its successor is whole.
    {
        const FileDescriptor probe(
            ::openat(folder.Fd(), name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        if (!probe && errno != ENOENT)
            cannotCreate(errno);
    }
    const std::vector<uint8_t>& bytes = encode();
    // A result that root replaces for another user stays that user's.
    const TReplaceResult written = ReplaceFile(folder, name, bytes, {.keepOwner = true});
    if (written.failure == TReplaceFailure::Name)
        cannotCreate(written.error);
    if (written.failure == TReplaceFailure::Write)
        throw EWriteError(written.error);
}

} // namespace

void SaveJpeg(const TBitmap& raster, uint8_t quality, bool progressive,
              const std::string& fileName) {
    const std::string path = ExpandFileName(fileName);
    SaveEncoded(TFolder(DirName(path), true), BaseName(path),
                [&] { return EncodeJpeg(raster, quality, progressive); });
}

void SaveJpegFile(const std::vector<uint8_t>& bytes, const TFolder& folder,
                  const std::string& name) {
    SaveEncoded(folder, name, [&]() -> const std::vector<uint8_t>& { return bytes; });
}
