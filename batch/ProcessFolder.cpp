#include "batch/ProcessFolder.h"

#include "batch/Convert.h"
#include "batch/OrderedRun.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/IntText.h"
#include "platform/OsError.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include <sys/stat.h>

namespace {

// The size text by the integer text rule; a negative size has no sensible raster, so it is
// refused before anything is drawn.
int32_t ReadSize(IBatchHost& host) {
    const std::string text = host.SizeText();
    const int32_t size = StrToInt(text);
    if (size < 0)
        throw EConvertError("'" + text + "' is not a valid size");
    return size;
}

// A picture's settings, read from the host once its header is read, in the order the window
// reads them; the colour only with the square option.
TConvertSettings ReadSettings(IBatchHost& host) {
    TConvertSettings settings;
    settings.size = ReadSize(host);
    settings.quality = static_cast<uint8_t>(host.Quality() & 0xFF);
    settings.square = host.SquareOption();
    if (settings.square)
        settings.background = host.BackgroundColor();
    return settings;
}

} // namespace

std::string ResultFolder(const std::string& workingFolder) {
    return IncludeTrailingPathDelimiter(workingFolder) + kResultFolder;
}

TRunEnd ProcessFolder(IBatchHost& host) {
    const int count = host.FileCount();
    host.SetProgressPosition(0);
    host.SetProgressMax(count);

    SetCurrentDir(host.WorkingFolder());
    const TDecodeOptions decoding = host.DecodeOptions();
    // The run keeps to this folder and these names even when the host's folder changes under
    // it between pictures: inputs and outputs are built as absolute paths from the snapshot.
    const std::string folder = GetCurrentDir();
    const std::string base = IncludeTrailingPathDelimiter(folder);
    const std::string resultFolder = ResultFolder(folder);
    const TFolder results = OpenResultFolder(resultFolder);

    host.ClearCancelRequest();

    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        names.push_back(host.FileItem(i));
    // What an earlier run that was killed or crashed left half-written beside its results.
    RemoveStaleTempFiles(results, &names);

    for (int i = 0; i < count; ++i) {
        host.ProcessPendingEvents();
        if (host.CancelRequested())
            return TRunEnd::Cancelled;
        const std::string& name = names[static_cast<std::size_t>(i)];
        try {
            const std::string input = base + name;
            WriteResult(input, results, name,
                        ConvertPicture(input, decoding, [&host] { return ReadSettings(host); }));
        } catch (const std::exception& error) {
            if (!host.PictureFailed(name, error))
                throw;
        }
        host.SetProgressPosition(i + 1);
    }

    host.SetProgressPosition(0);
    if (host.OpenResultOption())
        host.OpenFolder(resultFolder);
    return TRunEnd::Normal;
}
