#include "batch/Picture.h"

#include "batch/Jpeg.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/OsError.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The block in which the rest of a refused file is read and dropped.
constexpr std::size_t kSkipBlock = 64 * 1024;

// The longest head the conversion's decoders look at.
constexpr std::size_t kMaxHeadBytes = 64;

constexpr const char* kOutOfMemory = "Out of memory while expanding memory stream";

// Reads count bytes at out; false where the file delivers fewer (cut meanwhile) or fails.
bool ReadFully(int fd, uint8_t* out, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(fd, out + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads the rest of the file into a small buffer and drops it.
void SkipRest(int fd, uint64_t count) {
    std::vector<uint8_t> scratch(std::min<uint64_t>(count, kSkipBlock));
    while (count > 0) {
        const auto n = static_cast<std::size_t>(std::min<uint64_t>(count, scratch.size()));
        if (!ReadFully(fd, scratch.data(), n))
            throw EReadError();
        count -= n;
    }
}

} // namespace

void FeedRows(const TBitmap& raster, IRowSink& sink) {
    sink.Begin(raster.Width(), raster.Height());
    if (!raster.HasPixels())
        return;
    if (raster.HasAlpha()) {
        for (int32_t y = 0; y < raster.Height(); ++y)
            sink.RowWithAlpha(y, raster.ScanLine(y), raster.AlphaLine(y));
        return;
    }
    for (int32_t y = 0; y < raster.Height(); ++y)
        sink.Row(y, raster.ScanLine(y));
}

std::vector<uint8_t> ReadPictureFile(const std::string& fileName, uint64_t maxBytes,
                                     std::size_t headBytes,
                                     const std::function<bool(std::span<const uint8_t>)>& recognise,
                                     const std::function<void()>& refuse,
                                     const std::function<void(uint64_t)>& beforeReading) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below anyway.
    FileDescriptor file(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file) {
        const int error = errno;
        throw EFOpenError(ExpandFileName(fileName), OsErrorMessage(error));
    }
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0) {
        const int error = errno;
        throw EFOpenError(ExpandFileName(fileName), OsErrorMessage(error));
    }
    // A device or FIFO has no length to read and may never end (/dev/zero).
    if (!S_ISREG(info.st_mode))
        throw EFOpenError(ExpandFileName(fileName),
                          OsErrorMessage(S_ISDIR(info.st_mode) ? EISDIR : ENOTSUP));

    // The whole file is held in memory, and where the system overcommits memory a buffer for a
    // file of many gigabytes (a video named .jpg, a sparse file) is granted and then filled. No
    // picture within the raster limit needs this much.
    // The length at open is the length read, even if the file grows meanwhile.
    const auto length = static_cast<uint64_t>(info.st_size);
    if (length > maxBytes)
        throw EStreamError(kOutOfMemory);
    if (beforeReading)
        beforeReading(length);

    std::vector<uint8_t> head(std::min<std::size_t>(headBytes, kMaxHeadBytes));
    head.resize(static_cast<std::size_t>(std::min<uint64_t>(length, head.size())));
    if (!ReadFully(file.Get(), head.data(), head.size()))
        throw EReadError();
    if (length > 0 && !recognise(head)) {
        SkipRest(file.Get(), length - head.size());
        refuse();
        throw EReadError(); // refuse throws; this is never reached
    }

    std::vector<uint8_t> bytes;
    try {
        bytes.resize(static_cast<std::size_t>(length));
    } catch (const std::exception&) {
        throw EStreamError(kOutOfMemory);
    }
    std::copy(head.begin(), head.end(), bytes.begin());
    if (!ReadFully(file.Get(), bytes.data() + head.size(), bytes.size() - head.size()))
        throw EReadError();
    return bytes;
}

const TCodecs& TCodecs::Builtin() {
    static const TCodecs codecs = [] {
        TCodecs own;
        own.AddDecoder(JpegDecoderEntry());
        own.AddEncoder("jpeg", JpegEncoder());
        return own;
    }();
    return codecs;
}

void TCodecs::AddDecoder(TDecoderEntry decoder) {
    m_decoders.push_back(std::move(decoder));
}

void TCodecs::AddEncoder(std::string format, std::shared_ptr<const IEncoder> encoder) {
    m_encoders.emplace_back(std::move(format), std::move(encoder));
}

std::unique_ptr<IPicture> TCodecs::Load(const std::string& fileName, const TDecodeOptions& options,
                                        const std::function<void(uint64_t)>& beforeReading) const {
    if (m_decoders.empty())
        throw EConvertError("no decoder");
    std::size_t headBytes = 0;
    for (const TDecoderEntry& decoder : m_decoders)
        headBytes = std::max(headBytes, decoder.headBytes);
    const TDecoderEntry* chosen = &m_decoders.front();
    std::vector<uint8_t> bytes = ReadPictureFile(
        fileName, options.maxFileBytes, headBytes,
        [&](std::span<const uint8_t> head) {
            for (const TDecoderEntry& decoder : m_decoders) {
                if (decoder.sniff(head.first(std::min(head.size(), decoder.headBytes)))) {
                    chosen = &decoder;
                    return true;
                }
            }
            return false;
        },
        [&] { m_decoders.front().refuse(); }, beforeReading);
    return chosen->load(std::move(bytes), options);
}

const IEncoder& TCodecs::EncoderFor(std::string_view format) const {
    for (const auto& [name, encoder] : m_encoders)
        if (name == format)
            return *encoder;
    throw EConvertError("no encoder writes the format " + std::string(format));
}
