// The filter's own work, apart from the decoding: a 2016 x 1512 picture (a 12-MP photo decoded
// at half its size, as shrink-on-load gives it for N = 800) filtered to 800 x 600 with lanczos3,
// with the inner loops of every instruction set Highway compiled that this processor runs, the
// best one first: the vectorised loops against the baseline and the scalar ones show what the
// vectors give. `bench_filter --target` prints the best set's name alone.

#include "batch/Filter.h"
#include "batch/FilterRows.h"

#include <benchmark/benchmark.h>
#include <hwy/targets.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace {

TBitmap Photo(int32_t w, int32_t h) {
    TBitmap raster = TBitmap::Uninitialized(w, h);
    std::mt19937 random(3);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = raster.ScanLine(y);
        for (int32_t x = 0; x < 3 * w; ++x)
            row[x] = static_cast<uint8_t>((x / 3 * 255 / w + y * 97 / h + (random() & 15)) & 255);
    }
    return raster;
}

void Filter(benchmark::State& state, int64_t target, bool linear) {
    hwy::SetSupportedTargetsForTest(target);
    static const TBitmap source = Photo(2016, 1512);
    const TFilterSettings settings{.filter = TFilter::Lanczos3, .linear = linear};
    for (auto _ : state) {
        TBitmap out = FilterRaster(source, 800, 600, settings);
        benchmark::DoNotOptimize(out.ScanLine(0));
    }
    state.counters["Mpx/s"] = benchmark::Counter(2016.0 * 1512 * double(state.iterations()) / 1e6,
                                                 benchmark::Counter::kIsRate);
    hwy::SetSupportedTargetsForTest(0);
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--target") == 0) {
        std::printf("%s\n", filter_rows::TargetName().c_str());
        return 0;
    }
    const int64_t usable = hwy::SupportedTargets() & HWY_TARGETS;
    for (int64_t rest = usable; rest != 0; rest &= rest - 1) {
        const int64_t target = rest & -rest;
        for (const bool linear : {false, true})
            benchmark::RegisterBenchmark((std::string("lanczos3 2016x1512 to 800x600, ") +
                                          hwy::TargetName(target) +
                                          (linear ? ", linear light" : ""))
                                             .c_str(),
                                         Filter, target, linear)
                ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
