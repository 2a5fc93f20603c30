#pragma once
// The engine that runs a job: several threads convert the pictures ahead, and one writer takes
// them in the job's order, so that the files written are always a prefix of the job and a run
// that stops at a failure writes exactly what a one-at-a-time run writes, byte for byte. The
// writer makes its results durable a batch at a time: written into temporary files, synced
// together, then renamed in order; a result is never under its name before it is on the disk. Its
// host (the window, the command line, a test) is asked for everything that can change while the
// job runs and told of everything that happens.

#include "batch/Convert.h"
#include "batch/Job.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>

// What the engine waits for while other threads work: the picture at hand, a result being
// written, or the end of the threads once the run is over.
class IConversionWait {
public:
    virtual ~IConversionWait() = default;

    // True once the wait is over; asked on the run's thread.
    virtual bool Done() = 0;
    // No picture being converted and none that could start.
    virtual bool Quiet() = 0;
    // Blocks until the wait may be over, a few milliseconds at most.
    virtual void Block() = 0;
    // Called from the working threads whenever the wait may be over (it must not block);
    // empty: nothing is called.
    virtual void SetWakeUp(std::function<void()> wakeUp) = 0;
};

class IJobHost {
public:
    virtual ~IJobHost() = default;

    // The first result folder is ready (TJob::FirstFolder) and no picture has been written: the
    // run is under way. An error before this is the job's own, not a picture's.
    virtual void Started() {}
    // On the run's thread before each picture's turn (the window lets its events run here).
    virtual void BeforePicture(std::size_t index) { (void)index; }
    // Read on the run's thread after BeforePicture: once true, the run ends as cancelled.
    virtual bool CancelRequested() = 0;
    // Asked from any thread, with the engine's lock held, before a picture starts converting
    // and while the run waits for one (it must not block): once true, no picture starts any
    // more. The window's cancel is read on its own thread only, so it never stops them.
    virtual bool StopRequested() { return false; }
    // On a cancel: true, and the pictures started before it are still finished and written in
    // order before the run ends (as cancelled where it left any out); false, and the run ends
    // at once, dropping them.
    virtual bool WritesStartedOnCancel() { return false; }
    // Read at each picture's turn: the settings of it and the pictures after it where they
    // changed; what was converted ahead with the earlier ones is converted again.
    virtual std::optional<TSettingsSource> SettingsAtTurn() { return std::nullopt; }
    // Whether a picture converted before its turn is taken only from its file as it still is
    // then, and a failure met early is met anew at its turn.
    virtual bool RechecksFiles() { return false; }
    // Whether each result is written by a thread of its own while the run waits in
    // AwaitConversion: syncing a large result to the disk takes long enough for a window that
    // waited without its events to be taken for hung.
    virtual bool WritesAside() { return false; }
    // Whether each result is made durable, put under its name and told (Written) before the
    // next picture's turn, as the window shows its pictures one by one; otherwise results are
    // committed in batches, which costs a slow disk far fewer waits.
    virtual bool CommitsEachResult() { return false; }
    // Returns once wait.Done(): the run waits here, on its own thread, while a picture is
    // converted or written by another thread.
    virtual void AwaitConversion(IConversionWait& wait) {
        while (!wait.Done())
            wait.Block();
    }

    // The picture at index is written: the picture as written, and what its conversion took.
    virtual void Written(std::size_t index, const TConvertedPicture& picture,
                         uint32_t milliseconds) = 0;
    // The picture at index failed with error (the run is inside the catch of it). True: the run
    // goes on with the next picture; false, or an exception, and the run stops there, after the
    // pictures in progress finished (none of them is written).
    virtual bool Failed(std::size_t index, const std::exception& error) = 0;
};

enum class TRunEnd { Normal, Cancelled };

// Runs the job: its first result folder made ready (EContext naming it where it cannot be), then
// every picture converted and written into its result folder, each made ready (created below the
// output where missing, what a killed run left of its results removed) when its first picture
// is written; a failure there is that picture's. Errors that the host does not go on from leave
// as exceptions; pictures finished before them stay written.
TRunEnd RunJob(const TJob& job, IJobHost& host);
