#include "batch/Metadata.h"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <iterator>
#include <mutex>
#include <utility>

namespace {

// exiv2 0.27 keeps state for the whole process that its calls change: the XMP toolkit parses a
// packet into its namespace registry, which two threads must not touch at once (a packet then
// fails to parse and its XMP is dropped), and a namespace a packet registers stays, so that a
// later packet's prefix for it depends on which pictures came before. Every call into exiv2
// holds g_exiv2Lock, and what a picture registered is dropped before the lock is let go.
std::mutex g_exiv2Lock;
// exiv2's own lock, taken inside a call where it registers a namespace.
std::mutex g_xmpLock;

struct TExiv2Message {
    int level;
    std::string text;
};

// What exiv2 says while the holder of g_exiv2Lock reads and writes; null otherwise.
std::vector<TExiv2Message>* g_messages = nullptr;

void LockXmp(void* data, bool lock) {
    auto* mutex = static_cast<std::mutex*>(data);
    if (lock)
        mutex->lock();
    else
        mutex->unlock();
}

void CollectMessage(int level, const char* text) {
    if (!g_messages)
        return;
    std::string message = text;
    while (!message.empty() && (message.back() == '\n' || message.back() == '.'))
        message.pop_back();
    g_messages->push_back({level, std::move(message)});
}

// The toolkit, the log level and the handler are set once, before any thread reads metadata;
// exiv2's messages become the picture's warnings, never the process's stderr.
void InitExiv2() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::warn);
        Exiv2::LogMsg::setHandler(CollectMessage);
        Exiv2::XmpParser::initialize(LockXmp, &g_xmpLock);
    });
}

// One picture's turn at exiv2: the lock held, its messages collected, and the namespaces its
// packets registered dropped at the end.
class TExiv2Turn {
public:
    explicit TExiv2Turn(std::vector<TExiv2Message>& messages) : m_lock(g_exiv2Lock) {
        g_messages = &messages;
    }
    ~TExiv2Turn() {
        try {
            Exiv2::XmpProperties::unregisterNs();
        } catch (...) {
        }
        g_messages = nullptr;
    }
    TExiv2Turn(const TExiv2Turn&) = delete;
    TExiv2Turn& operator=(const TExiv2Turn&) = delete;

private:
    std::lock_guard<std::mutex> m_lock;
};

// The kinds whose segments the header holds (before its first scan): an APP1 of EXIF or XMP,
// an APP13 of Photoshop's resources, where IPTC is kept.
std::vector<TMetadataKind> KindsInHeader(std::span<const uint8_t> jpeg) {
    std::vector<TMetadataKind> kinds;
    const auto add = [&kinds](TMetadataKind kind) {
        if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end())
            kinds.push_back(kind);
    };
    const auto startsWith = [](std::span<const uint8_t> data, std::string_view text) {
        return data.size() >= text.size() + 1 &&
               std::equal(text.begin(), text.end(), data.begin()) && data[text.size()] == 0;
    };
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
        const std::size_t length = std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
        if (length < 2 || at + 2 + length > jpeg.size())
            break;
        const std::span<const uint8_t> data = jpeg.subspan(at + 4, length - 2);
        if (jpeg[at + 1] == 0xE1 && startsWith(data, "Exif"))
            add(TMetadataKind::Exif);
        else if (jpeg[at + 1] == 0xE1 && startsWith(data, "http://ns.adobe.com/xap/1.0/"))
            add(TMetadataKind::Xmp);
        else if (jpeg[at + 1] == 0xED && startsWith(data, "Photoshop 3.0"))
            add(TMetadataKind::Iptc);
        at += 2 + length;
    }
    std::sort(kinds.begin(), kinds.end());
    return kinds;
}

// exiv2's words for a kind it could not decode: read on, without it.
const char* DecodeFailure(TMetadataKind kind) {
    switch (kind) {
    case TMetadataKind::Exif:
        return "Failed to decode Exif metadata";
    case TMetadataKind::Xmp:
        return "Failed to decode XMP metadata";
    case TMetadataKind::Iptc:
        break;
    }
    return "Failed to decode IPTC metadata";
}

const char* KindText(TMetadataKind kind) {
    switch (kind) {
    case TMetadataKind::Exif:
        return "EXIF";
    case TMetadataKind::Xmp:
        return "XMP";
    case TMetadataKind::Iptc:
        break;
    }
    return "IPTC";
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
                                            std::vector<std::string>& warnings,
                                            std::vector<std::string>& leftOut) {
    InitExiv2();
    std::vector<TMetadataBlock> blocks;
    std::vector<TMetadataKind> lost;
    std::vector<TExiv2Message> messages;
    const auto message = [&messages](auto&& which) -> std::string {
        const auto it = std::find_if(messages.begin(), messages.end(), which);
        return it == messages.end() ? std::string() : " (" + it->text + ")";
    };
    const auto lose = [&lost](TMetadataKind kind) {
        if (std::find(lost.begin(), lost.end(), kind) == lost.end())
            lost.push_back(kind);
    };
    {
        const TExiv2Turn turn(messages);
        Exiv2::Image::AutoPtr image;
        try {
            image = Exiv2::ImageFactory::open(source.data(), static_cast<long>(source.size()));
            image->readMetadata();
        } catch (const std::exception& e) {
            warnings.push_back(std::string("metadata nelze přečíst, výsledek je nemá (") +
                               e.what() + ")");
            lost = KindsInHeader(source);
            image.reset();
        }
        if (image.get()) {
            // A kind exiv2 could not decode is read as none; what it skipped of one it read
            // (an EXIF directory or entry out of bounds) is an error it logs.
            for (const TMetadataKind kind :
                 {TMetadataKind::Exif, TMetadataKind::Xmp, TMetadataKind::Iptc}) {
                const std::string failure = DecodeFailure(kind);
                if (std::none_of(messages.begin(), messages.end(),
                                 [&](const TExiv2Message& m) { return m.text == failure; }))
                    continue;
                lose(kind);
                const std::string why = kind == TMetadataKind::Xmp
                                            ? message([](const TExiv2Message& m) {
                                                  return m.text.starts_with("XMP Toolkit error");
                                              })
                                            : std::string();
                warnings.push_back(std::string(KindText(kind)) +
                                   " nelze přečíst, výsledek je nemá" + why);
            }
            const std::string skipped = message([](const TExiv2Message& m) {
                return m.level >= Exiv2::LogMsg::error && !m.text.starts_with("XMP Toolkit");
            });
            if (!skipped.empty() &&
                std::find(lost.begin(), lost.end(), TMetadataKind::Exif) == lost.end())
                warnings.push_back("část EXIF nelze přečíst, výsledek ji nemá" + skipped);
            // A block that does not fit the result is left out, with a warning.
            const auto add = [&](TMetadataKind kind, const uint8_t* data, std::size_t size) {
                const std::size_t room = encoder.MetadataRoom(kind);
                if (room == 0) {
                    warnings.push_back(std::string(KindText(kind)) +
                                       " formát výsledku neukládá, výsledek je nemá");
                    lose(kind);
                } else if (size > room) {
                    warnings.push_back(std::string(KindText(kind)) +
                                       " se nevejde do značky JPEG, výsledek je nemá");
                    lose(kind);
                } else {
                    blocks.push_back({kind, std::vector<uint8_t>(data, data + size)});
                }
            };
            std::vector<TMetadataKind> read;
            try {
                Exiv2::ExifData exif = image->exifData();
                if (!exif.empty()) {
                    read.push_back(TMetadataKind::Exif);
                    UpdateExif(exif, changes);
                    Exiv2::Blob blob;
                    const Exiv2::ByteOrder order = image->byteOrder() == Exiv2::invalidByteOrder
                                                       ? Exiv2::littleEndian
                                                       : image->byteOrder();
                    Exiv2::ExifParser::encode(blob, order, exif);
                    add(TMetadataKind::Exif, blob.data(), blob.size());
                }
                Exiv2::XmpData xmp = image->xmpData();
                if (!xmp.empty()) {
                    read.push_back(TMetadataKind::Xmp);
                    UpdateXmp(xmp, changes);
                    std::string packet;
                    if (Exiv2::XmpParser::encode(packet, xmp) != 0) {
                        warnings.push_back("XMP nelze zapsat, výsledek je nemá");
                        lose(TMetadataKind::Xmp);
                    } else {
                        add(TMetadataKind::Xmp, reinterpret_cast<const uint8_t*>(packet.data()),
                            packet.size());
                    }
                }
                const Exiv2::IptcData& iptc = image->iptcData();
                if (!iptc.empty()) {
                    read.push_back(TMetadataKind::Iptc);
                    const Exiv2::DataBuf irb = Exiv2::Photoshop::setIptcIrb(nullptr, 0, iptc);
                    const auto size = static_cast<std::size_t>(irb.size_);
                    if (size > 0)
                        add(TMetadataKind::Iptc, irb.pData_, size);
                }
            } catch (const std::exception& e) {
                warnings.push_back(std::string("metadata nelze zapsat, výsledek je nemá (") +
                                   e.what() + ")");
                blocks.clear();
                for (const TMetadataKind kind : read)
                    lose(kind);
            }
        }
    }
    std::sort(lost.begin(), lost.end());
    for (const TMetadataKind kind : lost)
        leftOut.emplace_back(CarriedKind(kind));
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
