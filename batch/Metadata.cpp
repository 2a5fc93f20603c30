#include "batch/Metadata.h"

#include <exiv2/exiv2.hpp>

#include <cstring>
#include <iterator>
#include <mutex>

namespace {

constexpr int kApp1 = 0xE1;
constexpr int kApp13 = 0xED;

// A marker segment holds at most this much after its length.
constexpr std::size_t kMarkerData = 65533;

constexpr char kExifHeader[] = "Exif\0\0";                    // 6 bytes
constexpr char kXmpHeader[] = "http://ns.adobe.com/xap/1.0/"; // and its terminating zero
constexpr char kPhotoshopHeader[] = "Photoshop 3.0";          // and its terminating zero

std::mutex g_xmpLock;

void LockXmp(void* data, bool lock) {
    auto* mutex = static_cast<std::mutex*>(data);
    if (lock)
        mutex->lock();
    else
        mutex->unlock();
}

// exiv2's XMP toolkit is initialized once, with a lock, before the threads use it; exiv2's own
// messages go nowhere, its failures are reported as the picture's warnings.
void InitExiv2() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize(LockXmp, &g_xmpLock);
    });
}

std::vector<uint8_t> WithHeader(const char* header, std::size_t headerLength, const void* data,
                                std::size_t length) {
    std::vector<uint8_t> out(headerLength + length);
    std::memcpy(out.data(), header, headerLength);
    if (length > 0)
        std::memcpy(out.data() + headerLength, data, length);
    return out;
}

template <class Data> void EraseWhere(Data& data, bool (*erase)(const std::string& key)) {
    for (auto it = data.begin(); it != data.end();)
        it = erase(it->key()) ? data.erase(it) : std::next(it);
}

bool IsExifGps(const std::string& key) {
    return key.starts_with("Exif.GPSInfo.") || key == "Exif.Image.GPSTag";
}

bool IsXmpGps(const std::string& key) {
    return key.starts_with("Xmp.exif.GPS");
}

void UpdateExif(Exiv2::ExifData& exif, const TMetadataChanges& changes) {
    // The thumbnail shows the unscaled picture, as it was before turning.
    Exiv2::ExifThumb(exif).erase();
    exif["Exif.Photo.PixelXDimension"] = static_cast<uint32_t>(changes.width);
    exif["Exif.Photo.PixelYDimension"] = static_cast<uint32_t>(changes.height);
    const auto imageWidth = exif.findKey(Exiv2::ExifKey("Exif.Image.ImageWidth"));
    if (imageWidth != exif.end())
        *imageWidth = static_cast<uint32_t>(changes.width);
    const auto imageLength = exif.findKey(Exiv2::ExifKey("Exif.Image.ImageLength"));
    if (imageLength != exif.end())
        *imageLength = static_cast<uint32_t>(changes.height);
    if (changes.oriented) {
        const auto orientation = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        if (orientation != exif.end())
            *orientation = uint16_t{1};
    }
    if (changes.srgb) {
        const auto space = exif.findKey(Exiv2::ExifKey("Exif.Photo.ColorSpace"));
        if (space != exif.end())
            *space = uint16_t{1};
    }
    if (changes.stripGps)
        EraseWhere(exif, IsExifGps);
}

void UpdateXmp(Exiv2::XmpData& xmp, const TMetadataChanges& changes) {
    const auto set = [&xmp](const char* key, const std::string& value) {
        const auto it = xmp.findKey(Exiv2::XmpKey(key));
        if (it != xmp.end())
            it->setValue(value);
    };
    set("Xmp.exif.PixelXDimension", std::to_string(changes.width));
    set("Xmp.exif.PixelYDimension", std::to_string(changes.height));
    set("Xmp.tiff.ImageWidth", std::to_string(changes.width));
    set("Xmp.tiff.ImageLength", std::to_string(changes.height));
    if (changes.oriented)
        set("Xmp.tiff.Orientation", "1");
    if (changes.srgb)
        set("Xmp.exif.ColorSpace", "1");
    if (changes.stripGps)
        EraseWhere(xmp, IsXmpGps);
}

// The picture's header segments up to its first scan, without the ICC profile's chunks, and an
// end marker: what exiv2 reads of a JPEG, without the profile it would refuse the whole header
// for when the profile is damaged (the profile is the codec's concern, not the metadata's). The
// whole picture where its segments do not walk.
std::vector<uint8_t> HeaderWithoutProfile(std::span<const uint8_t> jpeg) {
    const std::vector<uint8_t> whole(jpeg.begin(), jpeg.end());
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8)
        return whole;
    std::vector<uint8_t> header = {0xFF, 0xD8};
    std::size_t at = 2;
    while (at + 4 <= jpeg.size()) {
        if (jpeg[at] != 0xFF)
            return whole;
        const uint8_t marker = jpeg[at + 1];
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) {
            header.insert(header.end(), {0xFF, 0xDA, 0xFF, 0xD9});
            return header;
        }
        const std::size_t length = std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
        if (length < 2 || length > jpeg.size() - at - 2)
            return whole;
        if (marker != 0xE2)
            header.insert(header.end(), jpeg.begin() + std::ptrdiff_t(at),
                          jpeg.begin() + std::ptrdiff_t(at + 2 + length));
        at += 2 + length;
    }
    return whole;
}

} // namespace

std::vector<TJpegMarker> CarriedMetadata(std::span<const uint8_t> jpeg,
                                         const TMetadataChanges& changes,
                                         std::vector<std::string>& warnings) {
    InitExiv2();
    std::vector<TJpegMarker> markers;
    Exiv2::Image::AutoPtr image;
    const std::vector<uint8_t> header = HeaderWithoutProfile(jpeg);
    try {
        image = Exiv2::ImageFactory::open(header.data(), static_cast<long>(header.size()));
        image->readMetadata();
    } catch (const std::exception& e) {
        warnings.push_back(std::string("metadata nelze přečíst, výsledek je nemá (") + e.what() +
                           ")");
        return markers;
    }
    const auto tooLarge = [&warnings](const char* what) {
        warnings.push_back(std::string(what) + " se nevejde do značky JPEG, výsledek je nemá");
    };
    try {
        Exiv2::ExifData exif = image->exifData();
        if (!exif.empty()) {
            UpdateExif(exif, changes);
            Exiv2::Blob blob;
            const Exiv2::ByteOrder order = image->byteOrder() == Exiv2::invalidByteOrder
                                               ? Exiv2::littleEndian
                                               : image->byteOrder();
            Exiv2::ExifParser::encode(blob, order, exif);
            if (blob.size() + 6 > kMarkerData)
                tooLarge("EXIF");
            else
                markers.push_back({kApp1, WithHeader(kExifHeader, 6, blob.data(), blob.size())});
        }
        Exiv2::XmpData xmp = image->xmpData();
        if (!xmp.empty()) {
            UpdateXmp(xmp, changes);
            std::string packet;
            if (Exiv2::XmpParser::encode(packet, xmp) != 0)
                warnings.push_back("XMP nelze zapsat, výsledek je nemá");
            else if (packet.size() + sizeof kXmpHeader > kMarkerData)
                tooLarge("XMP");
            else
                markers.push_back({kApp1, WithHeader(kXmpHeader, sizeof kXmpHeader, packet.data(),
                                                     packet.size())});
        }
        const Exiv2::IptcData& iptc = image->iptcData();
        if (!iptc.empty()) {
            const Exiv2::DataBuf irb = Exiv2::Photoshop::setIptcIrb(nullptr, 0, iptc);
            const auto size = static_cast<std::size_t>(irb.size_);
            if (size + sizeof kPhotoshopHeader > kMarkerData)
                tooLarge("IPTC");
            else if (size > 0)
                markers.push_back({kApp13, WithHeader(kPhotoshopHeader, sizeof kPhotoshopHeader,
                                                      irb.pData_, size)});
        }
    } catch (const std::exception& e) {
        warnings.push_back(std::string("metadata nelze zapsat, výsledek je nemá (") + e.what() +
                           ")");
        markers.clear();
    }
    return markers;
}

const char* CarriedKind(const TJpegMarker& marker) {
    if (marker.code == kApp13)
        return "iptc";
    const bool exif =
        marker.data.size() >= 6 && std::equal(kExifHeader, kExifHeader + 6, marker.data.begin());
    return exif ? "exif" : "xmp";
}
