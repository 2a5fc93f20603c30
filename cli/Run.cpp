#include "cli/Run.h"

#include "batch/Plan.h"
#include "cli/Forms.h"
#include "cli/Library.h"
#include "cli/Messages.h"
#include "cli/Progress.h"
#include "cli/Report.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/OsError.h"
#include "platform/Shell.h"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <variant>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// "obralec-cli: message", for arguments that cannot be run (exit 2).
void PrintUsageProblem(TStream& err, const std::string& message) {
    err.Line("obralec-cli: " + TerminalSafe(message));
}

// Two pictures whose results would be one file, which refuses the run.
void PrintClash(TStream& err, std::string_view a, std::string_view b, const std::string& result) {
    PrintUsageProblem(err, "„" + std::string(a) + "“ a „" + std::string(b) +
                               "“ by měly stejný výsledek „" + result + "“; nic nebylo zapsáno");
}

// Once at the end of a run: the files of the other JPEG spellings, and of the other formats read,
// that the mask left out.
void WarnLeftOutJpeg(TStream& err, const TPlan& plan) {
    const int count = plan.leftOutJpeg;
    if (plan.leftOutOther > 0)
        err.Line("varování: obrázků jiných přípon nebo formátů, které maska vynechala: " +
                 std::to_string(count + plan.leftOutOther) + " (převede je --mask all)");
    else if (count > 0)
        err.Line("varování: souborů s příponou .jpeg nebo .jpe, které maska vynechala: " +
                 std::to_string(count) + " (převede je --mask '*.jpg;*.jpeg;*.jpe')");
}

// The plan of the options' folder, tree or list, or the exit code of a run refused before
// anything is read or written.
std::variant<TPlan, int> PlanOf(const CliOptions& options, const std::string& output,
                                TCliStreams& streams, const TInterruptState& interrupt) {
    if (!options.filesFrom.empty()) {
        // The default base is the current folder as the user spells it, so that a list of
        // "$PWD/..." paths in a linked folder lies below it; a relative path, expanded against
        // the physical folder, is spelled below it too.
        const std::string base = options.base.empty() ? CurrentDirAsSpelled() : options.base;
        const std::string physical = GetCurrentDir();
        TListPlanner planner(base, output, options.convert, TCodecs::AllFormats());
        std::string repeated;
        std::optional<std::size_t> earlier;
        TListSplitter splitter(options.nullSeparated, [&](std::string&& path, uint64_t) {
            earlier = planner.Add(options.base.empty() ? SpelledBelow(path, physical, base) : path);
            if (!earlier)
                return true;
            repeated = std::move(path);
            return false;
        });
        bool read = false;
        try {
            read = ReadListFile(options.filesFrom, splitter,
                                [&interrupt] { return interrupt.CancelRequested(); });
        } catch (const std::exception&) {
            throw EContext(options.filesFrom, std::current_exception());
        }
        if (earlier) {
            // A picture listed again stops the list at once: its result clashes with itself.
            const TJobPicture& first = planner.Job().pictures[*earlier];
            PrintClash(streams.err, first.Shown(), repeated, planner.Job().ResultPath(first));
            return kExitUsage;
        }
        if (!read) {
            PrintUsageProblem(streams.err, "zrušeno během čtení seznamu, nic nebylo zapsáno");
            return kExitCancelled;
        }
        TPlan plan = planner.Finish();
        if (!output.empty() && SameFileObject(output, plan.root)) {
            PrintUsageProblem(streams.err, "výstupní složka „" + output +
                                               "“ je složka --base, výsledky by nahradily obrázky");
            return kExitUsage;
        }
        return plan;
    }
    // Named against the directory the program was started in.
    const std::string root =
        ExpandFileName(options.folder.empty() ? GetCurrentDir() : options.folder);
    // Results under the sources' own names would replace them.
    if (!output.empty() && SameFileObject(output, root)) {
        PrintUsageProblem(streams.err, "výstupní složka „" + output +
                                           "“ je složka s obrázky, výsledky by je přepsaly");
        return kExitUsage;
    }
    return PlanTree(root, options.mask, options.recursive, output, options.convert,
                    TCodecs::AllFormats());
}

} // namespace

TDecodeOptions DecodeOptionsOf(const CliOptions& options) {
    TDecodeOptions decoding;
    decoding.readIccProfile = options.convert.keepIcc || options.convert.toSrgb;
    return decoding;
}

int RunCommand(const CliOptions& options, TCliStreams& streams, const TInterruptState& interrupt) {
    const Clock::time_point started = Clock::now();
    const auto milliseconds = [&started] {
        return static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
    };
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
    const std::string output = options.output.empty() ? std::string() : CleanPath(options.output);
    // The output folder is made when missing, but not the folders above it: a mistyped parent is
    // the argument's fault, said before anything is read.
    if (const std::string parent = output.empty() ? std::string() : DirName(output);
        !parent.empty() && !DirectoryExists(output) && !DirectoryExists(parent)) {
        PrintUsageProblem(streams.err,
                          "výstupní složku -o „" + options.output + "“ nelze vytvořit: „" + parent +
                              "“ " +
                              (::access(parent.c_str(), F_OK) == 0 ? "není složka" : "neexistuje"));
        return kExitUsage;
    }

    std::optional<TPlan> planned;
    try {
        auto plan = PlanOf(options, output, streams, interrupt);
        if (const int* code = std::get_if<int>(&plan))
            return *code;
        planned = std::move(std::get<TPlan>(plan));
    } catch (const std::exception& e) {
        PrintFailure(streams.err, e);
        return kExitFailed;
    }
    TPlan& plan = *planned;
    TJob& job = plan.job;
    for (const TUnreadFolder& folder : plan.unreadFolders)
        PrintFailure(streams.err, EContext(folder.path, folder.error));
    if (!plan.unreadFolders.empty() && !options.keepGoing)
        return kExitFailed;
    if (job.pictures.empty()) {
        streams.err.Line(kNoPictures);
        WarnLeftOutJpeg(streams.err, plan);
        return kExitFailed;
    }
    // Over the whole list, not the shard: every worker of a sharded run refuses alike.
    if (const auto clash = FindResultClash(job)) {
        const TJobPicture& a = job.pictures[clash->first];
        const TJobPicture& b = job.pictures[clash->second];
        PrintClash(streams.err, a.Shown(), b.Shown(), job.ResultPath(a));
        return kExitUsage;
    }

    // Named against the directory the program was started in.
    const std::string reportPath = options.report.empty() || options.report == "-"
                                       ? std::string()
                                       : ExpandFileName(options.report);
    if (const auto refusal = RefusalOf(plan, reportPath)) {
        PrintUsageProblem(streams.err, *refusal);
        return kExitUsage;
    }

    interrupt.WritingBegins();
    // With the report on standard output, the text for people goes to the error stream.
    TStream reportFile;
    TStream* reportStream = nullptr;
    if (options.report == "-") {
        reportStream = &streams.out;
    } else if (!options.report.empty()) {
        // Named against the directory the program was started in.
        const std::string path = ExpandFileName(options.report);
        int error = 0;
        reportFile = TStream::CreateFile(path, error);
        if (!reportFile) {
            PrintFailure(streams.err,
                         EContext(options.report, std::make_exception_ptr(
                                                      EFCreateError(path, OsErrorMessage(error)))));
            return kExitFailed;
        }
        reportStream = &reportFile;
    }
    TReport report(reportStream);
    TStream& summary = options.report == "-" ? streams.err : streams.out;

    KeepShard(job, shard.index, shard.count);
    const std::vector<TJobPicture> current =
        options.skipExisting ? TakeCurrentResults(job) : std::vector<TJobPicture>();
    const int skipped = static_cast<int>(current.size());
    job.decoding = DecodeOptionsOf(options);
    job.jobs = options.jobs;
    ProcessMemoryBudget().SetLimit(options.memoryLimit);

    // The one folder the results are in, or the folders they are spread over.
    const std::string onlyFolder = !output.empty()                 ? output
                                   : job.resultFolders.size() == 1 ? job.resultFolders.front()
                                                                   : std::string();
    const std::string shownResult = !onlyFolder.empty()
                                        ? TerminalSafe(onlyFolder)
                                        : "složky vysledek_obralec pod " + TerminalSafe(plan.root);

    TProgressDisplay progress(streams.err);
    TCliRunHost host(options, job, streams, interrupt, progress, report);
    for (const TJobPicture& picture : current)
        host.Skipped(picture);
    // With several sizes each picture gives several results, and the counts are of those.
    const std::string counted = options.convert.sizes.empty() ? "obrázků" : "výsledků";
    int code = kExitDone;
    try {
        const TRunEnd end = RunJob(job, host);
        progress.Clear();
        if (end == TRunEnd::Cancelled) {
            host.Summary("cancelled", skipped, milliseconds());
            summary.Line("Zrušeno, převedeno " + counted + ": " + host.CountsText(true, skipped) +
                         " (" + shownResult + ")");
            code = kExitCancelled;
        } else {
            host.Summary("done", skipped, milliseconds());
            summary.Line("Hotovo, převedeno " + counted + ": " + host.CountsText(false, skipped) +
                         " (" + shownResult + ")");
            const std::string opened = !onlyFolder.empty() ? onlyFolder : plan.root;
            if (options.open) {
                const TFolderOpen open = OpenFolderInFileManager(opened);
                if (open == TFolderOpen::NoFileManager)
                    streams.err.Line(NoFileManagerText());
                if (open != TFolderOpen::Started)
                    summary.Line("Složka s výsledkem: " + TerminalSafe(opened));
            }
            code = host.FailedCount() > 0 || !plan.unreadFolders.empty() ? kExitFailed : kExitDone;
        }
    } catch (const std::exception& e) {
        progress.Clear();
        if (!host.Running()) {
            // The job's first folder could not be made ready: nothing was run.
            PrintFailure(streams.err, e);
            return kExitFailed;
        }
        host.Summary("stopped", skipped, milliseconds());
        // An error of no picture is the result folder's.
        if (dynamic_cast<const EContext*>(&e))
            PrintFailure(streams.err, e);
        else
            PrintFailure(streams.err, EContext(!onlyFolder.empty() ? onlyFolder : plan.root,
                                               std::current_exception()));
        if (!host.FailingPicture().empty())
            summary.Line("Zastaveno, převedeno " + counted + ": " +
                         host.CountsText(false, skipped) + " (" + shownResult + ")");
        code = kExitFailed;
    }
    host.HintOrientation();
    WarnLeftOutJpeg(streams.err, plan);
    if (const int error = report.Close(); error != 0) {
        streams.err.Line(Concerning(options.report, OsErrorMessage(error)));
        if (code == kExitDone)
            code = kExitFailed;
    }
    return code;
}
