#include "batch/Convert.h"

#include "batch/Attention.h"
#include "batch/Colour.h"
#include "batch/Filter.h"
#include "batch/Formats.h"
#include "batch/Geometry.h"
#include "batch/Metadata.h"
#include "batch/Resample.h"
#include "batch/Sharpen.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/OsError.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The nearest-neighbour resampler as an owned one, for ResamplerFor.
class TOwnNearest : public IResampler {
public:
    TBitmap Resample(IPicture& picture, int orientation, int32_t w, int32_t h) const override {
        return NearestResampler().Resample(picture, orientation, w, h);
    }
};

TFilterSettings FilterSettingsOf(const TConvertSettings& settings) {
    TFilterSettings filter;
    filter.filter = settings.filter;
    filter.linear = settings.linearLight;
    return filter;
}

} // namespace

TConvertSettings SettingsAtSize(const TConvertSettings& settings, const TResultSize& size) {
    TConvertSettings at = settings;
    if (size.fill && !at.crop)
        at.crop = TGravity::Centre;
    if (size.box) {
        at.box = {size.w, size.h};
    } else {
        at.size = size.w;
        at.box = {};
    }
    return at;
}

TScaledSize CanvasOf(const TConvertSettings& settings) {
    return settings.box.w > 0 ? settings.box : TScaledSize{settings.size, settings.size};
}

namespace {

// The result's sides before the canvas for a picture seen as w x h.
TScaledSize ResultSizeOfViewed(int32_t w, int32_t h, const TConvertSettings& settings) {
    if (settings.crop) {
        const TScaledSize box = CanvasOf(settings);
        const TRect part = CropRect(w, h, box.w, box.h, TGravity::Centre);
        // A part smaller than the box keeps its size where pictures are never enlarged.
        if (settings.shrinkOnly && part.Width() <= box.w && part.Height() <= box.h)
            return {part.Width(), part.Height()};
        return part.Width() > 0 ? box : TScaledSize{};
    }
    if (settings.box.w > 0) {
        if (settings.shrinkOnly && w <= settings.box.w && h <= settings.box.h)
            return {w, h};
        return BoxSize(w, h, settings.box.w, settings.box.h);
    }
    return settings.shrinkOnly && std::max(w, h) <= settings.size ? TScaledSize{w, h}
                                                                  : ScaledSize(w, h, settings.size);
}

} // namespace

TScaledSize ResultSizeOf(const IPicture& picture, const TConvertSettings& settings,
                         int orientation) {
    const bool swap = SwapsSides(orientation);
    const int32_t w = swap ? picture.Height() : picture.Width();
    const int32_t h = swap ? picture.Width() : picture.Height();
    return ResultSizeOfViewed(w, h, settings);
}

std::unique_ptr<IResampler> ResamplerFor(const TConvertSettings& settings,
                                         TPixelConversion beforeBlending) {
    if (settings.filter == TFilter::Nearest)
        return std::make_unique<TOwnNearest>();
    return std::make_unique<TFilterResampler>(FilterSettingsOf(settings),
                                              std::move(beforeBlending));
}

uint64_t FilteredConversionNeed(const IPicture& picture, const TConvertSettings& settings) {
    if (settings.filter == TFilter::Nearest)
        return 0;
    const int orientation = settings.autoOrient ? picture.Orientation() : 1;
    const TScaledSize wh = ResultSizeOf(picture, settings, orientation);
    const bool turned = orientation != 1;
    const TScaledSize stored = SwapsSides(orientation) ? TScaledSize{wh.h, wh.w} : wh;
    const TFilterResampler resampler(FilterSettingsOf(settings));
    return FilterMemoryNeed(resampler.DecodedSize(picture, stored.w, stored.h), stored,
                            settings.filter, turned);
}

namespace {

uint64_t RasterBytes(int64_t w, int64_t h) {
    return static_cast<uint64_t>(std::max<int64_t>(w, 0)) *
           static_cast<uint64_t>(std::max<int64_t>(h, 0)) * 3;
}

// The encoding of a result at a quality: its scans and colour resolution as the settings say.
TEncodeSettings EncodingAt(const TConvertSettings& settings, int quality, bool multiScan) {
    TEncodeSettings encoding;
    encoding.quality = static_cast<uint8_t>(std::clamp(quality, 1, 100));
    encoding.progressive = settings.scans == TScanMode::AsPicture
                               ? multiScan
                               : settings.scans == TScanMode::Progressive;
    // A filtered result at quality 90 or more keeps its colour at every pixel, as libvips's
    // does: subsampling it would throw away the colour detail the filter kept.
    encoding.fullChroma = settings.subsampling == TSubsampling::Auto
                              ? settings.filter != TFilter::Nearest && quality >= 90
                              : settings.subsampling == TSubsampling::S444;
    encoding.optimize = settings.optimize;
    return encoding;
}

// What a result holds besides its pixels' resampling: its canvas, its encoded bytes (two of them
// while a target size is looked for), libjpeg's coefficients where it encodes in several passes,
// its metadata and profile copies.
uint64_t ResultNeed(const IPicture& picture, const TConvertSettings& settings, TScaledSize wh) {
    const TScaledSize canvas = settings.square ? CanvasOf(settings) : TScaledSize{};
    uint64_t need = RasterBytes(canvas.w, canvas.h);
    const int64_t w = std::max(wh.w, canvas.w), h = std::max(wh.h, canvas.h);
    // The encoded result, at most about its raster's bytes and its headers.
    need += (RasterBytes(w, h) + (64 << 10)) * (settings.targetBytes > 0 ? 2 : 1);
    // Optimised tables and progressive scans make libjpeg keep every coefficient of the picture:
    // two bytes each, 1.5 a pixel at 4:2:0 and 3 at 4:4:4. A target's search encodes at lower
    // qualities, whose colour is never finer.
    const TEncodeSettings encoding = EncodingAt(settings, settings.quality, picture.MultiScan());
    if (settings.format == "jpeg" && (encoding.optimize || encoding.progressive))
        need += RasterBytes(w, h) * (encoding.fullChroma ? 2 : 1);
    // Read by exiv2 from a copy of the picture's header, edited and written out again.
    if (settings.keepExif)
        need += 3 * picture.MetadataBytes();
    if (settings.keepIcc)
        need += 2 * picture.IccProfile().size();
    return need;
}

// The profile's chunks as the decoder keeps them and the picture's copy, or parsed into the
// colour transform with its tables.
uint64_t ProfileNeed(const IPicture& picture, const TConvertSettings& settings) {
    const uint64_t profile = picture.IccProfile().size();
    uint64_t need = 2 * profile;
    if (settings.toSrgb && profile != 0)
        need += 4 * profile + (1 << 20);
    return need;
}

// One result of a conversion from one decoding: where it lies in the picture as it is viewed
// (turned), and its sides.
struct TViewedPart {
    TRect viewed;
    TScaledSize target;
};

TViewedPart PartOf(int32_t W, int32_t H, const TConvertSettings& settings) {
    TViewedPart part;
    part.target = ResultSizeOfViewed(W, H, settings);
    if (settings.crop) {
        const TScaledSize box = CanvasOf(settings);
        part.viewed = CropRect(W, H, box.w, box.h, *settings.crop);
    } else {
        part.viewed = {0, 0, W, H};
    }
    return part;
}

// The parts of a conversion from one decoding, in the picture's stored orientation and full
// size, the attention crop left at the centre.
std::vector<TPicturePart> StoredParts(const IPicture& picture, int orientation,
                                      const std::vector<TConvertSettings>& each) {
    const int32_t W = picture.Width(), H = picture.Height();
    const bool swap = SwapsSides(orientation);
    std::vector<TPicturePart> parts;
    for (const TConvertSettings& settings : each) {
        const TViewedPart part = PartOf(swap ? H : W, swap ? W : H, settings);
        parts.push_back({StoredRect(part.viewed, orientation, W, H), part.target});
    }
    return parts;
}

bool HasAttention(const std::vector<TConvertSettings>& each) {
    return std::any_of(each.begin(), each.end(), [](const TConvertSettings& settings) {
        return settings.crop == TGravity::Attention;
    });
}

// The bytes a conversion at several sizes, or a cropped one, holds at most: what the picture's
// decoding holds, the picture decoded whole where an attention crop looks at it first, and for
// each result its resampling, its canvas and encoded bytes.
uint64_t PartsConversionNeed(const IPicture& picture, const std::vector<TConvertSettings>& each) {
    const TConvertSettings& first = each.front();
    const int orientation = first.autoOrient ? picture.Orientation() : 1;
    const bool blends = first.filter != TFilter::Nearest;
    const std::vector<TPicturePart> parts = StoredParts(picture, orientation, each);
    const TFilterResampler resampler(FilterSettingsOf(first));
    const bool attention = HasAttention(each);
    // An attention crop looks at the picture at its own size (ResampleParts).
    const TScaledSize decoded = blends && !attention
                                    ? resampler.DecodedSizeFor(picture, orientation, parts)
                                    : TScaledSize{picture.Width(), picture.Height()};
    uint64_t largest = 0;
    for (const TPicturePart& part : parts)
        largest = std::max(largest, RasterBytes(part.target.w, part.target.h));
    uint64_t need = picture.MemoryNeed() + ProfileNeed(picture, first);
    if (attention)
        need += RasterBytes(decoded.w, decoded.h) * (picture.HasAlpha() ? 2 : 1);
    for (std::size_t i = 0; i < each.size(); ++i) {
        const TPicturePart& part = parts[i];
        const TScaledSize target = part.target;
        // Sampled: the result alone, written turned. Filtered: its filter's rows and raster
        // (with its turned copy), and for a crop made from a larger result, the copy of its part
        // of that result, at most the largest result.
        if (!blends) {
            need += RasterBytes(target.w, target.h);
        } else {
            const TRect region =
                ScaledRect(part.stored, {picture.Width(), picture.Height()}, decoded);
            need +=
                FilterMemoryNeed({region.Width(), region.Height()},
                                 SwapsSides(orientation) ? TScaledSize{target.h, target.w} : target,
                                 first.filter, orientation != 1);
            if (each[i].crop)
                need += largest;
        }
        need += ResultNeed(picture, each[i], target);
    }
    return need;
}

// The settings of each result of a conversion.
std::vector<TConvertSettings> EachResult(const TConvertSettings& settings,
                                         std::span<const uint16_t> sizes) {
    std::vector<TConvertSettings> each;
    if (sizes.empty())
        each.push_back(settings);
    for (const uint16_t size : sizes)
        each.push_back(SettingsAtSize(settings, settings.sizes.at(size)));
    return each;
}

// Whether a conversion takes its results from one whole decoding: several sizes, or a crop.
bool FromOneDecoding(const std::vector<TConvertSettings>& each) {
    return each.size() > 1 || each.front().crop.has_value();
}

// The parts of a conversion from one decoding, each resampled from it: nearest-neighbour
// sampled from the rows as they are decoded at the picture's own size (the pixels a conversion
// of that size alone samples), a filter filtering them from the decoding chosen for the largest
// part, each row converted first by beforeBlending. An attention crop looks at the picture
// before its part is chosen: the picture is then decoded whole at its own size first, and its
// rows are given from the decoded raster.
std::vector<TBitmap> ResampleParts(IPicture& picture, int orientation,
                                   const std::vector<TConvertSettings>& each,
                                   const TPixelConversion& beforeBlending) {
    const TConvertSettings& first = each.front();
    const bool blends = first.filter != TFilter::Nearest;
    const TFilterResampler resampler(FilterSettingsOf(first), beforeBlending);
    std::vector<TPicturePart> parts = StoredParts(picture, orientation, each);
    if (HasAttention(each)) {
        // Decoded at its own size, whatever the other sizes: the part chosen for a size is the
        // same alone and beside others.
        const int32_t W = picture.Width(), H = picture.Height();
        const bool swap = SwapsSides(orientation);
        const TBitmap& decoded = picture.Decode();
        for (std::size_t i = 0; i < each.size(); ++i)
            if (each[i].crop == TGravity::Attention) {
                const TViewedPart centred = PartOf(swap ? H : W, swap ? W : H, each[i]);
                parts[i].stored = StoredRect(
                    AttentionCrop(decoded, orientation, swap ? H : W, swap ? W : H, centred.viewed),
                    orientation, W, H);
            }
    }
    return blends ? resampler.ResampleParts(picture, orientation, parts)
                  : SampleParts(picture, orientation, parts);
}

// Encodings a target size is looked for with at most.
constexpr int kTargetEncodings = 7;

// The result's bytes: at the settings' quality, or, with a target size, at the highest quality
// not above it whose bytes fit. The search keeps a quality known to fit (or 0) and one known not
// to (or one above the settings'), and tries the highest between them that still leaves the rest
// to the encodings left: 100 qualities take 7 at most, and the result's quality is one whose next
// step up did not fit, or the settings' own. None fitting, quality 1 is written, with a note. A
// lossless encoder's result is encoded once, with a note where it does not fit.
std::vector<uint8_t> EncodeResult(const IEncoder& encoder, const TBitmap& raster,
                                  const TResultExtras& extras, const TConvertSettings& settings,
                                  bool multiScan, const std::string& size,
                                  TConvertedPicture& result) {
    // The result a note is of, where the picture has several.
    const std::string which = size.empty() ? "výsledek" : "výsledek " + size;
    if (settings.targetBytes == 0 || !encoder.UsesQuality()) {
        std::vector<uint8_t> bytes =
            encoder.Encode(raster, EncodingAt(settings, settings.quality, multiScan), extras);
        // No quality makes a lossless result smaller: it fits or it does not.
        if (settings.targetBytes != 0 && bytes.size() > settings.targetBytes)
            result.notes.push_back(which + " má " + std::to_string(bytes.size()) +
                                   " bajtů, víc než " + std::to_string(settings.targetBytes) +
                                   " (formát je bezeztrátový)");
        return bytes;
    }
    int fits = 0, over = std::clamp<int>(settings.quality, 1, 100) + 1;
    std::vector<uint8_t> best, lowest;
    for (int left = kTargetEncodings; over - fits > 1 && left > 0; --left) {
        const int quality = std::min(over - 1, fits + (1 << (left - 1)));
        std::vector<uint8_t> bytes =
            encoder.Encode(raster, EncodingAt(settings, quality, multiScan), extras);
        if (bytes.size() <= settings.targetBytes) {
            fits = quality;
            best = std::move(bytes);
        } else {
            over = quality;
            if (quality == 1)
                lowest = std::move(bytes);
        }
    }
    if (fits == 0) {
        result.quality = 1;
        result.notes.push_back(which + " má " + std::to_string(lowest.size()) + " bajtů, víc než " +
                               std::to_string(settings.targetBytes) + " i při kvalitě 1");
        return lowest;
    }
    result.quality = fits;
    return best;
}

} // namespace

uint64_t ConversionNeed(const IPicture& picture, const TConvertSettings& settings) {
    const int orientation = settings.autoOrient ? picture.Orientation() : 1;
    const TScaledSize wh = ResultSizeOf(picture, settings, orientation);
    uint64_t need = picture.MemoryNeed();
    if (settings.filter != TFilter::Nearest)
        need += FilteredConversionNeed(picture, settings);
    else
        // Nearest-neighbour turns the whole decoded picture before sampling it.
        need += RasterBytes(wh.w, wh.h) +
                (orientation != 1 ? RasterBytes(picture.Width(), picture.Height()) : 0);
    return need + ResultNeed(picture, settings, wh) + ProfileNeed(picture, settings);
}

TConvertedPicture ConvertPicture(const std::string& input, const TDecodeOptions& decoding,
                                 const TSettingsSource& settingsSource, TMemoryHold* memory,
                                 const TCodecs& codecs) {
    return std::move(
        ConvertPictureSizes(input, decoding, settingsSource, {}, memory, codecs).front());
}

std::vector<TConvertedPicture> ConvertPictureSizes(const std::string& input,
                                                   const TDecodeOptions& decoding,
                                                   const TSettingsSource& settingsSource,
                                                   std::span<const uint16_t> sizes,
                                                   TMemoryHold* memory, const TCodecs& codecs) {
    bool progressive = false;
    std::vector<TConvertSettings> each;
    std::vector<TConvertedPicture> results;
    std::vector<TBitmap> scaled;
    std::vector<TResultExtras> extras;
    const IEncoder* encoder = nullptr;
    {
        std::unique_ptr<IPicture> picture;
        // Reading the header holds the file and, with its profile asked for, the profile's
        // chunks as the decoder keeps them and the picture's copy, each at most the file's length.
        const auto holdFile = [memory, &decoding](uint64_t length) {
            if (memory)
                memory->Wait(length * (decoding.readIccProfile ? 3 : 1));
        };
        for (;;) {
            picture = codecs.Load(input, decoding, holdFile);
            each = EachResult(settingsSource(), sizes);
            if (!memory)
                break;
            const uint64_t need = FromOneDecoding(each) ? PartsConversionNeed(*picture, each)
                                                        : ConversionNeed(*picture, each.front());
            if (memory->TryGrow(need))
                break;
            // Not beside the others now: waiting with the file read would hold it unbudgeted.
            picture.reset();
            memory->Wait(need);
        }
        const TConvertSettings& settings = each.front();
        progressive = picture->MultiScan();
        encoder = &codecs.EncoderFor(settings.format);
        const int pictureOrientation = picture->Orientation();
        const int orientation = settings.autoOrient ? pictureOrientation : 1;
        const std::span<const uint8_t> profile = picture->IccProfile();
        std::optional<TSrgbTransform> srgb;
        std::vector<std::string> notes;
        if (settings.toSrgb && !profile.empty()) {
            srgb = TSrgbTransform::FromProfile(profile, picture->Components());
            if (!srgb)
                notes.push_back("barevný profil obrázku nelze použít, obrázek se bere jako sRGB");
            else if (srgb->Input() == TSrgbTransform::TInput::Cmyk)
                picture->SetCmykConversion(
                    [&srgb](const uint8_t* cmyk, uint8_t* rgb, std::size_t count) {
                        srgb->ConvertCmyk(cmyk, rgb, count);
                    });
        }
        // The decoder converts CMYK itself. RGB and gray: nearest-neighbour's pixels as sampled,
        // a blending filter's decoded rows before it blends them.
        const bool convertRows = srgb && srgb->Input() != TSrgbTransform::TInput::Cmyk;
        const bool blends = settings.filter != TFilter::Nearest;
        TPixelConversion beforeBlending;
        if (convertRows && blends)
            beforeBlending = [&srgb](const uint8_t* in, uint8_t* out, std::size_t count) {
                srgb->ConvertPixels(in, out, count);
            };
        if (FromOneDecoding(each)) {
            scaled = ResampleParts(*picture, orientation, each, beforeBlending);
        } else {
            const TScaledSize wh = ResultSizeOf(*picture, settings, orientation);
            scaled.push_back(ResamplerFor(settings, std::move(beforeBlending))
                                 ->Resample(*picture, orientation, wh.w, wh.h));
        }
        results.resize(each.size());
        extras.resize(each.size());
        for (std::size_t i = 0; i < each.size(); ++i) {
            const TConvertSettings& at = each[i];
            TConvertedPicture& result = results[i];
            TBitmap& raster = scaled[i];
            result.orientation = pictureOrientation;
            result.warning = picture->Warning();
            result.filter = at.filter;
            result.notes = notes;
            if (convertRows && !blends)
                srgb->ConvertRaster(raster);
            UnsharpMask(raster, at.sharpen);
            // Transparency shows the background where the result keeps none, or on the square.
            if (at.square || !encoder->KeepsAlpha())
                FlattenAlpha(raster, at.background);
            if (at.keepIcc && !at.toSrgb && !profile.empty()) {
                // The result's pixels are RGB whatever the picture's were.
                if (DescribesRgb(profile))
                    extras[i].iccProfile.assign(profile.begin(), profile.end());
                else
                    result.notes.push_back(
                        "barevný profil obrázku není pro RGB, výsledek jej nemá");
            }
            const TScaledSize canvas = CanvasOf(at);
            result.width = at.square ? canvas.w : raster.Width();
            result.height = at.square ? canvas.h : raster.Height();
            if (at.keepExif) {
                const TMetadataChanges changes{.width = result.width,
                                               .height = result.height,
                                               .oriented = orientation != 1,
                                               .stripGps = at.stripGps,
                                               .srgb = at.toSrgb};
                if (raster.Width() > 0 && raster.Height() > 0)
                    extras[i].metadata = CarriedMetadata(picture->MetadataSource(), changes,
                                                         *encoder, result.notes, result.leftOut);
            }
            result.keepDate = at.keepDate;
            if (!extras[i].iccProfile.empty())
                result.carries.emplace_back("icc");
            for (const TMetadataBlock& block : extras[i].metadata)
                result.carries.emplace_back(CarriedKind(block.kind));
            if (result.keepDate)
                result.carries.emplace_back("date");
        }
        // The picture (its bytes, and a decoded raster where it was turned) goes here, before
        // encoding.
    }
    std::vector<std::string> spelled(each.size());
    for (std::size_t i = 0; i < sizes.size(); ++i)
        spelled[i] = each.front().sizes.at(sizes[i]).Spelled();
    for (std::size_t i = 0; i < each.size(); ++i) {
        const TConvertSettings& at = each[i];
        TConvertedPicture& result = results[i];
        if (at.square) {
            const TScaledSize canvas = CanvasOf(at);
            const TBitmap square = ComposeCanvas(scaled[i], canvas.w, canvas.h, at.background);
            scaled[i] = TBitmap();
            result.bytes =
                EncodeResult(*encoder, square, extras[i], at, progressive, spelled[i], result);
        } else {
            result.bytes =
                EncodeResult(*encoder, scaled[i], extras[i], at, progressive, spelled[i], result);
            scaled[i] = TBitmap();
        }
        result.length = result.bytes.size();
    }
    return results;
}

namespace {

// "{name}" and the others: the fields of a name template.
constexpr std::string_view kFields[] = {"{name}", "{ext}", "{w}", "{h}", "{size}"};

} // namespace

std::string ResultNameOf(const std::string& source, const TConvertSettings& settings,
                         const TCodecs& codecs, std::optional<uint16_t> size,
                         std::optional<TScaledSize> result) {
    const IEncoder& encoder = codecs.EncoderFor(settings.format);
    const std::string base = BaseName(source);
    const std::string own = encoder.ResultName(base);
    if (settings.nameTemplate.empty())
        return own;
    // The extension as the encoder's name spells it, or the one it gives another format's name.
    std::string extension;
    if (const std::size_t dot = own.rfind('.');
        dot != std::string::npos && dot > 0 && IsPictureExtension(ExtensionOf(own)))
        extension = own.substr(dot + 1);
    else
        extension = ExtensionOf(encoder.ResultName("picture.heic"));
    std::string name = base;
    if (IsPictureExtension(ExtensionOf(base)))
        name.resize(base.size() - ExtensionOf(base).size() - 1);
    const TConvertSettings at =
        size ? SettingsAtSize(settings, settings.sizes.at(*size)) : settings;
    const TResultSize given =
        size ? settings.sizes.at(*size)
             : (settings.box.w > 0 ? TResultSize{settings.box.w, settings.box.h, true}
                                   : TResultSize{settings.size, settings.size, false});
    const TScaledSize sides = result ? *result : CanvasOf(at);
    // In the order of kFields.
    const std::string values[] = {name, extension, std::to_string(sides.w), std::to_string(sides.h),
                                  given.Spelled()};
    std::string out;
    const std::string& text = settings.nameTemplate;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t field = 0;
        while (field < std::size(kFields) &&
               text.compare(i, kFields[field].size(), kFields[field]) != 0)
            ++field;
        if (field == std::size(kFields)) {
            out += text[i++];
        } else {
            out += values[field];
            i += kFields[field].size();
        }
    }
    return out;
}

std::optional<std::string> NameTemplateRefusal(const std::string& nameTemplate) {
    if (nameTemplate.empty())
        return "šablona jména je prázdná";
    if (nameTemplate.find('/') != std::string::npos)
        return "šablona jména nesmí obsahovat „/“: výsledky jdou do jedné složky";
    if (nameTemplate.front() == '.')
        return "jméno výsledku nesmí začínat tečkou (skrytý soubor)";
    if (nameTemplate.find('\0') != std::string::npos)
        return "šablona jména nesmí obsahovat znak NUL";
    for (std::size_t at = nameTemplate.find('{'); at != std::string::npos;
         at = nameTemplate.find('{', at + 1)) {
        const bool known =
            std::any_of(std::begin(kFields), std::end(kFields), [&](std::string_view field) {
                return nameTemplate.compare(at, field.size(), field) == 0;
            });
        if (!known)
            return "neznámé pole v šabloně jména u „" + nameTemplate.substr(at) +
                   "“ (platí {name}, {ext}, {w}, {h}, {size})";
    }
    return std::nullopt;
}

bool TemplateNeedsSides(const TConvertSettings& settings) {
    const bool sidesFixed = settings.square || (settings.crop && !settings.shrinkOnly);
    return !sidesFixed && (settings.nameTemplate.find("{w}") != std::string::npos ||
                           settings.nameTemplate.find("{h}") != std::string::npos);
}

namespace {

// The result folder name of dir (AT_FDCWD, or an open folder's descriptor), made where missing
// and opened; a link there is followed only where it and the folder it leads to are the
// user's or root's. path names it in messages.
TFolder OpenTrustedFolder(int dir, const std::string& name, const std::string& path,
                          const std::function<TFolder(bool followLink)>& open) {
    if (::mkdirat(dir, name.c_str(), 0777) != 0) {
        const int error = errno;
        // Some file systems answer EACCES rather than EEXIST for a folder that is there.
        struct stat there {};
        if (::fstatat(dir, name.c_str(), &there, 0) != 0 || !S_ISDIR(there.st_mode))
            RaiseInOutError(error);
    }
    struct stat link {};
    if (::fstatat(dir, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0)
        RaiseInOutError(errno);
    const bool isLink = S_ISLNK(link.st_mode);
    struct stat target {};
    const auto trusted = [](uid_t owner) { return owner == ::geteuid() || owner == 0; };
    if (isLink && (::fstatat(dir, name.c_str(), &target, 0) != 0 || !trusted(link.st_uid) ||
                   !trusted(target.st_uid)))
        throw EFCreateError(ExpandFileName(path), OsErrorMessage(EACCES));
    TFolder folder = open(isLink);
    if (!folder)
        RaiseInOutError(errno);
    // The folder opened must be the one checked, not one a link was turned to meanwhile.
    struct stat opened {};
    if (isLink && (::fstat(folder.Fd(), &opened) != 0 || opened.st_dev != target.st_dev ||
                   opened.st_ino != target.st_ino))
        throw EFCreateError(ExpandFileName(path), OsErrorMessage(EACCES));
    return folder;
}

} // namespace

TFolder OpenResultFolder(const std::string& path) {
    return OpenTrustedFolder(AT_FDCWD, path, path,
                             [&path](bool followLink) { return TFolder(path, followLink); });
}

TFolder OpenResultSubfolder(const TFolder& parent, const std::string& name) {
    if (!parent)
        RaiseInOutError(EBADF);
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        RaiseInOutError(EINVAL);
    return OpenTrustedFolder(parent.Fd(), name, parent.PathOf(name),
                             [&](bool followLink) { return TFolder(parent, name, followLink); });
}

namespace {

// Refuses (EFCreateError) a result name that is the input itself, and gives the time the result
// is to have: the picture's as it is now where the conversion keeps the date, none otherwise.
std::optional<struct timespec> CheckResult(const std::string& input, const TFolder& results,
                                           const std::string& name,
                                           const TConvertedPicture& picture) {
    // The result's own link is not followed: a link there is replaced, not written through.
    struct stat in {
    }, out{};
    const bool inputFound = ::stat(input.c_str(), &in) == 0;
    if (inputFound && ::fstatat(results.Fd(), name.c_str(), &out, AT_SYMLINK_NOFOLLOW) == 0 &&
        in.st_dev == out.st_dev && in.st_ino == out.st_ino)
        throw EFCreateError(results.PathOf(name), OsErrorMessage(EEXIST));
    if (picture.keepDate && inputFound)
        return in.st_mtim;
    return std::nullopt;
}

} // namespace

void WriteResult(const std::string& input, const TFolder& results, const std::string& name,
                 const TConvertedPicture& picture) {
    const std::optional<struct timespec> time = CheckResult(input, results, name, picture);
    SaveFile(
        results, name, [&picture] { return std::span<const uint8_t>(picture.bytes); },
        time ? &*time : nullptr);
}

std::unique_ptr<TTempFile> StageResult(const std::string& input, const TFolder& results,
                                       const std::string& name, const TConvertedPicture& picture) {
    const std::optional<struct timespec> time = CheckResult(input, results, name, picture);
    return StageSave(
        results, name, [&picture] { return std::span<const uint8_t>(picture.bytes); },
        time ? &*time : nullptr);
}
