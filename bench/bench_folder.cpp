// A folder of twenty 12-megapixel photo-like JPEGs (half baseline, half progressive, some
// portrait) converted at N = 800 with the square by ProcessFolder, against the floor: the same
// files read and decoded at full size by libjpeg with the decoder's parameters, nothing else.
// Floor and run alternate in rounds; the ratio of the fastest of each is the figure.

#include "batch/FileList.h"
#include "batch/Jpeg.h"
#include "batch/ProcessFolder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <sys/resource.h>

namespace fs = std::filesystem;

namespace {

constexpr int kPictures = 20;
constexpr int kRounds = 5;
constexpr int32_t kLong = 4000, kShort = 3000;

// Smooth light, small shapes, fine texture and sensor noise: at quality 92 the files come out at
// about 0.23 bytes per pixel (2.8 MB each), as the camera photos of 6 to 10 megapixels that we
// tried do (0.22 to 0.26), rather than as trivially compressible gradients.
TBitmap PhotoLike(int32_t w, int32_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    constexpr int32_t kCell = 16;
    const int32_t gw = w / kCell + 2, gh = h / kCell + 2;
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> grid(static_cast<std::size_t>(gw) * static_cast<std::size_t>(gh) * 3);
    for (float& g : grid)
        g = unit(rng);
    const float phase = unit(rng) * 6.28f;

    TBitmap raster = TBitmap::Uninitialized(w, h);
    uint32_t noise = seed * 2654435761u + 1;
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = raster.ScanLine(y);
        const int32_t gy = y / kCell;
        const float fy = static_cast<float>(y % kCell) / kCell;
        for (int32_t x = 0; x < w; ++x) {
            const int32_t gx = x / kCell;
            const float fx = static_cast<float>(x % kCell) / kCell;
            const float light =
                0.5f + 0.35f * std::sin(x * 0.0011f + phase) * std::cos(y * 0.0013f);
            for (int c = 0; c < 3; ++c) {
                const auto at = [&](int32_t ix, int32_t iy) {
                    return grid[(static_cast<std::size_t>(iy) * gw + ix) * 3 + c];
                };
                const float texture = (at(gx, gy) * (1 - fx) + at(gx + 1, gy) * fx) * (1 - fy) +
                                      (at(gx, gy + 1) * (1 - fx) + at(gx + 1, gy + 1) * fx) * fy;
                noise = noise * 1664525u + 1013904223u;
                const float grain = static_cast<float>(noise >> 24) / 255.0f - 0.5f;
                const float v = 255.0f * (0.55f * light + 0.4f * texture) + 16.0f * grain;
                row[3 * x + c] = static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
            }
        }
    }
    return raster;
}

class Folder {
public:
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "obralec-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
        for (int i = 0; i < kPictures; ++i) {
            const bool portrait = i % 4 == 3;
            const TBitmap photo =
                PhotoLike(portrait ? kShort : kLong, portrait ? kLong : kShort, 1000u + i);
            const std::vector<uint8_t> bytes = EncodeJpeg(photo, 92, i % 2 == 1);
            char name[32];
            std::snprintf(name, sizeof name, "IMG_%04d.jpg", i + 1);
            std::ofstream(m_path + "/" + name, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
            m_files.push_back(m_path + "/" + name);
            m_bytes += bytes.size();
        }
    }
    ~Folder() {
        std::error_code ec;
        fs::current_path("/", ec);
        fs::remove_all(m_path, ec);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    const std::string& Path() const { return m_path; }
    const std::vector<std::string>& Files() const { return m_files; }
    std::size_t Bytes() const { return m_bytes; }

private:
    std::string m_path;
    std::vector<std::string> m_files;
    std::size_t m_bytes = 0;
};

Folder* g_folder = nullptr;

// The floor for one file: read it whole, decode it at full size into one raster.
void DecodeFloor(const std::string& path, std::vector<uint8_t>& pixels) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.dct_method = JDCT_FLOAT;
    jpeg_start_decompress(&cinfo);
    const std::size_t stride = std::size_t{cinfo.output_width} * cinfo.output_components;
    pixels.resize(stride * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pixels.data() + stride * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
}

class BenchHost : public IBatchHost {
public:
    explicit BenchHost(const std::string& folder) : m_list(folder) {}
    std::string WorkingFolder() override { return m_list.Directory(); }
    int FileCount() override { return m_list.Count(); }
    std::string FileItem(int index) override { return m_list.Item(index); }
    std::string SizeText() override { return "800"; }
    bool SquareOption() override { return true; }
    TColor BackgroundColor() override { return clWhite; }
    int32_t Quality() override { return 85; }
    bool CancelRequested() override { return false; }
    void ClearCancelRequest() override {}
    void SetProgressMax(int) override {}
    void SetProgressPosition(int) override {}
    void ProcessPendingEvents() override {}
    bool OpenResultOption() override { return false; }
    void OpenFolder(const std::string&) override {}

private:
    TFileList m_list;
};

// Peak resident memory since the last reset, in MiB; the reset makes each run's figure its own.
void ResetPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}
long MinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}
double PeakMemoryMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

void BM_Floor(benchmark::State& state) {
    std::vector<uint8_t> pixels;
    const long faults = MinorFaults();
    for (auto _ : state) {
        ResetPeakMemory();
        for (const std::string& file : g_folder->Files()) {
            DecodeFloor(file, pixels);
            benchmark::DoNotOptimize(pixels.data());
        }
        std::vector<uint8_t>().swap(pixels);
    }
    state.counters["peak_MiB"] = PeakMemoryMiB();
    state.counters["faults_per_picture"] = double(MinorFaults() - faults) / kPictures;
}

void BM_ProcessFolder(benchmark::State& state) {
    const long faults = MinorFaults();
    for (auto _ : state) {
        ResetPeakMemory();
        BenchHost host(g_folder->Path());
        if (ProcessFolder(host) != TRunEnd::Normal)
            state.SkipWithError("run did not end normally");
    }
    state.counters["peak_MiB"] = PeakMemoryMiB();
    state.counters["faults_per_picture"] = double(MinorFaults() - faults) / kPictures;
}

// Keeps the fastest time and the largest peak of every benchmark name while printing as usual.
class Collector : public benchmark::ConsoleReporter {
public:
    struct Figures {
        double seconds = 1e300;
        double cpuSeconds = 1e300;
        double peakMiB = 0;
        double faults = 0;
    };
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            Figures& f = m_figures[run.run_name.function_name];
            f.seconds = std::min(f.seconds, run.real_accumulated_time / run.iterations);
            f.cpuSeconds = std::min(f.cpuSeconds, run.cpu_accumulated_time / run.iterations);
            if (const auto it = run.counters.find("faults_per_picture"); it != run.counters.end())
                f.faults = std::max(f.faults, static_cast<double>(it->second));
            if (const auto it = run.counters.find("peak_MiB"); it != run.counters.end())
                f.peakMiB = std::max(f.peakMiB, static_cast<double>(it->second));
        }
        ConsoleReporter::ReportRuns(runs);
    }
    const Figures& Of(const std::string& name) { return m_figures[name]; }

private:
    std::map<std::string, Figures> m_figures;
};

} // namespace

int main(int argc, char** argv) {
    // As the programs do; --default_allocator measures without it.
    const auto plain = std::find(argv + 1, argv + argc, std::string("--default_allocator"));
    if (plain == argv + argc) {
        KeepPictureMemory();
    } else {
        std::rotate(plain, plain + 1, argv + argc);
        --argc;
        std::printf("Default allocator: every picture's memory is mapped afresh.\n");
    }
    benchmark::Initialize(&argc, argv);
    std::printf("Generating %d photo-like %d x %d JPEGs...\n", kPictures, kLong, kShort);
    Folder folder;
    g_folder = &folder;
    std::printf("%s: %.1f MB in %d files\n", folder.Path().c_str(), folder.Bytes() / 1e6,
                kPictures);

    for (int round = 0; round < kRounds; ++round) {
        benchmark::RegisterBenchmark("floor_decode_full_size", BM_Floor)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark("process_folder_N800_square", BM_ProcessFolder)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    const auto floor = collector.Of("floor_decode_full_size");
    const auto run = collector.Of("process_folder_N800_square");
    const auto line = [](const char* title, const Collector::Figures& f) {
        std::printf("%-34s %7.0f ms (CPU %7.0f ms)  %5.2f pictures/s  peak %3.0f MiB  %6.0f page "
                    "faults/picture\n",
                    title, f.seconds * 1e3, f.cpuSeconds * 1e3, kPictures / f.seconds, f.peakMiB,
                    f.faults);
    };
    std::printf("\n");
    line("floor (read + full-size decode):", floor);
    line("ProcessFolder N=800 square:", run);
    std::printf("ratio run / floor: %.3f real, %.3f CPU (target <= 1.10)\n",
                run.seconds / floor.seconds, run.cpuSeconds / floor.cpuSeconds);
    benchmark::Shutdown();
    return 0;
}
