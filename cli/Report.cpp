/*
 * Turns each picture's outcome and the run's totals into one line of JSON each and writes it to
 * the stream TReport was given. The ReportLine overloads fill an ordered object, so keys appear in
 * the order they are set here, and Dump makes the text of it. TReport's Write hands that text to
 * Put. Without a stream, Put and Close do nothing.
 */
#include "cli/Report.h"

#include "cli/Messages.h"
#include "platform/Errors.h"
#include "platform/Utf8.h"

#include <cerrno>
#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::ordered_json;

// Three bytes form 24 bits, which are read as four digits of 6 bits. Bytes missing from the last
// group count as zero bits, and "=" stands for each digit that would hold nothing else: "M" (0x4D)
// gives the digits 19 and 16, so "TQ==".
std::string Base64(const std::string& bytes) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Where char is signed, a byte above 0x7F would be sign-extended without the cast and
        // spoil the group's other bits.
        uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            group |= static_cast<unsigned char>(bytes[i + 2]);
        out += kDigits[(group >> 18) & 63];
        out += kDigits[(group >> 12) & 63];
        out += i + 1 < bytes.size() ? kDigits[(group >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kDigits[group & 63] : '=';
    }
    return out;
}

// A path under key, and its bytes under key_base64 where it is not valid UTF-8.
void PutPath(json& object, const std::string& key, const std::string& path) {
    // The bytes go in unchanged, bad ones included; they are replaced only in Dump.
    object[key] = path;
    if (!IsValidUtf8(path))
        object[key + "_base64"] = Base64(path);
}

// The library's default handler throws on invalid UTF-8. An indent of -1 keeps the object on one
// line, and line ends inside strings are escaped, so one object is one line.
std::string Dump(const json& object) {
    // A text that is not valid UTF-8 (an error naming such a file) has its bad bytes replaced.
    return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace

const char* WarningClass(const TPictureWarning& warning) {
    switch (warning.kind) {
    case TPictureWarningKind::Truncated:
        return "truncated";
    case TPictureWarningKind::Corrupt:
        return "corrupt";
    case TPictureWarningKind::FirstFrame:
        return "first-frame";
    case TPictureWarningKind::Other:
        break;
    }
    return "other";
}

// A dynamic_cast matches derived classes too, so a base tested early would hide the classes
// derived from it. A new class must stand above its bases; one not listed is reported as the first
// listed base it has, or as "Exception".
std::string ErrorClass(const std::exception& error) {
    // The most derived classes first.
    if (dynamic_cast<const EFOpenError*>(&error))
        return "EFOpenError";
    if (dynamic_cast<const EFCreateError*>(&error))
        return "EFCreateError";
    if (dynamic_cast<const EReadError*>(&error))
        return "EReadError";
    if (dynamic_cast<const EWriteError*>(&error))
        return "EWriteError";
    if (dynamic_cast<const EStreamError*>(&error))
        return "EStreamError";
    if (dynamic_cast<const EJPEG*>(&error))
        return "EJPEG";
    if (dynamic_cast<const EInvalidGraphic*>(&error))
        return "EInvalidGraphic";
    if (dynamic_cast<const EZeroDivide*>(&error))
        return "EZeroDivide";
    if (dynamic_cast<const EInvalidOp*>(&error))
        return "EInvalidOp";
    if (dynamic_cast<const EOverflow*>(&error))
        return "EOverflow";
    if (dynamic_cast<const EOutOfResources*>(&error))
        return "EOutOfResources";
    if (dynamic_cast<const EInOutError*>(&error))
        return "EInOutError";
    if (dynamic_cast<const EConvertError*>(&error))
        return "EConvertError";
    return "Exception";
}

std::string ReportLine(const TReportPicture& picture) {
    json object;
    object["status"] = picture.status;
    PutPath(object, "source", picture.source);
    PutPath(object, "path", picture.relative);
    PutPath(object, "result", picture.result);
    if (!picture.size.empty())
        object["size"] = picture.size;
    // status is a const char*, so == on it alone would compare addresses, not text. Other statuses
    // skip these keys, which keeps defaults such as width 0 or filter "nearest" from passing for
    // results.
    if (std::string(picture.status) == "converted") {
        object["width"] = picture.width;
        object["height"] = picture.height;
        object["bytes"] = picture.bytes;
        object["ms"] = picture.milliseconds;
        object["filter"] = picture.filter;
        if (picture.quality > 0)
            object["quality"] = picture.quality;
        // Written even when empty, as [], unlike left_out and notes, which are then absent.
        object["carries"] = picture.carries;
        if (!picture.leftOut.empty())
            object["left_out"] = picture.leftOut;
        if (!picture.notes.empty())
            object["notes"] = picture.notes;
    }
    // Set apart from the status, so a picture that failed after a warning can report both.
    if (picture.warning) {
        object["warning"] = WarningText(*picture.warning);
        object["warning_class"] = WarningClass(*picture.warning);
    }
    if (!picture.error.empty()) {
        object["error"] = picture.error;
        object["error_class"] = picture.errorClass;
    }
    return Dump(object);
}

std::string ReportLine(const TReportSummary& summary) {
    json object;
    object["status"] = "summary";
    object["end"] = summary.end;
    object["total"] = summary.total;
    object["converted"] = summary.converted;
    object["failed"] = summary.failed;
    object["skipped"] = summary.skipped;
    object["not_started"] = summary.notStarted;
    object["ms"] = summary.milliseconds;
    return Dump(object);
}

void TReport::Put(const std::string& line) {
    // A line that fails is not reported to the caller here; the run learns of it from Close.
    if (m_stream && m_stream->Line(line))
        m_stream->Flush();
}

int TReport::Close() {
    if (!m_stream)
        return 0;
    m_stream->Close();
    // Read after closing, because buffered bytes may fail to be written only then.
    return m_stream->Error();
}
