/*
 * Builds write hooks, installs them for a scope, and runs code in forked children. A hook returns
 * 0 to let a stage pass or an errno value to make it fail. A DieAt hook belongs in a body given to
 * RunInChild, since elsewhere it would end the test program itself.
 */
#include "support/WriteFaults.h"

#include <memory>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace testing_support {

ScopedWriteFault::ScopedWriteFault(write_faults::Hook hook) {
    write_faults::SetWriteHook(std::move(hook));
}

ScopedWriteFault::~ScopedWriteFault() {
    // Clears the hook instead of restoring an earlier one, so these scopes do not nest.
    write_faults::SetWriteHook({});
}

write_faults::Hook FailAt(write_faults::WriteStage stage, int errnum, int nth) {
    // The counter is shared, so copies of the hook count together.
    auto seen = std::make_shared<int>(0);
    return [=](write_faults::WriteStage at) {
        if (at != stage)
            return 0;
        return ++*seen == nth ? errnum : 0;
    };
}

write_faults::Hook DieAt(write_faults::WriteStage stage, int exitCode) {
    return [=](write_faults::WriteStage at) {
        if (at == stage)
            _exit(exitCode);
        return 0;
    };
}

int RunInChild(const std::function<void()>& body) {
    const pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        try {
            body();
        } catch (...) {
            // An exception must not unwind into the child's copy of the test runner.
            _exit(126);
        }
        // _exit skips exit handlers and the flushing of buffers copied from the parent.
        _exit(0);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        throw std::runtime_error("waitpid failed");
    // A child killed by signal 9 gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int DeadPid() {
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    int status = 0;
    // Until it is reaped, an ended child still holds its process id.
    waitpid(child, &status, 0);
    return static_cast<int>(child);
}

} // namespace testing_support
