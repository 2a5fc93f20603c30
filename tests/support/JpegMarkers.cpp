/*
 * Turns a JPEG byte stream into a flat list of marker segments and answers questions from that
 * list. WalkJpegMarkers does the parsing and the bounds checks; ReadFrame, ReadJfif and
 * CountMarkers walk the whole stream afresh and pick from the result, so bytes that do not walk
 * make them throw too. Segments hold offsets, not copies, and so fit only the bytes they were
 * walked from.
 */
#include "support/JpegMarkers.h"

#include <cstring>
#include <stdexcept>

namespace testing_support {

namespace {

constexpr uint8_t kSoi = 0xD8, kEoi = 0xD9, kSos = 0xDA, kApp0 = 0xE0;

bool IsRestart(uint8_t marker) {
    return marker >= 0xD0 && marker <= 0xD7;
}

bool IsFrame(uint8_t marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Past the entropy-coded data that starts at i: stuffed 0xFF 0x00, restart markers and fill
// bytes 0xFF belong to it; any other marker ends it.
std::size_t SkipEntropyData(const std::vector<uint8_t>& b, std::size_t i) {
    // The test needs a byte after i, so a single byte left at the end counts as entropy data.
    while (i + 1 < b.size()) {
        // Fill bytes are passed one at a time: for FF FF D9 the result is the second FF, the one
        // next to the marker code.
        if (b[i] == 0xFF && b[i + 1] != 0x00 && b[i + 1] != 0xFF && !IsRestart(b[i + 1]))
            return i;
        ++i;
    }
    return b.size();
}

} // namespace

std::vector<JpegSegment> WalkJpegMarkers(const std::vector<uint8_t>& b) {
    if (b.size() < 2 || b[0] != 0xFF || b[1] != kSoi)
        throw std::runtime_error("no SOI");
    // SOI has no length field, so its entry is written by hand: two bytes at offset 0 and an empty
    // payload.
    std::vector<JpegSegment> segments{{kSoi, 0, 2, 2, 0}};
    std::size_t i = 2;
    while (i < b.size()) {
        if (i + 1 >= b.size() || b[i] != 0xFF)
            throw std::runtime_error("no marker at " + std::to_string(i));
        const uint8_t marker = b[i + 1];
        if (marker == 0xFF) { // fill byte before a marker
            ++i;
            continue;
        }
        if (marker == kEoi) {
            segments.push_back({kEoi, i, 2, i + 2, 0});
            break;
        }
        if (i + 3 >= b.size())
            throw std::runtime_error("length cut off at " + std::to_string(i));
        // The big-endian length counts its own two bytes but not the marker: 00 10 is 16, a
        // segment of 18 bytes with 14 of payload. A length under 2 would make length - 2 wrap
        // around.
        const std::size_t length = static_cast<std::size_t>(b[i + 2]) << 8 | b[i + 3];
        if (length < 2 || i + 2 + length > b.size())
            throw std::runtime_error("segment too long at " + std::to_string(i));
        segments.push_back({marker, i, 2 + length, i + 4, length - 2});
        i += 2 + length;
        // The length of SOS covers its header alone; the coded data after it has no length and
        // must be searched for its end.
        if (marker == kSos)
            i = SkipEntropyData(b, i);
    }
    return segments;
}

std::vector<JpegSegment> SegmentsWith(const std::vector<JpegSegment>& segments, uint8_t marker) {
    std::vector<JpegSegment> found;
    for (const JpegSegment& s : segments)
        if (s.marker == marker)
            found.push_back(s);
    return found;
}

std::optional<JpegFrame> ReadFrame(const std::vector<uint8_t>& b) {
    for (const JpegSegment& s : WalkJpegMarkers(b)) {
        if (!IsFrame(s.marker))
            continue;
        const uint8_t* p = b.data() + s.payloadAt;
        // Six fixed bytes: precision, two of height, two of width and the component count. Three
        // components bring the least payload to 15.
        if (s.payloadSize < 6)
            throw std::runtime_error("short frame header");
        JpegFrame frame;
        frame.sof = s.marker;
        frame.precision = p[0];
        frame.height = p[1] << 8 | p[2];
        frame.width = p[3] << 8 | p[4];
        const int count = p[5];
        if (s.payloadSize < 6 + 3 * static_cast<std::size_t>(count))
            throw std::runtime_error("short frame header");
        for (int c = 0; c < count; ++c) {
            const uint8_t* q = p + 6 + 3 * c;
            // The second byte packs both sampling factors: 0x21 gives h 2 and v 1.
            frame.components.push_back({q[0], q[1] >> 4, q[1] & 15, q[2]});
        }
        return frame;
    }
    return std::nullopt;
}

std::optional<JfifHeader> ReadJfif(const std::vector<uint8_t>& b) {
    for (const JpegSegment& s : SegmentsWith(WalkJpegMarkers(b), kApp0)) {
        const uint8_t* p = b.data() + s.payloadAt;
        // Five bytes take in the literal's closing zero. The size test comes first, so neither
        // memcmp nor the fields up to p[11] read past the payload.
        if (s.payloadSize < 12 || std::memcmp(p, "JFIF", 5) != 0)
            continue;
        return JfifHeader{p[5], p[6], p[7], p[8] << 8 | p[9], p[10] << 8 | p[11]};
    }
    return std::nullopt;
}

int CountMarkers(const std::vector<uint8_t>& b, uint8_t marker) {
    return static_cast<int>(SegmentsWith(WalkJpegMarkers(b), marker).size());
}

std::vector<uint8_t> WithoutSegment(const std::vector<uint8_t>& b, const JpegSegment& segment) {
    // What follows the segment moves down by segment.size, so later offsets from the same walk no
    // longer fit the result.
    std::vector<uint8_t> out(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(segment.offset));
    out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(segment.offset + segment.size),
               b.end());
    return out;
}

} // namespace testing_support
