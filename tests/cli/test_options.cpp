// The command line's parser, in-process: one row per accepted form and per refused one.

#include "batch/ImageSetup.h"
#include "batch/Sharpen.h"
#include "cli/Forms.h"
#include "cli/Messages.h"
#include "cli/Options.h"
#include "cli/Progress.h"
#include "platform/Errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>

// Google Test prints a command that differs.
std::ostream& operator<<(std::ostream& os, const CliCommand& c) {
    // Google Test looks this operator up through the argument's own namespace, and that lookup
    // doesn't follow the unnamed namespace's implicit using-directive, so the operator stands
    // outside it. It only words the failure; whether two commands differ is decided by their ==.
    const CliOptions& o = c.options;
    // The action is cast so that it prints as its number, and the braces around the quality make
    // an int of it, so it prints as digits even if it is kept in a character-sized type.
    return os << "action " << static_cast<int>(c.action) << ", size " << o.convert.size
              << ", quality " << int{o.convert.quality} << ", square " << o.convert.square
              << ", background " << o.convert.background << ", open " << o.open << ", keep going "
              << o.keepGoing << ", output '" << o.output << "', jobs " << o.jobs << ", auto orient "
              << o.convert.autoOrient << ", folder '" << o.folder << "', recursive " << o.recursive
              << ", files from '" << o.filesFrom << "', null " << o.nullSeparated << ", base '"
              << o.base << "', mask '" << o.mask << "', shard " << o.sharded << " " << o.shardAuto
              << " " << o.shardIndex << "/" << o.shardCount << ", skip existing " << o.skipExisting
              << ", shrink only " << o.convert.shrinkOnly << ", report '" << o.report << "'";
}

namespace {

using Args = std::vector<std::string>;

// One row of the accepted table. The arguments start at the first real word, without the program's
// name.
struct Accepted {
    const char* name;
    Args args;
    // The whole command, not just the field the row is about: an option that also touched some
    // other compared field would fail its row.
    CliCommand expected;
};

// Builds the expected command from the defaults and lets the row change just what its arguments
// should change. Without a function the command stays as constructed, which is what the "nothing"
// row and "nearest, as without" expect.
CliCommand Runs(const std::function<void(CliOptions&)>& change = {}) {
    CliCommand command;
    // An empty std::function tests false here; calling it would throw std::bad_function_call.
    if (change)
        change(command.options);
    return command;
}

// For the words that replace the conversion, such as --help: only the action differs and the
// options keep their defaults.
CliCommand Action(CliAction action) {
    CliCommand command;
    command.action = action;
    return command;
}

// Ties two sets of defaults together. The command line's own and those of a fresh TImageSetup must
// agree, so a default changed in one place alone fails here.
TEST(CliOptionsTest, DefaultsAreTheSettingsFileDefaultsWithoutOpening) {
    const CliOptions options;
    const TImageSetup setup;
    EXPECT_EQ(options.convert.size, 100);
    // The settings keep the size as text, so it goes through ParseSize before it is compared; the
    // quality below is compared as it is.
    EXPECT_EQ(ParseSize(setup.velikost_obrazku), options.convert.size);
    EXPECT_EQ(options.convert.quality, 85);
    EXPECT_EQ(options.convert.quality, setup.jpegkomprese);
    EXPECT_TRUE(options.convert.square);
    EXPECT_EQ(options.convert.background, clWhite);
    EXPECT_FALSE(options.open);
    EXPECT_EQ(options.folder, "");
}

TEST(CliOptionsTest, AcceptedForms) {
    // Expected values start from the defaults, so what a row leaves out is checked too. After
    // "--size 800x600", for instance, the box is 800 by 600 while the plain size must still be
    // 100.
    const Accepted cases[] = {
        {"nothing", {}, Runs()},
        {"folder", {"fotky"}, Runs([](CliOptions& o) { o.folder = "fotky"; })},
        {"size", {"--size", "800"}, Runs([](CliOptions& o) { o.convert.size = 800; })},
        {"size inline", {"--size=800"}, Runs([](CliOptions& o) { o.convert.size = 800; })},
        {"box", {"--size", "800x600"}, Runs([](CliOptions& o) {
             o.convert.box = {800, 600};
         })},
        {"several sizes",
         {"--size", "200X200,1600", "--name", "{name}_{size}.{ext}"},
         Runs([](CliOptions& o) {
             // With a list, the box takes the first size and the list holds them all, the first
             // one included.
             o.convert.box = {200, 200};
             // The third value tells how the size was written: true for 200X200, false for the
             // single number 1600, which becomes 1600 by 1600. A capital X separates as well as a
             // small one.
             o.convert.sizes = {{200, 200, true}, {1600, 1600, false}};
             o.convert.nameTemplate = "{name}_{size}.{ext}";
         })},
        {"filled size", {"--size", "300x200^"}, Runs([](CliOptions& o) {
             o.convert.box = {300, 200};
             // The ^ alone implies a crop at the centre, though no --crop was given.
             o.convert.crop = TGravity::Centre;
             o.sizeFills = true;
         })},
        {"filled size with its gravity",
         {"--size", "300x200^", "--crop=north"},
         Runs([](CliOptions& o) {
             o.convert.box = {300, 200};
             // A gravity that is given replaces the implied centre, and the size still fills.
             o.convert.crop = TGravity::North;
             o.sizeFills = true;
         })},
        {"a later size does not fill",
         {"--size", "300x200^", "--size", "300"},
         Runs([](CliOptions& o) { o.convert.size = 300; })},
        {"one of several sizes filled",
         {"--size", "200x200^,1600", "--name", "{name}_{size}.{ext}"},
         Runs([](CliOptions& o) {
             o.convert.box = {200, 200};
             // In a list the filling belongs to the single size, as its fourth value. The crop and
             // the command's own sizeFills stay at their defaults here, unlike with one filled
             // size.
             o.convert.sizes = {{200, 200, true, true}, {1600, 1600, false}};
             o.convert.nameTemplate = "{name}_{size}.{ext}";
         })},
        {"crop at the centre", {"--crop"}, Runs([](CliOptions& o) {
             o.convert.crop = TGravity::Centre;
         })},
        {"attention crop", {"--crop=attention"}, Runs([](CliOptions& o) {
             o.convert.crop = TGravity::Attention;
         })},
        {"target size", {"--target-bytes", "60K"}, Runs([](CliOptions& o) {
             // K counts 1024 bytes, so 60K is 61440.
             o.convert.targetBytes = 60 * 1024;
         })},
        {"jpeg controls",
         {"--optimize", "--progressive", "--subsampling", "4:4:4"},
         Runs([](CliOptions& o) {
             o.convert.optimize = true;
             o.convert.scans = TScanMode::Progressive;
             o.convert.subsampling = TSubsampling::S444;
         })},
        // Read by the integer text rule, as the window reads its edit.
        {"size in hexadecimal", {"--size", "$20"}, Runs([](CliOptions& o) {
             // The $ marks hexadecimal: $20 is 2 × 16 = 32.
             o.convert.size = 32;
         })},
        {"quality", {"--quality", "40"}, Runs([](CliOptions& o) { o.convert.quality = 40; })},
        {"quality at the top", {"--quality=100"}, Runs([](CliOptions& o) {
             o.convert.quality = 100;
         })},
        {"quality at the bottom", {"--quality", "1"}, Runs([](CliOptions& o) {
             o.convert.quality = 1;
         })},
        {"quality in hexadecimal", {"--quality", "$10"}, Runs([](CliOptions& o) {
             o.convert.quality = 16;
         })},
        {"smallest size", {"--size", "1"}, Runs([](CliOptions& o) { o.convert.size = 1; })},
        {"no square", {"--no-square"}, Runs([](CliOptions& o) { o.convert.square = false; })},
        {"last of square wins", {"--no-square", "--square"}, Runs([](CliOptions& o) {
             o.convert.square = true;
         })},
        {"background rgb", {"--background", "#336699"}, Runs([](CliOptions& o) {
             // A TColor holds red in its lowest byte, so #336699 has its bytes turned round: red
             // 33 goes last and blue 99 first, giving 0x00996633.
             o.convert.background = 0x00996633;
         })},
        {"background tcolor", {"--background=$0000FF"}, Runs([](CliOptions& o) {
             // A number is taken as a TColor already and its bytes are not turned round. $0000FF
             // is therefore red, where #0000FF would be blue.
             o.convert.background = clRed;
         })},
        {"background decimal", {"--background", "255"}, Runs([](CliOptions& o) {
             o.convert.background = clRed;
         })},
        {"open", {"--open"}, Runs([](CliOptions& o) { o.open = true; })},
        {"keep going", {"--keep-going"}, Runs([](CliOptions& o) { o.keepGoing = true; })},
        {"keep going, short", {"-k", "f"}, Runs([](CliOptions& o) {
             o.keepGoing = true;
             o.folder = "f";
         })},
        {"output", {"-o", "out"}, Runs([](CliOptions& o) { o.output = "out"; })},
        {"output inline", {"--output=/mnt/x y"}, Runs([](CliOptions& o) {
             o.output = "/mnt/x y";
         })},
        {"output written on", {"-omale"}, Runs([](CliOptions& o) { o.output = "male"; })},
        {"jobs", {"--jobs", "3"}, Runs([](CliOptions& o) { o.jobs = 3; })},
        {"jobs written on", {"-j1"}, Runs([](CliOptions& o) { o.jobs = 1; })},
        {"jobs, last wins", {"-j", "4", "--jobs=2"}, Runs([](CliOptions& o) { o.jobs = 2; })},
        {"auto orient", {"--auto-orient"}, Runs([](CliOptions& o) {
             o.convert.autoOrient = true;
         })},
        {"filter", {"--filter", "lanczos3"}, Runs([](CliOptions& o) {
             o.convert.filter = TFilter::Lanczos3;
         })},
        {"filter written on", {"--filter=box"}, Runs([](CliOptions& o) {
             o.convert.filter = TFilter::Box;
         })},
        {"nearest, as without", {"--filter", "nearest"}, Runs()},
        {"linear light", {"--filter", "cubic", "--linear"}, Runs([](CliOptions& o) {
             o.convert.filter = TFilter::Cubic;
             o.convert.linearLight = true;
         })},
        {"sharpen by default", {"--sharpen"}, Runs([](CliOptions& o) {
             // The switch without a value must give the same constant as the library's default,
             // not a number repeated here.
             o.convert.sharpen = kDefaultSharpen;
         })},
        // The amount is only written on: a word after --sharpen is the folder.
        {"sharpen, then a folder", {"--sharpen", "1"}, Runs([](CliOptions& o) {
             o.convert.sharpen = kDefaultSharpen;
             o.folder = "1";
         })},
        {"sharpen amount", {"--sharpen=0.4"}, Runs([](CliOptions& o) { o.convert.sharpen = 0.4; })},
        {"sharpen amount with a comma", {"--sharpen=1,5"}, Runs([](CliOptions& o) {
             // A decimal comma is read like a point, whatever the locale writes.
             o.convert.sharpen = 1.5;
         })},
        {"sharpen with nearest", {"--sharpen=4"}, Runs([](CliOptions& o) {
             // 4 is the top of the range, and --sharpen is accepted while the filter is still the
             // default one. --linear is stricter: it is refused with nearest.
             o.convert.sharpen = 4;
         })},
        {"what the results carry",
         {"--keep-icc", "--keep-exif", "--strip-gps", "--keep-date"},
         Runs([](CliOptions& o) {
             o.convert.keepIcc = true;
             o.convert.keepExif = true;
             // --strip-gps is accepted here because --keep-exif is present; alone it is refused
             // below.
             o.convert.stripGps = true;
             o.convert.keepDate = true;
         })},
        {"srgb", {"--srgb", "--keep-exif"}, Runs([](CliOptions& o) {
             // --srgb goes with the kept EXIF data but not with --keep-icc, a pair the refused
             // forms cover.
             o.convert.toSrgb = true;
             o.convert.keepExif = true;
         })},
        {"dash folder after --", {"--", "-fotky"}, Runs([](CliOptions& o) {
             // After -- a word with a leading dash is no longer an option, which is how a folder
             // named like one can be given.
             o.folder = "-fotky";
         })},
        {"lone dash is a folder", {"-"}, Runs([](CliOptions& o) { o.folder = "-"; })},
        {"all together",
         {"--size", "640", "--quality=70", "--no-square", "--background", "#000000", "--open",
          "/data/fotky"},
         Runs([](CliOptions& o) {
             o.convert.size = 640;
             o.convert.quality = 70;
             o.convert.square = false;
             o.convert.background = clBlack;
             o.open = true;
             o.folder = "/data/fotky";
         })},
        {"memory in bytes", {"--memory-limit", "1"}, Runs([](CliOptions& o) {
             o.memoryLimit = 1;
         })},
        {"memory with units", {"--memory-limit=512M"}, Runs([](CliOptions& o) {
             // The value is made 64 bits wide before the shift. 512M is 512 × 2^20 = 536870912,
             // but the same shift in a plain int would overflow for the next row, where 2 × 2^30 =
             // 2^31.
             o.memoryLimit = uint64_t{512} << 20;
         })},
        {"memory in GiB", {"--memory-limit", "2GiB"}, Runs([](CliOptions& o) {
             o.memoryLimit = uint64_t{2} << 30;
         })},
        {"memory, small letters", {"--memory-limit", "64kb"}, Runs([](CliOptions& o) {
             // Neither the case of the unit nor a trailing b changes the value: 64kb is 64 × 1024
             // = 65536.
             o.memoryLimit = uint64_t{64} << 10;
         })},
        {"memory at the top", {"--memory-limit", "16383T"}, Runs([](CliOptions& o) {
             // 16383 × 2^40 lies just under 2^54, so it fits 64 bits with room to spare. The
             // refused table has a value that does not.
             o.memoryLimit = uint64_t{16383} << 40;
         })},
        {"recursive", {"-r", "fotky"}, Runs([](CliOptions& o) {
             o.recursive = true;
             o.folder = "fotky";
         })},
        {"files from a file", {"--files-from", "seznam.txt"}, Runs([](CliOptions& o) {
             o.filesFrom = "seznam.txt";
         })},
        {"files from standard input, NUL-separated, with a base",
         {"--files-from=-", "-0", "--base", "/data", "-o", "out"},
         Runs([](CliOptions& o) {
             o.filesFrom = "-";
             // The digit zero is the short form of --null. Both it and --base are valid only
             // together with --files-from, so this row has to give that as well.
             o.nullSeparated = true;
             o.base = "/data";
             o.output = "out";
         })},
        {"null, long", {"--files-from", "-", "--null"}, Runs([](CliOptions& o) {
             o.filesFrom = "-";
             o.nullSeparated = true;
         })},
        {"mask", {"--mask", "*.jpg;*.jpeg;*.jpe"}, Runs([](CliOptions& o) {
             o.mask = "*.jpg;*.jpeg;*.jpe";
         })},
        // Spaces around a pattern are the list's, not the pattern's; one inside stays.
        {"mask with spaces", {"--mask", " *.jpg ;  *.jpeg;*.jpe "}, Runs([](CliOptions& o) {
             // The stored mask is the list put together again: each pattern trimmed, then joined
             // by bare semicolons.
             o.mask = "*.jpg;*.jpeg;*.jpe";
         })},
        {"mask, a space inside", {"--mask", "my photo*.jpg; *.jpeg"}, Runs([](CliOptions& o) {
             o.mask = "my photo*.jpg;*.jpeg";
         })},
        {"shard", {"--shard", "2/7"}, Runs([](CliOptions& o) {
             o.sharded = true;
             o.shardIndex = 2;
             o.shardCount = 7;
         })},
        {"one shard of one", {"--shard=0/1"}, Runs([](CliOptions& o) {
             o.sharded = true;
             // The index is left at its default, so the 0 read from "0/1" and the default must be
             // the same. Only the sharded flag then tells this from a run without --shard.
             o.shardCount = 1;
         })},
        {"shard from the job runner", {"--shard", "auto"}, Runs([](CliOptions& o) {
             o.sharded = true;
             o.shardAuto = true;
             // Zero stands for a count that was not given. It can't be mistaken for a typed one,
             // since 0/0 and auto/0 are both refused.
             o.shardCount = 0;
         })},
        {"shard from the job runner, count given", {"--shard", "auto/16"}, Runs([](CliOptions& o) {
             o.sharded = true;
             o.shardAuto = true;
             o.shardCount = 16;
         })},
        {"skip existing, shrink only, report",
         {"--skip-existing", "--shrink-only", "--report", "-"},
         Runs([](CliOptions& o) {
             o.skipExisting = true;
             o.convert.shrinkOnly = true;
             o.report = "-";
         })},
        {"help", {"--help"}, Action(CliAction::Help)},
        {"short help", {"-h"}, Action(CliAction::Help)},
        // What follows --help is not read at all.
        {"help before an error", {"--help", "--bogus"}, Action(CliAction::Help)},
        {"version", {"--version"}, Action(CliAction::Version)},
    };
    // Rows share one test, and the trace puts the row's name into each failure raised in its turn
    // of the loop.
    for (const Accepted& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = ParseArguments(c.args);
        // ASSERT, not EXPECT: reading the command from a result that holds an error would throw
        // std::bad_variant_access. The first refused row therefore ends the test. The message
        // after << is evaluated only on failure, when the error is what should be there.
        ASSERT_TRUE(std::holds_alternative<CliCommand>(parsed))
            << std::get<CliUsageError>(parsed).message;
        EXPECT_EQ(std::get<CliCommand>(parsed), c.expected);
    }
}

// The wording is part of the contract, so texts are compared whole. They repeat the option as it
// was typed, -j or --jobs, and the value unchanged, spaces included. A value option takes the next
// word even if it starts with a dash: "--size -5" is a bad size, not an unknown option.
TEST(CliOptionsTest, RefusedForms) {
    // Several rows sit just past a limit: shard 3/3, because the index must stay below the count;
    // 0/4294967296, whose count is 2^32, one more than 32 bits hold; and 16777216T, which is 2^24
    // × 2^40 = 2^64, one more than 64 bits hold.
    const struct {
        // Short switches are not bundled, so "-ko" is unknown as a whole, and they take no "=", so
        // "-r=1" is too. An inline value counts even when empty: "--no-square=" is refused for
        // having one.
        Args args;
        // Some messages concern a combination of options, not one word. "--srgb --keep-icc" names
        // the pair in a fixed order whichever came first, and "--filter nearest --linear" is
        // refused like --linear alone, since nearest is the default filter.
        const char* message;
    } cases[] = {
        {{"--bogus"}, "neznámý přepínač „--bogus“"},
        {{"-x"}, "neznámý přepínač „-x“"},
        {{"--size"}, "přepínač --size potřebuje hodnotu"},
        {{"--quality"}, "přepínač --quality potřebuje hodnotu"},
        {{"--background"}, "přepínač --background potřebuje hodnotu"},
        {{"one", "two"}, "lze zadat jen jednu složku, navíc je „two“"},
        {{"--background", "green"}, "„green“ není barva (zadejte #RRGGBB nebo číslo)"},
        {{"--background", "#12345"}, "„#12345“ není barva (zadejte #RRGGBB nebo číslo)"},
        {{"--background", "#12345G"}, "„#12345G“ není barva (zadejte #RRGGBB nebo číslo)"},
        {{"--background", "#-12345"}, "„#-12345“ není barva (zadejte #RRGGBB nebo číslo)"},
        {{"--open=yes"}, "přepínač --open nemá hodnotu"},
        {{"--square=1"}, "přepínač --square nemá hodnotu"},
        {{"--keep-going=yes"}, "přepínač --keep-going nemá hodnotu"},
        {{"--no-square="}, "přepínač --no-square nemá hodnotu"},
        {{"--help=me"}, "přepínač --help nemá hodnotu"},
        {{"--version=2"}, "přepínač --version nemá hodnotu"},
        {{"--sizes=3"}, "neznámý přepínač „--sizes“"},
        {{"--size", "800px"},
         "„800px“ není platná velikost pro --size (celé číslo od 1, ŠxV nebo více oddělených "
         "čárkou)"},
        {{"--size=0"},
         "„0“ není platná velikost pro --size (celé číslo od 1, ŠxV nebo více oddělených čárkou)"},
        {{"--size", "-5"},
         "„-5“ není platná velikost pro --size (celé číslo od 1, ŠxV nebo více oddělených čárkou)"},
        {{"--size", ""},
         "„“ není platná velikost pro --size (celé číslo od 1, ŠxV nebo více oddělených čárkou)"},
        {{"--size", " 80 "},
         "„ 80 “ není platná velikost pro --size (celé číslo od 1, ŠxV nebo více oddělených "
         "čárkou)"},
        {{"--quality", "abc"}, "„abc“ není platná kvalita pro --quality (celé číslo od 1 do 100)"},
        {{"--quality=500"}, "„500“ není platná kvalita pro --quality (celé číslo od 1 do 100)"},
        {{"--quality", "0"}, "„0“ není platná kvalita pro --quality (celé číslo od 1 do 100)"},
        {{"--quality", "-3"}, "„-3“ není platná kvalita pro --quality (celé číslo od 1 do 100)"},
        {{"-j", "0"}, "„0“ není platný počet pro -j (celé číslo od 1 do 1024)"},
        {{"--jobs=many"}, "„many“ není platný počet pro --jobs (celé číslo od 1 do 1024)"},
        {{"-j2x"}, "„2x“ není platný počet pro -j (celé číslo od 1 do 1024)"},
        {{"--jobs", "5000"}, "„5000“ není platný počet pro --jobs (celé číslo od 1 do 1024)"},
        {{"--jobs"}, "přepínač --jobs potřebuje hodnotu"},
        {{"-o"}, "přepínač -o potřebuje hodnotu"},
        {{"--output="}, "přepínač --output potřebuje jméno složky"},
        {{"--auto-orient=1"}, "přepínač --auto-orient nemá hodnotu"},
        {{"--keep-exif=yes"}, "přepínač --keep-exif nemá hodnotu"},
        {{"--srgb", "--keep-icc"}, "přepínače --keep-icc a --srgb nelze použít současně"},
        {{"--strip-gps"}, "přepínač --strip-gps platí jen s --keep-exif"},
        {{"--filter", "lanczos"},
         "„lanczos“ není filtr pro --filter (nearest, box, linear, cubic, lanczos3)"},
        {{"--filter=Box"}, "„Box“ není filtr pro --filter (nearest, box, linear, cubic, lanczos3)"},
        {{"--filter"}, "přepínač --filter potřebuje hodnotu"},
        {{"--linear"}, "přepínač --linear platí jen s --filter jiným než nearest"},
        {{"--filter", "nearest", "--linear"},
         "přepínač --linear platí jen s --filter jiným než nearest"},
        {{"--linear=1", "--filter", "box"}, "přepínač --linear nemá hodnotu"},
        {{"--sharpen=5"}, "„5“ není platná síla pro --sharpen (číslo od 0 do 4, např. 0,5)"},
        {{"--sharpen=-1"}, "„-1“ není platná síla pro --sharpen (číslo od 0 do 4, např. 0,5)"},
        {{"--sharpen=1e1"}, "„1e1“ není platná síla pro --sharpen (číslo od 0 do 4, např. 0,5)"},
        {{"--sharpen=0.5x"}, "„0.5x“ není platná síla pro --sharpen (číslo od 0 do 4, např. 0,5)"},
        {{"-ko"}, "neznámý přepínač „-ko“"},
        {{"--memory-limit", "0"},
         "„0“ není platná velikost paměti pro --memory-limit (celé číslo bajtů od 1, případně s K, "
         "M, G nebo T)"},
        {{"--memory-limit", "1.5G"},
         "„1.5G“ není platná velikost paměti pro --memory-limit (celé číslo bajtů od 1, případně s "
         "K, M, G nebo T)"},
        {{"--memory-limit", "G"},
         "„G“ není platná velikost paměti pro --memory-limit (celé číslo bajtů od 1, případně s K, "
         "M, G nebo T)"},
        {{"--memory-limit", "12X"},
         "„12X“ není platná velikost paměti pro --memory-limit (celé číslo bajtů od 1, případně s "
         "K, M, G nebo T)"},
        {{"--memory-limit", "-4K"},
         "„-4K“ není platná velikost paměti pro --memory-limit (celé číslo bajtů od 1, případně s "
         "K, M, G nebo T)"},
        {{"--memory-limit", "16777216T"},
         "„16777216T“ není platná velikost paměti pro --memory-limit (celé číslo bajtů od 1, "
         "případně "
         "s K, M, G nebo T)"},
        {{"--memory-limit", "99999999999999999999"},
         "„99999999999999999999“ není platná velikost paměti pro --memory-limit (celé číslo bajtů "
         "od 1, případně s K, M, G nebo T)"},
        {{"--files-from"}, "přepínač --files-from potřebuje hodnotu"},
        {{"--files-from", ""}, "přepínač --files-from potřebuje jméno souboru"},
        {{"--files-from", "l.txt", "fotky"}, "s --files-from se složka nezadává, navíc je „fotky“"},
        {{"--files-from", "l.txt", "-r"}, "--files-from a --recursive nelze zadat spolu"},
        {{"-0", "fotky"}, "--null platí jen s --files-from"},
        {{"--base", "/data", "-o", "x"}, "--base platí jen s --files-from"},
        {{"--base="}, "přepínač --base potřebuje jméno složky"},
        {{"-r=1"}, "neznámý přepínač „-r=1“"},
        {{"--recursive=yes"}, "přepínač --recursive nemá hodnotu"},
        {{"--mask", ""}, "přepínač --mask potřebuje aspoň jeden vzor"},
        {{"--mask", ";;"}, "přepínač --mask potřebuje aspoň jeden vzor"},
        {{"--mask", " ; "}, "přepínač --mask potřebuje aspoň jeden vzor"},
        {{"--report", ""}, "přepínač --report potřebuje jméno souboru"},
        {{"--shard", "3/3"},
         "„3/3“ není platný díl pro --shard (I/N s 0 ≤ I < N, auto nebo auto/N)"},
        {{"--shard", "0/0"},
         "„0/0“ není platný díl pro --shard (I/N s 0 ≤ I < N, auto nebo auto/N)"},
        {{"--shard", "1"}, "„1“ není platný díl pro --shard (I/N s 0 ≤ I < N, auto nebo auto/N)"},
        {{"--shard", "-1/4"},
         "„-1/4“ není platný díl pro --shard (I/N s 0 ≤ I < N, auto nebo auto/N)"},
        {{"--shard", "1/4x"},
         "„1/4x“ není platný díl pro --shard (I/N s 0 ≤ I < N, auto nebo auto/N)"},
        {{"--shard", "auto/0"},
         "„auto/0“ není platný díl pro --shard (I/N s 0 ≤ I < N, auto nebo auto/N)"},
        {{"--shard", "Auto"},
         "„Auto“ není platný díl pro --shard (I/N s 0 ≤ I < N, auto nebo auto/N)"},
        {{"--shard", "0/4294967296"},
         "„0/4294967296“ není platný díl pro --shard (I/N s 0 ≤ I < N, auto nebo auto/N)"},
        {{"--memory-limit", "1KiBs"},
         "„1KiBs“ není platná velikost paměti pro --memory-limit (celé číslo bajtů od 1, případně "
         "s K, M, G nebo T)"},
    };
    for (const auto& c : cases) {
        // Rows have no name, so the first argument labels them. A row therefore needs at least one
        // argument: front() of an empty vector is undefined. Many rows share a first word, and the
        // message then tells them apart.
        SCOPED_TRACE(c.args.front());
        const auto parsed = ParseArguments(c.args);
        // Stops the test at a row that was accepted, since taking an error out of it on the next
        // line would throw.
        ASSERT_TRUE(std::holds_alternative<CliUsageError>(parsed));
        EXPECT_EQ(std::get<CliUsageError>(parsed).message, c.message);
    }
}

// The usage lines and --help are written from the table: wrapped to 80 columns, each option's
// text in one column counted in characters (an argument with diacritics is no wider for its
// bytes), its further lines under the first, and "-h" accepted without being listed.
TEST(CliHelpTest, TextsAreWrittenFromTheTable) {
    // The full text is spelled out, so a new or renamed option must be entered here too. The
    // breaks matter as well: alternatives such as [--square | --no-square] stay on one line.
    EXPECT_EQ(UsageText(),
              "Použití: obralec-cli [--size N] [--crop[=STRANA]] [--name ŠABLONA] [--quality Q]\n"
              "                     [--format FORMÁT] [--square | --no-square]\n"
              "                     [--target-bytes MAX] [--background BARVA] [--auto-orient]\n"
              "                     [--filter FILTR] [--linear] [--sharpen[=SÍLA]] [--keep-icc]\n"
              "                     [--srgb] [--keep-exif] [--strip-gps] [--keep-date]\n"
              "                     [--optimize] [--progressive | --baseline]\n"
              "                     [--subsampling POMĚR] [--output SLOŽKA] [--jobs N]\n"
              "                     [--memory-limit MAX] [--keep-going] [--open] [--recursive]\n"
              "                     [--files-from SOUBOR] [--null] [--base SLOŽKA]\n"
              "                     [--mask VZORY] [--shard I/N] [--skip-existing]\n"
              "                     [--shrink-only] [--report SOUBOR] [SLOŽKA]\n");
    const std::string help = HelpText();
    // rfind with position 0 can match only at the very start, so this means "begins with" and
    // doesn't search the rest of the text.
    EXPECT_EQ(help.rfind(UsageText() + "\nUpraví všechny obrázky *.jpg ve SLOŽCE", 0), 0u) << help;
    // Most pieces begin with a newline to pin them to the start of a line. The descriptions start
    // after 23 characters: "-o, --output SLOŽKA" is 19 characters with two spaces on each side,
    // although Ž makes it 20 bytes.
    for (const char* lines : {
             "\n\n  --size N             velikost delší strany v pixelech, od 1 (výchozí 100);\n",
             "\n  -o, --output SLOŽKA  výsledky uložit do SLOŽKY místo do podsložky\n"
             "                       vysledek_obralec; chybějící SLOŽKA se vytvoří, nesmí to\n"
             "                       být složka s obrázky\n"
             "  -j, --jobs N         převádět N obrázků současně (výchozí: počet procesorů)\n",
             "\n  --help               vypsat tuto nápovědu\n"
             "  --version            vypsat verzi programu\n\nCtrl+C převod zruší",
         })
        EXPECT_NE(help.find(lines), std::string::npos) << lines;
    // The closing newline matters to the loop below, which sees only lines that end in one;
    // without it the last line would go unmeasured.
    EXPECT_TRUE(help.ends_with("130 zrušeno.\n"));
    // Every line fits a terminal of 80 columns, one a character.
    std::size_t start = 0;
    // The search stores its result in end within the condition, and the next line starts one past
    // the newline just found, so empty lines are measured as well.
    for (std::size_t end; (end = help.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = help.substr(start, end - start);
        std::size_t columns = 0;
        // Bytes of the form 10xxxxxx continue a UTF-8 character and are skipped. Ž is C5 BD: C5
        // counts, BD does not, which makes one column.
        for (const char c : line)
            columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        EXPECT_LE(columns, 80u) << line;
    }
}

TEST(CliHelpTest, UsageErrorShowsTheMessageEscapedAndTheUsage) {
    // The typed word may hold control bytes, here the sequence that clears a terminal. Its ESC
    // byte comes out as the four characters \x1b, while the Czech letters and the quotes pass
    // unchanged. The usage text keeps its real newlines.
    EXPECT_EQ(UsageErrorText({"neznámý přepínač „-\x1b[2J“"}),
              "obralec-cli: neznámý přepínač „-\\x1b[2J“\n" + UsageText() +
                  "Nápověda: obralec-cli --help\n");
}

// Covers both notations at ParseColor itself, with std::nullopt expected for text that is no
// colour.
TEST(CliFormsTest, ColourForms) {
    // The # form needs exactly six hexadecimal digits, so a sign is refused even where the length
    // is right. #123456 becomes 0x563412, bytes reversed. Numbers keep their order and may be
    // negative: -16777201 is 0xFF00000F in 32 bits, the system colour clBtnFace.
    const struct {
        const char* text;
        std::optional<TColor> color;
    } cases[] = {
        {"#FF0000", clRed},         {"#00ff00", 0x0000FF00},   {"#0000FF", clBlue},
        {"#123456", 0x563412},      {"16777215", clWhite},     {"$FF", clRed},
        {"0x00FF0000", clBlue},     {"-16777201", clBtnFace},  {"#12", std::nullopt},
        {"#1234567", std::nullopt}, {"#+12345", std::nullopt}, {"red", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseColor(c.text), c.color) << c.text;
}

TEST(CliProgressTest, LineFitsTheTerminal) {
    // The carriage return goes back to the start of the line and the closing escape sequence
    // erases what is left of it, so a shorter name leaves no tail of a longer one behind.
    EXPECT_EQ(ProgressLine(0, 4, "a.jpg", 80), "\r[------------------------] 0/4 a.jpg\033[K");
    // The bar has 24 cells, filled in proportion: 2 of 4 fills 12, and 1 of 4 fills 6 in the rows
    // below.
    EXPECT_EQ(ProgressLine(2, 4, "a.jpg", 80), "\r[############------------] 2/4 a.jpg\033[K");
    // Without a name the space after the count stays.
    EXPECT_EQ(ProgressLine(4, 4, "", 80), "\r[########################] 4/4 \033[K");
    // 31 columns used before the name, one kept free: 3 characters of the name fit in 35.
    EXPECT_EQ(ProgressLine(1, 4, "Čapek.jpg", 35), "\r[######------------------] 1/4 Čap\033[K");
    // With 20 columns even the fixed part doesn't fit. The name is dropped completely, but the bar
    // and the count are not shortened.
    EXPECT_EQ(ProgressLine(1, 4, "abc.jpg", 20), "\r[######------------------] 1/4 \033[K");
    // The width counts characters, not bytes: "žluť" is 4 columns in 6 bytes, and a cut by bytes
    // could split a letter.
    EXPECT_EQ(FitToWidth("žluťoučký", 4), "žluť");
    EXPECT_EQ(FitToWidth("abc", 0), "");
    // A width larger than the text adds no padding.
    EXPECT_EQ(FitToWidth("abc", 9), "abc");
    // A name cannot move the cursor or recolour the terminal.
    EXPECT_EQ(ProgressLine(0, 1, "\x1b[31mred\x07.jpg", 80),
              "\r[------------------------] 0/1 \\x1b[31mred\\x07.jpg\033[K");
}

TEST(CliFormsTest, TerminalSafeEscapesControlCharactersAndBrokenBytes) {
    const struct {
        // std::string and not const char*, because one text holds a NUL byte: "nul", the NUL and
        // "byte" make the length of 8 given there. Some literals are split because a hexadecimal
        // escape swallows all hex digits after it, and \x9b followed by 31 would be read as one
        // number.
        std::string text, shown;
    } cases[] = {
        {"plain.jpg", "plain.jpg"},
        {"Čapek žluťoučký.jpg", "Čapek žluťoučký.jpg"},
        {"a\tb\nc\rd", "a\\x09b\\x0ac\\x0dd"},
        {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"del\x7f", "del\\x7f"},
        {"csi\xc2\x9b"
         "31m",
         "csi\\u009b31m"},
        {"nbsp\xc2\xa0ok", "nbsp\xc2\xa0ok"},
        {"back\\slash", "back\\slash"},
        // Bytes of no valid UTF-8, each shown by its value: a raw C1 byte (CSI alone), a lone
        // continuation byte, bytes never in UTF-8, a character cut short (at the end and
        // before an ASCII byte), an overlong form and a surrogate.
        {"raw\x9b"
         "31m",
         "raw\\x9b31m"},
        {"\x80\x9f", "\\x80\\x9f"},
        {"cont\xa0", "cont\\xa0"},
        {"\xc0\xc1\xf5\xff", "\\xc0\\xc1\\xf5\\xff"},
        {"latin1 \xe8\x9a.jpg", "latin1 \\xe8\\x9a.jpg"},
        {"cut\xe2\x82", "cut\\xe2\\x82"},
        {"cut\xc5"
         "a",
         "cut\\xc5a"},
        {"overlong\xc0\xaf", "overlong\\xc0\\xaf"},
        {"surrogate\xed\xa0\x80", "surrogate\\xed\\xa0\\x80"},
        {"after \xff \xc4\x8d", "after \\xff \xc4\x8d"},
    };
    // The label is the escaped form, so the label itself sends no raw control bytes to the
    // terminal. The last row also shows that a broken byte spoils nothing after it: the valid č
    // that follows is kept.
    for (const auto& c : cases)
        EXPECT_EQ(TerminalSafe(c.text), c.shown) << c.shown;
}

// The system's explanation follows the error box's text where that does not name the cause; the
// box itself keeps its text.
TEST(CliMessagesTest, FailureTextAddsTheSystemsCause) {
    // The first number selects the text and the second is the system's errno. With 2 and ENOENT
    // both parts appear; 183 alone has no errno, so its text is just the number and no cause
    // follows.
    const EInOutError noFile(2, ENOENT), bareCode(183);
    // Write errors share one text, so the errno is the only thing that tells a full disk from a
    // failing one. The one built without it gets no parentheses.
    const EWriteError fullDisk(ENOSPC), ioError(EIO), unknown;
    const EJPEG notJpeg(53);
    const struct {
        // A reference to the base class, bound to the named objects above, which outlive the
        // table. Held by value, the errors would be sliced to std::exception and lose what
        // FailureText reads from them.
        const std::exception& error;
        std::string text;
    } cases[] = {
        {noFile, "File not found. (No such file or directory)"},
        {bareCode, "I/O error 183."},
        {fullDisk, "Stream write error. (No space left on device)"},
        {ioError, "Stream write error. (Input/output error)"},
        {unknown, "Stream write error."},
        {notJpeg, "JPEG error #53."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FailureText(c.error), c.text);
    // The cause and the final full stop are added by FailureText, not kept in the exception. STREQ
    // compares the characters; EXPECT_EQ on two C strings would compare their addresses.
    EXPECT_STREQ(fullDisk.what(), "Stream write error");
}

} // namespace
