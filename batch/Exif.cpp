/*
 * Finds a JPEG's orientation by stepping from marker to marker through its header segments, each
 * skipped by the length it gives. The body of the first Exif segment goes to TiffOrientation,
 * which searches the first directory through a TiffReader in the header's byte order. Data that is
 * cut short or malformed ends the search with 1, so the caller gets a usable value and no error.
 */
#include "batch/Exif.h"

#include <cstring>

namespace {

constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kTypeShort = 3;

// A TIFF structure's numbers, in the byte order its header names.
class TiffReader {
public:
    TiffReader(std::span<const uint8_t> data, bool bigEndian) : m_data(data), m_big(bigEndian) {}

    bool Has(std::size_t offset, std::size_t length) const {
        // Subtracting after the first test keeps a huge offset from wrapping round, as offset +
        // length could.
        return offset <= m_data.size() && length <= m_data.size() - offset;
    }
    // Neither read checks its range: callers test the size or Has first.
    uint16_t U16(std::size_t at) const {
        const unsigned a = m_data[at], b = m_data[at + 1];
        return static_cast<uint16_t>(m_big ? (a << 8 | b) : (b << 8 | a));
    }
    uint32_t U32(std::size_t at) const {
        const uint32_t hi = U16(at), lo = U16(at + 2);
        return m_big ? (hi << 16 | lo) : (lo << 16 | hi);
    }

private:
    std::span<const uint8_t> m_data;
    bool m_big;
};

// The orientation in the first image directory of a TIFF structure (EXIF's body).
int TiffOrientation(std::span<const uint8_t> tiff) {
    if (tiff.size() < 8)
        return 1;
    bool big = false;
    if (std::memcmp(tiff.data(), "MM", 2) == 0)
        big = true;
    else if (std::memcmp(tiff.data(), "II", 2) != 0)
        return 1;
    const TiffReader r(tiff, big);
    if (r.U16(2) != 42)
        return 1;
    const std::size_t ifd = r.U32(4);
    if (!r.Has(ifd, 2))
        return 1;
    const unsigned entries = r.U16(ifd);
    for (unsigned i = 0; i < entries; ++i) {
        // Twelve-byte entries follow the two-byte count: with ifd 8, entry 1 starts at 22.
        const std::size_t entry = ifd + 2 + std::size_t{12} * i;
        if (!r.Has(entry, 12))
            return 1;
        if (r.U16(entry) != kOrientationTag)
            continue;
        if (r.U16(entry + 2) != kTypeShort || r.U32(entry + 4) != 1)
            return 1;
        // A single SHORT fills the first two bytes of the four-byte value field in either byte
        // order.
        const int value = r.U16(entry + 8);
        return value >= 1 && value <= 8 ? value : 1;
    }
    return 1;
}

} // namespace

int ExifOrientation(std::span<const uint8_t> jpeg) {
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8)
        return 1;
    std::size_t at = 2;
    while (at + 4 <= jpeg.size()) {
        if (jpeg[at] != 0xFF)
            return 1;
        const uint8_t marker = jpeg[at + 1];
        if (marker == 0xFF) { // a fill byte before the marker
            ++at;
            continue;
        }
        // The first scan, or the end of the picture: the header segments are over.
        if (marker == 0xDA || marker == 0xD9)
            return 1;
        // Markers without a length (TEM, the restart markers).
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        const std::size_t length = std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
        // The length counts its own two bytes but not the marker's, so less than 2 would make
        // length - 2 wrap below.
        if (length < 2 || length > jpeg.size() - at - 2)
            return 1;
        const auto body = jpeg.subspan(at + 4, length - 2);
        if (marker == 0xE1 && body.size() >= 6 && std::memcmp(body.data(), "Exif\0\0", 6) == 0)
            return TiffOrientation(body.subspan(6));
        at += 2 + length;
    }
    return 1;
}
