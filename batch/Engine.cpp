#include "batch/Engine.h"

#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/OsError.h"
#include "platform/Processors.h"
#include "platform/ReplaceFile.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace {

// Pictures a thread may start ahead of the writer, per thread: one slow picture (a progressive
// one) then does not idle the other threads while they wait for it to be written. Only `jobs`
// pictures are converted at once; those done and waiting for their turn hold only the bytes of
// their result.
constexpr std::size_t kResultsAhead = 4;

// How long a wait without a wake-up blocks before it looks again.
constexpr std::chrono::milliseconds kWaitPoll{20};

int64_t Nanoseconds(const struct timespec& time) {
    return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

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

// A picture converted by the pool, and what it was converted from.
struct TPoolResult {
    TConvertedPicture picture;
    std::exception_ptr error;
    // The file as it was before the conversion read it and still was after it; unknown where
    // it changed meanwhile.
    TFileStamp stamp;
    // Started once the writer had reached the picture (TConversionPool::Reach).
    bool fresh = false;
    uint32_t milliseconds = 0;
};

// The threads that convert a job's pictures ahead of the one writer, which takes them in the
// job's order. `jobs` threads convert, so at most that many pictures are decoded at once; a
// picture is started only while it lies within kResultsAhead x jobs of the first one the writer
// has not released, so that the finished ones waiting for their turn are bounded too. Pictures
// are started in the job's order, the lowest first. The settings may change during the run: a
// change drops what was converted with the earlier ones and converts those pictures again.
class TConversionPool {
public:
    // stopRequested is asked with the pool's lock held before every picture that starts and
    // while the writer waits; once true, no picture starts any more.
    TConversionPool(const TJob& job, int jobs, TMemoryBudget& memory, TSettingsSource settings,
                    std::function<bool()> stopRequested);
    // Lets the pictures in progress finish, starts none, and waits for every thread.
    ~TConversionPool();

    TConversionPool(const TConversionPool&) = delete;
    TConversionPool& operator=(const TConversionPool&) = delete;

    // The picture at index if it is converted with the settings of now; does not block.
    const TPoolResult* Ready(std::size_t index);
    // The picture at index will not be converted: no picture starts any more and it has not.
    bool NeverConverted(std::size_t index);
    // The writer is done with the picture at index: its memory goes, and the next may start.
    void Release(std::size_t index);
    // Release, the picture's result handed to the writer.
    std::unique_ptr<TPoolResult> Take(std::size_t index);
    // The writer has reached the picture at index: its conversion from now on is fresh.
    void Reach(std::size_t index);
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
        // Only while the picture is done and not yet written: a job of millions of pictures
        // costs a pointer each for them.
        std::unique_ptr<TPoolResult> result;
    };

    // With the lock held.
    void StopOnRequest();
    // With the lock held: the lowest picture that may start, or the slots' count.
    std::size_t Startable() const;
    // With the lock held: the pictures converted with the one at index, from one decoding: it
    // and the waiting results of the same picture at other sizes right after it.
    std::vector<std::size_t> GroupAt(std::size_t index) const;
    void Work();

    const TJob& m_job;
    TMemoryBudget& m_memory;
    std::function<bool()> m_stopRequested;
    const std::size_t m_ahead;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<TSlot> m_slots;
    TSettingsSource m_settings;
    uint64_t m_version = 0;       // counts the changes of the settings
    std::size_t m_released = 0;   // pictures the writer is done with
    std::size_t m_reached = 0;    // pictures the writer has reached, the one at hand included
    std::size_t m_converting = 0; // pictures being converted
    bool m_stop = false;
    uint64_t m_changes = 0;
    std::function<void()> m_wakeUp;
    std::vector<std::thread> m_threads;
};

TConversionPool::TConversionPool(const TJob& job, int jobs, TMemoryBudget& memory,
                                 TSettingsSource settings, std::function<bool()> stopRequested)
    : m_job(job), m_memory(memory), m_stopRequested(std::move(stopRequested)),
      m_ahead(kResultsAhead * static_cast<std::size_t>(std::max(1, jobs))),
      m_slots(job.pictures.size()), m_settings(std::move(settings)) {
    const int threads = std::max(1, std::min<int>(jobs, static_cast<int>(m_slots.size())));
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

const TPoolResult* TConversionPool::Ready(std::size_t index) {
    const std::lock_guard lock(m_mutex);
    return m_slots[index].state == TState::Done ? m_slots[index].result.get() : nullptr;
}

bool TConversionPool::NeverConverted(std::size_t index) {
    const std::lock_guard lock(m_mutex);
    StopOnRequest();
    return m_stop && m_slots[index].state == TState::Waiting;
}

void TConversionPool::Release(std::size_t index) {
    // Its memory goes here, outside the lock.
    Take(index);
}

std::unique_ptr<TPoolResult> TConversionPool::Take(std::size_t index) {
    std::unique_ptr<TPoolResult> result;
    {
        const std::lock_guard lock(m_mutex);
        result = std::move(m_slots[index].result);
        m_released = std::max(m_released, index + 1);
    }
    m_changed.notify_all();
    return result;
}

void TConversionPool::Reach(std::size_t index) {
    const std::lock_guard lock(m_mutex);
    m_reached = std::max(m_reached, index + 1);
}

void TConversionPool::ChangeSettings(TSettingsSource settings) {
    {
        const std::lock_guard lock(m_mutex);
        m_settings = std::move(settings);
        ++m_version;
        for (std::size_t i = m_released; i < m_slots.size(); ++i) {
            if (m_slots[i].state == TState::Done) {
                m_slots[i].state = TState::Waiting;
                m_slots[i].result.reset();
            }
        }
    }
    m_changed.notify_all();
}

void TConversionPool::Reconvert(std::size_t index) {
    {
        const std::lock_guard lock(m_mutex);
        TSlot& slot = m_slots[index];
        ++slot.generation;
        if (slot.state == TState::Done) {
            slot.state = TState::Waiting;
            slot.result.reset();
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

void TConversionPool::WaitForChange(uint64_t seen, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, timeout, [&] { return m_changes != seen; });
}

void TConversionPool::StopOnRequest() {
    if (!m_stop && m_stopRequested && m_stopRequested()) {
        m_stop = true;
        m_changed.notify_all();
    }
}

std::size_t TConversionPool::Startable() const {
    const std::size_t end = std::min(m_slots.size(), m_released + m_ahead);
    for (std::size_t i = m_released; i < end; ++i)
        if (m_slots[i].state == TState::Waiting)
            return i;
    return m_slots.size();
}

std::vector<std::size_t> TConversionPool::GroupAt(std::size_t index) const {
    std::vector<std::size_t> group{index};
    const TJobPicture& first = m_job.pictures[index];
    if (first.refusal)
        return group;
    for (std::size_t i = index + 1; i < m_slots.size(); ++i) {
        const TJobPicture& next = m_job.pictures[i];
        if (m_slots[i].state != TState::Waiting || next.refusal || !next.SharesDecodingWith(first))
            break;
        group.push_back(i);
    }
    return group;
}

void TConversionPool::Work() {
    for (;;) {
        std::vector<std::size_t> group;
        std::vector<uint64_t> generations;
        std::vector<bool> fresh;
        TSettingsSource settings;
        uint64_t version = 0;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_stop || Startable() < m_slots.size(); });
            // A picture about to start is the first one a stop keeps from starting.
            StopOnRequest();
            if (m_stop) {
                ++m_changes;
                if (m_wakeUp)
                    m_wakeUp();
                m_changed.notify_all();
                return;
            }
            group = GroupAt(Startable());
            for (const std::size_t index : group) {
                TSlot& slot = m_slots[index];
                slot.state = TState::Converting;
                generations.push_back(slot.generation);
                fresh.push_back(index < m_reached);
            }
            m_converting += group.size();
            settings = m_settings;
            version = m_version;
        }
        const TJobPicture& picture = m_job.pictures[group.front()];
        const std::string& input = picture.source;
        std::vector<uint16_t> sizes;
        if (picture.size != TJobPicture::kOwnSize)
            for (const std::size_t index : group)
                sizes.push_back(m_job.pictures[index].size);
        const TFileStamp before = FileStampOf(input);
        const auto started = std::chrono::steady_clock::now();
        TMemoryHold held(m_memory);
        std::vector<TConvertedPicture> converted;
        std::exception_ptr error;
        try {
            if (picture.refusal)
                std::rethrow_exception(picture.refusal);
            converted =
                ConvertPictureSizes(input, m_job.decoding, settings, sizes, &held, *m_job.codecs);
        } catch (...) {
            error = std::current_exception();
        }
        const auto milliseconds =
            static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - started)
                                      .count());
        held.Release();
        const bool unchanged = FileStampOf(input) == before;
        {
            const std::lock_guard lock(m_mutex);
            m_converting -= group.size();
            for (std::size_t k = 0; k < group.size(); ++k) {
                TSlot& slot = m_slots[group[k]];
                if (version == m_version && generations[k] == slot.generation) {
                    auto result = std::make_unique<TPoolResult>();
                    result->fresh = fresh[k];
                    result->error = error;
                    if (!error)
                        result->picture = std::move(converted[k]);
                    result->milliseconds = milliseconds;
                    if (unchanged)
                        result->stamp = before;
                    slot.state = TState::Done;
                    slot.result = std::move(result);
                } else {
                    // Converted with what is no longer asked for: converted again.
                    slot.state = TState::Waiting;
                }
            }
            ++m_changes;
            if (m_wakeUp)
                m_wakeUp();
        }
        m_changed.notify_all();
    }
}

// The wait for one moment of the pool, seen from the run's thread.
class TPoolWait : public IConversionWait {
public:
    TPoolWait(TConversionPool& pool, std::function<bool()> done)
        : m_pool(pool), m_done(std::move(done)) {}

    bool Done() override {
        // Counted first: a change after the count wakes the next Block at once.
        m_seen = m_pool.Changes();
        return m_done();
    }
    bool Quiet() override { return m_pool.Quiet(); }
    void Block() override { m_pool.WaitForChange(m_seen, kWaitPoll); }
    void SetWakeUp(std::function<void()> wakeUp) override { m_pool.SetWakeUp(std::move(wakeUp)); }

private:
    TConversionPool& m_pool;
    std::function<bool()> m_done;
    uint64_t m_seen = 0;
};

// Ends the pool's threads, the host waiting for the pictures in progress meanwhile; what they
// convert is dropped.
void FinishPool(IJobHost& host, TConversionPool& pool) {
    pool.Stop();
    if (pool.Stopped())
        return;
    TPoolWait wait(pool, [&pool] { return pool.Stopped(); });
    host.AwaitConversion(wait);
    wait.SetWakeUp({});
}

// A result being written on a thread of its own.
class TWriteWait : public IConversionWait {
public:
    bool Done() override {
        const std::lock_guard lock(m_mutex);
        return m_done;
    }
    bool Quiet() override { return Done(); }
    void Block() override {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, kWaitPoll, [this] { return m_done; });
    }
    void SetWakeUp(std::function<void()> wakeUp) override {
        const std::lock_guard lock(m_mutex);
        m_wakeUp = std::move(wakeUp);
    }

    void Finish(std::exception_ptr error) {
        {
            const std::lock_guard lock(m_mutex);
            m_done = true;
            m_error = std::move(error);
            if (m_wakeUp)
                m_wakeUp();
        }
        m_changed.notify_all();
    }
    // What the writing threw, thrown here.
    void RethrowError() {
        const std::lock_guard lock(m_mutex);
        if (m_error)
            std::rethrow_exception(m_error);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
    std::exception_ptr m_error;
    std::function<void()> m_wakeUp;
};

// write() on a thread of its own, the host waiting meanwhile. Where no thread can be had, it is
// done here.
void WriteAside(IJobHost& host, const std::function<void()>& write) {
    TWriteWait wait;
    std::jthread writer;
    try {
        writer = std::jthread([&] {
            std::exception_ptr error;
            try {
                write();
            } catch (...) {
                error = std::current_exception();
            }
            wait.Finish(std::move(error));
        });
    } catch (const std::system_error&) {
        write();
        return;
    }
    host.AwaitConversion(wait);
    wait.SetWakeUp({});
    writer.join();
    wait.RethrowError();
}

// write() where the host has results written: on a thread of its own (WriteAside) or here.
void Perform(IJobHost& host, const std::function<void()>& write) {
    if (host.WritesAside())
        WriteAside(host, write);
    else
        write();
}

// Tells the host of the picture at index that failed with failure; throws what the host does not
// go on from (failure itself where Failed says so).
void ReportFailure(IJobHost& host, std::size_t index, const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        if (!host.Failed(index, error))
            throw;
    }
}

// How long the first result of a batch waits for the others at most, and how many a batch takes
// (each holds its file open until the batch is synced): a slow picture does not hold back those
// done before it for longer than that.
constexpr std::chrono::milliseconds kBatchDelay{100};
constexpr std::size_t kBatchResults = 256;

// The results a batch of the host's takes: one where it commits each, otherwise kBatchResults
// or a quarter of the files the process may open, whichever is fewer.
std::size_t BatchResults(IJobHost& host) {
    if (host.CommitsEachResult())
        return 1;
    return std::clamp<std::size_t>(OpenFilesAllowed() / 4, 1, kBatchResults);
}

// Results whole in their temporary files and not yet durable. Committed together: one sync of
// their file systems (SyncBatch) puts all their bytes on the disk, then they are renamed in the
// job's order and each of their folders is synced once; only then is the host told of them. At
// any moment, a crash leaves every result name its earlier file or its new one, whole, and the
// new ones are a prefix of the batch.
class TResultBatch {
public:
    TResultBatch(IJobHost& host, const TJob& job)
        : m_host(host), m_job(job), m_limit(BatchResults(host)) {}

    bool Empty() const { return m_entries.empty(); }
    // When the batch is to be committed even though the next picture is not done.
    std::chrono::steady_clock::time_point Deadline() const { return m_first + kBatchDelay; }
    bool Due() const {
        return m_entries.size() >= m_limit ||
               (!m_entries.empty() && std::chrono::steady_clock::now() >= Deadline());
    }

    // The result folder of the job's folder index, as the batch keeps it: a descriptor of its
    // own that lasts until the batch is committed (TResultFolders keeps one open at a time).
    const TFolder& Folder(uint32_t index, const TFolder& open) {
        auto at = m_folders.find(index);
        if (at == m_folders.end()) {
            TFolder copy = open.Duplicate();
            if (!copy)
                RaiseInOutError(errno);
            at = m_folders.emplace(index, std::move(copy)).first;
        }
        return at->second;
    }

    // The picture at index, its result staged in temp (open, not synced) of Folder(its folder):
    // its bytes go.
    void Add(std::size_t index, std::unique_ptr<TTempFile> temp,
             std::unique_ptr<TPoolResult> result) {
        if (m_entries.empty())
            m_first = std::chrono::steady_clock::now();
        result->picture.bytes = {};
        m_entries.push_back({index, std::move(temp), std::move(result)});
    }

    // Makes the batch durable and tells the host of each picture in the job's order: Written,
    // or Failed where its sync or rename failed. Where the host does not go on from a failure,
    // that leaves as an exception and the rest of the batch is dropped, never renamed.
    void Commit() {
        if (m_entries.empty())
            return;
        try {
            CommitEntries();
        } catch (...) {
            Clear();
            throw;
        }
        Clear();
    }

private:
    struct TEntry {
        std::size_t index;
        std::unique_ptr<TTempFile> temp;
        std::unique_ptr<TPoolResult> result;
    };

    const TJobPicture& Picture(const TEntry& entry) const { return m_job.pictures[entry.index]; }
    const TFolder& FolderOf(const TEntry& entry) const {
        return m_folders.at(Picture(entry).folder);
    }

    void CommitEntries() {
        std::vector<const TFolder*> folders;
        for (const auto& [index, folder] : m_folders)
            folders.push_back(&folder);
        std::vector<TTempFile*> files;
        for (const TEntry& entry : m_entries)
            files.push_back(entry.temp.get());
        int syncError = 0;
        Perform(m_host, [&] {
            if (!SyncBatch(files, folders))
                syncError = errno;
        });
        if (syncError != 0) {
            // Not one of them is known to be on the disk: none is renamed.
            for (TEntry& entry : m_entries)
                entry.temp.reset();
            for (TEntry& entry : m_entries)
                ReportFailure(m_host, entry.index, std::make_exception_ptr(EWriteError(syncError)));
            return;
        }
        std::size_t next = 0;
        while (next < m_entries.size()) {
            // Renamed up to the first that fails; their folders synced before the host hears
            // of them.
            std::size_t end = next;
            int renameError = 0;
            Perform(m_host, [&] {
                for (; end < m_entries.size(); ++end)
                    if (!m_entries[end].temp->Commit(std::string(Picture(m_entries[end]).Name()))) {
                        renameError = errno;
                        break;
                    }
                const TFolder* synced = nullptr;
                for (std::size_t k = next; k < end; ++k)
                    if (const TFolder& folder = FolderOf(m_entries[k]); &folder != synced) {
                        // The results are whole whatever this says; a folder not synced keeps
                        // its earlier names after a crash.
                        (void)SyncFolder(folder);
                        synced = &folder;
                    }
            });
            for (; next < end; ++next) {
                TEntry& entry = m_entries[next];
                m_host.Written(entry.index, entry.result->picture, entry.result->milliseconds);
                entry.result.reset();
            }
            if (next < m_entries.size()) {
                TEntry& entry = m_entries[next];
                entry.temp.reset();
                ReportFailure(m_host, entry.index,
                              std::make_exception_ptr(EFCreateError(
                                  FolderOf(entry).PathOf(std::string(Picture(entry).Name())),
                                  OsErrorMessage(renameError))));
                ++next;
            }
        }
    }

    void Clear() {
        m_entries.clear();
        m_folders.clear();
    }

    IJobHost& m_host;
    const TJob& m_job;
    const std::size_t m_limit;
    // Before the entries: their temporary files are removed through these folders.
    std::map<uint32_t, TFolder> m_folders;
    std::vector<TEntry> m_entries;
    std::chrono::steady_clock::time_point m_first;
};

// The picture at index as the pool has it, once it has it, the host waiting meanwhile; nothing
// where it will never be converted (the run was stopped before it started). A batch waiting for
// it is committed once its deadline has passed.
const TPoolResult* AwaitPicture(IJobHost& host, TConversionPool& pool, std::size_t index,
                                TResultBatch& batch) {
    for (;;) {
        const TPoolResult* converted = pool.Ready(index);
        if (converted)
            return converted;
        bool never = false;
        TPoolWait wait(pool, [&] {
            converted = pool.Ready(index);
            never = !converted && pool.NeverConverted(index);
            return converted || never || batch.Due();
        });
        host.AwaitConversion(wait);
        wait.SetWakeUp({});
        if (converted || never)
            return converted;
        batch.Commit();
    }
}

// The job's result folders, each made ready (and, under the output folder, its missing parents
// below that folder created) when its first picture is written; one is kept open at a time, as
// a tree's pictures come folder by folder.
class TResultFolders {
public:
    explicit TResultFolders(const TJob& job) : m_job(job), m_order(ResultOrder(job)) {}

    // The first folder made ready before any picture (TJob::FirstFolder).
    void ReadyFirst() {
        const std::string first = m_job.FirstFolder();
        if (first.empty())
            return;
        try {
            const auto at =
                std::find(m_job.resultFolders.begin(), m_job.resultFolders.end(), first);
            if (at == m_job.resultFolders.end())
                OpenResultFolder(first);
            else
                Open(static_cast<std::size_t>(at - m_job.resultFolders.begin()));
        } catch (const std::exception&) {
            throw EContext(first, std::current_exception());
        }
    }

    const TFolder& Open(std::size_t index) {
        if (m_open && *m_open == index)
            return m_folder;
        m_open.reset();
        const std::string& path = m_job.resultFolders[index];
        const std::string& output = m_job.output;
        if (!output.empty() && path.size() > output.size() + 1 &&
            path.compare(0, output.size(), output) == 0 && path[output.size()] == '/') {
            // Mirrored below the output folder: each folder on the way opened through the one
            // above it, so that no link another user planted there leads the result elsewhere.
            TFolder folder = OpenResultFolder(output);
            std::size_t start = output.size() + 1;
            while (start <= path.size()) {
                const std::size_t end = std::min(path.find('/', start), path.size());
                folder = OpenResultSubfolder(folder, path.substr(start, end - start));
                start = end + 1;
            }
            m_folder = std::move(folder);
        } else {
            m_folder = OpenResultFolder(path);
        }
        // What an earlier run that was killed or crashed left half-written beside its results.
        RemoveStaleTempFiles(
            m_folder, [this, index](std::string_view base) { return IsResultBase(index, base); });
        m_open = index;
        return m_folder;
    }

private:
    // Whether a temporary file's base is that of one of folder's results (TempBaseOf): its name,
    // or the first kMaxTempBase bytes of it.
    bool IsResultBase(std::size_t folder, std::string_view base) const {
        const auto key = [this](uint32_t i) {
            const TJobPicture& p = m_job.pictures[i];
            return std::pair<uint32_t, std::string_view>(p.folder, p.Name());
        };
        const auto at = std::lower_bound(
            m_order.begin(), m_order.end(), std::pair(static_cast<uint32_t>(folder), base),
            [&](uint32_t i, const std::pair<uint32_t, std::string_view>& k) { return key(i) < k; });
        return at != m_order.end() && key(*at).first == folder && TempBaseOf(base, key(*at).second);
    }

    const TJob& m_job;
    // The pictures by result folder and name.
    std::vector<uint32_t> m_order;
    std::optional<std::size_t> m_open;
    TFolder m_folder;
};

// A job running: the job's budget held as one of the jobs running for as long as it runs.
class TJobMemory {
public:
    explicit TJobMemory(TMemoryBudget& memory) : m_memory(memory) { m_memory.JobStarted(); }
    ~TJobMemory() { m_memory.JobEnded(); }
    TJobMemory(const TJobMemory&) = delete;
    TJobMemory& operator=(const TJobMemory&) = delete;

private:
    TMemoryBudget& m_memory;
};

} // namespace

int DefaultJobs() {
    return std::min(UsableCpus(), 1024);
}

TRunEnd RunJob(const TJob& job, IJobHost& host) {
    TResultFolders folders(job);
    folders.ReadyFirst();
    host.Started();

    TMemoryBudget& memory = job.memory ? *job.memory : ProcessMemoryBudget();
    const TJobMemory running(memory);
    TConversionPool pool(job, job.jobs > 0 ? job.jobs : DefaultJobs(), memory, job.settings,
                         [&host] { return host.StopRequested(); });
    TResultBatch batch(host, job);
    // What was written before the run ends is committed first.
    const auto end = [&](TRunEnd how) {
        batch.Commit();
        FinishPool(host, pool);
        return how;
    };
    bool cancelled = false;
    try {
        for (std::size_t i = 0; i < job.pictures.size(); ++i) {
            host.BeforePicture(i);
            if (!cancelled && host.CancelRequested()) {
                if (!host.WritesStartedOnCancel())
                    return end(TRunEnd::Cancelled);
                pool.Stop();
                cancelled = true;
            }
            // The picture's settings are read once its turn has come: what was converted with
            // others is converted again.
            if (!cancelled)
                if (std::optional<TSettingsSource> settings = host.SettingsAtTurn())
                    pool.ChangeSettings(std::move(*settings));
            pool.Reach(i);
            const TJobPicture& picture = job.pictures[i];
            const TPoolResult* converted = AwaitPicture(host, pool, i, batch);
            if (!converted)
                return end(TRunEnd::Cancelled);
            // Converted before its turn: taken only from the file as it is now. A failure is
            // then always met anew, at the picture's turn.
            if (host.RechecksFiles() && !converted->fresh &&
                (converted->error || !(converted->stamp == FileStampOf(picture.source)))) {
                pool.Reconvert(i);
                converted = AwaitPicture(host, pool, i, batch);
                if (!converted)
                    return end(TRunEnd::Cancelled);
            }
            // Its result goes into a temporary file of the batch; where its folder takes no new
            // file, it is written in place once the batch before it is committed.
            std::exception_ptr failure = converted->error;
            std::unique_ptr<TTempFile> staged;
            if (!failure) {
                try {
                    const TFolder& folder =
                        batch.Folder(picture.folder, folders.Open(picture.folder));
                    Perform(host, [&] {
                        staged = StageResult(picture.source, folder, std::string(picture.Name()),
                                             converted->picture);
                    });
                } catch (const std::exception&) {
                    failure = std::current_exception();
                }
            }
            if (staged) {
                batch.Add(i, std::move(staged), pool.Take(i));
                if (batch.Due())
                    batch.Commit();
                continue;
            }
            batch.Commit();
            if (!failure) {
                try {
                    Perform(host, [&] {
                        WriteResult(picture.source, folders.Open(picture.folder),
                                    std::string(picture.Name()), converted->picture);
                    });
                } catch (const std::exception&) {
                    failure = std::current_exception();
                }
            }
            if (failure) {
                pool.Release(i);
                ReportFailure(host, i, failure);
                continue;
            }
            host.Written(i, converted->picture, converted->milliseconds);
            pool.Release(i);
        }
    } catch (...) {
        FinishPool(host, pool);
        throw;
    }
    // A cancel that came once every picture had started left none out.
    return end(TRunEnd::Normal);
}
