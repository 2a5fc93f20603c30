/*
 * Worker threads convert a list of pictures while the calling thread writes the results in list
 * order. Each picture has a slot that goes from Waiting through Converting to Done, and back to
 * Waiting when its result is no longer wanted. Slots, counters and the memory budget share one
 * mutex, and one condition variable announces changes to them. RunPictures awaits a picture,
 * writes it and releases it; the release moves the window of startable pictures on, so skipping it
 * would in time leave the threads with nothing to start.
 */
#include "batch/OrderedRun.h"

#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Memory.h"
#include "platform/OsError.h"
#include "platform/ReplaceFile.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Pictures a thread may start ahead of the writer, per thread: one slow picture (a progressive
// one) then does not idle the other threads while they wait for it to be written. Only `jobs`
// pictures are converted at once; those done and waiting for their turn hold only the bytes of
// their result.
constexpr std::size_t kResultsAhead = 4;

// How often a wait for a picture looks at the cancel request.
constexpr std::chrono::milliseconds kCancelPoll{20};

// Widened before the multiplication, so the product is computed in 64 bits: 2 s and 5 ns give
// 2000000005.
int64_t Nanoseconds(const struct timespec& time) {
    return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

} // namespace

// sysconf answers -1 when it cannot tell, which gives one job; the cap of 1024 keeps the cast to
// int in range.
int DefaultJobs() {
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(std::min<long>(online, 1024)) : 1;
}

// Never 0: with 0 or 1 byte available the limit is 1, and pictures that need more are then decoded
// one at a time.
uint64_t DefaultMemoryLimit() {
    const std::optional<uint64_t> available = AvailableMemory();
    return available ? std::max<uint64_t>(*available / 2, 1) : UINT64_MAX;
}

// A failed stat gives a stamp with known false, which equals no stamp, not even another unknown
// one.
TFileStamp FileStampOf(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return {};
    TFileStamp stamp;
    stamp.known = true;
    stamp.device = static_cast<uint64_t>(status.st_dev);
    stamp.inode = static_cast<uint64_t>(status.st_ino);
    stamp.size = static_cast<int64_t>(status.st_size);
    stamp.modified = Nanoseconds(status.st_mtim);
    stamp.changed = Nanoseconds(status.st_ctim);
    return stamp;
}

TPictureRun PicturesOf(const TOrderedRun& run) {
    TPictureRun pictures;
    const std::string base = IncludeTrailingPathDelimiter(run.folder);
    pictures.pictures.reserve(run.names.size());
    for (const std::string& name : run.names)
        pictures.pictures.push_back(TRunPicture{base + name, name, 0, nullptr});
    pictures.settings = run.settings;
    pictures.decoding = run.decoding;
    pictures.jobs = run.jobs;
    pictures.memoryLimit = run.memoryLimit;
    return pictures;
}

// Keeps a reference to run, which must outlive the pool. The threads start in the body, once every
// member they use is constructed.
TConversionPool::TConversionPool(const TPictureRun& run, TSettingsSource settings,
                                 std::function<bool()> cancelRequested)
    : m_run(run), m_cancelRequested(std::move(cancelRequested)),
      m_ahead(kResultsAhead * static_cast<std::size_t>(std::max(1, run.jobs))),
      m_slots(run.pictures.size()), m_settings(std::move(settings)) {
    // No more threads than pictures: 8 jobs for 3 pictures start 3. An empty list still gets one,
    // which sleeps until Stop.
    const int threads = std::max(1, std::min<int>(run.jobs, static_cast<int>(m_slots.size())));
    m_threads.reserve(static_cast<std::size_t>(threads));
    for (int t = 0; t < threads; ++t) {
        try {
            m_threads.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
            // The system grants no more threads (a limit on processes): the run goes on
            // with those it has, and fails only when it has none.
            if (m_threads.empty())
                throw;
            break;
        }
    }
}

TConversionPool::~TConversionPool() {
    Stop();
    for (std::thread& thread : m_threads)
        thread.join();
}

// The pointer leads into the slot and holds until Release, Reconvert or ChangeSettings clears the
// result. After a stop, a picture already converting is still waited for; only one in Waiting
// gives null. idle must not call the pool's locking methods, as the mutex is not recursive.
const TPoolResult* TConversionPool::Await(std::size_t index, const std::function<void()>& idle) {
    std::unique_lock lock(m_mutex);
    while (m_slots[index].state != TState::Done) {
        if (idle)
            idle();
        StopOnCancel();
        if (m_stop && m_slots[index].state == TState::Waiting)
            return nullptr;
        // Timed, because a cancel request does not notify m_changed by itself.
        m_changed.wait_for(lock, kCancelPoll);
    }
    return &m_slots[index].result;
}

const TPoolResult* TConversionPool::Ready(std::size_t index) {
    const std::lock_guard lock(m_mutex);
    return m_slots[index].state == TState::Done ? &m_slots[index].result : nullptr;
}

void TConversionPool::Release(std::size_t index) {
    {
        const std::lock_guard lock(m_mutex);
        m_slots[index].result = TPoolResult();
        // Releasing index 4 makes this 5, so everything up to 4 leaves the window for good,
        // whether or not it was released singly.
        m_released = std::max(m_released, index + 1);
    }
    m_changed.notify_all();
}

// Notifies nobody: m_reached is only read when a picture starts.
void TConversionPool::Reach(std::size_t index) {
    const std::lock_guard lock(m_mutex);
    m_reached = std::max(m_reached, index + 1);
}

void TConversionPool::ChangeSettings(TSettingsSource settings) {
    {
        const std::lock_guard lock(m_mutex);
        m_settings = std::move(settings);
        // Pictures being converted now are not touched here; Work sees the new version when they
        // finish and puts them back to Waiting.
        ++m_version;
        for (std::size_t i = m_released; i < m_slots.size(); ++i) {
            if (m_slots[i].state == TState::Done) {
                m_slots[i].state = TState::Waiting;
                m_slots[i].result = TPoolResult();
            }
        }
    }
    m_changed.notify_all();
}

void TConversionPool::Reconvert(std::size_t index) {
    {
        const std::lock_guard lock(m_mutex);
        TSlot& slot = m_slots[index];
        // Marks only this picture's running conversion as outdated, where m_version would do so
        // for all. Startable searches from m_released, so a picture already released is not
        // started again.
        ++slot.generation;
        if (slot.state == TState::Done) {
            slot.state = TState::Waiting;
            slot.result = TPoolResult();
        }
    }
    m_changed.notify_all();
}

void TConversionPool::Stop() {
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
}

bool TConversionPool::Stopped() {
    const std::lock_guard lock(m_mutex);
    return m_stop && m_converting == 0;
}

// Looks only inside the window: pictures beyond it may still be waiting, and start once the writer
// releases some.
bool TConversionPool::Quiet() {
    const std::lock_guard lock(m_mutex);
    return m_converting == 0 && (m_stop || Startable() == m_slots.size());
}

void TConversionPool::SetWakeUp(std::function<void()> wakeUp) {
    const std::lock_guard lock(m_mutex);
    m_wakeUp = std::move(wakeUp);
}

uint64_t TConversionPool::Changes() {
    const std::lock_guard lock(m_mutex);
    return m_changes;
}

// Take seen from Changes before looking at the pool's state: a change that falls between the look
// and this call then ends the wait at once.
void TConversionPool::WaitForChange(uint64_t seen, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, timeout, [&] { return m_changes != seen; });
}

uint64_t TConversionPool::NeedOf(const IPicture& picture) {
    return picture.MemoryNeed();
}

// Waits until need fits beside what the pictures being decoded hold, or until none is being
// decoded (a picture larger than the budget then runs alone); returns what it took.
uint64_t TConversionPool::Reserve(uint64_t need) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] {
        // Subtracting avoids the overflow that m_reserved + need could have, and min keeps the
        // difference from wrapping when a lone large picture exceeds the limit. With a limit of
        // 100 and 60 reserved, 40 fits and 41 waits; with 150 reserved, the room is 0. A stop does
        // not end this wait, as a started picture is finished.
        return m_reserved == 0 ||
               need <= m_run.memoryLimit - std::min(m_run.memoryLimit, m_reserved);
    });
    m_reserved += need;
    return need;
}

void TConversionPool::ReleaseBudget(uint64_t reserved) {
    // Nothing was taken if the picture was refused or failed before Reserve.
    if (reserved == 0)
        return;
    {
        const std::lock_guard lock(m_mutex);
        m_reserved -= reserved;
    }
    m_changed.notify_all();
}

// m_stop is never reset, so a cancel is final and the request is not asked again afterwards.
void TConversionPool::StopOnCancel() {
    if (!m_stop && m_cancelRequested && m_cancelRequested()) {
        m_stop = true;
        m_changed.notify_all();
    }
}

std::size_t TConversionPool::Startable() const {
    // With 10 released and m_ahead 8, the pictures 10 to 17 may start.
    const std::size_t end = std::min(m_slots.size(), m_released + m_ahead);
    for (std::size_t i = m_released; i < end; ++i)
        if (m_slots[i].state == TState::Waiting)
            return i;
    return m_slots.size();
}

// Picks a picture under the lock, converts it without the lock, and takes the lock again to store
// the result.
void TConversionPool::Work() {
    for (;;) {
        std::size_t index = 0;
        TSettingsSource settings;
        uint64_t version = 0;
        uint64_t generation = 0;
        bool fresh = false;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_stop || Startable() < m_slots.size(); });
            // A picture about to start is the first one a cancel keeps from starting.
            StopOnCancel();
            if (m_stop) {
                // A thread's end counts as a change too, so that whoever waits for the pool to
                // stop wakes up.
                ++m_changes;
                if (m_wakeUp)
                    m_wakeUp();
                m_changed.notify_all();
                return;
            }
            // The lock is held from the wait until the slot is Converting, so two threads cannot
            // take the same picture.
            index = Startable();
            TSlot& slot = m_slots[index];
            slot.state = TState::Converting;
            ++m_converting;
            // Settings, version and generation are copied together, so the comparison after the
            // conversion tells whether these very settings still apply.
            settings = m_settings;
            version = m_version;
            generation = slot.generation;
            fresh = index < m_reached;
        }
        TPoolResult result;
        result.fresh = fresh;
        const TRunPicture& picture = m_run.pictures[index];
        const std::string& input = picture.source;
        const TFileStamp before = FileStampOf(input);
        const auto started = std::chrono::steady_clock::now();
        // Declared outside the try, so the budget is given back after a failed conversion as well.
        uint64_t reserved = 0;
        try {
            if (picture.refusal)
                std::rethrow_exception(picture.refusal);
            result.picture =
                ConvertPicture(input, m_run.decoding, settings, [&](const IPicture& picture) {
                    reserved = Reserve(NeedOf(picture));
                });
        } catch (...) {
            // An exception leaving a thread would end the process; it is kept for the writer to
            // rethrow in the picture's turn.
            result.error = std::current_exception();
        }
        // Includes the time spent waiting in Reserve.
        result.milliseconds =
            static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - started)
                                      .count());
        ReleaseBudget(reserved);
        // If the file changed during the conversion, or could not be looked at, the result's stamp
        // stays unknown.
        if (FileStampOf(input) == before)
            result.stamp = before;
        {
            const std::lock_guard lock(m_mutex);
            TSlot& slot = m_slots[index];
            --m_converting;
            if (version == m_version && generation == slot.generation) {
                slot.state = TState::Done;
                slot.result = std::move(result);
            } else {
                // Converted with what is no longer asked for: converted again.
                slot.state = TState::Waiting;
            }
            ++m_changes;
            if (m_wakeUp)
                m_wakeUp();
        }
        m_changed.notify_all();
    }
}

TFolder PrepareResultFolder(const std::string& resultFolder,
                            const std::vector<std::string>& names) {
    TFolder results = OpenResultFolder(resultFolder);
    // What an earlier run that was killed or crashed left half-written beside its results.
    RemoveStaleTempFiles(results, &names);
    return results;
}

TRunEnd RunPictures(const TPictureRun& run, const TResultFolderSource& results,
                    IOrderedRunHost& host) {
    if (host.CancelRequested())
        return TRunEnd::Cancelled;
    // Every way out of this function destroys the pool, which waits for the pictures in progress
    // without writing them.
    TConversionPool pool(
        run, [&run] { return run.settings; }, [&host] { return host.CancelRequested(); });
    const std::function<void()> idle = [&host] { host.Idle(); };
    for (std::size_t i = 0; i < run.pictures.size(); ++i) {
        const int index = static_cast<int>(i);
        host.Idle();
        host.Waiting(index);
        const TPoolResult* converted = pool.Await(i, idle);
        if (!converted)
            return TRunEnd::Cancelled;
        const TRunPicture& picture = run.pictures[i];
        std::optional<TPictureWarning> warning;
        // Conversion, folder and write errors all end in the same handler, as that picture's
        // failure.
        try {
            if (converted->error)
                std::rethrow_exception(converted->error);
            WriteResult(picture.source, results(picture.folder), picture.name, converted->picture);
            host.Committed(index, converted->picture, converted->milliseconds);
            // Copied, because Release clears the result before Written is told.
            warning = converted->picture.warning;
        } catch (const std::exception& error) {
            pool.Release(i);
            if (!host.Failed(index, error))
                throw;
            continue;
        }
        pool.Release(i);
        // Outside the try: what Written throws ends the run and is not passed to Failed.
        host.Written(index, warning);
    }
    // Also reached when a cancel came only after the last picture had started, and when some
    // pictures failed and were skipped.
    return TRunEnd::Normal;
}

TRunEnd RunOrdered(const TOrderedRun& run, const TFolder& results, IOrderedRunHost& host) {
    const TPictureRun pictures = PicturesOf(run);
    // The explicit return type hands on the caller's folder itself; PicturesOf gives each picture
    // folder 0, so the index is ignored.
    return RunPictures(
        pictures, [&results](std::size_t) -> const TFolder& { return results; }, host);
}
