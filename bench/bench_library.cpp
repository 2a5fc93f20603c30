// obralec-cli over a tree of 10,000 small pictures (100 folders of 100, two levels) with -r -o,
// against the floor: the same pictures in one flat folder converted by a plain run with -o. What
// the tree adds, listing it and mirroring it (one result folder made and opened per folder), must
// cost under 2 % of the run. The listing of a tree of 100,000 names is timed alone too. Tree and
// flat runs alternate in rounds; the fastest of each is the figure.

#include "batch/Jpeg.h"
#include "batch/Plan.h"
#include "bench/BenchSupport.h"
#include "cli/Interrupt.h"
#include "cli/Options.h"
#include "cli/Run.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Folders times pictures gives the 10,000 files of the tree, and the flat folder holds as many.
constexpr int kFolders = 100;
constexpr int kPerFolder = 100;
constexpr int kRounds = 3;
constexpr int kListedNames = 100000;

// Makes the three inputs once, before any timing. scratch must stay the first member: the paths
// below are initialised from it, and its destructor removes them all, the result folders included.
struct Pictures {
    ScratchFolder scratch;
    std::string tree = scratch.Path() + "/tree";
    std::string flat = scratch.Path() + "/flat";
    std::string listed = scratch.Path() + "/listed";

    Pictures() {
        fs::create_directories(flat);
        // Small pictures of a few kilobytes, each a little different.
        for (int f = 0; f < kFolders; ++f) {
            // Two levels with up to 12 folders in each parent: f = 13 gives 2001/2 and the last, f
            // = 99, gives 2008/4.
            const std::string folder =
                tree + "/" + std::to_string(2000 + f / 12) + "/" + std::to_string(f % 12 + 1);
            fs::create_directories(folder);
            for (int i = 0; i < kPerFolder; ++i) {
                // Numbered through the whole tree, so names do not clash in the flat folder: f = 2
                // and i = 5 give IMG_205.jpg. The same number sets the seed.
                const int n = f * kPerFolder + i;
                const std::vector<uint8_t> bytes =
                    EncodeJpeg(PhotoLike(160, 120, 1000u + static_cast<uint32_t>(n)), 85, false);
                const std::string name = "IMG_" + std::to_string(n) + ".jpg";
                // The same bytes go to both places, so the two runs differ in their folders and
                // not in the pictures.
                for (const std::string& path : {folder + "/" + name, flat + "/" + name})
                    std::ofstream(path, std::ios::binary)
                        .write(reinterpret_cast<const char*>(bytes.data()),
                               static_cast<std::streamsize>(bytes.size()));
            }
        }
        // A tree of empty names for the listing alone: 100 folders of 1,000.
        for (int f = 0; f < kListedNames / 1000; ++f) {
            // Ten parents of ten folders each: f = 57 goes to 5/57.
            const std::string folder =
                listed + "/" + std::to_string(f / 10) + "/" + std::to_string(f);
            fs::create_directories(folder);
            for (int i = 0; i < 1000; ++i) {
                // O_EXCL fails on a name that already exists, so BM_PlanTree can count on exactly
                // kListedNames files.
                const int fd = ::open((folder + "/IMG_" + std::to_string(i) + ".jpg").c_str(),
                                      O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                if (fd < 0)
                    throw std::runtime_error("cannot create a file");
                ::close(fd);
            }
        }
    }
};

// Set by main before the benchmarks run; they get only a State and find the inputs here.
Pictures* g_pictures = nullptr;

// Times RunCommand alone, with the arguments parsed once beforehand. output must be the folder
// given to -o in args, since it is what gets removed before each run.
void RunCli(benchmark::State& state, const std::vector<std::string>& args,
            const std::string& output) {
    const auto parsed = ParseArguments(args);
    // Throws if the arguments did not parse to a command. options refers into parsed, which has to
    // stay alive through the loop.
    const CliOptions& options = std::get<CliCommand>(parsed).options;
    // What the command prints goes nowhere, so the terminal's speed stays out of the time.
    std::FILE* null = std::fopen("/dev/null", "w");
    for (auto _ : state) {
        // An earlier round leaves its results behind. They are removed with the clock stopped, so
        // each run starts without an output folder and has to make its own.
        state.PauseTiming();
        fs::remove_all(output);
        state.ResumeTiming();
        TCliStreams streams{TStream::Borrow(null), TStream::Borrow(null)};
        if (RunCommand(options, streams, TInterruptState()) != 0)
            state.SkipWithError("the run failed");
    }
    std::fclose(null);
}

// The same two jobs as BM_Tree, so that only -r and the folders differ.
void BM_Flat(benchmark::State& state) {
    RunCli(state, {"-j", "2", "-o", g_pictures->scratch.Path() + "/out-flat", g_pictures->flat},
           g_pictures->scratch.Path() + "/out-flat");
}

void BM_Tree(benchmark::State& state) {
    RunCli(state,
           {"-r", "-j", "2", "-o", g_pictures->scratch.Path() + "/out-tree", g_pictures->tree},
           g_pictures->scratch.Path() + "/out-tree");
}

// Lists the empty files without converting them. The count is checked so that an incomplete
// listing is reported as an error instead of passing for a fast one.
void BM_PlanTree(benchmark::State& state) {
    for (auto _ : state) {
        const TPlan plan = PlanTree(g_pictures->listed, "*.jpg", true, "", TConvertSettings());
        if (plan.job.pictures.size() != static_cast<std::size_t>(kListedNames))
            state.SkipWithError("the listing has not every picture of the tree");
    }
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::printf("Making %d small pictures twice (a tree and a flat folder) and a tree of %d "
                "names...\n",
                kFolders * kPerFolder, kListedNames);
    Pictures pictures;
    g_pictures = &pictures;

    // Three rounds of flat, tree and listing: registering them in turn keeps a change in the
    // machine's speed from falling on one kind alone.
    for (int round = 0; round < kRounds; ++round) {
        benchmark::RegisterBenchmark("flat_folder", BM_Flat)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark("tree_recursive", BM_Tree)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark("list_tree_100000", BM_PlanTree)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    // The fastest of the three rounds for each name.
    const double flat = collector.Of("flat_folder").seconds;
    const double tree = collector.Of("tree_recursive").seconds;
    const double list = collector.Of("list_tree_100000").seconds;
    // With a flat run of 10 s and a tree run of 10.1 s this prints +1.00 %. The sign is shown
    // because the difference is small beside the runs and can come out negative.
    std::printf("\nflat folder, plain run: %8.0f ms\ntree with -r:           %8.0f ms\n"
                "listing and mirroring:  %+7.2f %% of the flat run (target < 2 %%)\n"
                "listing 100,000 names in 100 folders: %.0f ms (target well under 1000 ms)\n",
                flat * 1e3, tree * 1e3, (tree - flat) / flat * 100, list * 1e3);
    benchmark::Shutdown();
    return 0;
}
