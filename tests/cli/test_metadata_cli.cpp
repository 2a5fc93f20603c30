// --keep-exif and --keep-icc through obralec-cli as a process: the same bytes whatever -j and
// whatever the pictures beside a picture, and metadata exiv2 cannot read named as a warning
// and in the report.

#include "batch/Jpeg.h"
#include "cli/CliFiles.h"
#include "cli/CliProcess.h"
#include "support/JpegMarkers.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using cli_files::Files;
using cli_files::TreeFiles;
using cli_process::Result;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

using Bytes = std::vector<uint8_t>;

// A marker segment: the marker, its length, the payload.
Bytes Segment(uint8_t marker, const Bytes& payload) {
    const std::size_t length = payload.size() + 2;
    Bytes segment = {0xFF, marker, static_cast<uint8_t>(length >> 8),
                     static_cast<uint8_t>(length & 0xFF)};
    segment.insert(segment.end(), payload.begin(), payload.end());
    return segment;
}

Bytes Text(const std::string& text) {
    return {text.begin(), text.end()};
}

// A little-endian EXIF of one IFD: the camera model, and a second entry whose value lies where
// the directory claims (inside it, or out of its bounds).
Bytes Exif(bool entryOutOfBounds) {
    // clang-format off
    const Bytes tiff = {
        'I', 'I', 0x2A, 0, 8, 0, 0, 0,              // the header, IFD0 at 8
        2, 0,                                       // two entries
        0x10, 0x01, 2, 0, 5, 0, 0, 0, 38, 0, 0, 0,  // Model, ASCII, 5 bytes at 38
        0x0F, 0x01, 2, 0, 100, 0, 0, 0, 43, 0, 0,   // Make, ASCII, 100 bytes at 43 or far out
        static_cast<uint8_t>(entryOutOfBounds ? 0x70 : 0),
        0, 0, 0, 0,                                 // no next IFD
        'T', 'e', 's', 't', 0};
    // clang-format on
    Bytes payload = Text(std::string("Exif\0\0", 6));
    payload.insert(payload.end(), tiff.begin(), tiff.end());
    if (!entryOutOfBounds)
        payload.resize(payload.size() + 100, 'M');
    return Segment(0xE1, payload);
}

// An XMP packet whose properties are in the namespace uri under prefix.
Bytes Xmp(const std::string& uri, const std::string& prefix, const std::string& value) {
    return Segment(
        0xE1, Text(std::string("http://ns.adobe.com/xap/1.0/\0", 29) +
                   "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>"
                   "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
                   "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
                   "<rdf:Description rdf:about='' xmlns:" +
                   prefix + "='" + uri + "' xmlns:dc='http://purl.org/dc/elements/1.1/'><" +
                   prefix + ":Label>" + value + "</" + prefix + ":Label><dc:format>image/jpeg" +
                   "</dc:format></rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>"));
}

// XMP that exiv2's toolkit refuses: a property twice.
Bytes BrokenXmp() {
    return Segment(0xE1,
                   Text(std::string("http://ns.adobe.com/xap/1.0/\0", 29) +
                        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
                        "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
                        "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>"
                        "<dc:format>a</dc:format><dc:format>b</dc:format>"
                        "</rdf:Description></rdf:RDF></x:xmpmeta>"));
}

// An APP2 chunk of a small (not valid, but whole) ICC profile.
Bytes IccChunk() {
    Bytes payload = Text(std::string("ICC_PROFILE\0", 12));
    payload.push_back(1);
    payload.push_back(1);
    Bytes profile(132, 0);
    profile[3] = 132;
    const std::string rgb = "mntrRGB XYZ ";
    std::copy(rgb.begin(), rgb.end(), profile.begin() + 12);
    profile[36] = 'a';
    profile[37] = 'c';
    profile[38] = 's';
    profile[39] = 'p';
    payload.insert(payload.end(), profile.begin(), profile.end());
    return Segment(0xE2, payload);
}

// A picture with the segments after its SOI.
Bytes Picture(const std::vector<Bytes>& segments) {
    Bytes jpeg = EncodeJpeg(cli_files::Pattern(48, 36), 90, false);
    auto at = jpeg.begin() + 2;
    for (const Bytes& segment : segments) {
        at = jpeg.insert(at, segment.begin(), segment.end());
        at += std::ptrdiff_t(segment.size());
    }
    return jpeg;
}

// Pictures whose metadata touches what exiv2 keeps for the whole process: namespaces of their
// own under clashing prefixes (one URI under two prefixes, one prefix for two URIs), a packet
// the toolkit refuses, EXIF beside them.
std::map<std::string, Bytes> HostileKinds() {
    const std::string a = "http://example.com/a/", b = "http://example.com/b/";
    return {
        {"a-foo", Picture({Exif(false), Xmp(a, "foo", "A")})},
        {"b-foo", Picture({Xmp(b, "foo", "B"), IccChunk()})},
        {"a-bar", Picture({Exif(false), Xmp(a, "bar", "C"), IccChunk()})},
        {"broken", Picture({Exif(false), BrokenXmp()})},
        {"exif", Picture({Exif(true)})},
        {"plain", Picture({})},
    };
}

class CliMetadata : public ::testing::Test {
protected:
    TempDir m_work;
    TempDir m_io;

    Result Run(const std::vector<std::string>& args) {
        return cli_process::Run(args, m_work.Path(), m_io.Path());
    }
};

} // namespace

// Many copies of each kind, at -j 1 and three times at -j 8: every result is the bytes of its
// kind converted alone, whatever was converted before it or beside it.
TEST_F(CliMetadata, TheSameBytesWhateverJobsAndNeighbours) {
    const std::map<std::string, Bytes> kinds = HostileKinds();
    std::map<std::string, Bytes> alone;
    for (const auto& [kind, bytes] : kinds) {
        const std::string folder = m_work / ("alone-" + kind);
        fs::create_directories(folder);
        WriteFile(folder + "/p.jpg", bytes);
        const Result r = Run({"--keep-exif", "--keep-icc", "-o", "out-" + kind, folder});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        alone[kind] = ReadFile(m_work / ("out-" + kind + "/p.jpg"));
    }
    // The kinds interleaved, so that each thread meets all of them.
    fs::create_directories(m_work / "lib");
    const int copies = 12;
    for (int i = 0; i < copies; ++i)
        for (const auto& [kind, bytes] : kinds)
            WriteFile(m_work / ("lib/" + std::to_string(i) + "-" + kind + ".jpg"), bytes);

    std::string firstErr;
    for (const char* jobs : {"1", "8", "8", "8"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        fs::remove_all(m_work / "out");
        const Result r = Run({"--keep-exif", "--keep-icc", "-j", jobs, "-o", "out", "lib"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        if (firstErr.empty())
            firstErr = r.err;
        EXPECT_EQ(r.err, firstErr);
        const Files results = TreeFiles(m_work / "out");
        ASSERT_EQ(results.size(), kinds.size() * copies);
        for (const auto& [name, bytes] : results) {
            const std::string kind =
                name.substr(name.find('-') + 1, name.size() - 4 - name.find('-') - 1);
            EXPECT_TRUE(bytes == alone.at(kind))
                << name << " differs from its kind converted alone";
        }
    }
}

// What exiv2 cannot read is a warning for its picture and is named in the report's left_out;
// the rest of the picture's metadata is carried over.
TEST_F(CliMetadata, UnreadableMetadataIsAWarningAndLeftOutInTheReport) {
    const struct {
        const char* name;
        Bytes picture;
        const char* warning; // the start of the picture's one warning; none where empty
        const char* carries;
        const char* leftOut; // the report's left_out; none where empty
    } cases[] = {
        {"XMP the toolkit refuses", Picture({Exif(false), BrokenXmp()}),
         "XMP nelze přečíst, výsledek je nemá (XMP Toolkit error", "[\"exif\"]", "[\"xmp\"]"},
        {"EXIF of no byte order",
         Picture({Segment(0xE1, {'E', 'x', 'i', 'f', 0, 0, 'X', 'X', 0x2A, 0, 8, 0, 0, 0}),
                  Xmp("http://example.com/a/", "foo", "A")}),
         "metadata nelze přečíst, výsledek je nemá (", "[]", "[\"exif\",\"xmp\"]"},
        {"an EXIF entry out of bounds", Picture({Exif(true)}),
         "část EXIF nelze přečíst, výsledek ji nemá (", "[\"exif\"]", ""},
        {"whole metadata", Picture({Exif(false), Xmp("http://example.com/a/", "foo", "A")}), "",
         "[\"exif\",\"xmp\"]", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_work / "lib");
        fs::create_directories(m_work / "lib");
        WriteFile(m_work / "lib/p.jpg", c.picture);
        const Result r = Run({"--keep-exif", "--report", "-", "-o", "out", "lib"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string prefix = "varování: p.jpg: ";
        if (*c.warning) {
            EXPECT_EQ(r.err.rfind(prefix + c.warning, 0), 0u) << r.err;
            EXPECT_EQ(r.err.find("varování", 1), std::string::npos) << r.err;
            EXPECT_NE(r.out.find("\"notes\":[\"" + std::string(c.warning)), std::string::npos)
                << r.out;
        } else {
            EXPECT_EQ(r.err.find("varování"), std::string::npos) << r.err;
        }
        EXPECT_NE(r.out.find("\"carries\":" + std::string(c.carries)), std::string::npos) << r.out;
        if (*c.leftOut)
            EXPECT_NE(r.out.find("\"left_out\":" + std::string(c.leftOut)), std::string::npos)
                << r.out;
        else
            EXPECT_EQ(r.out.find("left_out"), std::string::npos) << r.out;
    }
}

// Every folder of a photo collection (OBRALEC_PHOTOS, such as ../shared/photos), at -j 1 and
// three times at -j 8 with --keep-exif and --keep-icc: the same files, the same bytes. The
// photos are not part of the sources; without the variable the test is skipped.
TEST_F(CliMetadata, PhotoFoldersGiveTheSameBytesWhateverJobs) {
    const char* photos = std::getenv("OBRALEC_PHOTOS");
    if (!photos || !*photos)
        GTEST_SKIP() << "OBRALEC_PHOTOS names no photo collection";
    for (const auto& entry : fs::directory_iterator(photos)) {
        if (!entry.is_directory())
            continue;
        SCOPED_TRACE(entry.path().string());
        Files first;
        for (const char* jobs : {"1", "8", "8", "8"}) {
            fs::remove_all(m_work / "out");
            const Result r = Run({"-k", "--keep-exif", "--keep-icc", "--mask", "*.jpg;*.jpeg", "-j",
                                  jobs, "-o", "out", entry.path().string()});
            EXPECT_NE(r.exitCode, 2) << r.err;
            const Files results = TreeFiles(m_work / "out");
            if (std::string(jobs) == "1")
                first = results;
            else
                EXPECT_TRUE(results == first) << "-j " << jobs;
        }
    }
}
