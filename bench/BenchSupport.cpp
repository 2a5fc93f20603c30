/*
 * Draws repeatable test pictures, reads the process's memory figures from Linux and folds repeated
 * benchmark runs into best figures. A picture starts as a random grid, which Render smooths and
 * mixes with the caller's light and noise. The peak functions share one kernel counter for the
 * whole process: reset it, do the work, then read it. Collector merges runs by name as the library
 * reports them, so its figures are complete once the benchmarks have run.
 */
#include "bench/BenchSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include <sys/resource.h>

namespace {

std::vector<float> RandomGrid(int32_t w, int32_t h, int32_t cell, std::mt19937& rng) {
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    // Two spare cells, because Render also reads the cell to the right and the one below. With w =
    // 65 and cell = 32 the last pixel is in cell 2 and reads cell 3, the last of 4.
    const int32_t gw = w / cell + 2, gh = h / cell + 2;
    std::vector<float> grid(static_cast<std::size_t>(gw) * static_cast<std::size_t>(gh) * 3);
    for (float& g : grid)
        g = unit(rng);
    return grid;
}

// The grid of one value per cell and channel, smoothed bilinearly, over the light, plus grain
// from the top byte of each step of `noise`.
template <class Light, class Noise>
TBitmap Render(int32_t w, int32_t h, int32_t cell, const std::vector<float>& grid, Light light,
               float grain, Noise noise) {
    const int32_t gw = w / cell + 2;
    TBitmap raster = TBitmap::Uninitialized(w, h);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = raster.ScanLine(y);
        const int32_t gy = y / cell;
        const float fy = static_cast<float>(y % cell) / static_cast<float>(cell);
        for (int32_t x = 0; x < w; ++x) {
            const int32_t gx = x / cell;
            const float fx = static_cast<float>(x % cell) / static_cast<float>(cell);
            const float lit = light(x, y);
            for (int c = 0; c < 3; ++c) {
                const auto at = [&](int32_t ix, int32_t iy) {
                    return grid[(static_cast<std::size_t>(iy) * gw + ix) * 3 + c];
                };
                const float texture = (at(gx, gy) * (1 - fx) + at(gx + 1, gy) * fx) * (1 - fy) +
                                      (at(gx, gy + 1) * (1 - fx) + at(gx + 1, gy + 1) * fx) * fy;
                // The top byte becomes -0.5 to 0.5, so a grain of 12 shifts a value by at most 6.
                const float g = static_cast<float>(noise() >> 24) / 255.0f - 0.5f;
                const float v = 255.0f * (0.55f * lit + 0.4f * texture) + grain * g;
                // Clamped first, since converting a float outside the byte's range is undefined.
                row[3 * x + c] = static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
            }
        }
    }
    return raster;
}

} // namespace

TBitmap PhotoLike(int32_t w, int32_t h, uint32_t seed) {
    constexpr int32_t kCell = 32;
    std::mt19937 rng(seed);
    const std::vector<float> grid = RandomGrid(w, h, kCell, rng);
    // Must not be 0, where this xorshift would stay for good. Being fixed, it gives the same grain
    // for every seed.
    uint32_t state = 2463534242u;
    return Render(
        w, h, kCell, grid,
        [](int32_t x, int32_t y) {
            return 0.5f + 0.4f * std::sin(x * 0.0009f) * std::cos(y * 0.0012f + 0.7f);
        },
        12.0f,
        [&state] {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            return state;
        });
}

TBitmap FinePhotoLike(int32_t w, int32_t h, uint32_t seed) {
    constexpr int32_t kCell = 16;
    std::mt19937 rng(seed);
    const std::vector<float> grid = RandomGrid(w, h, kCell, rng);
    // Drawn after the grid from the same generator; swapping the two would change the picture a
    // seed gives.
    const float phase = std::uniform_real_distribution<float>(0.0f, 1.0f)(rng) * 6.28f;
    uint32_t state = seed * 2654435761u + 1;
    return Render(
        w, h, kCell, grid,
        [phase](int32_t x, int32_t y) {
            return 0.5f + 0.35f * std::sin(x * 0.0011f + phase) * std::cos(y * 0.0013f);
        },
        16.0f, [&state] { return state = state * 1664525u + 1013904223u; });
}

long StatusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    // The colon keeps a field from matching a longer name that begins with it.
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(key.size()));
    return 0;
}

void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

long ResetPeakKiB() {
    ResetPeak();
    return StatusKiB("VmRSS");
}

double PeakMiB() {
    return PeakAboveMiB(0);
}

double PeakAboveMiB(long startKiB) {
    return static_cast<double>(StatusKiB("VmHWM") - startKiB) / 1024.0;
}

long MinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

void Collector::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        // A new name starts at 1e300 seconds and a peak of 0, so its first run replaces them.
        Figures& f = m_figures[run.run_name.function_name];
        const double iterations = static_cast<double>(run.iterations);
        f.seconds = std::min(f.seconds, run.real_accumulated_time / iterations);
        f.cpuSeconds = std::min(f.cpuSeconds, run.cpu_accumulated_time / iterations);
        if (const auto it = run.counters.find("peak_MiB"); it != run.counters.end())
            f.peakMiB = std::max(f.peakMiB, static_cast<double>(it->second));
        if (const auto it = run.counters.find("faults_per_picture"); it != run.counters.end())
            f.faults = std::max(f.faults, static_cast<double>(it->second));
    }
    ConsoleReporter::ReportRuns(runs);
}

ScratchFolder::ScratchFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "obralec-bench-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

ScratchFolder::~ScratchFolder() {
    std::error_code ec;
    // Leaves the folder first in case it is the current one; the error codes keep file system
    // errors from leaving the destructor.
    std::filesystem::current_path("/", ec);
    std::filesystem::remove_all(m_path, ec);
}
