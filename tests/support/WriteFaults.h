#pragma once
// Fault injection for the replacing writers (settings file, results): failures at chosen points
// of a write, and a forked child for writes that end the process part-way.

#include "platform/ReplaceFile.h"

#include <functional>

namespace testing_support {

// Installs a write hook for the life of the object.
class ScopedWriteFault {
public:
    explicit ScopedWriteFault(write_faults::Hook hook);
    ~ScopedWriteFault();
    ScopedWriteFault(const ScopedWriteFault&) = delete;
    ScopedWriteFault& operator=(const ScopedWriteFault&) = delete;
};

// A hook that fails with errnum the nth time (1-based) a write reaches stage.
write_faults::Hook FailAt(write_faults::WriteStage stage, int errnum, int nth = 1);

// A hook that ends the process with _exit(exitCode) when a write reaches stage, as a crash or a
// power cut would: nothing after that point runs.
write_faults::Hook DieAt(write_faults::WriteStage stage, int exitCode);

// Runs body in a forked child and returns the child's exit code, or 128 + the signal that ended
// it. The child ends with 0 when body returns.
int RunInChild(const std::function<void()>& body);

// The process id of a child that has ended and been reaped: a process that is gone.
int DeadPid();

} // namespace testing_support
