#pragma once
// A marker walk over a JPEG stream, independent of libjpeg: what the tests read back from the
// encoder's output, and where they patch a fixture's bytes to make a damaged or unusual file.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace testing_support {

struct JpegSegment {
    uint8_t marker = 0;        // the byte after 0xFF: 0xD8 SOI, 0xC0 SOF0, 0xDA SOS, ...
    std::size_t offset = 0;    // of the 0xFF that starts the marker
    std::size_t size = 0;      // marker, length field and payload; 2 for SOI and EOI
    std::size_t payloadAt = 0; // first byte after the length field
    std::size_t payloadSize = 0;
};

// Every marker from SOI on, skipping the entropy-coded data after each SOS (and the restart
// markers inside it), up to EOI or the end of the bytes. Throws std::runtime_error for a stream
// that does not walk: no SOI, a byte where a marker should be, a segment longer than the data.
std::vector<JpegSegment> WalkJpegMarkers(const std::vector<uint8_t>& bytes);

std::vector<JpegSegment> SegmentsWith(const std::vector<JpegSegment>& segments, uint8_t marker);

struct JpegComponent {
    int id = 0;
    int h = 0;
    int v = 0;
    int quantTable = 0;
};

struct JpegFrame {
    uint8_t sof = 0;
    int precision = 0;
    int height = 0;
    int width = 0;
    std::vector<JpegComponent> components;
};

// The first SOFn (any of C0-CF but DHT C4, JPG C8 and DAC CC), if there is one.
std::optional<JpegFrame> ReadFrame(const std::vector<uint8_t>& bytes);

struct JfifHeader {
    int major = 0;
    int minor = 0;
    int unit = 0;
    int xDensity = 0;
    int yDensity = 0;
};

// The APP0 "JFIF\0" segment, if there is one.
std::optional<JfifHeader> ReadJfif(const std::vector<uint8_t>& bytes);

int CountMarkers(const std::vector<uint8_t>& bytes, uint8_t marker);

// The bytes without the given segment.
std::vector<uint8_t> WithoutSegment(const std::vector<uint8_t>& bytes, const JpegSegment& segment);

} // namespace testing_support
