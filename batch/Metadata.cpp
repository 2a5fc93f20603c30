#include "batch/Metadata.h"

#include <exiv2/exiv2.hpp>

#include <iterator>
#include <mutex>

namespace {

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

} // namespace

std::vector<TMetadataBlock> CarriedMetadata(std::span<const uint8_t> source,
                                            const TMetadataChanges& changes,
                                            const IEncoder& encoder,
                                            std::vector<std::string>& warnings) {
    InitExiv2();
    std::vector<TMetadataBlock> blocks;
    Exiv2::Image::AutoPtr image;
    try {
        image = Exiv2::ImageFactory::open(source.data(), static_cast<long>(source.size()));
        image->readMetadata();
    } catch (const std::exception& e) {
        warnings.push_back(std::string("metadata nelze přečíst, výsledek je nemá (") + e.what() +
                           ")");
        return blocks;
    }
    // A block that does not fit the result is left out, with a warning.
    const auto add = [&](TMetadataKind kind, const char* what, const uint8_t* data,
                         std::size_t size) {
        const std::size_t room = encoder.MetadataRoom(kind);
        if (room == 0)
            warnings.push_back(std::string(what) + " formát výsledku neukládá, výsledek je nemá");
        else if (size > room)
            warnings.push_back(std::string(what) + " se nevejde do značky JPEG, výsledek je nemá");
        else
            blocks.push_back({kind, std::vector<uint8_t>(data, data + size)});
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
            add(TMetadataKind::Exif, "EXIF", blob.data(), blob.size());
        }
        Exiv2::XmpData xmp = image->xmpData();
        if (!xmp.empty()) {
            UpdateXmp(xmp, changes);
            std::string packet;
            if (Exiv2::XmpParser::encode(packet, xmp) != 0)
                warnings.push_back("XMP nelze zapsat, výsledek je nemá");
            else
                add(TMetadataKind::Xmp, "XMP", reinterpret_cast<const uint8_t*>(packet.data()),
                    packet.size());
        }
        const Exiv2::IptcData& iptc = image->iptcData();
        if (!iptc.empty()) {
            const Exiv2::DataBuf irb = Exiv2::Photoshop::setIptcIrb(nullptr, 0, iptc);
            const auto size = static_cast<std::size_t>(irb.size_);
            if (size > 0)
                add(TMetadataKind::Iptc, "IPTC", irb.pData_, size);
        }
    } catch (const std::exception& e) {
        warnings.push_back(std::string("metadata nelze zapsat, výsledek je nemá (") + e.what() +
                           ")");
        blocks.clear();
    }
    return blocks;
}

const char* CarriedKind(TMetadataKind kind) {
    switch (kind) {
    case TMetadataKind::Exif:
        return "exif";
    case TMetadataKind::Xmp:
        return "xmp";
    case TMetadataKind::Iptc:
        break;
    }
    return "iptc";
}
