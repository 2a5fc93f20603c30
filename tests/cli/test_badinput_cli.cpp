// The bad-input corpus through obralec-cli as a process, each case alone in its folder: a bad
// picture ends the run with exit code 1 and its message on stderr, a damaged but readable one
// converts, and no run changes anything in the folder besides the result folder.

#include "../batch/BadInputCorpus.h"
#include "batch/Jpeg.h"
#include "support/TestSupport.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

struct CliRun {
    int exitCode = -1;
    std::string out, err;
};

std::string Text(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadFile(path);
    return {bytes.begin(), bytes.end()};
}

// obralec-cli with its defaults (size 100, square, quality 85) in folder.
CliRun RunCli(const std::string& folder, const TempDir& io) {
    const std::string out = io / "out", err = io / "err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string program = OBRALEC_CLI, argument = folder;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    const int started = posix_spawn(&pid, OBRALEC_CLI, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    CliRun run;
    if (started != 0) {
        ADD_FAILURE() << "cannot start " << OBRALEC_CLI;
        return run;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = Text(out);
    run.err = Text(err);
    return run;
}

// The error box's text: a full stop after a message whose last character sorts after ".".
std::string BoxText(const std::string& message) {
    return !message.empty() && message.back() > '.' ? message + "." : message;
}

} // namespace

TEST(BadInputCli, EveryCaseEndsWithItsMessageOrConvertsAndTouchesNoInput) {
    for (const auto& c : bad_input::ReadManifest()) {
        SCOPED_TRACE(c.name + ": " + c.description);
        if (!bad_input::Available(c))
            continue;
        TempDir work, io;
        bad_input::Place(c, work.Path());
        const auto before = bad_input::Snapshot(work.Path(), "vysledek_obralec");
        const std::string results = work / "vysledek_obralec";

        const CliRun run = RunCli(work.Path(), io);
        if (c.cli == "converted") {
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(run.out, "Hotovo, převedeno obrázků: 1 (" + results + ")\n");
            EXPECT_EQ(run.err, "");
            TJPEGImage output = LoadJpeg(results + "/" + c.name);
            EXPECT_EQ(output.Width(), 100);
            EXPECT_EQ(output.Height(), 100);
        } else if (c.cli == "error") {
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, BoxText(bad_input::Substitute(c.message, work / c.name)) + "\n");
            // The result folder is made before the first picture; nothing may be in it.
            EXPECT_TRUE(fs::is_empty(results));
        } else {
            ASSERT_EQ(c.cli, "not listed");
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, "Ve vybraném umístění nejsou žádné obrázky.\n");
            EXPECT_FALSE(FileExists(results));
        }
        EXPECT_EQ(bad_input::Snapshot(work.Path(), "vysledek_obralec"), before)
            << "the run changed its input";
    }
}
