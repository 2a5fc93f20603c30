// The shop's outputs through the command line: several sizes of each photo named by a template,
// each result reported and skipped on its own, and the refusals that come before any write.

#include "CliProcess.h"
#include "support/Pictures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

using testing_support::FileNames;
using testing_support::TempDir;

// Lines of the report that hold text.
std::vector<std::string> Lines(const std::string& text, const std::string& holding) {
    // A last line without a newline still counts: find gives npos, min turns it into text.size(),
    // and start then lands past the end, which stops the loop. A closing newline adds no empty
    // line.
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string line = text.substr(start, end - start);
        if (line.find(holding) != std::string::npos)
            lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// Runs the program twice with nearly the same arguments. The first run must make every size of
// both pictures; then one result is deleted and a second run with --skip-existing must remake that
// one alone. Each result has its own line in the report, so the lines are counted by status and
// checked one by one.
TEST(ShopCli, SeveralSizesNamedReportedAndSkippedEachOnItsOwn) {
    TempDir dir;
    testing_support::WriteJpeg(dir / "a.jpg", 120, 80);
    testing_support::WriteJpeg(dir / "b.jpg", 60, 90);
    // Kept const because the second run builds its list from a copy. The report is written beside
    // the results folder, not in it, so it does not show up in the listing of results below.
    const std::vector<std::string> args = {"--size",
                                           "20x20^,40x30,64",
                                           "--no-square",
                                           "--name",
                                           "{name}_{size}.{ext}",
                                           "--format",
                                           "webp",
                                           "--target-bytes",
                                           "4K",
                                           "--report",
                                           dir / "report.jsonl",
                                           "-o",
                                           dir / "results",
                                           dir.Path()};
    const cli_process::Result run = cli_process::Run(args, dir.Path(), dir.Path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Two pictures in three sizes give six names. The whole set is compared, so a stray extra file
    // fails as well as a missing one.
    EXPECT_EQ(FileNames(dir / "results"),
              (std::set<std::string>{"a_20x20.webp", "a_40x30.webp", "a_64.webp", "b_20x20.webp",
                                     "b_40x30.webp", "b_64.webp"}));
    const std::string report = cli_process::Text(dir / "report.jsonl");
    const std::vector<std::string> converted = Lines(report, "\"status\":\"converted\"");
    // Must be an ASSERT: the lines are indexed below, and a shorter list would be read out of
    // bounds.
    ASSERT_EQ(converted.size(), 6u) << report;
    // The first three lines must belong to a.jpg, in the order of --size. From 120x80, filling
    // 20x20 means scaling to 30x20 and cropping the width. Fitting 40x30 gives 40 x 26.67, so 27
    // rows, and fitting 64 gives 64 x 42.67, so 43. The fragments also fix the order of the JSON
    // keys and the absence of spaces.
    EXPECT_NE(converted[0].find("\"size\":\"20x20\",\"width\":20,\"height\":20"), std::string::npos)
        << converted[0];
    // Only the size marked so is filled and cropped; the others fit their box.
    EXPECT_NE(converted[1].find("\"size\":\"40x30\",\"width\":40,\"height\":27"), std::string::npos)
        << converted[1];
    EXPECT_NE(converted[2].find("\"size\":\"64\",\"width\":64,\"height\":43"), std::string::npos)
        << converted[2];
    // Only the presence of the key is checked, not the quality chosen for the byte limit.
    EXPECT_NE(converted[1].find("\"quality\":"), std::string::npos) << converted[1];
    for (const std::string& line : converted)
        EXPECT_NE(line.find("\"bytes\":"), std::string::npos);
    // One result gone: only it is made again.
    ASSERT_EQ(::unlink((dir / "results/b_40x30.webp").c_str()), 0);
    const cli_process::Result again = cli_process::Run(
        [&] {
            std::vector<std::string> more = args;
            more.insert(more.begin(), "--skip-existing");
            return more;
        }(),
        dir.Path(), dir.Path());
    ASSERT_EQ(again.exitCode, 0) << again.err;
    // The same path is read again. The counts hold only if the second run starts the report anew:
    // appended to the first, it would show seven converted lines instead of one.
    const std::string second = cli_process::Text(dir / "report.jsonl");
    EXPECT_EQ(Lines(second, "\"status\":\"skipped\"").size(), 5u) << second;
    const std::vector<std::string> remade = Lines(second, "\"status\":\"converted\"");
    ASSERT_EQ(remade.size(), 1u) << second;
    EXPECT_NE(remade[0].find("b_40x30.webp"), std::string::npos) << remade[0];
}

// Each row of the table gives options and a piece of the message expected on the error output. The
// run must end with code 2 and leave no output folder behind.
TEST(ShopCli, RefusedBeforeAnythingIsWritten) {
    TempDir dir;
    // Two pictures are needed for the row with the template thumb.{ext}: with a single one, no two
    // results could share a name.
    testing_support::WriteJpeg(dir / "a.jpg", 40, 30);
    testing_support::WriteJpeg(dir / "b.jpg", 40, 30);
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--size", "20,40"}, "s více velikostmi musí --name obsahovat {size}"},
        {{"--size", "20,40", "--name", "{name}.{ext}"}, "obsahovat {size}"},
        {{"--size", "20,20"}, "velikost 20 je v --size dvakrát"},
        {{"--name", "x/{name}.jpg"}, "nesmí obsahovat „/“"},
        {{"--name", "{name}_{width}.jpg"}, "neznámé pole v šabloně jména"},
        {{"--name", "thumb.{ext}"}, "„a.jpg“ a „b.jpg“ by měly stejný výsledek"},
        {{"--optimize", "--format", "png"}, "platí jen pro --format jpeg"},
        {{"--crop=middle"}, "„middle“ není strana pro --crop"},
        {{"--target-bytes", "0"}, "není platná velikost pro --target-bytes"},
        {{"--subsampling", "4:2:2"}, "není podvzorkování pro --subsampling"},
    };
    for (const auto& c : cases) {
        // The row is const, so its options are copied before the input folder is added as the last
        // argument.
        std::vector<std::string> args = c.args;
        args.push_back(dir.Path());
        const cli_process::Result run = cli_process::Run(args, dir.Path(), dir.Path());
        // EXPECT lets the remaining rows run after a failure, and the message tells which row it
        // was.
        EXPECT_EQ(run.exitCode, 2) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        struct stat none {};
        // A failing stat is the wanted outcome: the folder must not exist. The rows share one
        // input folder, so a folder left by one row makes the later rows fail here too.
        EXPECT_NE(::stat((dir / "vysledek_obralec").c_str(), &none), 0) << c.message;
    }
}

// JPEG's own controls: the same pixels in fewer bytes, and the scans asked for.
TEST(ShopCli, JpegControls) {
    TempDir dir;
    testing_support::WriteJpeg(dir / "a.jpg", 200, 150);
    // Every call writes the same results/a.jpg, so the bytes are returned before the next call
    // replaces them. The exit code is checked with EXPECT because ASSERT returns without a value,
    // which a lambda returning bytes does not allow.
    const auto run = [&](std::vector<std::string> args) {
        args.insert(args.end(),
                    {"--no-square", "--size", "100", "-o", dir / "results", dir.Path()});
        const cli_process::Result result = cli_process::Run(args, dir.Path(), dir.Path());
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return testing_support::ReadFile(dir / "results/a.jpg");
    };
    const std::vector<uint8_t> plain = run({});
    const std::vector<uint8_t> optimized = run({"--optimize"});
    EXPECT_LT(optimized.size(), plain.size());
    // SOF2 marks a progressive frame, SOF0 a baseline one.
    const auto hasMarker = [](const std::vector<uint8_t>& bytes, uint8_t marker) {
        // Writing i + 1 < size rather than i < size - 1 keeps an empty file from wrapping the
        // unsigned size. Byte pairs are compared without parsing segments; compressed data cannot
        // imitate these markers, since JPEG follows a 0xFF there with 0x00 or a restart marker.
        for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
            if (bytes[i] == 0xFF && bytes[i + 1] == marker)
                return true;
        return false;
    };
    EXPECT_TRUE(hasMarker(run({"--progressive"}), 0xC2));
    EXPECT_TRUE(hasMarker(run({"--baseline"}), 0xC0));
    // 4:4:4 keeps the colour planes at full resolution, so the file grows only if the plain run
    // reduces them.
    const std::vector<uint8_t> full = run({"--subsampling", "4:4:4"});
    EXPECT_GT(full.size(), plain.size());
}

} // namespace
