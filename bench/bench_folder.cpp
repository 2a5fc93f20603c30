// A folder of twenty 12-megapixel photo-like JPEGs (half baseline, half progressive, some
// portrait) converted at N = 800 with the square by ProcessFolder, against the floor: the same
// files read and decoded at full size by libjpeg with the decoder's parameters, nothing else.
// Then the command line's run (RunJob) on one and on two threads: its throughput ratio and
// the peak memory of each. Floor and runs alternate in rounds; the fastest of each is the figure.

#include "batch/FileList.h"
#include "batch/Jpeg.h"
#include "batch/Plan.h"
#include "batch/ProcessFolder.h"
#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>

namespace fs = std::filesystem;

namespace {

// Also the divisor of the faults per picture, which holds because each benchmark is registered
// with a single iteration.
constexpr int kPictures = 20;
constexpr int kRounds = 5;
constexpr int32_t kLong = 4000, kShort = 3000;

// Writes the pictures once, before any timing, and keeps their paths and total size. The seeds are
// fixed, 1000 to 1019, so every start of the program works on the same pictures.
class Folder {
public:
    Folder() : m_path(m_scratch.Path()) {
        for (int i = 0; i < kPictures; ++i) {
            // Indexes 3, 7, 11, 15 and 19 are portrait. They are odd, so the portraits are among
            // the progressive files and the baseline ones are landscape.
            const bool portrait = i % 4 == 3;
            const TBitmap photo =
                FinePhotoLike(portrait ? kShort : kLong, portrait ? kLong : kShort, 1000u + i);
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
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    const std::string& Path() const { return m_path; }
    const std::vector<std::string>& Files() const { return m_files; }
    std::size_t Bytes() const { return m_bytes; }

private:
    // Declared before m_path, which is initialised from it. Its destructor removes the pictures.
    ScratchFolder m_scratch;
    std::string m_path;
    std::vector<std::string> m_files;
    std::size_t m_bytes = 0;
};

// The benchmark functions get only a State, so they reach the pictures through this. main sets it
// before the benchmarks run, and the folder outlives them on main's stack.
Folder* g_folder = nullptr;

// The floor for one file: read it whole, decode it at full size into one raster.
void DecodeFloor(const std::string& path, std::vector<uint8_t>& pixels) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr jerr{};
    // The error manager has to be in place before jpeg_create_decompress, which may already report
    // through it. The standard one ends the process on a fatal error, so no call below returns a
    // failure to check.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    // The library reads straight from this buffer, so bytes must live until the decoding is
    // finished.
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    // Set between the two calls: jpeg_read_header fills in the defaults and would overwrite it,
    // and jpeg_start_decompress fixes the parameters.
    cinfo.dct_method = JDCT_FLOAT;
    jpeg_start_decompress(&cinfo);
    // The output sizes are known only after jpeg_start_decompress. A landscape picture in three
    // components has 4000 * 3 = 12000 bytes a row and 36,000,000 in all; a portrait one comes to
    // the same total, so the resize allocates for the first file and reuses the buffer for the
    // next.
    const std::size_t stride = std::size_t{cinfo.output_width} * cinfo.output_components;
    pixels.resize(stride * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        // output_scanline moves on with each row read, so it gives both the place of the next row
        // and the end of the loop.
        JSAMPROW row = pixels.data() + stride * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
}

// Stands in for the user's window with fixed answers: size 800, the square, white, quality 85, no
// cancelling. The names are listed in the constructor, so a benchmark that makes its host inside
// the loop times the listing too.
class BenchHost : public IBatchHost {
public:
    explicit BenchHost(const std::string& folder)
        : m_folder(folder), m_names(ListJpegFiles(folder, kPictureMask)) {}
    std::string WorkingFolder() override { return m_folder; }
    int FileCount() override { return static_cast<int>(m_names.size()); }
    // Not range-checked: index must be from 0 to FileCount() - 1.
    std::string FileItem(int index) override { return m_names[static_cast<std::size_t>(index)]; }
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
    std::string m_folder;
    std::vector<std::string> m_names;
};

void BM_Floor(benchmark::State& state) {
    std::vector<uint8_t> pixels;
    // The count runs from the start of the process, so the difference over the loop is what
    // belongs to this benchmark.
    const long faults = MinorFaults();
    for (auto _ : state) {
        ResetPeak();
        for (const std::string& file : g_folder->Files()) {
            DecodeFloor(file, pixels);
            benchmark::DoNotOptimize(pixels.data());
        }
        // Swapping with an empty vector gives the memory back, where clear() would keep it. The
        // release is thus part of the timed work.
        std::vector<uint8_t>().swap(pixels);
    }
    state.counters["peak_MiB"] = PeakMiB();
    state.counters["faults_per_picture"] = double(MinorFaults() - faults) / kPictures;
}

// The floor on several threads: the files dealt out in turn to range(0) threads, each reading
// and decoding its own, as a run on that many cores could at best.
void BM_FloorThreads(benchmark::State& state) {
    const auto threads = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        std::vector<std::thread> workers;
        for (std::size_t t = 0; t < threads; ++t)
            workers.emplace_back([t, threads] {
                // One buffer per worker, reused for its files, so the threads share nothing they
                // write to.
                std::vector<uint8_t> pixels;
                const std::vector<std::string>& files = g_folder->Files();
                // With 4 threads, worker 1 takes files 1, 5, 9, 13 and 17; the workers need no
                // lock or common counter.
                for (std::size_t i = t; i < files.size(); i += threads) {
                    DecodeFloor(files[i], pixels);
                    benchmark::DoNotOptimize(pixels.data());
                }
            });
        // The time ends with the slowest worker. Joining also has to come before the vector goes,
        // since destroying a running std::thread ends the program.
        for (std::thread& worker : workers)
            worker.join();
    }
}

// The whole run is timed, from listing the folder in the host's constructor to the end of
// ProcessFolder.
void BM_ProcessFolder(benchmark::State& state) {
    const long faults = MinorFaults();
    for (auto _ : state) {
        ResetPeak();
        BenchHost host(g_folder->Path());
        if (ProcessFolder(host) != TRunEnd::Normal)
            state.SkipWithError("run did not end normally");
    }
    state.counters["peak_MiB"] = PeakMiB();
    state.counters["faults_per_picture"] = double(MinorFaults() - faults) / kPictures;
}

// The command line's course of a run: no event passes, the pictures written as they come.
class OrderedHost : public IJobHost {
public:
    bool CancelRequested() override { return false; }
    void Written(std::size_t, const TConvertedPicture&, uint32_t) override {}
    bool Failed(std::size_t, const std::exception&) override { return false; }
};

// The plan is made once, before the loop, so unlike BM_ProcessFolder this leaves the listing out
// of the time.
void BM_Ordered(benchmark::State& state) {
    TConvertSettings settings;
    settings.size = 800;
    TPlan plan = PlanTree(g_folder->Path(), kPictureMask, false, "", settings);
    plan.job.jobs = static_cast<int>(state.range(0));
    const long faults = MinorFaults();
    for (auto _ : state) {
        // Other benchmarks ran before in this process and may have left memory resident. The
        // counter set below therefore shows the growth over this start, beside the whole peak that
        // Collector keeps.
        const long start = ResetPeakKiB();
        OrderedHost host;
        if (RunJob(plan.job, host) != TRunEnd::Normal)
            state.SkipWithError("run did not end normally");
        state.counters["above_idle_MiB"] = PeakAboveMiB(start);
    }
    state.counters["peak_MiB"] = PeakMiB();
    state.counters["faults_per_picture"] = double(MinorFaults() - faults) / kPictures;
}

} // namespace

int main(int argc, char** argv) {
    // Takes the library's own flags out of the arguments before anything else runs.
    benchmark::Initialize(&argc, argv);
    std::printf("Generating %d photo-like %d x %d JPEGs...\n", kPictures, kLong, kShort);
    Folder folder;
    g_folder = &folder;
    std::printf("%s: %.1f MB in %d files\n", folder.Path().c_str(), folder.Bytes() / 1e6,
                kPictures);

    // The same names are registered again in each round, 7 benchmarks a round and 35 in all. They
    // run in the order of registration, so a slow spell of the machine touches floor and runs
    // alike, and Collector merges the repeats by name.
    for (int round = 0; round < kRounds; ++round) {
        benchmark::RegisterBenchmark("floor_decode_full_size", BM_Floor)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark("process_folder_N800_square", BM_ProcessFolder)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        // One thread is not registered here: the plain floor above serves as its figure in the
        // table at the end.
        for (const int jobs : {2, 4})
            benchmark::RegisterBenchmark(
                ("floor_decode_full_size_j" + std::to_string(jobs)).c_str(), BM_FloorThreads)
                ->Arg(jobs)
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        for (const int jobs : {1, 2, 4})
            benchmark::RegisterBenchmark(
                ("ordered_run_N800_square_j" + std::to_string(jobs)).c_str(), BM_Ordered)
                ->Arg(jobs)
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    }
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    // These names must match the registered ones exactly, since Of makes default figures (1e300
    // seconds) for a name it does not know.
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
    const auto one = collector.Of("ordered_run_N800_square_j1");
    const auto two = collector.Of("ordered_run_N800_square_j2");
    line("command line, -j 1:", one);
    line("command line, -j 2:", two);
    std::printf("throughput -j 2 / -j 1: %.2f (target >= 1.7 on 2 cores)\n",
                one.seconds / two.seconds);
    // The command line's run against the floor on as many threads as it has jobs.
    std::printf("\n%-6s %12s %12s %10s %12s\n", "jobs", "floor ms", "run ms", "run/floor",
                "efficiency");
    for (const int jobs : {1, 2, 4}) {
        const std::string suffix = "_j" + std::to_string(jobs);
        const auto threadFloor =
            jobs == 1 ? floor : collector.Of("floor_decode_full_size" + suffix);
        const auto ordered = collector.Of("ordered_run_N800_square" + suffix);
        // Efficiency is the speed-up over one job divided by the jobs. If one job takes 4 s and
        // two take 2.5 s, it is 4 / (2 * 2.5) = 0.80; for one job it is 1.
        std::printf("%-6d %12.0f %12.0f %10.2f %12.2f\n", jobs, threadFloor.seconds * 1e3,
                    ordered.seconds * 1e3, ordered.seconds / threadFloor.seconds,
                    one.seconds / (jobs * ordered.seconds));
    }
    benchmark::Shutdown();
    return 0;
}
