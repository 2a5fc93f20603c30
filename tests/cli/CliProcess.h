#pragma once
// Running the built obralec-cli as a process, with its output caught in files: one helper for
// every test of the command line.

#include "support/TestSupport.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace cli_process {

struct Result {
    int exitCode = -1;
    std::string out;
    std::string err;
};

inline std::string Text(const std::string& path) {
    const std::vector<uint8_t> bytes = testing_support::ReadFile(path);
    return {bytes.begin(), bytes.end()};
}

// This process's environment with the NAME=value overrides replacing or adding their names.
inline std::vector<std::string> Environment(const std::vector<std::string>& overrides) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const auto overridden = [&](const std::string& o) {
            return entry.compare(0, o.find('=') + 1, o, 0, o.find('=') + 1) == 0;
        };
        if (std::none_of(overrides.begin(), overrides.end(), overridden))
            env.push_back(entry);
    }
    env.insert(env.end(), overrides.begin(), overrides.end());
    return env;
}

inline std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

inline int ExitCode(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Where the program's stdout or stderr goes: the file at path, else the descriptor fd of ours
// (a pipe's end, say), else nowhere: the stream is closed.
struct Output {
    std::string path;
    int fd = -1;
};

// Starts obralec-cli in cwd with stdout and stderr going where given (stderr may be a terminal:
// it is opened for reading too, and never becomes the controlling terminal).
inline pid_t Spawn(std::vector<std::string> args, const std::string& cwd, const Output& out,
                   const Output& err, const std::vector<std::string>& env = {}) {
    args.insert(args.begin(), OBRALEC_CLI);
    std::vector<std::string> environment = Environment(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const auto direct = [&actions](int stream, const Output& to, int flags) {
        if (!to.path.empty())
            posix_spawn_file_actions_addopen(&actions, stream, to.path.c_str(), flags, 0600);
        else if (to.fd >= 0)
            posix_spawn_file_actions_adddup2(&actions, to.fd, stream);
        else
            posix_spawn_file_actions_addclose(&actions, stream);
    };
    direct(STDOUT_FILENO, out, O_WRONLY | O_CREAT | O_TRUNC);
    direct(STDERR_FILENO, err, O_RDWR | O_CREAT | O_NOCTTY);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, OBRALEC_CLI, &actions, nullptr, Pointers(args).data(),
                               Pointers(environment).data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0) << "cannot start " << OBRALEC_CLI;
    return pid;
}

inline pid_t Spawn(std::vector<std::string> args, const std::string& cwd,
                   const std::string& outPath, const std::string& errPath,
                   const std::vector<std::string>& env = {}) {
    return Spawn(std::move(args), cwd, Output{outPath}, Output{errPath}, env);
}

// Runs obralec-cli to its end in cwd; its output files go into the folder io.
inline Result Run(const std::vector<std::string>& args, const std::string& cwd,
                  const std::string& io, const std::vector<std::string>& env = {}) {
    const std::string out = io + "/out", err = io + "/err";
    ::unlink(err.c_str()); // stderr is opened without truncation
    Result r;
    r.exitCode = ExitCode(Spawn(args, cwd, out, err, env));
    r.out = Text(out);
    r.err = Text(err);
    return r;
}

} // namespace cli_process
