#include "batch/OrderedRun.h"

#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/OsError.h"
#include "platform/ReplaceFile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace {

// Pictures a thread may start ahead of the writer, per thread: one slow picture (a progressive
// one) then does not idle the other threads while they wait for it to be written. Only `jobs`
// pictures are converted at once; those done and waiting for their turn hold only the bytes of
// their result.
constexpr std::size_t kResultsAhead = 4;

// How often a wait for a picture looks at the cancel request.
constexpr std::chrono::milliseconds kCancelPoll{20};

struct Slot {
    bool done = false;
    TConvertedPicture picture;
    std::exception_ptr error;
};

// The converting threads and the pictures they hand over. `jobs` threads convert, so at most
// that many pictures are decoded at once; a picture is started only while fewer than
// kResultsAhead x jobs are started and not yet released by the writer, so that the finished ones
// waiting for their turn are bounded too. Pictures are started in list order.
class ConversionPool {
public:
    ConversionPool(const TOrderedRun& run, IOrderedRunHost& host)
        : m_run(run), m_host(host), m_base(IncludeTrailingPathDelimiter(run.folder)),
          m_slots(run.names.size()) {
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

    // Lets the pictures in progress finish, starts none, and waits for every thread.
    ~ConversionPool() {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        for (std::thread& thread : m_threads)
            thread.join();
    }

    ConversionPool(const ConversionPool&) = delete;
    ConversionPool& operator=(const ConversionPool&) = delete;

    // The picture at index once converted; nothing when cancelled (asked while waiting) before
    // it was started.
    Slot* Await(std::size_t index) {
        std::unique_lock lock(m_mutex);
        while (!m_slots[index].done) {
            m_host.Idle();
            StopOnCancel();
            if (m_stop && index >= m_next)
                return nullptr;
            m_changed.wait_for(lock, kCancelPoll);
        }
        return &m_slots[index];
    }

    // The writer is done with the picture at index: its memory goes, and the next may start.
    void Release(std::size_t index) {
        {
            const std::lock_guard lock(m_mutex);
            m_slots[index] = Slot();
            ++m_released;
        }
        m_changed.notify_all();
    }

private:
    // What decoding the picture takes of the budget: its file's bytes and libjpeg's buffers.
    static uint64_t NeedOf(const TJPEGImage& picture) {
        return picture.Bytes().size() + picture.DecodingBytes();
    }

    // Waits until need fits beside what the pictures being decoded hold, or until none is being
    // decoded (a picture larger than the budget then runs alone); returns what it took.
    uint64_t Reserve(uint64_t need) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] {
            return m_reserved == 0 ||
                   need <= m_run.memoryLimit - std::min(m_run.memoryLimit, m_reserved);
        });
        m_reserved += need;
        return need;
    }

    void ReleaseBudget(uint64_t reserved) {
        if (reserved == 0)
            return;
        {
            const std::lock_guard lock(m_mutex);
            m_reserved -= reserved;
        }
        m_changed.notify_all();
    }

    // With the lock held.
    void StopOnCancel() {
        if (!m_stop && m_host.CancelRequested()) {
            m_stop = true;
            m_changed.notify_all();
        }
    }

    void Work() {
        const std::size_t ahead = kResultsAhead * static_cast<std::size_t>(std::max(1, m_run.jobs));
        for (;;) {
            std::size_t index = 0;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] {
                    return m_stop || m_next >= m_slots.size() || m_next < m_released + ahead;
                });
                // A picture about to start is the first one a cancel keeps from starting.
                StopOnCancel();
                if (m_stop || m_next >= m_slots.size())
                    return;
                index = m_next++;
            }
            Slot slot;
            uint64_t reserved = 0;
            try {
                slot.picture = ConvertPicture(
                    m_base + m_run.names[index], m_run.decoding, [this] { return m_run.settings; },
                    [&](const TJPEGImage& picture) { reserved = Reserve(NeedOf(picture)); });
            } catch (...) {
                slot.error = std::current_exception();
            }
            ReleaseBudget(reserved);
            slot.done = true;
            {
                const std::lock_guard lock(m_mutex);
                m_slots[index] = std::move(slot);
            }
            m_changed.notify_all();
        }
    }

    const TOrderedRun& m_run;
    IOrderedRunHost& m_host;
    const std::string m_base;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Slot> m_slots;
    std::size_t m_next = 0;     // pictures started
    std::size_t m_released = 0; // pictures the writer is done with
    uint64_t m_reserved = 0;    // the budget the pictures being decoded hold
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

} // namespace

TFolder PrepareResultFolder(const std::string& resultFolder,
                            const std::vector<std::string>& names) {
    TFolder results = OpenResultFolder(resultFolder);
    // What an earlier run that was killed or crashed left half-written beside its results.
    RemoveStaleTempFiles(results, &names);
    return results;
}

TRunEnd RunOrdered(const TOrderedRun& run, const TFolder& results, IOrderedRunHost& host) {
    if (host.CancelRequested())
        return TRunEnd::Cancelled;
    const std::string base = IncludeTrailingPathDelimiter(run.folder);
    ConversionPool pool(run, host);
    for (std::size_t i = 0; i < run.names.size(); ++i) {
        const int index = static_cast<int>(i);
        host.Idle();
        host.Waiting(index);
        Slot* slot = pool.Await(i);
        if (!slot)
            return TRunEnd::Cancelled;
        const std::string& name = run.names[i];
        std::optional<TJpegWarning> warning;
        int orientation = 1;
        std::vector<std::string> notes;
        try {
            if (slot->error)
                std::rethrow_exception(slot->error);
            WriteResult(base + name, results, name, slot->picture);
            warning = std::move(slot->picture.warning);
            orientation = slot->picture.orientation;
            notes = std::move(slot->picture.notes);
        } catch (const std::exception& error) {
            pool.Release(i);
            if (!host.Failed(index, error))
                throw;
            continue;
        }
        pool.Release(i);
        host.Noted(index, orientation, notes);
        host.Written(index, warning);
    }
    return TRunEnd::Normal;
}
