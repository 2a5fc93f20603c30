#pragma once
// The run's report for scripts: JSON Lines, one object per picture as it is committed and a
// summary object last, with stable English keys. Written with nlohmann-json; a name that is not
// valid UTF-8 is written with its bad bytes replaced by U+FFFD and, beside it, exactly as its
// bytes in base64 ("source_base64", "result_base64"), so that a script can give it back.

#include "batch/Picture.h"
#include "platform/Stream.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

struct TReportPicture {
    // "converted", "failed" or "skipped".
    const char* status = "converted";
    std::string source;
    std::string relative;
    std::string result;
    int32_t width = 0;
    int32_t height = 0;
    uint64_t bytes = 0;
    std::optional<TPictureWarning> warning;
    // What the result carries of its picture (TConvertedPicture::carries), and what of it could
    // not be carried over or converted.
    std::vector<std::string> carries;
    std::vector<std::string> notes;
    // What the picture has and the result leaves out (TConvertedPicture::leftOut).
    std::vector<std::string> leftOut;
    // The filter that made the result's pixels ("nearest", "lanczos3": FilterName).
    std::string filter = "nearest";
    // The size the result was made at, as given, where several were; the quality chosen for a
    // target size (0 for none).
    std::string size;
    int quality = 0;
    // The failure's text, as the error stream shows it, and its exception's class.
    std::string error;
    std::string errorClass;
    uint32_t milliseconds = 0;
};

struct TReportSummary {
    // "done", "stopped" (at a failure) or "cancelled".
    const char* end = "done";
    int total = 0;
    int converted = 0;
    int failed = 0;
    int skipped = 0;
    int notStarted = 0;
    uint64_t milliseconds = 0;
};

// A warning's kind as the report names it: "truncated", "corrupt", "other".
const char* WarningClass(const TPictureWarning& warning);
// The program's class of an error ("EFOpenError", "EJPEG", ...); "Exception" for another.
std::string ErrorClass(const std::exception& error);

// The object's line, without its line end.
std::string ReportLine(const TReportPicture& picture);
std::string ReportLine(const TReportSummary& summary);

// Writes the lines to a stream, each flushed as it is written, so that a killed run leaves
// whole lines of the pictures it committed. A write error is kept, not thrown: the run goes on.
class TReport {
public:
    // stream: none for no report; a file the run opened is owned and closed by Close.
    explicit TReport(TStream* stream = nullptr) : m_stream(stream) {}

    bool Enabled() const { return m_stream != nullptr; }
    void Write(const TReportPicture& picture) { Put(ReportLine(picture)); }
    void Write(const TReportSummary& summary) { Put(ReportLine(summary)); }
    // Closes the report's file; the errno of the first write or of the close that failed, 0 for
    // none.
    int Close();

private:
    void Put(const std::string& line);

    TStream* m_stream;
};
