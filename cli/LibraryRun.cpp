// The command line's run over a photo library: a folder tree or a list file, a mask, a shard,
// the results already there left as they are, and the report. A run with none of these options
// is RunFolder's own.

#include "batch/OrderedRun.h"
#include "cli/Forms.h"
#include "cli/Library.h"
#include "cli/Messages.h"
#include "cli/Progress.h"
#include "cli/Report.h"
#include "cli/Run.h"
#include "cli/RunHost.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/OsError.h"
#include "platform/Shell.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The list file's whole text; "-" reads standard input.
std::string ReadListFile(const std::string& path) {
    // Both ways collect the whole list in memory before anything is split; the splitting into
    // entries is left to SplitFileList in RunLibrary.
    std::string text;
    if (path == "-") {
        char buffer[65536];
        for (;;) {
            // A pipe may hand over fewer bytes than the buffer holds, so a short read is no end:
            // only 0 ends the loop. EINTR means that a signal came before any byte was read, and
            // the read is simply repeated.
            const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (got == 0)
                break;
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                RaiseInOutError(errno);
            text.append(buffer, static_cast<std::size_t>(got));
        }
        return text;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw EFOpenError(ExpandFileName(path), OsErrorMessage(errno));
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (file.bad())
        RaiseInOutError(errno);
    return text;
}

// Measured on the steady clock, so that setting the system's time during a long run cannot bend
// the rate or make it negative.
double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Whole milliseconds, the rest cut off: 1.9996 s gives 1999.
uint64_t MillisecondsSince(Clock::time_point start) {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The result folders of a run, each made ready (and, under an output folder, its missing
// parents below that folder created) when its first picture is written; one is kept open at a
// time, as a tree's pictures come folder by folder.
class TResultFolders {
public:
    // The paths and the names are parallel: paths[i] is a result folder and names[i] lists the
    // pictures whose results go there. The index given to Open is the folder number that
    // RunLibrary puts into each TRunPicture.
    TResultFolders(std::string output, std::vector<std::string> paths,
                   std::vector<std::vector<std::string>> names)
        : m_output(std::move(output)), m_paths(std::move(paths)), m_names(std::move(names)) {}

    // The reference is to the one folder held here, so it stands for the folder asked for only
    // until Open is called with another index. Going back to an earlier folder prepares it again.
    const TFolder& Open(std::size_t index) {
        if (m_open && *m_open == index)
            return m_folder;
        // Forgotten before the work starts: if a step below throws, no index counts as open, and a
        // later call for the same or the former folder prepares it anew instead of returning a
        // stale one.
        m_open.reset();
        const std::string& path = m_paths[index];
        // Creates the folders between the output folder and the result folder, outermost first.
        // For the output "/out" and the path "/out/a/b" the search starts at position 5 and finds
        // the slash at 6, so "/out/a" is created; "/out/a/b" itself is left to
        // PrepareResultFolder. A path equal to the output folder has no parents to create.
        if (!m_output.empty() && path.size() > m_output.size())
            for (std::size_t slash = path.find('/', m_output.size() + 1);
                 slash != std::string::npos; slash = path.find('/', slash + 1))
                EnsureDir(path.substr(0, slash));
        m_folder = PrepareResultFolder(path, m_names[index]);
        m_open = index;
        return m_folder;
    }

private:
    std::string m_output;
    std::vector<std::string> m_paths;
    std::vector<std::vector<std::string>> m_names;
    // Empty until a folder is ready, and again while another is being prepared.
    std::optional<std::size_t> m_open;
    TFolder m_folder;
};

// The pictures of a tree or a list, named as shown; each committed one also a line of the
// report.
class TLibraryHost : public TCliRunHost {
public:
    // The pictures and the report are kept by reference: both must outlive the host, and the
    // pictures must stay in their order, because an index is looked up among them at each call.
    TLibraryHost(const CliOptions& options, const std::vector<TLibraryPicture>& pictures,
                 const TCliStreams& streams, const TInterruptState& interrupt,
                 TProgressDisplay& progress, TReport& report)
        : TCliRunHost(options, streams, interrupt, progress), m_pictures(pictures),
          m_report(report) {}

    // Once a cancel is requested nothing more is drawn, since the interrupt handler has put its
    // own note in the place of the progress line and a new drawing would wipe it out.
    void Waiting(int index) override {
        if (!m_progress.Enabled() || CancelRequested())
            return;
        // Failed pictures count as finished too, so with --keep-going the line still moves on: 30
        // converted and 2 failed are shown as 32.
        const int finished = Converted() + FailedCount();
        m_progress.Draw(finished, Total(), Name(index),
                        RateText(finished, Total(), SecondsSince(m_started)));
    }

    void Committed(int index, const TConvertedPicture& picture, uint32_t milliseconds) override {
        TCliRunHost::Committed(index, picture, milliseconds);
        if (!m_report.Enabled())
            return;
        TReportPicture line = Line(index, "converted");
        line.width = picture.width;
        line.height = picture.height;
        // The size of the converted picture, not of its source.
        line.bytes = picture.bytes.size();
        line.warning = picture.warning;
        line.milliseconds = milliseconds;
        line.carries = picture.carries;
        line.notes = picture.notes;
        line.filter = FilterName(picture.filter);
        m_report.Write(line);
    }

    bool Failed(int index, const std::exception& error) override {
        // The line is written before the base class decides whether the run goes on, so the
        // failure that stops a run is in the report as well.
        if (m_report.Enabled()) {
            TReportPicture line = Line(index, "failed");
            line.error = FailureText(error);
            line.errorClass = ErrorClass(error);
            m_report.Write(line);
        }
        return TCliRunHost::Failed(index, error);
    }

    // The pictures handed to this run: those of other shards and those skipped as current have
    // already been taken out.
    int Total() const override { return static_cast<int>(m_pictures.size()); }

private:
    const std::string& Name(int index) const override { return Picture(index).shown; }
    // The index is a place in the run's order. RunLibrary fills run.pictures from this same
    // vector, one item for each picture, so both agree.
    const TLibraryPicture& Picture(int index) const {
        return m_pictures[static_cast<std::size_t>(index)];
    }
    // The fields that a converted and a failed picture share; the caller adds the rest.
    TReportPicture Line(int index, const char* status) const {
        const TLibraryPicture& picture = Picture(index);
        TReportPicture line;
        line.status = status;
        line.source = picture.source;
        line.relative = picture.relative;
        line.result = picture.ResultPath();
        return line;
    }

    const std::vector<TLibraryPicture>& m_pictures;
    TReport& m_report;
    // Starts when the host is made, after the listing and the check for current results, so the
    // rate shown leaves their time out. The summary's time counts from the start of RunLibrary
    // instead.
    const Clock::time_point m_started = Clock::now();
};

// A report file opened for writing, closed at the end of the run.
struct ReportFile {
    std::FILE* stream = nullptr;
    // Stays false for standard output, which must remain open for the rest of the program.
    bool own = false;
    ~ReportFile() {
        if (own && stream)
            std::fclose(stream);
    }
};

} // namespace

bool IsLibraryRun(const CliOptions& o) {
    // The mask is compared with that of default options, so giving the default mask explicitly
    // does not by itself make a library run.
    const CliOptions plain;
    return o.recursive || !o.filesFrom.empty() || o.mask != plain.mask || o.sharded ||
           o.skipExisting || o.shrinkOnly || !o.report.empty();
}

int RunLibrary(const CliOptions& options, const TCliStreams& streams,
               const TInterruptState& interrupt) {
    const Clock::time_point started = Clock::now();
    // The shard as given by the options; with --shard auto the job runner's variables replace both
    // numbers below, and an answer that does not fit ends the run before a file is touched.
    TShardIndex shard{options.shardIndex, options.shardCount};
    if (options.sharded && options.shardAuto) {
        const auto told = ShardFromEnvironment(options.shardCount, [](const char* name) {
            return static_cast<const char*>(std::getenv(name));
        });
        if (const auto* message = std::get_if<std::string>(&told)) {
            PrintUsageProblem(streams.err, *message);
            return kExitUsage;
        }
        shard = std::get<TShardIndex>(told);
    }
    const bool listed = !options.filesFrom.empty();
    // Named against the directory the program was started in, which the listing leaves.
    const std::string reportPath = options.report.empty() || options.report == "-"
                                       ? options.report
                                       : ExpandFileName(options.report);
    const std::string output = options.output.empty() ? std::string() : NormalPath(options.output);

    // The pictures, and the folder results are shown under.
    TLibraryListing listing;
    std::string root;
    // Any failure to read the list or walk the tree ends the run here, before something is
    // written, and is reported under the name of the list file or the folder.
    try {
        if (listed) {
            const std::string text = ReadListFile(options.filesFrom);
            listing = ListFiles(SplitFileList(text, options.nullSeparated),
                                options.base.empty() ? GetCurrentDir() : options.base, output);
            root = NormalPath(options.base.empty() ? GetCurrentDir() : options.base);
        } else {
            root = ExpandFileName(options.folder.empty() ? GetCurrentDir() : options.folder);
            if (!output.empty() && SameFileObject(output, root)) {
                PrintOutputIsSource(streams.err, output);
                return kExitUsage;
            }
            // The tree as it is now, by its own name.
            SetCurrentDir(root);
            root = GetCurrentDir();
            listing = ListTree(root, options.mask, options.recursive, output);
        }
    } catch (const std::exception& e) {
        PrintError(streams.err, listed ? options.filesFrom : root, e);
        return kExitFailed;
    }
    // The same refusal as for a tree, made only now because a list's root is known once the block
    // above has set it.
    if (listed && !output.empty() && SameFileObject(output, root)) {
        PrintUsageProblem(streams.err, "výstupní složka „" + output +
                                           "“ je složka --base, výsledky by nahradily obrázky");
        return kExitUsage;
    }
    // Each unreadable folder is named before the run gives up. With --keep-going the run continues
    // over what could be read, but its exit code at the end is still kExitFailed.
    for (const auto& [folder, text] : listing.unreadFolders)
        std::fprintf(streams.err, "%s\n", TerminalSafe(folder + ": " + text).c_str());
    if (!listing.unreadFolders.empty() && !options.keepGoing)
        return kExitFailed;
    // Judged on the whole listing, before the shard is cut out: a worker whose share happens to be
    // empty does not fail for having no pictures.
    if (listing.pictures.empty()) {
        std::fprintf(streams.err, "%s\n", kNoPictures);
        WarnLeftOutJpeg(streams.err, listing.leftOutJpeg);
        return kExitFailed;
    }
    // Over the whole list, not the shard: every worker of a sharded run refuses alike.
    if (const auto clash = FindResultClash(listing.pictures)) {
        const TLibraryPicture& a = listing.pictures[clash->first];
        const TLibraryPicture& b = listing.pictures[clash->second];
        PrintUsageProblem(streams.err, "„" + a.shown + "“ a „" + b.shown +
                                           "“ by měly stejný výsledek „" + a.ResultPath() +
                                           "“; nic nebylo zapsáno");
        return kExitUsage;
    }

    // Opened only after the refusals above, because "w" empties an existing file: a run refused
    // for its options or for a clash leaves an earlier report as it was. Declared before the
    // TReport that uses the stream, so the file is closed after that object is gone.
    ReportFile reportFile;
    if (options.report == "-") {
        reportFile.stream = streams.out;
    } else if (!reportPath.empty()) {
        reportFile.stream = std::fopen(reportPath.c_str(), "w");
        if (!reportFile.stream) {
            PrintError(streams.err, options.report,
                       EFCreateError(reportPath, OsErrorMessage(errno)));
            return kExitFailed;
        }
        reportFile.own = true;
    }
    TReport report(reportFile.stream);
    // With the report on standard output, the text for people goes to the error stream.
    std::FILE* const summaryStream = options.report == "-" ? streams.err : streams.out;

    std::vector<TLibraryPicture> pictures;
    int skipped = 0;
    // The shard is chosen first, by the relative path alone, so results that already exist do not
    // shift pictures between workers. Pictures of other shards are in no count; skipped ones are
    // counted and reported for this shard only.
    for (TLibraryPicture& picture : listing.pictures) {
        if (!InShard(picture.relative, shard.index, shard.count))
            continue;
        // A picture outside the base folder is not skipped even if a result exists, so that its
        // refusal below is not hidden.
        if (options.skipExisting && !picture.outsideBase && ResultIsCurrent(picture)) {
            ++skipped;
            if (report.Enabled()) {
                TReportPicture line;
                line.status = "skipped";
                line.source = picture.source;
                line.relative = picture.relative;
                line.result = picture.ResultPath();
                report.Write(line);
            }
            continue;
        }
        pictures.push_back(std::move(picture));
    }

    TPictureRun run;
    std::map<std::string, std::size_t> folderIndex;
    std::vector<std::string> folderPaths;
    std::vector<std::vector<std::string>> folderNames;
    run.pictures.reserve(pictures.size());
    for (const TLibraryPicture& picture : pictures) {
        // The next free number is offered for the folder; if the folder is already known, emplace
        // changes nothing and at points to its old number. Pictures in folders A, A, B thus get 0,
        // 0, 1, and folderPaths and folderNames grow together, which TResultFolders relies on.
        const auto [at, added] = folderIndex.emplace(picture.resultFolder, folderPaths.size());
        if (added) {
            folderPaths.push_back(picture.resultFolder);
            folderNames.emplace_back();
        }
        folderNames[at->second].push_back(picture.name);
        TRunPicture item{picture.source, picture.name, at->second, nullptr};
        // The refusal travels with its picture instead of being thrown here, where it would end
        // the run before the other pictures had a chance.
        if (picture.outsideBase)
            item.refusal = std::make_exception_ptr(
                Exception("obrázek leží mimo složku --base „" + root + "“"));
        run.pictures.push_back(std::move(item));
    }
    run.settings = ConvertSettingsOf(options);
    run.decoding = DecodeOptionsOf(options);
    // Zero in the options stands for the default, for the jobs and for the memory limit alike.
    run.jobs = options.jobs > 0 ? options.jobs : DefaultJobs();
    run.memoryLimit = options.memoryLimit > 0 ? options.memoryLimit : DefaultMemoryLimit();

    const std::string shownResult = !output.empty() ? TerminalSafe(output)
                                    : folderPaths.size() == 1
                                        ? TerminalSafe(folderPaths.front())
                                        : "složky vysledek_obralec pod " + TerminalSafe(root);
    // An output folder is made ready before any picture: one that cannot be made fails the run
    // as it fails a run over one folder.
    if (!output.empty() && !pictures.empty()) {
        try {
            OpenResultFolder(output);
        } catch (const std::exception& e) {
            PrintError(streams.err, output, e);
            return kExitFailed;
        }
    }

    TProgressDisplay progress(streams.err);
    TLibraryHost host(options, pictures, streams, interrupt, progress, report);
    // Gets copies, as folderPaths is needed again below for choosing the folder to open.
    TResultFolders results(output, folderPaths, folderNames);
    const auto summary = [&](const char* end) {
        if (!report.Enabled())
            return;
        TReportSummary line;
        line.end = end;
        // Skipped pictures are not in the host's total, so they are added back: 60 to convert and
        // 40 skipped make 100.
        line.total = host.Total() + skipped;
        line.converted = host.Converted();
        line.failed = host.FailedCount();
        line.skipped = skipped;
        line.notStarted = host.NotStarted();
        line.milliseconds = MillisecondsSince(started);
        report.Write(line);
    };
    int code = kExitDone;
    try {
        const TRunEnd end = RunPictures(
            run, [&results](std::size_t folder) -> const TFolder& { return results.Open(folder); },
            host);
        // The progress line is removed first, so the summary does not run into it.
        progress.Clear();
        if (end == TRunEnd::Cancelled) {
            summary("cancelled");
            std::fprintf(summaryStream, "Zrušeno, převedeno obrázků: %s (%s)\n",
                         host.CountsText(true, skipped).c_str(), shownResult.c_str());
            code = kExitCancelled;
        } else {
            summary("done");
            std::fprintf(summaryStream, "Hotovo, převedeno obrázků: %s (%s)\n",
                         host.CountsText(false, skipped).c_str(), shownResult.c_str());
            // The same choice as for shownResult, but the plain path, since this one is opened and
            // not only printed; several result folders without an output folder open their common
            // root.
            const std::string opened = !output.empty()           ? output
                                       : folderPaths.size() == 1 ? folderPaths.front()
                                                                 : root;
            if (options.open && !ShellOpen(opened))
                std::fprintf(summaryStream, "Složka s výsledkem: %s\n",
                             TerminalSafe(opened).c_str());
            code =
                host.FailedCount() > 0 || !listing.unreadFolders.empty() ? kExitFailed : kExitDone;
        }
    } catch (const std::exception& e) {
        progress.Clear();
        summary("stopped");
        // A failure that belongs to a picture is reported under its name; one that does not is put
        // down to the output folder or, without one, to the root.
        PrintError(streams.err,
                   !host.FailingPicture().empty() ? host.FailingPicture()
                   : output.empty()               ? root
                                                  : output,
                   e);
        if (!host.FailingPicture().empty())
            std::fprintf(summaryStream, "Zastaveno, převedeno obrázků: %s (%s)\n",
                         host.CountsText(false, skipped).c_str(), shownResult.c_str());
        code = kExitFailed;
    }
    host.HintOrientation();
    WarnLeftOutJpeg(streams.err, listing.leftOutJpeg);
    // A report that could not be written completely turns success into failure, but a cancelled
    // run keeps its own exit code.
    if (report.WriteError() != 0) {
        std::fprintf(
            streams.err, "%s\n",
            TerminalSafe(options.report + ": " + OsErrorMessage(report.WriteError())).c_str());
        if (code == kExitDone)
            code = kExitFailed;
    }
    return code;
}
