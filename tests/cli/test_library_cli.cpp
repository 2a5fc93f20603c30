// obralec-cli over a photo library as a process, for what only a process shows: a run killed
// with kill -9 and resumed with --skip-existing, the report read by jq and its failed pictures
// fed back through a pipe into --files-from, the shard taken from a job runner's variables.

#include "batch/Jpeg.h"
#include "cli/CliFiles.h"
#include "cli/CliProcess.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <sched.h>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using cli_files::CountResults;
using cli_files::Files;
using cli_files::TreeFiles;
using cli_files::WriteJpeg;
using cli_process::Result;
using cli_process::Text;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// A shell command's standard output; the command runs in cwd.
std::string Shell(const std::string& cwd, const std::string& command, int* status = nullptr) {
    const std::string full = "cd '" + cwd + "' && " + command;
    std::FILE* pipe = ::popen(full.c_str(), "r");
    std::string out;
    char buffer[4096];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe))
        out += buffer;
    const int rc = pipe ? ::pclose(pipe) : -1;
    if (status)
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

class CliLibraryProcess : public ::testing::Test {
protected:
    TempDir m_work;
    TempDir m_io;

    Result Run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
        return cli_process::Run(args, m_work.Path(), m_io.Path(), env);
    }
};

} // namespace

// kill -9 in the middle of a run, then the same run with --skip-existing: it converts exactly
// the pictures the first did not finish, and the results are those of an uninterrupted run.
TEST_F(CliLibraryProcess, SkipExistingResumesAKilledRun) {
    // Enough for the run to last several batches of results.
    const int count = 96;
    for (int d = 0; d < 3; ++d)
        fs::create_directories(m_work / ("lib/" + std::to_string(d)));
    for (int i = 0; i < count; ++i)
        WriteJpeg(m_work / ("lib/" + std::to_string(i % 3) + "/p" + std::to_string(i) + ".jpg"),
                  1600, 1200);
    ASSERT_EQ(Run({"-r", "-o", "whole", "lib"}).exitCode, 0);
    const Files whole = TreeFiles(m_work / "whole");
    ASSERT_EQ(whole.size(), static_cast<std::size_t>(count));

    const pid_t pid = cli_process::Spawn({"-r", "-j", "1", "-o", "out", "lib"}, m_work.Path(),
                                         m_io / "out", m_io / "err");
    // Killed once a few results are there and well before the end.
    for (int waited = 0; CountResults(m_work / "out") < 4 && waited < 3000; ++waited)
        ::usleep(2000);
    ::kill(pid, SIGKILL);
    EXPECT_EQ(cli_process::ExitCode(pid), 128 + SIGKILL);
    const Files done = TreeFiles(m_work / "out");
    ASSERT_GE(done.size(), 4u);
    ASSERT_LT(done.size(), static_cast<std::size_t>(count));

    const Result resumed =
        Run({"-r", "-o", "out", "--skip-existing", "--report", "r.jsonl", "lib"});
    ASSERT_EQ(resumed.exitCode, 0) << resumed.err;
    std::set<std::string> converted;
    for (const std::string& line :
         {Shell(m_work.Path(), "jq -r 'select(.status==\"converted\").path' r.jsonl")}) {
        std::size_t start = 0;
        for (std::size_t end; (end = line.find('\n', start)) != std::string::npos; start = end + 1)
            converted.insert(line.substr(start, end - start));
    }
    std::set<std::string> missing;
    for (const auto& [path, bytes] : whole)
        if (!done.count(path))
            missing.insert(path);
    EXPECT_EQ(converted, missing);
    EXPECT_EQ(TreeFiles(m_work / "out"), whole);
}

// The report read by jq: every line parses, the statuses and counts are the run's, and the
// failed pictures fed back through --files-from (a name that is not UTF-8 by its base64 form)
// are converted, and only they.
TEST_F(CliLibraryProcess, ReportFeedsTheFailedPicturesBack) {
    int status = -1;
    Shell(m_work.Path(), "command -v jq", &status);
    ASSERT_EQ(status, 0) << "jq is needed (scripts/deps.sh installs it)";
    const std::string latin1 = "caf\xe9.jpg";
    fs::create_directories(m_work / "lib/x");
    fs::create_directories(m_work / "lib/y");
    WriteJpeg(m_work / "lib/a.jpg", 200, 100);
    WriteJpeg(m_work / "lib/x/b.jpg", 100, 200);
    WriteFile(m_work / "lib/x/bad.jpg", std::string("not a picture"));
    WriteFile(m_work / ("lib/y/" + latin1), std::string("not a picture either"));
    const Result r = Run({"-r", "-k", "--report", "r.jsonl", "-o", "out", "lib"});
    EXPECT_EQ(r.exitCode, 1);

    EXPECT_EQ(Shell(m_work.Path(), "jq -c . r.jsonl >/dev/null; echo $?"), "0\n");
    EXPECT_EQ(Shell(m_work.Path(), "jq -r .status r.jsonl | sort | uniq -c | tr -s ' '"),
              " 2 converted\n 2 failed\n 1 summary\n");
    EXPECT_EQ(Shell(m_work.Path(),
                    "jq -r 'select(.status==\"summary\") | [.total, .converted, .failed] | @csv' "
                    "r.jsonl"),
              "4,2,2\n");

    // Both mended, then the failed ones given back: the recipe of the manual page.
    WriteJpeg(m_work / "lib/x/bad.jpg", 60, 60);
    WriteJpeg(m_work / ("lib/y/" + latin1), 60, 30);
    const std::string program = OBRALEC_CLI;
    const std::string recipe =
        "jq -r 'select(.status==\"failed\") | .source_base64 // (.source|@base64)' r.jsonl | "
        "perl -MMIME::Base64 -ne 'print decode_base64($_), \"\\0\"' | '" +
        program + "' --files-from - -0 --base lib -o again";
    Shell(m_work.Path(), recipe + " >/dev/null 2>&1; echo $?", &status);
    EXPECT_EQ(status, 0);
    const Files again = TreeFiles(m_work / "again");
    EXPECT_EQ(again.size(), 2u);
    EXPECT_TRUE(again.count("x/bad.jpg"));
    EXPECT_TRUE(again.count("y/" + latin1));
}

// --shard auto reads the job runner's index: Slurm's array, a Kubernetes Indexed Job with its
// count given; none found is a usage error that names the variables.
TEST_F(CliLibraryProcess, ShardAutoFromTheJobRunner) {
    fs::create_directory(m_work / "lib");
    for (int i = 0; i < 12; ++i)
        WriteJpeg(m_work / ("lib/p" + std::to_string(i) + ".jpg"), 40, 30);
    std::size_t total = 0;
    for (int i = 0; i < 3; ++i) {
        const std::string out = "slurm" + std::to_string(i);
        const Result r = Run({"--shard", "auto", "-o", out, "lib"},
                             {"SLURM_ARRAY_TASK_ID=" + std::to_string(i + 1),
                              "SLURM_ARRAY_TASK_MIN=1", "SLURM_ARRAY_TASK_MAX=3"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        total += TreeFiles(m_work / out).size();
        const Result k8s = Run({"--shard", "auto/3", "-o", "k8s", "lib"},
                               {"JOB_COMPLETION_INDEX=" + std::to_string(i)});
        ASSERT_EQ(k8s.exitCode, 0) << k8s.err;
        EXPECT_EQ(TreeFiles(m_work / "k8s"), TreeFiles(m_work / out));
        fs::remove_all(m_work / "k8s");
    }
    EXPECT_EQ(total, 12u);
    const Result none =
        Run({"--shard", "auto/4", "-o", "none", "lib"},
            {"SLURM_ARRAY_TASK_ID=", "JOB_COMPLETION_INDEX=", "AWS_BATCH_JOB_ARRAY_INDEX="});
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_NE(none.err.find("SLURM_ARRAY_TASK_ID, JOB_COMPLETION_INDEX, AWS_BATCH_JOB_ARRAY_INDEX"),
              std::string::npos)
        << none.err;
    EXPECT_FALSE(fs::exists(m_work / "none"));
    // A count beyond 32 bits is refused by its variable, not read as another number.
    const Result wide =
        Run({"--shard", "auto", "-o", "wide", "lib"},
            {"SLURM_ARRAY_TASK_ID=0", "SLURM_ARRAY_TASK_MIN=0", "SLURM_ARRAY_TASK_MAX=4294967295"});
    EXPECT_EQ(wide.exitCode, 2);
    EXPECT_EQ(wide.err,
              "obralec-cli: --shard auto: SLURM_ARRAY_TASK_MAX=4294967295 je víc než 2147483648\n");
    EXPECT_FALSE(fs::exists(m_work / "wide"));
}

// --skip-existing takes only a regular file at a result's place for a finished result, a link
// there not followed: a link (to a newer file), a FIFO or a folder there fails its picture by
// name, and with -k the run goes on. Nothing at those places is touched.
TEST_F(CliLibraryProcess, SkipExistingTakesOnlyAFileForAResult) {
    fs::create_directory(m_work / "lib");
    fs::create_directory(m_work / "out");
    for (const char* name : {"file", "link", "fifo", "folder", "new"})
        WriteJpeg(m_work / ("lib/" + std::string(name) + ".jpg"), 40, 30);
    ASSERT_EQ(Run({"-o", "done", "lib"}).exitCode, 0);
    fs::copy_file(m_work / "done/file.jpg", m_work / "out/file.jpg");
    WriteFile(m_work / "newer.jpg", std::string("not this run's result"));
    fs::create_symlink(m_work / "newer.jpg", m_work / "out/link.jpg");
    ASSERT_EQ(::mkfifo((m_work / "out/fifo.jpg").c_str(), 0600), 0);
    fs::create_directory(m_work / "out/folder.jpg");

    const Result r = Run({"-k", "--skip-existing", "-o", "out", "lib"});
    EXPECT_EQ(r.exitCode, 1);
    const struct {
        const char* name;
        const char* kind;
    } refused[] = {{"link", "odkaz"}, {"fifo", "roura"}, {"folder", "složka"}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const std::string result = m_work / ("out/" + std::string(c.name) + ".jpg");
        EXPECT_NE(r.err.find(std::string(c.name) + ".jpg: na místě výsledku „" + result + "“ je " +
                             c.kind + ", ne soubor; --skip-existing jej nenahradí"),
                  std::string::npos)
            << r.err;
    }
    EXPECT_NE(r.out.find("převedeno obrázků: 1, chybných: 3, přeskočených hotových: 1"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(ReadFile(m_work / "out/new.jpg"), ReadFile(m_work / "done/new.jpg"));
    EXPECT_EQ(Text(m_work / "newer.jpg"), "not this run's result");
    EXPECT_TRUE(fs::is_symlink(m_work / "out/link.jpg"));
    EXPECT_TRUE(fs::is_fifo(m_work / "out/fifo.jpg"));
    EXPECT_TRUE(fs::is_directory(m_work / "out/folder.jpg"));
}

// In a linked folder (cd link), the default --base is the folder as the shell spells it: a list
// of "$PWD/..." paths and one of relative paths both convert, their results under -o as in
// the folder's tree.
TEST_F(CliLibraryProcess, DefaultBaseIsTheFolderAsTheShellSpellsIt) {
    fs::create_directories(m_work / "real/sub");
    WriteJpeg(m_work / "real/a.jpg", 40, 30);
    WriteJpeg(m_work / "real/sub/b.jpg", 30, 40);
    fs::create_directory_symlink(m_work / "real", m_work / "link");
    const std::string cli = OBRALEC_CLI;
    for (const char* list : {"find \"$PWD/\" -name '*.jpg'", "find . -name '*.jpg'"}) {
        SCOPED_TRACE(list);
        fs::remove_all(m_work / "real/out");
        int status = -1;
        const std::string said =
            Shell(m_work / "link",
                  std::string(list) + " | '" + cli + "' --files-from - -o out 2>&1", &status);
        EXPECT_EQ(status, 0) << said;
        const Files results = TreeFiles(m_work / "real/out");
        EXPECT_EQ(results.size(), 2u) << said;
        EXPECT_EQ(results.count("a.jpg"), 1u) << said;
        EXPECT_EQ(results.count("sub/b.jpg"), 1u) << said;
    }
}

// The default --jobs follows the processors the process may use: started on two of them (as
// under "taskset -c 0-1"), the run has its main thread and two converting ones, whatever the
// machine has.
TEST_F(CliLibraryProcess, DefaultJobsAreTheProcessorsTheProcessMayUse) {
    cpu_set_t mask;
    ASSERT_EQ(::sched_getaffinity(0, sizeof mask, &mask), 0);
    if (CPU_COUNT(&mask) < 2)
        GTEST_SKIP() << "needs two processors";
    fs::create_directories(m_work / "p");
    for (int i = 0; i < 8; ++i)
        WriteJpeg(m_work / ("p/" + std::to_string(i) + ".jpg"), 1200, 900, true);
    for (const int cpus : {1, 2}) {
        SCOPED_TRACE(cpus);
        // A spawned program inherits the spawning thread's mask.
        cpu_set_t narrow;
        CPU_ZERO(&narrow);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cpus; ++cpu)
            if (CPU_ISSET(cpu, &mask)) {
                CPU_SET(cpu, &narrow);
                ++taken;
            }
        ASSERT_EQ(::sched_setaffinity(0, sizeof narrow, &narrow), 0);
        const pid_t pid =
            cli_process::Spawn({"--size", "100", "-o", "out" + std::to_string(cpus), "p"},
                               m_work.Path(), m_io / "out", m_io / "err");
        ::sched_setaffinity(0, sizeof mask, &mask);
        std::size_t threads = 0;
        const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
        for (int status = 0; ::waitpid(pid, &status, WNOHANG) == 0;) {
            std::error_code error;
            std::size_t now = 0;
            for (fs::directory_iterator it(tasks, error), end; !error && it != end;
                 it.increment(error))
                ++now;
            threads = std::max(threads, now);
            ::usleep(2000);
        }
        EXPECT_EQ(threads, static_cast<std::size_t>(1 + cpus)) << Text(m_io / "err");
        EXPECT_EQ(CountResults(m_work / ("out" + std::to_string(cpus))), 8u);
    }
}
