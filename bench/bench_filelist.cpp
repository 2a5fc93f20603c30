// The file list of a folder of 200,000 empty files, some not pictures, against the floor: the
// same folder read by readdir alone, the names kept and nothing else. The list must come in under
// a second; floor and list alternate in rounds and the fastest of each is the figure.

#include "batch/FileList.h"
#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 200000;
constexpr int kRounds = 5;

// Names in no order the list keeps: letter case, accents and lengths mixed, one in ten no picture.
std::string NameOf(int i) {
    static const char* const kStems[] = {"IMG_", "img_", "Čapek_", "čaj_", "DSC", "Über_", "z"};
    const unsigned scrambled = static_cast<unsigned>(i) * 2654435761u;
    std::string name =
        kStems[scrambled % 7] + std::to_string(scrambled % 1000003u) + "_" + std::to_string(i);
    return name + (i % 10 == 9 ? ".png" : (i % 3 == 0 ? ".JPG" : ".jpg"));
}

class Folder {
public:
    Folder() : m_path(m_scratch.Path()) {
        for (int i = 0; i < kFiles; ++i) {
            const int fd = ::open((m_path + "/" + NameOf(i)).c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0)
                throw std::runtime_error("cannot create a file");
            ::close(fd);
        }
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    const std::string& Path() const { return m_path; }

private:
    ScratchFolder m_scratch;
    std::string m_path;
};

Folder* g_folder = nullptr;

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

void BM_Floor(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<std::string> names;
        const std::unique_ptr<DIR, DirCloser> dir(opendir(g_folder->Path().c_str()));
        while (const dirent* entry = readdir(dir.get()))
            names.emplace_back(entry->d_name);
        benchmark::DoNotOptimize(names.data());
    }
}

void BM_FileList(benchmark::State& state) {
    for (auto _ : state) {
        const std::vector<std::string> names = ListJpegFiles(g_folder->Path(), kPictureMask);
        if (static_cast<int>(names.size()) != kFiles - kFiles / 10)
            state.SkipWithError("the list has not every picture of the folder");
    }
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::printf("Making %d empty files...\n", kFiles);
    Folder folder;
    g_folder = &folder;

    for (int round = 0; round < kRounds; ++round) {
        benchmark::RegisterBenchmark("floor_readdir", BM_Floor)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark("file_list", BM_FileList)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    const auto floor = collector.Of("floor_readdir");
    const auto list = collector.Of("file_list");
    std::printf("\nfloor (readdir): %7.0f ms\nfile list:       %7.0f ms (target < 1000 ms)\n"
                "ratio list / floor: %.1f\n",
                floor.seconds * 1e3, list.seconds * 1e3, list.seconds / floor.seconds);
    benchmark::Shutdown();
    return 0;
}
