#include "batch/ProcessFolder.h"

#include "batch/Convert.h"
#include "batch/OrderedRun.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/IntText.h"
#include "platform/OsError.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

// How long a wait without a wake-up blocks before it looks again.
constexpr std::chrono::milliseconds kWaitPoll{20};

// The settings as the host shows them, read in the order the window reads them, the colour only
// with the square option. Two readings convert a picture alike exactly when they are equal.
struct TSettingsReading {
    std::string sizeText;
    int32_t quality = 0;
    bool square = false;
    TColor background = clWhite;

    friend bool operator==(const TSettingsReading&, const TSettingsReading&) = default;
};

TSettingsReading ReadSettings(IBatchHost& host) {
    TSettingsReading reading;
    reading.sizeText = host.SizeText();
    reading.quality = host.Quality();
    reading.square = host.SquareOption();
    if (reading.square)
        reading.background = host.BackgroundColor();
    return reading;
}

// A picture's settings from a reading, asked for once its header is read: the size text by the
// integer text rule; a negative size has no sensible raster, so it is refused before anything
// is drawn.
TSettingsSource SettingsSourceOf(TSettingsReading reading) {
    return [reading = std::move(reading)] {
        TConvertSettings settings;
        const int32_t size = StrToInt(reading.sizeText);
        if (size < 0)
            throw EConvertError("'" + reading.sizeText + "' is not a valid size");
        settings.size = size;
        settings.quality = static_cast<uint8_t>(reading.quality & 0xFF);
        settings.square = reading.square;
        if (settings.square)
            settings.background = reading.background;
        return settings;
    };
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

// The picture at index as the pool has it, once it has it, the host waiting meanwhile.
const TPoolResult& AwaitPicture(IBatchHost& host, TConversionPool& pool, std::size_t index) {
    const TPoolResult* converted = pool.Ready(index);
    if (!converted) {
        TPoolWait wait(pool, [&] { return (converted = pool.Ready(index)) != nullptr; });
        host.AwaitConversion(wait);
        wait.SetWakeUp({});
    }
    return *converted;
}

// Ends the pool's threads, the host waiting for the pictures in progress meanwhile; what they
// convert is dropped.
void FinishPool(IBatchHost& host, TConversionPool& pool) {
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

// WriteResult, the host waiting meanwhile: syncing a large result to the disk takes long enough
// for a window that waited without its events to be taken for hung. Where no thread can be had,
// the result is written here.
void WriteAwaited(IBatchHost& host, const std::string& input, const TFolder& results,
                  const std::string& name, const TConvertedPicture& picture) {
    TWriteWait wait;
    std::jthread writer;
    try {
        writer = std::jthread([&] {
            std::exception_ptr error;
            try {
                WriteResult(input, results, name, picture);
            } catch (...) {
                error = std::current_exception();
            }
            wait.Finish(std::move(error));
        });
    } catch (const std::system_error&) {
        WriteResult(input, results, name, picture);
        return;
    }
    host.AwaitConversion(wait);
    wait.SetWakeUp({});
    writer.join();
    wait.RethrowError();
}

} // namespace

int IBatchHost::Jobs() {
    return DefaultJobs();
}

uint64_t IBatchHost::MemoryLimit() {
    return DefaultMemoryLimit();
}

std::string ResultFolder(const std::string& workingFolder) {
    return IncludeTrailingPathDelimiter(workingFolder) + kResultFolder;
}

TRunEnd ProcessFolder(IBatchHost& host) {
    const int count = host.FileCount();
    host.SetProgressPosition(0);
    host.SetProgressMax(count);

    SetCurrentDir(host.WorkingFolder());
    TOrderedRun run;
    run.decoding = host.DecodeOptions();
    // The run keeps to this folder and these names even when the host's folder changes under
    // it between pictures: inputs and outputs are built as absolute paths from the snapshot.
    run.folder = GetCurrentDir();
    const std::string base = IncludeTrailingPathDelimiter(run.folder);
    run.resultFolder = ResultFolder(run.folder);
    const TFolder results = OpenResultFolder(run.resultFolder);

    host.ClearCancelRequest();

    run.names.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        run.names.push_back(host.FileItem(i));
    // What an earlier run that was killed or crashed left half-written beside its results.
    RemoveStaleTempFiles(results, &run.names);
    run.jobs = host.Jobs();
    run.memoryLimit = host.MemoryLimit();

    // The pictures ahead are converted with the settings as they stand, before their turn.
    TSettingsReading reading = ReadSettings(host);
    const TPictureRun pictures = PicturesOf(run);
    TConversionPool pool(pictures, SettingsSourceOf(reading));
    try {
        for (int i = 0; i < count; ++i) {
            const std::size_t at = static_cast<std::size_t>(i);
            host.ProcessPendingEvents();
            if (host.CancelRequested()) {
                FinishPool(host, pool);
                return TRunEnd::Cancelled;
            }
            // The picture's settings are read once its turn has come: what was converted with
            // others is converted again.
            if (TSettingsReading now = ReadSettings(host); !(now == reading)) {
                reading = std::move(now);
                pool.ChangeSettings(SettingsSourceOf(reading));
            }
            pool.Reach(at);
            const std::string& name = run.names[at];
            const std::string input = base + name;
            const TPoolResult* converted = &AwaitPicture(host, pool, at);
            // Converted before its turn: taken only from the file as it is now. A failure is
            // always met anew, at the picture's turn.
            if (!converted->fresh &&
                (converted->error || !(converted->stamp == FileStampOf(input)))) {
                pool.Reconvert(at);
                converted = &AwaitPicture(host, pool, at);
            }
            try {
                if (converted->error)
                    std::rethrow_exception(converted->error);
                WriteAwaited(host, input, results, name, converted->picture);
            } catch (const std::exception& error) {
                pool.Release(at);
                if (!host.PictureFailed(name, error))
                    throw;
                host.SetProgressPosition(i + 1);
                continue;
            }
            pool.Release(at);
            host.SetProgressPosition(i + 1);
        }
    } catch (...) {
        FinishPool(host, pool);
        throw;
    }
    FinishPool(host, pool);

    host.SetProgressPosition(0);
    if (host.OpenResultOption())
        host.OpenFolder(run.resultFolder);
    return TRunEnd::Normal;
}
