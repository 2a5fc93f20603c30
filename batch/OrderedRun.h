#pragma once
// A run over a folder's pictures with fixed settings, converted by several threads at once and
// written in the list's order: the files written are always a prefix of the list, and a run
// that stops at a failure writes exactly what a one-at-a-time run writes, byte for byte. The
// threads that convert, and the memory budget they share, serve the window's run as well.

#include "batch/Convert.h"
#include "batch/ProcessFolder.h"
#include "platform/Color.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The run's inputs and outputs: absolute paths.
struct TOrderedRun {
    std::string folder;
    std::vector<std::string> names;
    std::string resultFolder;
    TConvertSettings settings;
    TDecodeOptions decoding;
    // Pictures converted at once, and at most held in memory; at least 1.
    int jobs = 1;
    // Bytes the pictures being decoded may hold together (their libjpeg buffers, known from the
    // header): a picture that does not fit waits for others to finish, and one that needs more
    // than the whole budget is decoded alone. The peak is then at most the budget or one
    // picture's need, whichever is larger.
    uint64_t memoryLimit = UINT64_MAX;
};

// One converting thread for each processor online.
int DefaultJobs();
// Half of the memory available as the run starts: the rest stays for the system and the other
// programs. Without the system's word, no limit.
uint64_t DefaultMemoryLimit();
// One picture of a run over pictures of several folders.
struct TRunPicture {
    // Absolute path.
    std::string source;
    // The result's file name in its result folder.
    std::string name;
    // Which of the run's result folders the result goes to.
    std::size_t folder = 0;
    // Set for a picture refused before the run (one outside the folder its result is mirrored
    // from): it fails with this error, unread, in its turn.
    std::exception_ptr refusal;
};

// A run over listed pictures: RunOrdered's run with each picture's own source and result folder.
struct TPictureRun {
    std::vector<TRunPicture> pictures;
    TConvertSettings settings;
    TDecodeOptions decoding;
    int jobs = 1;
    uint64_t memoryLimit = UINT64_MAX;
};

// The run's pictures, each by its path in the run's folder.
TPictureRun PicturesOf(const TOrderedRun& run);

// The result folder of a picture's folder index, asked for on the calling thread just before
// the picture is written; what it throws is that picture's failure.
using TResultFolderSource = std::function<const TFolder&(std::size_t folder)>;

// Told of the run's progress on the calling thread; only CancelRequested is also asked by the
// converting threads.
class IOrderedRunHost {
public:
    virtual ~IOrderedRunHost() = default;

    // Read before each picture starts and while waiting for one, from any thread, with the
    // run's lock held (it must not block). Once true, no new picture starts, and those already
    // started are finished and written in order before the run ends as cancelled.
    virtual bool CancelRequested() = 0;
    // Before waiting for the picture at index (written, so far: index pictures).
    virtual void Waiting(int index) = 0;
    // The picture at index is written; its decoder's warning, if any.
    virtual void Written(int index, const std::optional<TPictureWarning>& warning) = 0;
    // The picture at index failed. True: it is skipped and the run goes on; false: the error
    // leaves the run, after the pictures still in progress finished (none of them is written).
    virtual bool Failed(int index, const std::exception& error) = 0;
    // Called on the calling thread between two writes: before waiting for each picture, and
    // every few milliseconds while it waits (then with the run's lock held). The place where
    // the process may end at once, as no result is being written there.
    virtual void Idle() {}
    // Before Written: the picture as written (its orientation, its notes), and the
    // milliseconds its conversion took.
    virtual void Committed(int index, const TConvertedPicture& picture, uint32_t milliseconds) {
        (void)index;
        (void)picture;
        (void)milliseconds;
    }
};

// Converts every picture in order into results, the run's result folder as PrepareResultFolder
// opened it. Errors other than a picture's leave as exceptions.
TRunEnd RunOrdered(const TOrderedRun& run, const TFolder& results, IOrderedRunHost& host);

// RunOrdered over listed pictures, each written into the folder that results gives for it.
TRunEnd RunPictures(const TPictureRun& run, const TResultFolderSource& results,
                    IOrderedRunHost& host);

// The result folder made ready and opened (OpenResultFolder), and the temporary files that dead
// writers left there of results under these names removed.
TFolder PrepareResultFolder(const std::string& resultFolder, const std::vector<std::string>& names);

// What identifies a file's content without reading it: device, inode, length, and the times of
// the last change of its data and of its entry. Two stamps are equal only where both are known.
struct TFileStamp {
    bool known = false;
    uint64_t device = 0, inode = 0;
    int64_t size = 0;
    int64_t modified = 0, changed = 0; // nanoseconds

    friend bool operator==(const TFileStamp& a, const TFileStamp& b) {
        return a.known && b.known && a.device == b.device && a.inode == b.inode &&
               a.size == b.size && a.modified == b.modified && a.changed == b.changed;
    }
};

// The stamp of the file a path leads to now; unknown where it cannot be looked at.
TFileStamp FileStampOf(const std::string& path);

// A picture converted by the pool, and what it was converted from.
struct TPoolResult {
    TConvertedPicture picture;
    std::exception_ptr error;
    // The file as it was before the conversion read it and still was after it; unknown where
    // it changed meanwhile.
    TFileStamp stamp;
    // Started once the writer had reached the picture (TConversionPool::Reach).
    bool fresh = false;
    // What its conversion took.
    uint32_t milliseconds = 0;
};

// The threads that convert a run's pictures ahead of the one writer, which takes them in list
// order. `jobs` threads convert, so at most that many pictures are decoded at once; a picture is
// started only while it lies within kResultsAhead x jobs of the first one the writer has not
// released, so that the finished ones waiting for their turn are bounded too. Pictures are
// started in list order, the lowest first. The settings may change during the run: a change
// drops what was converted with the earlier ones and converts those pictures again.
class TConversionPool {
public:
    // cancelRequested (optional) is asked with the pool's lock held before every picture that
    // starts and while the writer waits; once true, no picture starts any more.
    TConversionPool(const TPictureRun& run, TSettingsSource settings,
                    std::function<bool()> cancelRequested = {});
    // Lets the pictures in progress finish, starts none, and waits for every thread.
    ~TConversionPool();

    TConversionPool(const TConversionPool&) = delete;
    TConversionPool& operator=(const TConversionPool&) = delete;

    // Blocks until the picture at index is converted; nothing when the run was cancelled before
    // it started. idle is called before every wait, with the pool's lock held.
    const TPoolResult* Await(std::size_t index, const std::function<void()>& idle);
    // The picture at index if it is converted with the settings of now; does not block.
    const TPoolResult* Ready(std::size_t index);
    // The writer is done with the picture at index: its memory goes, and the next may start.
    void Release(std::size_t index);

    // The writer has reached the picture at index: its conversion from now on is fresh.
    void Reach(std::size_t index);
    // The settings the pictures are converted with from now on; those converted or being
    // converted with the earlier ones are converted again.
    void ChangeSettings(TSettingsSource settings);
    // The picture at index converted again, its earlier result dropped.
    void Reconvert(std::size_t index);
    // No picture starts any more.
    void Stop();
    // Stopped, and no picture is being converted.
    bool Stopped();
    // No picture being converted and none that could start.
    bool Quiet();

    // Called from the converting threads, with the pool's lock held, whenever a picture is
    // converted or a thread has ended; it must not block.
    void SetWakeUp(std::function<void()> wakeUp);
    // Counts those moments; WaitForChange blocks until the count is no longer seen, or until
    // timeout passed.
    uint64_t Changes();
    void WaitForChange(uint64_t seen, std::chrono::milliseconds timeout);

private:
    enum class TState { Waiting, Converting, Done };
    struct TSlot {
        TState state = TState::Waiting;
        // Counts the times the writer asked for the picture anew.
        uint64_t generation = 0;
        TPoolResult result;
    };

    static uint64_t NeedOf(const IPicture& picture);
    uint64_t Reserve(uint64_t need);
    void ReleaseBudget(uint64_t reserved);
    // With the lock held.
    void StopOnCancel();
    // With the lock held: the lowest picture that may start, or the slots' count.
    std::size_t Startable() const;
    void Work();

    const TPictureRun& m_run;
    std::function<bool()> m_cancelRequested;
    const std::size_t m_ahead;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<TSlot> m_slots;
    TSettingsSource m_settings;
    uint64_t m_version = 0;       // counts the changes of the settings
    std::size_t m_released = 0;   // pictures the writer is done with
    std::size_t m_reached = 0;    // pictures the writer has reached, the one at hand included
    std::size_t m_converting = 0; // pictures being converted
    uint64_t m_reserved = 0;      // the budget the pictures being decoded hold
    bool m_stop = false;
    uint64_t m_changes = 0;
    std::function<void()> m_wakeUp;
    std::vector<std::thread> m_threads;
};
