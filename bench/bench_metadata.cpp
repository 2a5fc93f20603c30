// What the command line's metadata and colour options cost: the camera photos converted at
// N = 800 with the square, plainly and with --keep-icc --keep-exif (target under 3 % more), and
// 12-megapixel photo-like pictures in Adobe RGB converted plainly and with --srgb (target under
// 10 % more). Each picture is converted as a run converts it (ConvertPicture: read, header,
// sampled decoding, encoding, and the metadata), one at a time; writing is left out, as it is
// the same file operation either way. Plain and optioned runs alternate in rounds; the fastest
// of each is the figure. The camera photos are taken from $OBRALEC_PHOTOS/camera (default
// /work/shared/photos/camera); without them that half is skipped.

#include "batch/Colour.h"
#include "batch/Convert.h"
#include "batch/Jpeg.h"
#include "batch/Metadata.h"
#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <lcms2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kRounds = 7;
constexpr int kGenerated = 6;

std::vector<std::string> g_camera;
std::vector<std::string> g_adobe;

// Adobe RGB (1998) as LittleCMS makes it from its white point, primaries and gamma.
std::vector<uint8_t> AdobeRgbProfile() {
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 563.0 / 256);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    cmsUInt32Number size = cmsSaveProfileToIOhandler(profile, nullptr);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

void Write(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void Convert(benchmark::State& state, const std::vector<std::string>& files,
             const TConvertSettings& settings) {
    TDecodeOptions decoding;
    decoding.readIccProfile = settings.keepIcc || settings.toSrgb;
    for (auto _ : state)
        for (const std::string& file : files) {
            const TConvertedPicture picture =
                ConvertPicture(file, decoding, [&settings] { return settings; });
            benchmark::DoNotOptimize(picture.bytes.data());
        }
}

TConvertSettings Base() {
    TConvertSettings settings;
    settings.size = 800;
    settings.square = true;
    return settings;
}

void BM_CameraPlain(benchmark::State& state) {
    Convert(state, g_camera, Base());
}

void BM_CameraKept(benchmark::State& state) {
    TConvertSettings settings = Base();
    settings.keepIcc = true;
    settings.keepExif = true;
    Convert(state, g_camera, settings);
}

void BM_CameraIcc(benchmark::State& state) {
    TConvertSettings settings = Base();
    settings.keepIcc = true;
    Convert(state, g_camera, settings);
}

void BM_CameraExif(benchmark::State& state) {
    TConvertSettings settings = Base();
    settings.keepExif = true;
    Convert(state, g_camera, settings);
}

// The metadata's own work on the camera photos, without the conversion around it: exiv2's
// reading and writing of each header, ten times over.
void BM_CameraMetadataAlone(benchmark::State& state) {
    std::vector<std::vector<uint8_t>> sources;
    for (const std::string& file : g_camera)
        sources.push_back(TCodecs::Builtin().Load(file, {})->MetadataSource());
    const TMetadataChanges changes{.width = 800, .height = 800};
    const IEncoder& encoder = TCodecs::Builtin().EncoderFor("jpeg");
    for (auto _ : state)
        for (int i = 0; i < 10; ++i)
            for (const std::vector<uint8_t>& source : sources) {
                std::vector<std::string> notes;
                std::vector<std::string> leftOut;
                benchmark::DoNotOptimize(
                    CarriedMetadata(source, changes, encoder, notes, leftOut).size());
            }
}

std::vector<uint8_t> g_profile;

// The conversion's own work at N = 800: an 800 x 600 result's pixels turned to sRGB, ten times
// over, its transform asked for each time as each picture asks.
void BM_SrgbAlone(benchmark::State& state) {
    TBitmap raster = PhotoLike(800, 600);
    for (auto _ : state)
        for (int i = 0; i < 10 * kGenerated; ++i) {
            const auto transform = TSrgbTransform::FromProfile(g_profile, 3);
            transform->ConvertRaster(raster);
            benchmark::DoNotOptimize(raster.ScanLine(0));
        }
}

void BM_AdobePlain(benchmark::State& state) {
    Convert(state, g_adobe, Base());
}

void BM_AdobeSrgb(benchmark::State& state) {
    TConvertSettings settings = Base();
    settings.toSrgb = true;
    Convert(state, g_adobe, settings);
}

void Register(const char* name, void (*function)(benchmark::State&)) {
    benchmark::RegisterBenchmark(name, function)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const char* photos = std::getenv("OBRALEC_PHOTOS");
    const fs::path camera = fs::path(photos ? photos : "/work/shared/photos") / "camera";
    if (fs::is_directory(camera))
        for (const auto& entry : fs::directory_iterator(camera))
            if (entry.path().extension() == ".jpg")
                g_camera.push_back(entry.path().string());
    std::sort(g_camera.begin(), g_camera.end());
    std::printf("%zu camera photos in %s\n", g_camera.size(), camera.c_str());

    ScratchFolder scratch;
    const std::vector<uint8_t> profile = AdobeRgbProfile();
    g_profile = profile;
    std::printf("Generating %d photo-like 4000 x 3000 JPEGs in Adobe RGB...\n", kGenerated);
    for (int i = 0; i < kGenerated; ++i) {
        std::vector<uint8_t> bytes = EncodeJpeg(FinePhotoLike(4000, 3000, 2000u + i), 92, i % 2);
        // The profile's chunk after SOI, as cameras write it.
        std::vector<uint8_t> chunk = {0xFF, 0xE2, 0,   0,   'I', 'C', 'C', '_', 'P',
                                      'R',  'O',  'F', 'I', 'L', 'E', 0,   1,   1};
        chunk.insert(chunk.end(), profile.begin(), profile.end());
        const std::size_t length = chunk.size() - 2;
        chunk[2] = uint8_t(length >> 8);
        chunk[3] = uint8_t(length & 0xFF);
        bytes.insert(bytes.begin() + 2, chunk.begin(), chunk.end());
        const std::string path = scratch.Path() + "/adobe" + std::to_string(i) + ".jpg";
        Write(path, bytes);
        g_adobe.push_back(path);
    }

    for (int round = 0; round < kRounds; ++round) {
        if (!g_camera.empty()) {
            Register("camera_plain", BM_CameraPlain);
            Register("camera_keep_icc_keep_exif", BM_CameraKept);
            Register("camera_keep_icc", BM_CameraIcc);
            Register("camera_keep_exif", BM_CameraExif);
            Register("camera_metadata_alone_x10", BM_CameraMetadataAlone);
        }
        Register("adobe_plain_N800", BM_AdobePlain);
        Register("adobe_srgb_N800", BM_AdobeSrgb);
        Register("srgb_alone_x10", BM_SrgbAlone);
    }
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    // Real time and the process's CPU time: on a machine shared with other work the CPU time
    // is the steadier figure.
    const auto against = [&collector](const char* title, const char* plainName, const char* name,
                                      const char* target) {
        const Collector::Figures& plain = collector.Of(plainName);
        const Collector::Figures& with = collector.Of(name);
        std::printf("%-38s %6.0f ms against %6.0f ms: %+5.1f %% real, %+5.1f %% CPU (target %s)\n",
                    title, with.seconds * 1e3, plain.seconds * 1e3,
                    (with.seconds / plain.seconds - 1) * 100,
                    (with.cpuSeconds / plain.cpuSeconds - 1) * 100, target);
    };
    std::printf("\n");
    if (!g_camera.empty()) {
        against("camera photos, --keep-icc --keep-exif:", "camera_plain",
                "camera_keep_icc_keep_exif", "< 3 %");
        against("camera photos, --keep-icc:", "camera_plain", "camera_keep_icc", "-");
        against("camera photos, --keep-exif:", "camera_plain", "camera_keep_exif", "-");
        const double alone = collector.Of("camera_metadata_alone_x10").cpuSeconds / 10;
        std::printf("exiv2's part alone: %.2f ms CPU a picture, %.1f %% of a plain conversion's "
                    "%.1f ms CPU\n",
                    alone * 1e3 / double(g_camera.size()),
                    alone / collector.Of("camera_plain").cpuSeconds * 100,
                    collector.Of("camera_plain").cpuSeconds * 1e3 / double(g_camera.size()));
    }
    against("Adobe RGB, N = 800, --srgb:", "adobe_plain_N800", "adobe_srgb_N800", "< 10 %");
    const double srgbAlone = collector.Of("srgb_alone_x10").cpuSeconds / 10;
    std::printf("LittleCMS's part alone: %.2f ms CPU a picture, %.1f %% of a plain conversion's "
                "%.1f ms CPU\n",
                srgbAlone * 1e3 / kGenerated,
                srgbAlone / collector.Of("adobe_plain_N800").cpuSeconds * 100,
                collector.Of("adobe_plain_N800").cpuSeconds * 1e3 / kGenerated);
    benchmark::Shutdown();
    return 0;
}
