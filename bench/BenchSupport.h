// What every benchmark here needs besides its own subject: photo-like pictures to work on, the
// process's peak memory, and a reporter that keeps the best figures of repeated runs.

#pragma once

#include "platform/Bitmap.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Soft light, blotches 32 pixels across and grain: a file of camera size, not a gradient that
// compresses to nothing. The seed draws the blotches.
TBitmap PhotoLike(int32_t w, int32_t h, uint32_t seed = 12345);

// Finer: 16-pixel texture, stronger grain, light and grain drawn from the seed as well. At quality
// 92 the files come out at about 0.23 bytes per pixel (2.8 MB at 12 megapixels), as the camera
// photos of 6 to 10 megapixels that we tried do (0.22 to 0.26).
TBitmap FinePhotoLike(int32_t w, int32_t h, uint32_t seed);

// A /proc/self/status field in KiB ("VmHWM", "VmRSS"); 0 where it is missing.
long StatusKiB(const char* field);

// Resets the resident high-water mark to the present resident size: each run's peak is its own.
void ResetPeak();
// As ResetPeak, returning the resident size the mark starts from.
long ResetPeakKiB();
// The high-water mark since the last reset, in MiB, whole or above startKiB.
double PeakMiB();
double PeakAboveMiB(long startKiB);

long MinorFaults();

// A folder of its own under the temporary folder, removed with everything in it at the end.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// Keeps the fastest time and the largest "peak_MiB" (and "faults_per_picture", where a benchmark
// reports it) of every benchmark name while printing as usual.
class Collector : public benchmark::ConsoleReporter {
public:
    struct Figures {
        double seconds = 1e300;
        double cpuSeconds = 1e300;
        double peakMiB = 0;
        double faults = 0;
    };
    void ReportRuns(const std::vector<Run>& runs) override;
    const Figures& Of(const std::string& name) { return m_figures[name]; }

private:
    std::map<std::string, Figures> m_figures;
};
