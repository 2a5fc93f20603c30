#include "batch/Jpeg.h"

#include "batch/Formats.h"

#include "platform/Errors.h"

#include <cstring>

// jpeglib.h needs FILE and size_t declared before it.
#include <cstdio>
#include <jerror.h>
#include <jpeglib.h>

namespace {

// A marker segment holds at most this much after its length.
constexpr std::size_t kMarkerData = 65533;

// What each kind of metadata's segment begins with, as readers find it.
constexpr char kExifHeader[] = "Exif\0\0";                    // 6 bytes
constexpr char kXmpHeader[] = "http://ns.adobe.com/xap/1.0/"; // and its terminating zero
constexpr char kPhotoshopHeader[] = "Photoshop 3.0";          // and its terminating zero

struct TSegmentForm {
    int code;
    const char* header;
    std::size_t headerLength;
};

TSegmentForm SegmentFor(TMetadataKind kind) {
    switch (kind) {
    case TMetadataKind::Exif:
        return {JPEG_APP0 + 1, kExifHeader, 6};
    case TMetadataKind::Xmp:
        return {JPEG_APP0 + 1, kXmpHeader, sizeof kXmpHeader};
    case TMetadataKind::Iptc:
        break;
    }
    return {JPEG_APP0 + 13, kPhotoshopHeader, sizeof kPhotoshopHeader};
}

class TJpegEncoder : public IEncoder {
public:
    std::vector<uint8_t> Encode(const TBitmap& raster, const TEncodeSettings& settings,
                                const TResultExtras& extras) const override {
        TJpegExtras jpeg;
        jpeg.iccProfile = extras.iccProfile;
        for (const TMetadataBlock& block : extras.metadata) {
            const TSegmentForm form = SegmentFor(block.kind);
            TJpegMarker marker{form.code,
                               std::vector<uint8_t>(form.headerLength + block.data.size())};
            std::memcpy(marker.data.data(), form.header, form.headerLength);
            if (!block.data.empty())
                std::memcpy(marker.data.data() + form.headerLength, block.data.data(),
                            block.data.size());
            jpeg.markers.push_back(std::move(marker));
        }
        return EncodeJpeg(raster, settings.quality, settings.progressive, jpeg, settings.fullChroma,
                          settings.optimize);
    }

    std::size_t MetadataRoom(TMetadataKind kind) const override {
        return kMarkerData - SegmentFor(kind).headerLength;
    }

    // The result is named as its picture, extension and letter case included, but for a
    // picture of another format's extension, whose result gets ".jpg" in its place.
    std::string ResultName(const std::string& sourceName) const override {
        return ResultNameFor(sourceName, "jpg", true);
    }
};

} // namespace

TDecoderEntry JpegDecoderEntry() {
    TDecoderEntry entry;
    entry.name = "jpeg";
    entry.headBytes = kJpegHeadBytes;
    entry.sniff = IsJpegHead;
    entry.load = [](std::vector<uint8_t> bytes, const TDecodeOptions& options) {
        return std::unique_ptr<IPicture>(
            std::make_unique<TJPEGImage>(LoadJpegFromBytes(std::move(bytes), options)));
    };
    entry.refuse = [] { throw EJPEG(JERR_NO_SOI); };
    return entry;
}

std::shared_ptr<const IEncoder> JpegEncoder() {
    return std::make_shared<TJpegEncoder>();
}
