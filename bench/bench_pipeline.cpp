// One picture through the whole per-picture pipeline (load from bytes, full-size decode, scale to
// N = 800, square, encode at quality 85) against the floor: libjpeg decoding the same bytes at
// full size with the decoder's parameters, nothing else. A 12-megapixel photo-like JPEG, baseline
// and progressive. Floor and pipeline alternate in rounds; the fastest of each gives the ratio.
// Peak memory is the resident high-water mark above what the process held before the call.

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

constexpr int32_t kWidth = 4000, kHeight = 3000, kTarget = 800;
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
std::size_t Pipeline(std::vector<uint8_t> bytes) {
    TJPEGImage picture = LoadJpegFromBytes(std::move(bytes));
    const TScaledSize size = ScaledSize(picture.Width(), picture.Height(), kTarget);
    const TBitmap scaled = ScaleImage(picture, size.w, size.h);
    const TBitmap square = ComposeSquare(scaled, kTarget, clWhite);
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

void BM_Pipeline(benchmark::State& state, const std::string& kind) {
    const Sample& sample = Samples().at(kind);
    double peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<uint8_t> bytes = sample.bytes;
        const long start = ResetPeakKiB(); // the bytes count: they stay with the picture
        state.ResumeTiming();
        benchmark::DoNotOptimize(Pipeline(std::move(bytes)));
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

    for (int round = 0; round < kRounds; ++round)
        for (const std::string kind : kinds) {
            benchmark::RegisterBenchmark(("floor/" + kind).c_str(),
                                         [kind](benchmark::State& s) { BM_Floor(s, kind); })
                ->Iterations(2)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark(("pipeline/" + kind).c_str(),
                                         [kind](benchmark::State& s) { BM_Pipeline(s, kind); })
                ->Iterations(2)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    const double raster = double(TBitmap::PixelBytes(kWidth, kHeight)) / (1 << 20);
    std::printf("\nfull-size raster %.1f MiB; scaled and square rasters %.1f MiB\n", raster,
                double(TBitmap::PixelBytes(kTarget, kTarget * kHeight / kWidth) +
                       TBitmap::PixelBytes(kTarget, kTarget)) /
                    (1 << 20));
    for (const std::string kind : kinds) {
        const auto floor = collector.Of("floor/" + kind);
        const auto pipeline = collector.Of("pipeline/" + kind);
        std::printf(
            "%-11s floor %6.1f ms (cpu %6.1f) peak %5.1f MiB | pipeline %6.1f ms (cpu %6.1f) "
            "peak %5.1f MiB | ratio %.3f (cpu %.3f), target <= 1.10\n",
            kind.c_str(), floor.seconds * 1e3, floor.cpuSeconds * 1e3, floor.peakMiB,
            pipeline.seconds * 1e3, pipeline.cpuSeconds * 1e3, pipeline.peakMiB,
            pipeline.seconds / floor.seconds, pipeline.cpuSeconds / floor.cpuSeconds);
    }
    benchmark::Shutdown();
    return 0;
}
