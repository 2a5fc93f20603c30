#include "batch/ProcessFolder.h"

#include "batch/Plan.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/IntText.h"

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace {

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

// The window's run as the engine sees it: one picture at a time between two passes of the
// window's events, the settings read at each picture's turn, the cancel read only there, and
// nothing taken that was converted from another state of the settings or the file.
class TWindowRun : public IJobHost {
public:
    TWindowRun(IBatchHost& host, const TJob& job, TSettingsReading reading)
        : m_host(host), m_job(job), m_reading(std::move(reading)) {}

    void Started() override { m_host.ClearCancelRequest(); }
    void BeforePicture(std::size_t) override { m_host.ProcessPendingEvents(); }
    bool CancelRequested() override { return m_host.CancelRequested(); }
    std::optional<TSettingsSource> SettingsAtTurn() override {
        TSettingsReading now = ReadSettings(m_host);
        if (now == m_reading)
            return std::nullopt;
        m_reading = std::move(now);
        return SettingsSourceOf(m_reading);
    }
    bool RechecksFiles() override { return true; }
    bool WritesAside() override { return true; }
    // Each picture's result is there, and the bar moved, before the next picture's event pass.
    bool CommitsEachResult() override { return true; }
    void AwaitConversion(IConversionWait& wait) override { m_host.AwaitConversion(wait); }
    void Written(std::size_t index, const TConvertedPicture&, uint32_t) override {
        m_host.SetProgressPosition(static_cast<int>(index) + 1);
    }
    bool Failed(std::size_t index, const std::exception& error) override {
        if (!m_host.PictureFailed(std::string(m_job.pictures[index].Name()), error))
            return false;
        m_host.SetProgressPosition(static_cast<int>(index) + 1);
        return true;
    }

private:
    IBatchHost& m_host;
    const TJob& m_job;
    TSettingsReading m_reading;
};

} // namespace

TRunEnd ProcessFolder(IBatchHost& host) {
    const int count = host.FileCount();
    host.SetProgressPosition(0);
    host.SetProgressMax(count);

    // The run keeps to this folder and these names even when the host's folder changes under
    // it between pictures: inputs and outputs are absolute paths from this snapshot.
    const std::string folder = RealPath(host.WorkingFolder());
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        names.push_back(host.FileItem(i));
    TPlan plan = PlanFolder(folder, names, {}, TConvertSettings());
    TJob& job = plan.job;
    job.decoding = host.DecodeOptions();
    job.jobs = host.Jobs();
    // The pictures ahead are converted with the settings as they stand, before their turn.
    TSettingsReading reading = ReadSettings(host);
    job.settings = SettingsSourceOf(reading);
    TWindowRun run(host, job, std::move(reading));
    // A first folder that cannot be made fails as the window always reported it.
    try {
        if (RunJob(job, run) == TRunEnd::Cancelled)
            return TRunEnd::Cancelled;
    } catch (const EContext& error) {
        error.RethrowCause();
    }
    host.SetProgressPosition(0);
    if (host.OpenResultOption())
        host.OpenFolder(job.resultFolders.front());
    return TRunEnd::Normal;
}
