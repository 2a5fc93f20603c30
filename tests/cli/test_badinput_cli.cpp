// The bad-input corpus through obralec-cli as a process, each case alone in its folder: a bad
// picture ends the run with exit code 1 and its message on stderr, a damaged but readable one
// converts, and no run changes anything in the folder besides the result folder.

#include "../batch/BadInputCorpus.h"
#include "batch/Jpeg.h"
#include "cli/CliProcess.h"
#include "platform/Errors.h"
#include "support/TestSupport.h"

#include <filesystem>

using namespace testing_support;
namespace fs = std::filesystem;

namespace {} // namespace

TEST(BadInputCli, EveryCaseEndsWithItsMessageOrConvertsAndTouchesNoInput) {
    for (const auto& c : bad_input::ReadManifest()) {
        SCOPED_TRACE(c.name + ": " + c.description);
        if (!bad_input::Available(c))
            continue;
        TempDir work, io;
        bad_input::Place(c, work.Path());
        const auto before = bad_input::Snapshot(work.Path(), "vysledek_obralec");
        const std::string results = work / "vysledek_obralec";

        const cli_process::Result run = cli_process::Run({work.Path()}, work.Path(), io.Path());
        if (c.cli == "converted") {
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(run.out, "Hotovo, převedeno obrázků: 1 (" + results + ")\n");
            EXPECT_EQ(run.err,
                      c.warning == "-" ? "" : "varování: " + c.name + ": " + c.warning + "\n");
            TJPEGImage output = LoadJpeg(results + "/" + c.name);
            EXPECT_EQ(output.Width(), 100);
            EXPECT_EQ(output.Height(), 100);
        } else if (c.cli == "error") {
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_EQ(run.out, "Zastaveno, převedeno obrázků: 0, chybných: 1 (" + results + ")\n");
            EXPECT_EQ(run.err, c.name + ": " +
                                   ErrorBoxText(bad_input::Substitute(c.message, work / c.name)) +
                                   "\n");
            // The result folder is made before the first picture; nothing may be in it.
            EXPECT_TRUE(fs::is_empty(results));
        } else {
            ASSERT_EQ(c.cli, "not listed");
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, "Ve vybraném umístění nejsou žádné obrázky.\n");
            EXPECT_FALSE(FileExists(results));
        }
        EXPECT_EQ(bad_input::Snapshot(work.Path(), "vysledek_obralec"), before)
            << "the run changed its input";
    }
}
