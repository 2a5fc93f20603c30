#include "batch/JpegLib.h"

#include "platform/Errors.h"

#include <algorithm>
#include <exception>
#include <string_view>

namespace jpeg_glue {

namespace {

// ---- Error manager -------------------------------------------------------------------------

[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// Warnings (level -1) are counted and the first one kept for the caller to report; libjpeg
// recovers on its own. Trace messages are dropped.
void EmitMessage(j_common_ptr cinfo, int level) {
    if (level >= 0)
        return;
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (err->warnings++ == 0) {
        err->firstWarningCode = err->pub.msg_code;
        (*err->pub.format_message)(cinfo, err->firstWarning);
    }
    if (err->pub.msg_code == JWRN_JPEG_EOF)
        err->sawEof = true;
}
void OutputMessage(j_common_ptr) {}

void InitErrorManager(ErrorManager& err) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    err.pub.emit_message = EmitMessage;
    err.pub.output_message = OutputMessage;
    err.outOfMemory = false;
    err.warnings = 0;
    err.firstWarningCode = 0;
    err.firstWarning[0] = '\0';
    err.sawEof = false;
}

// ---- Memory source -------------------------------------------------------------------------

const JOCTET kFakeEoi[2] = {0xFF, JPEG_EOI};

MemorySource* SourceOf(j_decompress_ptr cinfo) {
    return reinterpret_cast<MemorySource*>(cinfo->src);
}

void InitSource(j_decompress_ptr cinfo) {
    SourceOf(cinfo)->position = 0;
    SourceOf(cinfo)->startOfFile = true;
}

// As libjpeg's own file source does: past the end, warn and hand over an end-of-image marker,
// again each time; an input that never had a byte is an error.
boolean FillInputBuffer(j_decompress_ptr cinfo) {
    MemorySource* src = SourceOf(cinfo);
    if (src->position >= src->size) {
        if (src->startOfFile)
            ERREXIT(cinfo, JERR_INPUT_EMPTY);
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->pub.next_input_byte = kFakeEoi;
        src->pub.bytes_in_buffer = sizeof kFakeEoi;
    } else {
        const std::size_t count = std::min(kBlockSize, src->size - src->position);
        src->pub.next_input_byte = src->data + src->position;
        src->pub.bytes_in_buffer = count;
        src->position += count;
    }
    src->startOfFile = false;
    return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long byteCount) {
    if (byteCount <= 0)
        return;
    MemorySource* src = SourceOf(cinfo);
    auto remaining = static_cast<std::size_t>(byteCount);
    while (remaining > src->pub.bytes_in_buffer) {
        remaining -= src->pub.bytes_in_buffer;
        const bool pastEnd = src->position >= src->size;
        FillInputBuffer(cinfo);
        if (pastEnd)
            return; // the reader now sees the end-of-image marker
    }
    src->pub.next_input_byte += remaining;
    src->pub.bytes_in_buffer -= remaining;
}

void TermSource(j_decompress_ptr) {}

// ---- Memory destination --------------------------------------------------------------------

MemoryDestination* DestinationOf(j_compress_ptr cinfo) {
    return reinterpret_cast<MemoryDestination*>(cinfo->dest);
}

// Appends a block to the output and points libjpeg at it. A failed allocation must not unwind
// through libjpeg, so it is turned into a libjpeg error and reported once outside.
void AppendBlock(j_compress_ptr cinfo, std::size_t used) {
    MemoryDestination* dest = DestinationOf(cinfo);
    bool failed = false;
    try {
        dest->out->resize(used + kBlockSize);
    } catch (const std::exception&) {
        failed = true;
    }
    if (failed) {
        reinterpret_cast<ErrorManager*>(cinfo->err)->outOfMemory = true;
        ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    }
    dest->pub.next_output_byte = dest->out->data() + used;
    dest->pub.free_in_buffer = kBlockSize;
}

void InitDestination(j_compress_ptr cinfo) {
    AppendBlock(cinfo, 0);
}

// Called only when the whole current block is full.
boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
    AppendBlock(cinfo, DestinationOf(cinfo)->out->size());
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
    MemoryDestination* dest = DestinationOf(cinfo);
    dest->out->resize(dest->out->size() - dest->pub.free_in_buffer); // shrinking never throws
}

// ---- Decompression -------------------------------------------------------------------------

// Called by libjpeg while it reads the scans; ends the decoding as a libjpeg error would.
void LimitScans(j_common_ptr common) {
    const auto cinfo = reinterpret_cast<j_decompress_ptr>(common);
    if (cinfo->input_scan_number > reinterpret_cast<const ScanLimit*>(cinfo->progress)->maxScans)
        ERREXIT(cinfo, JERR_BAD_PROGRESSION);
}

TPictureWarningKind WarningKind(const ErrorManager& err) {
    if (err.sawEof)
        return TPictureWarningKind::Truncated;
    switch (err.firstWarningCode) {
    case JWRN_HIT_MARKER:
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_NOT_SEQUENTIAL:
        return TPictureWarningKind::Corrupt;
    default:
        // The arithmetic decoder's and the ICC profile's codes depend on the build; their texts
        // say what they are.
        return std::string_view(err.firstWarning).starts_with("Corrupt JPEG data")
                   ? TPictureWarningKind::Corrupt
                   : TPictureWarningKind::Other;
    }
}

} // namespace

Decompressor::Decompressor(const std::vector<uint8_t>& bytes, int maxScans) {
    m_cinfo.err = &m_err.pub;
    InitErrorManager(m_err);
    m_src.pub.init_source = InitSource;
    m_src.pub.fill_input_buffer = FillInputBuffer;
    m_src.pub.skip_input_data = SkipInputData;
    m_src.pub.resync_to_restart = jpeg_resync_to_restart;
    m_src.pub.term_source = TermSource;
    m_src.pub.next_input_byte = nullptr;
    m_src.pub.bytes_in_buffer = 0;
    m_src.data = bytes.data();
    m_src.size = bytes.size();
    m_src.position = 0;
    m_src.startOfFile = true;
    m_progress.pub.progress_monitor = LimitScans;
    m_progress.maxScans = maxScans;
}

void Decompressor::Fail() const {
    throw EJPEG(m_err.pub.msg_code);
}

std::optional<TPictureWarning> Decompressor::Warning() const {
    if (m_err.warnings == 0)
        return std::nullopt;
    return TPictureWarning{WarningKind(m_err), m_err.firstWarning, m_err.warnings};
}

// ---- Compression ---------------------------------------------------------------------------

Compressor::Compressor(std::vector<uint8_t>& out) {
    m_cinfo.err = &m_err.pub;
    InitErrorManager(m_err);
    m_dest.pub.init_destination = InitDestination;
    m_dest.pub.empty_output_buffer = EmptyOutputBuffer;
    m_dest.pub.term_destination = TermDestination;
    m_dest.out = &out;
}

void Compressor::Fail() const {
    if (m_err.outOfMemory)
        throw EStreamError(kOutOfMemory);
    throw EJPEG(m_err.pub.msg_code);
}

} // namespace jpeg_glue
