// obralec-cli over a photo library: the tree and list units, and runs in-process (RunCommand as
// obralec-cli calls it) over a generated tree with the cases that matter: a hidden folder, a
// result folder inside, a link to a folder, names in every case and spelling of JPEG, a name
// that is not UTF-8.

#include "batch/Jpeg.h"
#include "batch/Plan.h"
#include "cli/CliFiles.h"
#include "cli/CliProcess.h"
#include "cli/Library.h"
#include "cli/Options.h"
#include "cli/Progress.h"
#include "cli/Report.h"
#include "cli/Run.h"
#include "platform/Errors.h"
#include "support/TestSupport.h"

#include <climits>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <variant>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using cli_files::Files;
using cli_files::MemoryStream;
using cli_files::TreeFiles;
using cli_files::WriteJpeg;
using cli_process::Result;
using testing_support::FileExists;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// Only the files under a folder named vysledek_obralec, by their path in the tree.
Files ResultFiles(const std::string& tree) {
    Files results;
    for (auto& [path, bytes] : TreeFiles(tree))
        if (path.find("vysledek_obralec/") != std::string::npos)
            results[path] = bytes;
    return results;
}

// A name that is not valid UTF-8 (Latin-1 "é").
const std::string kLatin1 = "caf\xe9.jpg";

class CliLibrary : public ::testing::Test {
protected:
    TempDir m_dir;
    std::string Tree() const { return m_dir / "fotky"; }

    // fotky/ a.jpg B.JPG c.jpeg d.jpe café(Latin-1).jpg notes.txt
    //        2024/05/ IMG_0001.jpg IMG_0002.JPG   2024/05/deep/ z.jpg   2024/06/ IMG_0001.jpg
    //        .hidden/h.jpg   vysledek_obralec/old.jpg   odkaz -> 2024
    void MakeTree() {
        const std::string t = Tree();
        fs::create_directories(t + "/2024/05/deep");
        fs::create_directories(t + "/2024/06");
        fs::create_directories(t + "/.hidden");
        fs::create_directories(t + "/vysledek_obralec");
        WriteJpeg(t + "/a.jpg", 200, 150);
        WriteJpeg(t + "/B.JPG", 90, 120, true);
        WriteJpeg(t + "/c.jpeg", 60, 40);
        WriteJpeg(t + "/d.jpe", 50, 50);
        WriteJpeg(t + "/" + kLatin1, 70, 30);
        WriteFile(t + "/notes.txt", std::string("no picture"));
        WriteJpeg(t + "/2024/05/IMG_0001.jpg", 300, 200);
        WriteJpeg(t + "/2024/05/IMG_0002.JPG", 120, 160);
        WriteJpeg(t + "/2024/05/deep/z.jpg", 80, 80);
        WriteJpeg(t + "/2024/06/IMG_0001.jpg", 160, 90, true);
        WriteJpeg(t + "/.hidden/h.jpg", 40, 40);
        WriteJpeg(t + "/vysledek_obralec/old.jpg", 40, 40);
        fs::create_directory_symlink("2024", t + "/odkaz");
    }

    // The arguments parsed and run in cwd as obralec-cli runs them.
    Result RunIn(const std::string& cwd, const std::vector<std::string>& args) {
        const auto parsed = ParseArguments(args);
        if (const auto* error = std::get_if<CliUsageError>(&parsed)) {
            ADD_FAILURE() << "refused: " << error->message;
            return {};
        }
        const fs::path kept = fs::current_path();
        fs::current_path(cwd);
        MemoryStream out, err;
        Result r;
        TCliStreams streams{TStream::Borrow(out.File()), TStream::Borrow(err.File())};
        r.exitCode = RunCommand(std::get<CliCommand>(parsed).options, streams, TInterruptState());
        r.out = out.Text();
        r.err = err.Text();
        fs::current_path(kept);
        return r;
    }
    Result Run(const std::vector<std::string>& args) { return RunIn(m_dir.Path(), args); }

    // A plain run (no new option) of one folder into out: what each folder's results must be.
    Files FlatRun(const std::string& folder, const std::vector<std::string>& options = {}) {
        const std::string out = m_dir / "flat";
        fs::remove_all(out);
        std::vector<std::string> args = options;
        args.insert(args.end(), {"-o", out, folder});
        const Result r = Run(args);
        EXPECT_EQ(r.exitCode, 0) << folder << ": " << r.err;
        return TreeFiles(out);
    }
};

// The report's lines as status -> paths below the tree.
std::map<std::string, std::multiset<std::string>> ReportStatuses(const std::string& text) {
    std::map<std::string, std::multiset<std::string>> statuses;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        const auto field = [&](const std::string& key) {
            const auto at = line.find("\"" + key + "\":\"");
            if (at == std::string::npos)
                return std::string();
            const auto from = at + key.size() + 4;
            return line.substr(from, line.find('"', from) - from);
        };
        statuses[field("status")].insert(field("path"));
    }
    return statuses;
}

} // namespace

TEST(CliLibraryUnits, FnvHashOfTheBytes) {
    // The published FNV-1a 64 test vectors.
    EXPECT_EQ(Fnv1a64(""), 0xcbf29ce484222325u);
    EXPECT_EQ(Fnv1a64("a"), 0xaf63dc4c8601ec8cu);
    EXPECT_EQ(Fnv1a64("foobar"), 0x85944171f73967e8u);
    EXPECT_TRUE(InShard("anything", 0, 1));
    EXPECT_TRUE(InShard("a", static_cast<uint32_t>(0xaf63dc4c8601ec8cu % 7), 7));
}

// The list's entries, fed whole and a byte at a time: an entry may end in any piece.
std::vector<std::string> SplitFileList(std::string_view text, bool nullSeparated) {
    std::vector<std::string> whole;
    std::vector<std::string> bytewise;
    for (std::vector<std::string>* paths : {&whole, &bytewise}) {
        TListSplitter splitter(nullSeparated, [paths](std::string&& path, uint64_t) {
            paths->push_back(std::move(path));
            return true;
        });
        if (paths == &whole)
            splitter.Feed(text);
        else
            for (const char c : text)
                splitter.Feed(std::string_view(&c, 1));
        splitter.End();
    }
    EXPECT_EQ(whole, bytewise);
    return whole;
}

TEST(CliLibraryUnits, ListFileSplitsAndPathsNormalise) {
    EXPECT_EQ(SplitFileList("a.jpg\nb c.jpg\n\nd.jpg", false),
              (std::vector<std::string>{"a.jpg", "b c.jpg", "d.jpg"}));
    EXPECT_EQ(SplitFileList(std::string_view("a\nb\0c\0\0", 7), true),
              (std::vector<std::string>{"a\nb", "c"}));
    EXPECT_EQ(SplitFileList("", false), std::vector<std::string>{});
    // What no list of paths holds ends it at once, naming the entry.
    const struct {
        std::string text;
        bool nullSeparated;
        std::string message;
    } bad[] = {
        {"a.jpg\n" + std::string(PATH_MAX, 'x'), false, "řádek 2 seznamu je delší než"},
        {std::string(PATH_MAX, 'x') + '\0', true, "položka 1 seznamu je delší než"},
        {"a.jpg\nb" + std::string(1, '\0') + "c\n", false, "řádek 2 seznamu obsahuje znak NUL"},
        {std::string(kMaxListEntries + 1, '\0'), true, "seznam má víc než 10000000 položek"},
    };
    for (const auto& c : bad) {
        TListSplitter splitter(c.nullSeparated, [](std::string&&, uint64_t) { return true; });
        try {
            splitter.Feed(c.text);
            splitter.End();
            ADD_FAILURE() << c.message;
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
    EXPECT_EQ(NormalPath("/a/./b//c/../d/"), "/a/b/d");
    EXPECT_EQ(NormalPath("/../.."), "/");
}

TEST(CliLibraryUnits, ShardFromTheJobRunnersVariables) {
    using Env = std::map<std::string, std::string>;
    const struct {
        Env env;
        uint32_t count;
        std::variant<TShardIndex, std::string> expected;
    } cases[] = {
        {{{"SLURM_ARRAY_TASK_ID", "2"}, {"SLURM_ARRAY_TASK_COUNT", "4"}}, 0, TShardIndex{2, 4}},
        {{{"SLURM_ARRAY_TASK_ID", "5"},
          {"SLURM_ARRAY_TASK_MIN", "3"},
          {"SLURM_ARRAY_TASK_MAX", "6"}},
         0,
         TShardIndex{2, 4}},
        {{{"SLURM_ARRAY_TASK_ID", "1"}}, 3, TShardIndex{1, 3}},
        {{{"JOB_COMPLETION_INDEX", "6"}}, 7, TShardIndex{6, 7}},
        {{{"AWS_BATCH_JOB_ARRAY_INDEX", "0"}}, 2, TShardIndex{0, 2}},
        {{{"AWS_BATCH_JOB_ARRAY_INDEX", "3"}, {"AWS_BATCH_JOB_ARRAY_SIZE", "5"}},
         0,
         TShardIndex{3, 5}},
        // --array=3,7 and --array=0-6:2: shares between the tasks would be left to none.
        {{{"SLURM_ARRAY_TASK_ID", "7"},
          {"SLURM_ARRAY_TASK_COUNT", "2"},
          {"SLURM_ARRAY_TASK_MIN", "3"},
          {"SLURM_ARRAY_TASK_MAX", "7"}},
         0,
         "--shard auto: úlohy pole Slurm nejsou souvislá řada čísel (SLURM_ARRAY_TASK_MIN až _MAX "
         "po jedné); zadejte --array=0-N nebo --shard I/N"},
        {{{"SLURM_ARRAY_TASK_ID", "4"},
          {"SLURM_ARRAY_TASK_COUNT", "4"},
          {"SLURM_ARRAY_TASK_MIN", "0"},
          {"SLURM_ARRAY_TASK_MAX", "6"},
          {"SLURM_ARRAY_TASK_STEP", "2"}},
         0,
         "--shard auto: úlohy pole Slurm nejsou souvislá řada čísel (SLURM_ARRAY_TASK_MIN až _MAX "
         "po jedné); zadejte --array=0-N nebo --shard I/N"},
        {{{"JOB_COMPLETION_INDEX", "6"}},
         0,
         "--shard auto: počet úloh neznámý, zadejte jej jako --shard auto/N"},
        {{{"AWS_BATCH_JOB_ARRAY_INDEX", "2"}},
         2,
         "--shard auto: úloha číslo 2 není menší než počet 2"},
        // Numbers read as 64 bits, and refused by their name and value beyond the shards' limit
        // (2^31, as --shard I/N) or where they are none.
        {{{"JOB_COMPLETION_INDEX", "x"}},
         2,
         "--shard auto: JOB_COMPLETION_INDEX=„x“ není celé číslo od 0"},
        {{{"SLURM_ARRAY_TASK_ID", "0"},
          {"SLURM_ARRAY_TASK_MIN", "0"},
          {"SLURM_ARRAY_TASK_MAX", "4294967295"}},
         0,
         "--shard auto: SLURM_ARRAY_TASK_MAX=4294967295 je víc než 2147483648"},
        {{{"SLURM_ARRAY_TASK_ID", "0"},
          {"SLURM_ARRAY_TASK_MIN", "0"},
          {"SLURM_ARRAY_TASK_MAX", "2147483648"}},
         0,
         "--shard auto: SLURM_ARRAY_TASK_MIN=0 až SLURM_ARRAY_TASK_MAX=2147483648 je víc úloh než "
         "2147483648"},
        {{{"SLURM_ARRAY_TASK_ID", "2147483647"},
          {"SLURM_ARRAY_TASK_MIN", "0"},
          {"SLURM_ARRAY_TASK_MAX", "2147483647"}},
         0,
         TShardIndex{2147483647, 2147483648}},
        {{{"JOB_COMPLETION_INDEX", "4294967297"}},
         0,
         "--shard auto: JOB_COMPLETION_INDEX=4294967297 je víc než 2147483648"},
        {{{"AWS_BATCH_JOB_ARRAY_INDEX", "1"}, {"AWS_BATCH_JOB_ARRAY_SIZE", "18446744073709551616"}},
         0,
         "--shard auto: AWS_BATCH_JOB_ARRAY_SIZE=„18446744073709551616“ není celé číslo od 0"},
        {{},
         4,
         "--shard auto nenašlo číslo úlohy: není nastavena žádná z proměnných "
         "SLURM_ARRAY_TASK_ID, JOB_COMPLETION_INDEX, AWS_BATCH_JOB_ARRAY_INDEX"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env.empty() ? "none" : c.env.begin()->first);
        const auto got = ShardFromEnvironment(c.count, [&](const char* name) -> const char* {
            const auto at = c.env.find(name);
            return at == c.env.end() ? nullptr : at->second.c_str();
        });
        ASSERT_EQ(got.index(), c.expected.index());
        if (const auto* shard = std::get_if<TShardIndex>(&got)) {
            EXPECT_EQ(shard->index, std::get<TShardIndex>(c.expected).index);
            EXPECT_EQ(shard->count, std::get<TShardIndex>(c.expected).count);
        } else {
            EXPECT_EQ(std::get<std::string>(got), std::get<std::string>(c.expected));
        }
    }
}

TEST(CliLibraryUnits, RateAndTimeLeft) {
    EXPECT_EQ(RateText(0, 10, 1.0), "");
    EXPECT_EQ(RateText(5, 10, 2.0), "2,5 obr./s, zbývá 0:00:02");
    EXPECT_EQ(RateText(1, 3662, 1.0), "1,0 obr./s, zbývá 1:01:01");
    EXPECT_EQ(ProgressLine(5, 10, "a.jpg", 80, "2,5 obr./s, zbývá 0:00:02"),
              "\r[############------------] 5/10 2,5 obr./s, zbývá 0:00:02 a.jpg\033[K");
}

// A name that is not UTF-8 keeps its bytes in base64 beside the readable form; the report's
// lines are JSON whatever the texts hold.
TEST(CliLibraryUnits, ReportLines) {
    TReportPicture picture;
    picture.status = "failed";
    picture.source = "/f/" + kLatin1;
    picture.relative = kLatin1;
    picture.result = "/o/" + kLatin1;
    picture.error = "Cannot open \"x\"\n\x01";
    picture.errorClass = "EFOpenError";
    EXPECT_EQ(
        ReportLine(picture),
        "{\"status\":\"failed\",\"source\":\"/f/caf\xef\xbf\xbd.jpg\","
        "\"source_base64\":\"L2YvY2Fm6S5qcGc=\",\"path\":\"caf\xef\xbf\xbd.jpg\","
        "\"path_base64\":\"Y2Fm6S5qcGc=\",\"result\":\"/o/caf\xef\xbf\xbd.jpg\","
        "\"result_base64\":\"L28vY2Fm6S5qcGc=\",\"error\":\"Cannot open \\\"x\\\"\\n\\u0001\","
        "\"error_class\":\"EFOpenError\"}");
    EXPECT_EQ(ErrorClass(EFOpenError("x", "y")), "EFOpenError");
    EXPECT_EQ(ErrorClass(EJPEG(53)), "EJPEG");
    EXPECT_EQ(ErrorClass(std::runtime_error("x")), "Exception");
}

// -r without -o: each folder's results in its own vysledek_obralec, byte for byte what a plain
// run of that folder writes; nothing from the hidden folder, the result folder or the link.
TEST_F(CliLibrary, RecursiveRunPutsEachFoldersResultsBesideIt) {
    MakeTree();
    const Files before = TreeFiles(Tree());
    const Result r = Run({"-r", "fotky"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Hotovo, převedeno obrázků: 7 (složky vysledek_obralec pod " + Tree() + ")\n");
    EXPECT_EQ(r.err, "varování: souborů s příponou .jpeg nebo .jpe, které maska vynechala: 2 "
                     "(převede je --mask '*.jpg;*.jpeg;*.jpe')\n");

    Files expected;
    for (const char* folder : {"", "2024/05/", "2024/05/deep/", "2024/06/"})
        for (const auto& [name, bytes] : FlatRun(Tree() + "/" + std::string(folder)))
            expected[std::string(folder) + "vysledek_obralec/" + name] = bytes;
    expected["vysledek_obralec/old.jpg"] = before.at("vysledek_obralec/old.jpg");
    EXPECT_EQ(ResultFiles(Tree()), expected);
    EXPECT_EQ(expected.size(), 8u);
    EXPECT_TRUE(expected.count("vysledek_obralec/" + kLatin1));
    // Sources untouched, and no result folder where there was no picture.
    for (const auto& [path, bytes] : before)
        EXPECT_EQ(ReadFile(Tree() + "/" + path), bytes) << path;
    EXPECT_FALSE(FileExists(Tree() + "/2024/vysledek_obralec"));
    EXPECT_FALSE(FileExists(Tree() + "/.hidden/vysledek_obralec"));
    EXPECT_FALSE(FileExists(Tree() + "/vysledek_obralec/vysledek_obralec"));
}

// -r -o: the tree mirrored under the output folder, with the mask taking the other spellings
// too. An output folder may lie inside the tree (it is not entered) while it holds no picture:
// once it does, they cannot be told from the tree's own photos, and the run is refused.
TEST_F(CliLibrary, RecursiveRunMirrorsTheTreeUnderTheOutputFolder) {
    MakeTree();
    for (const std::string& out : std::vector<std::string>{m_dir / "male", Tree() + "/male"}) {
        SCOPED_TRACE(out);
        const bool inTree = out.starts_with(Tree());
        for (int pass = 0; pass < 2; ++pass) {
            const Result r = Run({"-r", "--mask", "*.jpg;*.JPEG;*.jpe", "-o", out, "fotky"});
            if (pass == 1 && inTree) {
                EXPECT_EQ(r.exitCode, 2);
                EXPECT_NE(r.err.find("„" + out + "“"), std::string::npos) << r.err;
                continue;
            }
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(r.err, "");
        }
        Files expected;
        for (const char* folder : {"", "2024/05/", "2024/05/deep/", "2024/06/"})
            for (const auto& [name, bytes] :
                 FlatRun(Tree() + "/" + std::string(folder), {"--mask", "*.jpg;*.jpeg;*.jpe"}))
                expected[std::string(folder) + name] = bytes;
        EXPECT_EQ(TreeFiles(out), expected);
        EXPECT_EQ(expected.size(), 9u);
        fs::remove_all(out);
    }
}

// N workers with I = 0..N-1 take every picture once: the union of their results is one
// unsharded run's, and no result is written by two of them.
TEST_F(CliLibrary, ShardsTogetherMakeOneRun) {
    MakeTree();
    ASSERT_EQ(Run({"-r", "-o", m_dir / "whole", "fotky"}).exitCode, 0);
    const Files whole = TreeFiles(m_dir / "whole");
    ASSERT_EQ(whole.size(), 7u);
    for (const int n : {1, 2, 3, 7}) {
        SCOPED_TRACE(n);
        Files joined;
        std::size_t written = 0;
        for (int i = 0; i < n; ++i) {
            const std::string out = m_dir / ("shard" + std::to_string(i));
            fs::remove_all(out);
            const std::string shard = std::to_string(i) + "/" + std::to_string(n);
            const Result r = Run({"-r", "--shard", shard, "-o", out, "fotky"});
            ASSERT_EQ(r.exitCode, 0) << r.err;
            const Files part = TreeFiles(out);
            written += part.size();
            joined.insert(part.begin(), part.end());
        }
        EXPECT_EQ(written, whole.size());
        EXPECT_EQ(joined, whole);
    }
}

// A list: each result mirrored under -o by its path below --base, or into its own folder's
// vysledek_obralec without -o; a listed file is taken whatever its name.
TEST_F(CliLibrary, FilesFromAListMirrorOrStayBeside) {
    MakeTree();
    WriteJpeg(Tree() + "/2024/picture.data", 100, 60);
    const std::string list = "fotky/2024/05/IMG_0001.jpg\n./fotky/2024/06/IMG_0001.jpg\n" + Tree() +
                             "/2024/picture.data\nfotky/" + kLatin1 + "\n";
    WriteFile(m_dir / "list.txt", list);
    std::string nulList = list;
    for (char& c : nulList)
        c = c == '\n' ? '\0' : c;
    WriteFile(m_dir / "list0", nulList);

    for (const std::vector<std::string>& form :
         {std::vector<std::string>{"--files-from", "list.txt"},
          std::vector<std::string>{"--files-from=list0", "-0"}}) {
        SCOPED_TRACE(form.front());
        std::vector<std::string> args = form;
        args.insert(args.end(), {"--base", "fotky", "-o", "out"});
        const Result r = Run(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "Hotovo, převedeno obrázků: 4 (" + m_dir / "out" + ")\n");
        const Files got = TreeFiles(m_dir / "out");
        EXPECT_EQ(got.size(), 4u);
        EXPECT_EQ(got.at("2024/05/IMG_0001.jpg"), FlatRun(Tree() + "/2024/05")["IMG_0001.jpg"]);
        EXPECT_EQ(got.at("2024/06/IMG_0001.jpg"), FlatRun(Tree() + "/2024/06")["IMG_0001.jpg"]);
        EXPECT_TRUE(got.count("2024/picture.data"));
        EXPECT_EQ(got.at(kLatin1), FlatRun(Tree())[kLatin1]);
        fs::remove_all(m_dir / "out");
    }

    const Result beside = Run({"--files-from", "list.txt"});
    ASSERT_EQ(beside.exitCode, 0) << beside.err;
    EXPECT_EQ(beside.out,
              "Hotovo, převedeno obrázků: 4 (složky vysledek_obralec pod " + m_dir.Path() + ")\n");
    const Files results = ResultFiles(Tree());
    for (const std::string& path : std::vector<std::string>{
             "2024/05/vysledek_obralec/IMG_0001.jpg", "2024/06/vysledek_obralec/IMG_0001.jpg",
             "2024/vysledek_obralec/picture.data", "vysledek_obralec/" + kLatin1})
        EXPECT_TRUE(results.count(path)) << path;
}

// Outside the base while mirroring: that picture fails, named; the others go on with -k.
TEST_F(CliLibrary, ListedPictureOutsideTheBaseFails) {
    MakeTree();
    WriteFile(m_dir / "list.txt",
              std::string("fotky/2024/05/IMG_0001.jpg\nfotky/a.jpg\nfotky/2024/06/IMG_0001.jpg\n"));
    const Result r = Run({"-k", "--files-from", "list.txt", "--base", "fotky/2024", "-o", "out"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "fotky/a.jpg: obrázek leží mimo složku --base „" + Tree() + "/2024“.\n");
    EXPECT_EQ(r.out, "Hotovo, převedeno obrázků: 2, chybných: 1 (" + m_dir / "out" + ")\n");
    EXPECT_EQ(TreeFiles(m_dir / "out").size(), 2u);
}

// Two pictures whose results would be one file: refused, both named, before anything is
// written (no output folder, no report); whatever the shard, every worker refuses alike.
TEST_F(CliLibrary, ClashingResultsAreRefusedBeforeAnythingIsWritten) {
    MakeTree();
    WriteFile(m_dir / "list.txt",
              std::string("fotky/2024/05/IMG_0001.jpg\nfotky/2024/06/IMG_0001.jpg\n"
                          "fotky/2024/../2024/05/IMG_0001.jpg\n"));
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{"-o", "out"}, std::vector<std::string>{"--shard", "1/3"},
          std::vector<std::string>{}}) {
        std::vector<std::string> args = {"--files-from", "list.txt", "--report", "r.jsonl"};
        args.insert(args.end(), extra.begin(), extra.end());
        const Result r = Run(args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find("„fotky/2024/05/IMG_0001.jpg“ a „fotky/2024/../2024/05/IMG_0001.jpg“ "
                             "by měly stejný výsledek"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(FileExists(m_dir / "out"));
        EXPECT_FALSE(FileExists(m_dir / "r.jsonl"));
        EXPECT_FALSE(FileExists(Tree() + "/2024/05/vysledek_obralec"));
    }
}

// --skip-existing leaves a result that is there, not empty and not older than its picture; an
// empty one, or one older than its picture, is made again.
TEST_F(CliLibrary, SkipExistingLeavesCurrentResults) {
    MakeTree();
    ASSERT_EQ(Run({"-r", "-o", "out", "fotky"}).exitCode, 0);
    const Files first = TreeFiles(m_dir / "out");
    WriteFile(m_dir / "out/2024/05/IMG_0002.JPG", std::string());
    fs::last_write_time(Tree() + "/2024/06/IMG_0001.jpg",
                        fs::last_write_time(m_dir / "out/2024/06/IMG_0001.jpg") +
                            std::chrono::seconds(5));
    const Result r = Run({"-r", "-o", "out", "--skip-existing", "--report", "r.jsonl", "fotky"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "Hotovo, převedeno obrázků: 2, přeskočených hotových: 5 (" + m_dir / "out" + ")\n");
    EXPECT_EQ(TreeFiles(m_dir / "out"), first);
    const auto statuses = ReportStatuses(cli_process::Text(m_dir / "r.jsonl"));
    EXPECT_EQ(statuses.at("converted"),
              (std::multiset<std::string>{"2024/05/IMG_0002.JPG", "2024/06/IMG_0001.jpg"}));
    EXPECT_EQ(statuses.at("skipped").size(), 5u);
    EXPECT_EQ(statuses.at("summary").size(), 1u);
}

// A mask written with spaces after its semicolons, as in a shell: every pattern matches.
TEST_F(CliLibrary, MaskWithSpacesMatchesEveryPattern) {
    MakeTree();
    const Result r = Run({"--mask", "*.jpg; *.jpeg ;*.jpe", "-o", "out", "fotky"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(testing_support::FileNames(m_dir / "out"),
              (std::set<std::string>{"a.jpg", "B.JPG", "c.jpeg", "d.jpe", kLatin1}));
}

// --shrink-only: a picture no larger than N keeps its size (on the square where it is on);
// a larger one is scaled as ever.
TEST_F(CliLibrary, ShrinkOnlyNeverEnlarges) {
    const std::string f = m_dir / "f";
    fs::create_directory(f);
    WriteJpeg(f + "/small.jpg", 40, 30);
    WriteJpeg(f + "/big.jpg", 400, 300);
    ASSERT_EQ(Run({"--shrink-only", "--no-square", "-o", "a", "f"}).exitCode, 0);
    EXPECT_EQ(ReadFile(m_dir / "a/small.jpg"),
              FlatRun(f, {"--size", "40", "--no-square"})["small.jpg"]);
    EXPECT_EQ(ReadFile(m_dir / "a/big.jpg"), FlatRun(f, {"--no-square"})["big.jpg"]);

    ASSERT_EQ(Run({"--shrink-only", "-o", "b", "f"}).exitCode, 0);
    TJPEGImage square = LoadJpeg(m_dir / "b/small.jpg");
    ASSERT_EQ(square.Width(), 100);
    ASSERT_EQ(square.Height(), 100);
    const TBitmap& pixels = DecodeJpeg(square);
    // The margins are the background; the picture's own 40 x 30 sits in the middle.
    EXPECT_GT(std::min({pixels.Pixel(25, 50).r, pixels.Pixel(25, 50).g}), 240);
    EXPECT_GT(std::min({pixels.Pixel(50, 30).r, pixels.Pixel(50, 30).g}), 240);
    EXPECT_LT(pixels.Pixel(50, 50).g, 200);
    EXPECT_EQ(ReadFile(m_dir / "b/big.jpg"), FlatRun(f)["big.jpg"]);
}

// The report on standard output: one line per picture, the summary last, and the text for
// people on the error stream.
TEST_F(CliLibrary, ReportOnStandardOutput) {
    MakeTree();
    WriteFile(Tree() + "/2024/05/deep/broken.jpg", std::string("not a picture"));
    const Result r = Run({"-r", "-k", "--report", "-", "-o", "out", "fotky"});
    EXPECT_EQ(r.exitCode, 1);
    const auto statuses = ReportStatuses(r.out);
    EXPECT_EQ(statuses.at("converted").size(), 7u);
    EXPECT_EQ(statuses.at("failed"), std::multiset<std::string>{"2024/05/deep/broken.jpg"});
    EXPECT_NE(r.out.find("\"error_class\":\"EJPEG\""), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with("{\"status\":\"summary\",\"end\":\"done\",\"total\":8,"
                                "\"converted\":7,\"failed\":1,\"skipped\":0,\"not_started\":0,"
                                "\"ms\":" +
                                r.out.substr(r.out.rfind(':') + 1)))
        << r.out;
    EXPECT_NE(r.err.find("Hotovo, převedeno obrázků: 7, chybných: 1"), std::string::npos) << r.err;
}

// A report that cannot be written (a full disk) stops no picture: the run converts everything,
// says why the report is missing, and ends with exit 1.
TEST_F(CliLibrary, ReportThatCannotBeWrittenStopsNoPicture) {
    MakeTree();
    const Result r = Run({"-r", "--report", "/dev/full", "-o", "out", "fotky"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(TreeFiles(m_dir / "out").size(), 7u);
    EXPECT_NE(r.err.find("/dev/full: "), std::string::npos) << r.err;
    EXPECT_EQ(r.out.rfind("Hotovo, převedeno obrázků: 7 (", 0), 0u) << r.out;
}

namespace {

// A run that must be refused: the files it starts from, its arguments, and what its message
// must name.
struct RefusedRun {
    const char* name;
    std::function<void()> make;
    std::vector<std::string> args;
    std::string named;
};

void EmptyFolder(const std::string& folder) {
    for (const auto& entry : fs::directory_iterator(folder))
        fs::remove_all(entry.path());
}

} // namespace

// A plan that would write over a source, however the source is reached, is refused before
// anything is written: exit 2, the clash named, every file as it was.
TEST_F(CliLibrary, PlanThatWouldReplaceASourceIsRefused) {
    const std::string d = m_dir.Path();
    const auto picture = [](const std::string& path, int32_t w, int32_t h) {
        fs::create_directories(fs::path(path).parent_path());
        WriteJpeg(path, w, h);
    };
    const RefusedRun cases[] = {
        {"an output folder inside the tree holding its pictures",
         [&] {
             picture(d + "/t/z.jpg", 300, 200);
             picture(d + "/t/sub/z.jpg", 3000, 2000);
         },
         {"-r", "--size", "100", "-o", d + "/t/sub", "t"},
         "„" + d + "/t/sub“ obsahuje obrázky"},
        {"a listed picture where another's result goes",
         [&] {
             picture(d + "/sub/a.jpg", 120, 80);
             picture(d + "/out/sub/a.jpg", 300, 200);
             WriteFile(d + "/list", std::string("sub/a.jpg\nout/sub/a.jpg\n"));
         },
         {"--files-from", "list", "-o", "out"},
         "„" + d + "/out“ obsahuje obrázky"},
        {"a result over a listed picture refused as outside --base",
         [&] {
             picture(d + "/b/x.jpg", 120, 80);
             picture(d + "/out/x.jpg", 300, 200);
             WriteFile(d + "/list", std::string("out/x.jpg\nb/x.jpg\n"));
         },
         {"--files-from", "list", "--base", "b", "-o", "out"},
         "by nahradil obrázek „out/x.jpg“"},
        {"a result that is a hard link of a source",
         [&] {
             picture(d + "/p/a.jpg", 120, 80);
             picture(d + "/p/b.jpg", 300, 200);
             fs::create_directories(d + "/out");
             fs::create_hard_link(d + "/p/b.jpg", d + "/out/a.jpg");
         },
         {"-o", "out", "p"},
         "by nahradil obrázek „b.jpg“"},
        {"the report over a picture of the run",
         [&] { picture(d + "/p/a.jpg", 120, 80); },
         {"--report", "p/a.jpg", "p"},
         "zpráva „" + d + "/p/a.jpg“ by nahradila obrázek „a.jpg“"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EmptyFolder(d);
        c.make();
        const Files before = TreeFiles(d);
        const Result r = Run(c.args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
        EXPECT_EQ(TreeFiles(d), before);
    }
}

// A report path that would hang or write into what is no file fails at once with its name; a
// FIFO with a reader takes the report.
TEST_F(CliLibrary, ReportIsOpenedWithoutWaiting) {
    MakeTree();
    const std::string fifo = m_dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const Result alone = Run({"--report", fifo, "fotky"});
    EXPECT_EQ(alone.exitCode, 1);
    EXPECT_NE(alone.err.find("fifo"), std::string::npos) << alone.err;
    EXPECT_FALSE(FileExists(Tree() + "/vysledek_obralec/a.jpg"));

    // A reader there (the report of a few pictures fits the pipe's buffer).
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const Result r = Run({"--report", fifo, "fotky"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string read;
    char buffer[4096];
    for (ssize_t got; (got = ::read(reader, buffer, sizeof buffer)) > 0;)
        read.append(buffer, static_cast<std::size_t>(got));
    ::close(reader);
    EXPECT_NE(read.find("\"status\":\"summary\""), std::string::npos) << read;
}

// In a shared output folder another user's link is no way out of it: not anywhere on a result's
// path, not at the report's place. (Links are made another user's with lchown, which needs root.)
TEST_F(CliLibrary, AnotherUsersLinkUnderTheOutputFolderIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a link to another user needs root";
    const std::string d = m_dir.Path();
    constexpr uid_t kOther = 65534;
    const auto theirs = [&](const std::string& target, const std::string& link) {
        fs::create_directories(fs::path(link).parent_path());
        fs::create_symlink(target, link);
        ASSERT_EQ(::lchown(link.c_str(), kOther, kOther), 0);
    };
    const RefusedRun cases[] = {
        {"a folder two levels down",
         [&] {
             fs::create_directories(d + "/their/b");
             ASSERT_EQ(::chown((d + "/their").c_str(), kOther, kOther), 0);
             theirs(d + "/their", d + "/out/a");
         },
         {"-r", "-k", "-o", "out", "t"},
         "Cannot create file \"" + d + "/out/a\""},
        {"the report",
         [&] {
             WriteFile(d + "/roots.txt", std::string("root's own"));
             theirs(d + "/roots.txt", d + "/out/report.json");
         },
         {"-r", "--report", "out/report.json", "-o", "out/x", "t"},
         "out/report.json: Cannot create file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EmptyFolder(d);
        fs::create_directories(d + "/t/a/b");
        WriteJpeg(d + "/t/a/b/x.jpg", 120, 80);
        c.make();
        fs::permissions(d + "/out", fs::perms::all | fs::perms::sticky_bit);
        const Result r = Run(c.args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
        EXPECT_FALSE(FileExists(d + "/their/b/x.jpg"));
        if (FileExists(d + "/roots.txt")) {
            EXPECT_EQ(testing_support::ReadText(d + "/roots.txt"), "root's own");
        }
    }
}
