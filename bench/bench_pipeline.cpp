// One picture against the floor, libjpeg decoding the same bytes at full size with the decoder's
// parameters and nothing else: the sampled decoding alone (load from bytes, ScaleImage to N) and
// the whole per-picture pipeline (that, the square and the encoding at quality 85), at N = 100
// and N = 800. A 12-megapixel photo-like JPEG, baseline and progressive. Floor and runs
// alternate in rounds; the fastest of each gives the ratio. Peak memory is the resident
// high-water mark above what the process held before the call, the input's bytes included.

#include "batch/Geometry.h"
#include "batch/Jpeg.h"
#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <malloc.h>

namespace {

constexpr int32_t kWidth = 4000, kHeight = 3000;
constexpr int32_t kTargets[] = {100, 800};
constexpr int kRounds = 6;

struct Sample {
    std::vector<uint8_t> bytes;
    bool progressive = false;
};

std::map<std::string, Sample>& Samples() {
    static std::map<std::string, Sample> samples;
    return samples;
}

// ---- What is measured ----

// The bytes arrive as LoadJpeg's read leaves them; neither side times the read itself.
std::size_t Pipeline(std::vector<uint8_t> bytes, int32_t target, bool whole) {
    TJPEGImage picture = LoadJpegFromBytes(std::move(bytes));
    const TScaledSize size = ScaledSize(picture.Width(), picture.Height(), target);
    TBitmap scaled = ScaleImage(picture, size.w, size.h);
    if (!whole)
        return scaled.Stride();
    picture = TJPEGImage();
    const TBitmap square = ComposeSquare(scaled, target, clWhite);
    scaled = TBitmap();
    return EncodeJpeg(square, 85, picture.MultiScan()).size();
}

// libjpeg alone, as DecodeJpeg drives it for a colour picture on a deep screen.
std::size_t Floor(const Sample& sample) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, sample.bytes.data(), static_cast<unsigned long>(sample.bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.dct_method = JDCT_FLOAT;
    jpeg_start_decompress(&cinfo);
    const std::size_t stride = std::size_t(cinfo.output_width) * cinfo.output_components;
    const std::size_t size = stride * cinfo.output_height;
    const auto pixels = std::make_unique_for_overwrite<uint8_t[]>(size);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pixels.get() + stride * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    benchmark::DoNotOptimize(pixels.get());
    return size;
}

void BM_Floor(benchmark::State& state, const std::string& kind) {
    const Sample& sample = Samples().at(kind);
    double peak = 0;
    for (auto _ : state) {
        const long start = ResetPeakKiB();
        benchmark::DoNotOptimize(Floor(sample));
        peak = std::max(peak, PeakAboveMiB(start));
    }
    state.counters["peak_MiB"] = peak;
}

void BM_Pipeline(benchmark::State& state, const std::string& kind, int32_t target, bool whole) {
    const Sample& sample = Samples().at(kind);
    double peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<uint8_t> bytes = sample.bytes;
        const long start = ResetPeakKiB(); // the bytes count: they stay with the picture
        state.ResumeTiming();
        benchmark::DoNotOptimize(Pipeline(std::move(bytes), target, whole));
        peak = std::max(peak, PeakAboveMiB(start) + double(sample.bytes.size()) / (1 << 20));
    }
    state.counters["peak_MiB"] = peak;
}

} // namespace

int main(int argc, char** argv) {
    // glibc's sliding mmap threshold would let one run reuse memory a previous run left in the
    // heap and skip its page faults, which cost as much as decoding here; a fixed threshold gives
    // every large buffer fresh pages, as a picture in a batch run gets them.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    benchmark::Initialize(&argc, argv);
    std::printf("Generating a photo-like %d x %d picture...\n", kWidth, kHeight);
    {
        const TBitmap photo = PhotoLike(kWidth, kHeight);
        for (const bool progressive : {false, true})
            Samples()[progressive ? "progressive" : "baseline"] = {
                EncodeJpeg(photo, 92, progressive), progressive};
    }
    const char* kinds[] = {"baseline", "progressive"};
    for (const char* kind : kinds)
        std::printf("%-11s %.2f MB\n", kind, double(Samples()[kind].bytes.size()) / 1e6);

    const auto name = [](const char* what, const std::string& kind, int32_t target) {
        return std::string(what) + "/" + kind + "/N" + std::to_string(target);
    };
    for (int round = 0; round < kRounds; ++round)
        for (const std::string kind : kinds) {
            benchmark::RegisterBenchmark(("floor/" + kind).c_str(),
                                         [kind](benchmark::State& s) { BM_Floor(s, kind); })
                ->Iterations(2)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            for (const int32_t target : kTargets)
                for (const bool whole : {false, true})
                    benchmark::RegisterBenchmark(
                        name(whole ? "pipeline" : "sampled", kind, target).c_str(),
                        [kind, target, whole](benchmark::State& s) {
                            BM_Pipeline(s, kind, target, whole);
                        })
                        ->Iterations(2)
                        ->Unit(benchmark::kMillisecond)
                        ->UseRealTime();
        }
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    std::printf("\nfull-size raster %.1f MiB (never held by the runs)\n",
                double(TBitmap::PixelBytes(kWidth, kHeight)) / (1 << 20));
    // The targets: what the sampled decoding may cost of the floor.
    const auto target = [](const std::string& kind, int32_t n) {
        return kind == "progressive" ? 0.97 : n <= 100 ? 0.70 : 0.95;
    };
    for (const std::string kind : kinds) {
        const auto floor = collector.Of("floor/" + kind);
        std::printf("%-11s floor %6.1f ms, peak %5.1f MiB\n", kind.c_str(), floor.seconds * 1e3,
                    floor.peakMiB);
        for (const int32_t n : kTargets) {
            const auto sampled = collector.Of(name("sampled", kind, n));
            const auto whole = collector.Of(name("pipeline", kind, n));
            std::printf("  N = %-4d sampled decoding %6.1f ms, ratio %.3f (target <= %.2f), "
                        "peak %5.1f MiB | whole picture %6.1f ms, ratio %.3f, peak %5.1f MiB\n",
                        n, sampled.seconds * 1e3, sampled.seconds / floor.seconds, target(kind, n),
                        sampled.peakMiB, whole.seconds * 1e3, whole.seconds / floor.seconds,
                        whole.peakMiB);
        }
    }
    benchmark::Shutdown();
    return 0;
}
