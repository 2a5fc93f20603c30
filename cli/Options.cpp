/*
 * Turns the argument list into a CliCommand or a Czech usage error, and writes the usage and help
 * texts from the same option table. ParseArguments looks each switch up in kOptions, settles its
 * value and calls the entry's apply, which checks the value and stores it in the command. Rules
 * that span several options wait until the last argument has been read, so they do not depend on
 * the order of the switches. UsageText and OptionLines walk the same table, so a new entry is
 * parsed and documented at once.
 */
#include "cli/Options.h"

#include "batch/Formats.h"
#include "batch/ImageSetup.h"
#include "batch/Sharpen.h"
#include "cli/Forms.h"
#include "platform/Utf8.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <string_view>

namespace {

using Refusal = std::optional<CliUsageError>;

constexpr const char* kProgram = "obralec-cli";
// The sizes --size may give at most.
constexpr std::size_t kMostSizes = 32;
// The folder operand, after the options in the usage lines.
constexpr const char* kFolder = "SLOŽKA";
// The usage lines and --help are wrapped to a terminal of this width.
constexpr std::size_t kUsageColumns = 80;

// Paragraph and Wrapped lay this text out again, so its line breaks only matter for reading the
// source.
constexpr const char* kAbout =
    "Upraví všechny obrázky *.jpg ve SLOŽCE (bez ní v aktuální složce): delší strana každého\n"
    "dostane N pixelů a výsledek se uloží pod stejným jménem do podsložky vysledek_obralec.\n"
    "Čte JPEG, PNG, WebP, HEIC/HEIF, AVIF a TIFF (podle obsahu souboru, ne podle přípony);\n"
    "zapisuje JPEG, s --format také PNG, WebP nebo AVIF.\n"
    "Obrázky se převádějí současně na všech procesorech a zapisují se v pořadí seznamu.\n";

// HelpText appends this text as it stands, without Wrapped: the line breaks here are the ones
// printed, and the indented examples rely on that. New lines have to be kept within the terminal
// width by hand.
constexpr const char* kAfterOptions =
    "Ctrl+C převod zruší, jakmile jsou hotové právě převáděné obrázky; druhé Ctrl+C\n"
    "ukončí program hned (žádný výsledek nezůstane napůl zapsaný).\n"
    "Každá chyba uvádí obrázek (nebo složku), jehož se týká. Poškozený obrázek,\n"
    "který lze dekódovat, se převede a ohlásí řádkem „varování: JMÉNO: ...“.\n"
    "\n"
    "Příklady:\n"
    "  obralec-cli --size 800 ~/Obrázky/dovolená\n"
    "  obralec-cli -k --auto-orient --size 1600 -o ~/zmenšené /media/karta/DCIM\n"
    "  obralec-cli --size 300 --quality 70 --no-square -j 1 fotky\n"
    "  obralec-cli -r --shrink-only --skip-existing --size 1600 -o ~/web ~/Obrázky\n"
    "  find fotky -iname '*.jp*g' -print0 | obralec-cli --files-from - -0 -o male\n"
    "  obralec-cli --size 1600 --keep-icc --keep-exif --keep-date ~/Obrázky/výlet\n"
    "  obralec-cli --size 1200 --srgb --auto-orient --keep-exif --strip-gps telefon\n"
    "  obralec-cli --mask all --size 2000 ~/Obrázky/telefon-heic\n"
    "  obralec-cli --mask '*.png;*.jpg' --format webp --no-square --size 800 obchod\n"
    "\n"
    "Návratový kód: 0 hotovo, 1 chyba nebo žádné obrázky, 2 chybné argumenty,\n"
    "130 zrušeno.\n";

// Puts the parts into one sentence; a refused "--filter foo" reads „foo“ není filtr pro --filter
// (nearest, box, ...). The value goes in exactly as typed, and UsageErrorText escapes it before it
// is shown.
Refusal NotAValue(const std::string& value, const char* what, const std::string& spelled,
                  const char* range) {
    return CliUsageError{"„" + value + "“ není " + what + " pro " + spelled + " (" + range + ")"};
}

// The apply of an option without a value that sets one of the options.
template <bool CliOptions::*Member, bool Value>
Refusal SetFlag(CliCommand& command, const std::string&, const std::string&) {
    // Member and Value are template arguments, so each instantiation has the plain signature of
    // the apply lambdas and needs nothing captured. The value and the spelling are ignored,
    // because ParseArguments has already refused a value for such an option.
    command.options.*Member = Value;
    return std::nullopt;
}

// The same for one of the conversion's settings.
template <bool TConvertSettings::*Member, bool Value>
Refusal SetConversion(CliCommand& command, const std::string&, const std::string&) {
    command.options.convert.*Member = Value;
    return std::nullopt;
}

// --mask's patterns without the spaces around each ("*.jpg; *.jpeg", as a shell user writes
// a list); a space inside a pattern stays. The window's mask is its own and is taken as it is.
std::string MaskWithoutSpaces(const std::string& value) {
    // Works pattern by pattern: "*.jpg ; *.png" becomes "*.jpg;*.png".
    std::string mask;
    std::size_t start = 0;
    for (;;) {
        // Without another ';' find returns npos, which min turns into the end of the value; that
        // is also what ends the loop.
        const std::size_t end = std::min(value.find(';', start), value.size());
        const std::string_view pattern = std::string_view(value).substr(start, end - start);
        // A pattern that is empty or only spaces adds nothing, but its ';' stays: " ; " comes out
        // as ";", which --mask then refuses.
        const std::size_t first = pattern.find_first_not_of(' ');
        if (first != std::string_view::npos)
            mask.append(pattern.substr(first, pattern.find_last_not_of(' ') - first + 1));
        if (end == value.size())
            return mask;
        mask += ';';
        // After a trailing ';' start equals the size of the value, which find and substr both
        // accept; the last pattern is then empty.
        start = end + 1;
    }
}

// "(výchozí N)": a default as the help text gives it, from the settings file's defaults.
std::string Default(int32_t value) {
    return "(výchozí " + std::to_string(value) + ")";
}

// The order of entries is the order in the usage lines and in --help. An entry with OrNext is
// printed together with the one after it, so --square must stay directly before --no-square, and
// --progressive before --baseline. Each apply gets the command, the value and the option as the
// user spelled it, -o or --output, for its messages; it returns nullopt when the value was stored,
// and a refusal ends the parsing.
const CliOptionSpec kOptions[] = {
    {.name = "--size",
     .value = "N",
     .help = "velikost delší strany v pixelech, od 1 " + Default(kDefaultSize) +
             "; nebo ŠxV,\nrámeček, do kterého se obrázek vejde (čtverec je pak plátno Š × V);\n"
             "více velikostí oddělených čárkou (200x200^,800x600,1600) dá z jednoho\n"
             "dekódování výsledek v každé, --name pak musí obsahovat {size}; ^ za\n"
             "velikostí: vyplnit a oříznout jako --crop",
     .apply = [](CliCommand& c, const std::string& value, const std::string& spelled) -> Refusal {
         const auto sizes = ParseSizes(value);
         if (!sizes)
             return NotAValue(value, "platná velikost", spelled,
                              "celé číslo od 1, ŠxV nebo více oddělených čárkou");
         // Each size is compared with the ones before it by its spelling. With several sizes only
         // {size} in the name template tells the results apart, so a repeated size would leave two
         // results without a name of their own.
         for (std::size_t i = 0; i < sizes->size(); ++i)
             for (std::size_t j = 0; j < i; ++j)
                 if ((*sizes)[i].Spelled() == (*sizes)[j].Spelled())
                     return CliUsageError{"velikost " + (*sizes)[i].Spelled() + " je v " + spelled +
                                          " dvakrát"};
         // 32 sizes are still accepted. A list that is too long and also repeats a size is refused
         // for the repeat, since that test comes first.
         if (sizes->size() > kMostSizes)
             return CliUsageError{spelled + " smí mít nejvýš " + std::to_string(kMostSizes) +
                                  " velikostí"};
         TConvertSettings& convert = c.options.convert;
         // Several sizes each fill on their own, at conversion; one fills the settings once every
         // option is read, so that a --size after it is not cropped.
         TResultSize first = sizes->front();
         // "--size 200x200^" sets sizeFills, and ParseArguments turns it into a centre crop at the
         // end unless --crop chose a side. "--size 200x200^,800" leaves it false; the fill mark
         // then stays with its size in convert.sizes and is cleared only in the copy used for the
         // base settings.
         c.options.sizeFills = first.fill && sizes->size() == 1;
         first.fill = false;
         convert = SettingsAtSize(convert, first);
         // Emptied first so that a later --size replaces an earlier list: "--size 800,1600 --size
         // 300" ends with one size. An empty list stands for a single size, which is how
         // ParseArguments decides whether the name needs {size}.
         convert.sizes.clear();
         if (sizes->size() > 1)
             convert.sizes = *sizes;
         return std::nullopt;
     }},
    {.name = "--crop",
     .value = "STRANA",
     .valueOptional = true,
     .help = "vyplnit rámeček (nebo čtverec N × N) a oříznout, co přesahuje; STRANA\n"
             "říká, co zůstane: centre (výchozí), north, south, east, west, northeast,\n"
             "northwest, southeast, southwest, nebo attention (nejvýraznější část:\n"
             "hrany, sytost barev a tóny pleti)",
     .apply = [](CliCommand& c, const std::string& value, const std::string& spelled) -> Refusal {
         // Both "--crop" and "--crop=" mean the centre. A side has to be attached with '=': in
         // "--crop north" the word north is read as the folder.
         const std::optional<TGravity> gravity =
             value.empty() ? std::optional(TGravity::Centre) : GravityNamed(value);
         if (!gravity)
             return NotAValue(value, "strana", spelled,
                              "centre, north, south, east, west, northeast, northwest, "
                              "southeast, southwest, attention");
         c.options.convert.crop = *gravity;
         return std::nullopt;
     }},
    {.name = "--name",
     .value = "ŠABLONA",
     .help = "jméno výsledku ze šablony: {name} jméno obrázku bez přípony, {ext}\n"
             "přípona výsledku, {w} a {h} jeho rozměry, {size} velikost, jak byla\n"
             "zadána (výchozí {name}.{ext}, např. {name}_{size}.{ext})",
     .apply = [](CliCommand& c, const std::string& value, const std::string& spelled) -> Refusal {
         // Only the template itself is judged here. Whether it needs {size} depends on --size,
         // which may come later, so ParseArguments checks that after the loop.
         if (const std::optional<std::string> refusal = NameTemplateRefusal(value))
             return CliUsageError{spelled + ": " + *refusal};
         c.options.convert.nameTemplate = value;
         return std::nullopt;
     }},
    {.name = "--quality",
     .value = "Q",
     .help = "kvalita výsledku od 1 do 100 " + Default(kDefaultQuality) +
             "; PNG je\n"
             "bezeztrátové a kvalitu nepoužije",
     .apply = [](CliCommand& c, const std::string& value, const std::string& spelled) -> Refusal {
         const auto quality = ParseQuality(value);
         if (!quality)
             return NotAValue(value, "platná kvalita", spelled, "celé číslo od 1 do 100");
         // The cast to eight bits loses nothing as long as ParseQuality keeps to the range of 1 to
         // 100 that the message gives.
         c.options.convert.quality = static_cast<uint8_t>(*quality);
         return std::nullopt;
     }},
    {.name = "--format",
     .value = "FORMÁT",
     .help = "formát výsledků: jpeg (výchozí), png, webp nebo avif; výsledek dostane\n"
             "příponu formátu (.jpg, .png, .webp, .avif)",
     .apply = [](CliCommand& c, const std::string& value, const std::string& spelled) -> Refusal {
         // The comparison is exact, upper and lower case included. The stored text is compared
         // again with "jpeg" at the end of ParseArguments, to refuse the JPEG switches for other
         // formats.
         if (std::find(std::begin(kResultFormats), std::end(kResultFormats), value) ==
             std::end(kResultFormats))
             return NotAValue(value, "formát", spelled, "jpeg, png, webp, avif");
         c.options.convert.format = value;
         return std::nullopt;
     }},
    {.name = "--square",
     .help = "vložit obrázek doprostřed čtverce N × N s barvou pozadí (výchozí)",
     .usage = CliUsageForm::OrNext,
     .apply = SetConversion<&TConvertSettings::square, true>},
    {.name = "--no-square",
     .help = "nevkládat obrázek do čtverce",
     .apply = SetConversion<&TConvertSettings::square, false>},
    {.name = "--target-bytes",
     .value = "MAX",
     .help = "nejvyšší kvalita do --quality, při které má výsledek nejvýš MAX\n"
             "bajtů (s K, M: 60K = 61440 bajtů); nejvýš 7 kódování, bez nového\n"
             "dekódování; nevejde-li se ani při kvalitě 1, zapíše se s varováním",
     .apply = [](CliCommand& c, const std::string& value, const std::string& spelled) -> Refusal {
         // Uses the same parser as --memory-limit, where K counts 1024: 60K is 60 × 1024 = 61440
         // bytes.
         const auto bytes = ParseMemorySize(value);
         if (!bytes)
             return NotAValue(value, "platná velikost", spelled,
                              "celé číslo bajtů od 1, případně s K, M nebo G");
         c.options.convert.targetBytes = *bytes;
         return std::nullopt;
     }},
    {.name = "--background",
     .value = "BARVA",
     .help = "barva pozadí: #RRGGBB, nebo číslo TColor 0x00BBGGRR (výchozí bílá)",
     .apply = [](CliCommand& c, const std::string& value, const std::string&) -> Refusal {
         const auto color = ParseColor(value);
         if (!color)
             return CliUsageError{"„" + value + "“ není barva (zadejte #RRGGBB nebo číslo)"};
         c.options.convert.background = *color;
         return std::nullopt;
     }},
    {.name = "--auto-orient",
     .help = "otočit nebo zrcadlit obrázek podle značky orientace EXIF",
     .apply = SetConversion<&TConvertSettings::autoOrient, true>},
    {.name = "--filter",
     .value = "FILTR",
     .help = "filtr zmenšení: nearest (nejbližší soused jako v okně, výchozí), box,\n"
             "linear, cubic (Catmull-Rom) nebo lanczos3; kromě nearest mísí pixely",
     .apply = [](CliCommand& c, const std::string& value, const std::string& spelled) -> Refusal {
         // Whether --linear goes with the chosen filter is left to ParseArguments, because either
         // switch may come first.
         const std::optional<TFilter> filter = FilterNamed(value);
         if (!filter)
             return NotAValue(value, "filtr", spelled, "nearest, box, linear, cubic, lanczos3");
         c.options.convert.filter = *filter;
         return std::nullopt;
     }},
    {.name = "--linear",
     .help = "s --filter mísit pixely v lineárním světle (věrnější jemné světlé detaily)",
     .apply = SetConversion<&TConvertSettings::linearLight, true>},
    {.name = "--sharpen",
     .value = "SÍLA",
     .valueOptional = true,
     .help = "po zmenšení doostřit maskou neostrosti, SÍLA od 0 do 4 (výchozí 0,75)",
     .apply = [](CliCommand& c, const std::string& value, const std::string& spelled) -> Refusal {
         // Both "--sharpen" and "--sharpen=" take the default strength. As with --crop, another
         // strength must be attached: "--sharpen=0,5".
         if (value.empty()) {
             c.options.convert.sharpen = kDefaultSharpen;
             return std::nullopt;
         }
         std::string text = value;
         // from_chars reads only a decimal point, whatever the locale, so the Czech comma is
         // replaced first: "0,5" is read as 0.5.
         std::replace(text.begin(), text.end(), ',', '.');
         double amount = 0;
         const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), amount,
                                                   std::chars_format::fixed);
         // The whole text has to be used up: the fixed format stops at the e of "1e0", and "1,5,2"
         // stops at its second point, so both are refused. The test is written as !(amount >= 0)
         // because a NaN, which from_chars can read from "nan", fails every comparison and would
         // slip past amount < 0. The limits 0 and 4 themselves are accepted.
         if (error != std::errc() || end != text.data() + text.size() || !(amount >= 0) ||
             amount > 4)
             return NotAValue(value, "platná síla", spelled, "číslo od 0 do 4, např. 0,5");
         c.options.convert.sharpen = amount;
         return std::nullopt;
     }},
    {.name = "--keep-icc",
     .help = "zapsat do výsledku barevný profil ICC obrázku beze změny",
     .apply = SetConversion<&TConvertSettings::keepIcc, true>},
    {.name = "--srgb",
     .help = "převést barvy z profilu ICC obrázku do sRGB (bez profilu je obrázek sRGB)",
     .apply = SetConversion<&TConvertSettings::toSrgb, true>},
    {.name = "--keep-exif",
     .help = "zapsat do výsledku EXIF, XMP a IPTC obrázku s rozměry výsledku,\n"
             "bez náhledu; orientace 1, pokud --auto-orient obrázek otočil",
     .apply = SetConversion<&TConvertSettings::keepExif, true>},
    {.name = "--strip-gps",
     .help = "s --keep-exif vynechat polohu (GPS)",
     .apply = SetConversion<&TConvertSettings::stripGps, true>},
    {.name = "--keep-date",
     .help = "dát výsledku datum změny obrázku",
     .apply = SetConversion<&TConvertSettings::keepDate, true>},
    {.name = "--optimize",
     .help = "JPEG: Huffmanovy tabulky podle obrázku (stejné pixely, menší soubor)",
     .apply = SetConversion<&TConvertSettings::optimize, true>},
    {.name = "--progressive",
     .help = "JPEG: výsledek vždy progresivní (výchozí: jako obrázek)",
     .usage = CliUsageForm::OrNext,
     .apply = [](CliCommand& c, const std::string&, const std::string&) -> Refusal {
         // Shares its field with --baseline, so when both are given the last one wins, without a
         // refusal.
         c.options.convert.scans = TScanMode::Progressive;
         return std::nullopt;
     }},
    {.name = "--baseline",
     .help = "JPEG: výsledek vždy v jednom průchodu (baseline)",
     .apply = [](CliCommand& c, const std::string&, const std::string&) -> Refusal {
         c.options.convert.scans = TScanMode::Baseline;
         return std::nullopt;
     }},
    {.name = "--subsampling",
     .value = "POMĚR",
     .help = "JPEG: barvy 4:2:0 nebo 4:4:4 (výchozí 4:2:0, s --filter od kvality 90\n"
             "4:4:4)",
     .apply = [](CliCommand& c, const std::string& value, const std::string& spelled) -> Refusal {
         // Only these two ratios can be stored, so any value other than Auto tells ParseArguments
         // that the switch was used.
         if (value == "4:2:0")
             c.options.convert.subsampling = TSubsampling::S420;
         else if (value == "4:4:4")
             c.options.convert.subsampling = TSubsampling::S444;
         else
             return NotAValue(value, "podvzorkování", spelled, "4:2:0 nebo 4:4:4");
         return std::nullopt;
     }},
    {.name = "--output",
     .shortName = 'o',
     .value = "SLOŽKA",
     .help = "výsledky uložit do SLOŽKY místo do podsložky vysledek_obralec;\n"
             "chybějící SLOŽKA se vytvoří, nesmí to být složka s obrázky",
     .apply = [](CliCommand& c, const std::string& value, const std::string& spelled) -> Refusal {
         // An empty name arrives from "--output=" or from a quoted shell variable that is not set.
         if (value.empty())
             return CliUsageError{"přepínač " + spelled + " potřebuje jméno složky"};
         c.options.output = value;
         return std::nullopt;
     }},
    {.name = "--jobs",
     .shortName = 'j',
     .value = "N",
     .help = "převádět N obrázků současně (výchozí: počet procesorů)",
     .apply = [](CliCommand& c, const std::string& value, const std::string& spelled) -> Refusal {
         const auto jobs = ParseJobs(value);
         if (!jobs)
             return NotAValue(value, "platný počet", spelled, "celé číslo od 1 do 1024");
         c.options.jobs = *jobs;
         return std::nullopt;
     }},
    {.name = "--memory-limit",
     .value = "MAX",
     .help = "paměť pro současně dekódované obrázky v bajtech, s K, M, G nebo T\n"
             "(např. 512M, 2G; výchozí: polovina paměti volné na začátku převodu)",
     .apply = [](CliCommand& c, const std::string& value, const std::string& spelled) -> Refusal {
         const auto limit = ParseMemorySize(value);
         if (!limit)
             return NotAValue(value, "platná velikost paměti", spelled,
                              "celé číslo bajtů od 1, případně s K, M, G nebo T");
         c.options.memoryLimit = *limit;
         return std::nullopt;
     }},
    {.name = "--keep-going",
     .shortName = 'k',
     .help = "obrázek, který nelze převést, ohlásit a pokračovat dalším",
     .apply = SetFlag<&CliOptions::keepGoing, true>},
    {.name = "--open",
     .help = "po dokončení otevřít složku s výsledkem ve správci souborů",
     .apply = SetFlag<&CliOptions::open, true>},
    {.name = "--recursive",
     .shortName = 'r',
     .help = "také obrázky všech podsložek (ne skrytých, ne složek s výsledky, bez odkazů\n"
             "na složky); s -o se strom složek zopakuje ve výstupní složce",
     .apply = SetFlag<&CliOptions::recursive, true>},
    {.name = "--files-from",
     .value = "SOUBOR",
     .help = "převést obrázky vypsané v SOUBORU (- pro standardní vstup), jednu cestu\n"
             "na řádek, s jakoukoli příponou",
     .apply = [](CliCommand& c, const std::string& value, const std::string& spelled) -> Refusal {
         // An empty filesFrom means to CombinationRefusal that the option was not given, so an
         // empty name must never be stored.
         if (value.empty())
             return CliUsageError{"přepínač " + spelled + " potřebuje jméno souboru"};
         c.options.filesFrom = value;
         return std::nullopt;
     }},
    {.name = "--null",
     .shortName = '0',
     .help = "cesty v seznamu končí znakem NUL (find -print0), ne koncem řádku",
     .apply = SetFlag<&CliOptions::nullSeparated, true>},
    {.name = "--base",
     .value = "SLOŽKA",
     .help = "s --files-from a -o: výsledky se zopakují ve výstupní složce podle cesty\n"
             "vůči SLOŽCE (výchozí: aktuální složka)",
     .apply = [](CliCommand& c, const std::string& value, const std::string& spelled) -> Refusal {
         // As with --files-from, an empty base stands for an option that was not given.
         if (value.empty())
             return CliUsageError{"přepínač " + spelled + " potřebuje jméno složky"};
         c.options.base = value;
         return std::nullopt;
     }},
    {.name = "--mask",
     .value = "VZORY",
     .help = "vzory jmen obrázků oddělené „;“, bez ohledu na velikost písmen\n"
             "(výchozí *.jpg; např. '*.jpg;*.jpeg;*.jpe'); all: všechny čtené formáty,\n"
             "JPEG, PNG, WebP, HEIC, HEIF, AVIF a TIFF",
     .apply = [](CliCommand& c, const std::string& value, const std::string& spelled) -> Refusal {
         // The spaces go first, so that a mask of nothing but spaces and semicolons is left with
         // no other character than ';', or empty, and is refused by the test below.
         const std::string mask = MaskWithoutSpaces(value);
         if (mask.find_first_not_of(';') == std::string::npos)
             return CliUsageError{"přepínač " + spelled + " potřebuje aspoň jeden vzor"};
         // The word all counts only as the whole mask and in lower case; in "all;*.gif" it is an
         // ordinary pattern.
         c.options.mask = mask == "all" ? kAllPicturesMask : mask;
         return std::nullopt;
     }},
    {.name = "--shard",
     .value = "I/N",
     .help = "převést jen I-tý z N dílů obrázků (0 ≤ I < N, podle otisku cesty);\n"
             "auto nebo auto/N: I a N podle úlohy Slurm, Kubernetes nebo AWS Batch",
     .apply = [](CliCommand& c, const std::string& value, const std::string& spelled) -> Refusal {
         const std::optional<TShardForm> shard = ParseShard(value);
         if (!shard)
             return NotAValue(value, "platný díl", spelled, "I/N s 0 ≤ I < N, auto nebo auto/N");
         // The fields are written together, so a second --shard replaces the first completely and
         // nothing of "auto/3" remains beside a later "1/4".
         c.options.sharded = true;
         c.options.shardAuto = shard->automatic;
         c.options.shardIndex = shard->index;
         c.options.shardCount = shard->count;
         return std::nullopt;
     }},
    {.name = "--skip-existing",
     .help = "vynechat obrázek, jehož výsledek už existuje, není prázdný a není starší",
     .apply = SetFlag<&CliOptions::skipExisting, true>},
    {.name = "--shrink-only",
     .help = "nezvětšovat obrázek, jehož delší strana je nejvýš N (jen jej převést)",
     .apply = SetConversion<&TConvertSettings::shrinkOnly, true>},
    {.name = "--report",
     .value = "SOUBOR",
     .help = "zapsat do SOUBORU (- pro standardní výstup) zprávu JSON Lines: řádek\n"
             "za každý obrázek a nakonec souhrn",
     .apply = [](CliCommand& c, const std::string& value, const std::string& spelled) -> Refusal {
         if (value.empty())
             return CliUsageError{"přepínač " + spelled + " potřebuje jméno souboru"};
         c.options.report = value;
         return std::nullopt;
     }},
    {.name = "--help",
     .shortName = 'h',
     .help = "vypsat tuto nápovědu",
     .usage = CliUsageForm::Absent,
     .shortListed = false,
     .apply = [](CliCommand& c, const std::string&, const std::string&) -> Refusal {
         // ParseArguments returns as soon as the action is not Run. "--help --bogus" therefore
         // shows the help, while "--bogus --help" refuses --bogus, and the checks of combinations
         // are skipped.
         c.action = CliAction::Help;
         return std::nullopt;
     }},
    {.name = "--version",
     .help = "vypsat verzi programu",
     .usage = CliUsageForm::Absent,
     .apply = [](CliCommand& c, const std::string&, const std::string&) -> Refusal {
         c.action = CliAction::Version;
         return std::nullopt;
     }},
};

// The option spelled so ("--jobs" or "-j"); null for none.
const CliOptionSpec* Find(const std::string& spelled) {
    // A long name has to match whole; "--out" does not find --output.
    for (const CliOptionSpec& option : kOptions) {
        // The test for 0 keeps an option without a short name from matching a '-' followed by a
        // NUL byte. The short name of --null is the character '0', not the number, so it passes.
        const bool isShort = option.shortName != 0 && spelled.size() == 2 && spelled[0] == '-' &&
                             spelled[1] == option.shortName;
        if (isShort || spelled == option.name)
            return &option;
    }
    return nullptr;
}

// Terminal columns of UTF-8 text: its characters, one column each.
std::size_t Columns(const std::string& text) {
    // Each character has exactly one byte that is not a continuation byte, so counting those
    // counts characters: "SLOŽKA" is 7 bytes but 6 columns. Padding by size() would shift every
    // line with Czech letters.
    std::size_t columns = 0;
    for (const char c : text)
        columns += !IsUtf8Continuation(c);
    return columns;
}

// "--size N".
std::string LongForm(const CliOptionSpec& option) {
    // Gives one of three shapes: "--crop[=STRANA]", where the brackets show that the value must be
    // attached, "--size N", or the bare "--linear".
    if (option.value && option.valueOptional)
        return std::string(option.name) + "[=" + option.value + "]";
    return option.value ? std::string(option.name) + " " + option.value : option.name;
}

// "  -o, --output SLOŽKA": an option's first column in --help.
std::string HelpForm(const CliOptionSpec& option) {
    std::string form = "  ";
    // shortListed hides a short name from the help only: -h is not printed, yet Find accepts it.
    if (option.shortName != 0 && option.shortListed)
        form += std::string{'-', option.shortName} + ", ";
    return form + LongForm(option);
}

// text in pieces of at most width columns, broken at spaces (a longer word stays whole).
std::vector<std::string> Wrapped(std::string_view text, std::size_t width) {
    // Collects words greedily into piece and starts a new one when the next word no longer fits.
    std::vector<std::string> pieces;
    std::string piece;
    while (!text.empty()) {
        const std::size_t space = text.find(' ');
        const std::string_view word = text.substr(0, space);
        text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
        // The 1 is the space between the words. At width 10, "aaaa bbbbb" takes 4 + 1 + 5 = 10 and
        // stays together, and a following "cc" starts a new piece. While piece is empty there is
        // no break, which is how a word longer than the width gets a line of its own.
        if (!piece.empty() && Columns(piece) + 1 + Columns(std::string(word)) > width) {
            pieces.push_back(std::move(piece));
            // A moved-from string has an unspecified value, so it is emptied before it is used
            // again.
            piece.clear();
        }
        if (!piece.empty())
            piece += ' ';
        piece += word;
    }
    // Added even when empty, so the result has at least one piece and OptionLines prints an
    // option's line even if its help were empty.
    pieces.push_back(std::move(piece));
    return pieces;
}

// The lines of a text as one paragraph.
std::string Paragraph(std::string text) {
    // Wrapped breaks only at spaces; a newline left in the text would stay inside a word and spoil
    // the count of columns.
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

std::string OptionLines() {
    // The first pass finds where the help texts start: the widest form plus a gap of two spaces.
    // The widest forms here, such as "  -o, --output SLOŽKA", take 21 columns, so the texts start
    // after 23 and wrap at 80 - 23 = 57.
    std::size_t column = 0;
    for (const CliOptionSpec& option : kOptions)
        column = std::max(column, Columns(HelpForm(option)) + 2);
    std::string lines;
    for (const CliOptionSpec& option : kOptions) {
        std::string line = HelpForm(option);
        // The difference is unsigned, so every option form has to stay short enough to keep column
        // below kUsageColumns.
        for (const std::string& piece : Wrapped(Paragraph(option.help), kUsageColumns - column)) {
            // Pads the form up to the common column before the first piece. Afterwards line is
            // cleared, so each further piece is indented by the full column and lines up under the
            // first.
            line.append(column - Columns(line), ' ');
            lines += line.append(piece) + "\n";
            line.clear();
        }
    }
    return lines;
}

// Options that mean nothing together, or one without the option it needs.
Refusal CombinationRefusal(const CliOptions& o, bool folderGiven) {
    // An empty filesFrom or base means not given. For the folder that would not do, as an empty
    // argument is also taken as a folder, so the caller passes folderGiven.
    if (!o.filesFrom.empty() && folderGiven)
        return CliUsageError{"s --files-from se složka nezadává, navíc je „" + o.folder + "“"};
    if (!o.filesFrom.empty() && o.recursive)
        return CliUsageError{"--files-from a --recursive nelze zadat spolu"};
    // Both --null and --base only describe how a list of paths is read or placed, so without a
    // list they are refused instead of being ignored.
    if (o.filesFrom.empty() && o.nullSeparated)
        return CliUsageError{"--null platí jen s --files-from"};
    if (o.filesFrom.empty() && !o.base.empty())
        return CliUsageError{"--base platí jen s --files-from"};
    return std::nullopt;
}

} // namespace

// The span views the static table, so it stays valid as long as the program runs.
std::span<const CliOptionSpec> CliOptionTable() {
    return kOptions;
}

// Reads the arguments from left to right and stops at the first refusal. The first element is
// treated like any other argument, so the caller must leave out the program's name. An option
// given twice simply runs its apply twice, and the later value stands.
std::variant<CliCommand, CliUsageError> ParseArguments(const std::vector<std::string>& args) {
    CliCommand command;
    bool folderGiven = false;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // A copy, because an attached value is cut off below until only the option's name is left.
        std::string arg = args[i];
        // A lone "-" and an empty argument are shorter than two characters and count as the
        // folder, not as switches.
        if (optionsEnded || arg.size() < 2 || arg.compare(0, 1, "-") != 0) {
            if (folderGiven)
                return CliUsageError{"lze zadat jen jednu složku, navíc je „" + arg + "“"};
            command.options.folder = arg;
            folderGiven = true;
            continue;
        }
        // Only the first "--" ends the options. After it everything is a folder, so "-- -fotky"
        // names a folder that starts with a dash, and a second "--" would itself be the folder.
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::optional<std::string> inlineValue;
        // Only long options are split at '=', and at the first one, so "--name={name}=x" keeps
        // "{name}=x" as its value.
        if (const auto eq = arg.find('=');
            arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            inlineValue = arg.substr(eq + 1);
            arg.resize(eq);
        } else if (arg.size() > 2 && arg[1] != '-') {
            // "-jN", "-oDIR": a short option's value written on to it.
            if (const CliOptionSpec* written = Find(arg.substr(0, 2)); written && written->value) {
                // The rest of the word is taken as it is: "-j4" gives "4", but "-o=dir" gives
                // "=dir".
                inlineValue = arg.substr(2);
                arg.resize(2);
            }
        }
        // Short options are not bundled: -k takes no value, so "-kr" arrives here uncut and is
        // refused as unknown.
        const CliOptionSpec* option = Find(arg);
        if (!option)
            return CliUsageError{"neznámý přepínač „" + arg + "“"};
        std::string value;
        // An optional value is taken only when attached. In "--crop fotky" the next argument
        // therefore stays what it is, the folder.
        if (option->value && option->valueOptional) {
            value = inlineValue.value_or("");
        } else if (option->value) {
            // An attached value wins; otherwise the next argument is used up, whatever it looks
            // like. "--files-from -" needs that for standard input, and in "-o -k" the folder is
            // called "-k".
            if (inlineValue)
                value = *inlineValue;
            else if (i + 1 < args.size())
                value = args[++i];
            else
                return CliUsageError{"přepínač " + arg + " potřebuje hodnotu"};
        } else if (inlineValue) {
            // "--open=" is refused too, since an attached but empty value is still a value.
            return CliUsageError{"přepínač " + arg + " nemá hodnotu"};
        }
        // arg now holds just the name as typed, which the messages of apply quote.
        if (Refusal refusal = option->apply(command, value, arg))
            return *refusal;
        // What follows --help or --version is not read.
        if (command.action != CliAction::Run)
            return command;
    }
    if (Refusal refusal = CombinationRefusal(command.options, folderGiven))
        return *refusal;
    // Done after the loop so that the order does not matter: "--size 300^ --crop=north" and
    // "--crop=north --size 300^" both keep north.
    if (command.options.sizeFills && !command.options.convert.crop)
        command.options.convert.crop = TGravity::Centre;
    // A profile kept over pixels converted to sRGB would describe other colours than theirs.
    if (command.options.convert.keepIcc && command.options.convert.toSrgb)
        return CliUsageError{"přepínače --keep-icc a --srgb nelze použít současně"};
    // Without --keep-exif no EXIF is asked for in the result, so there would be no position to
    // leave out.
    if (command.options.convert.stripGps && !command.options.convert.keepExif)
        return CliUsageError{"přepínač --strip-gps platí jen s --keep-exif"};
    const TConvertSettings& convert = command.options.convert;
    // The list is filled only for two or more sizes. The default name has no {size}, so "--size
    // 800,1600" without --name is refused here as well.
    if (!convert.sizes.empty() && convert.nameTemplate.find("{size}") == std::string::npos)
        return CliUsageError{"s více velikostmi musí --name obsahovat {size}, aby měl každý "
                             "výsledek své jméno"};
    // No switch sets AsPicture or Auto, so another value shows that one of the switches was given.
    // That is why --format may stand before or after them.
    const bool jpegControls = convert.optimize || convert.scans != TScanMode::AsPicture ||
                              convert.subsampling != TSubsampling::Auto;
    if (jpegControls && convert.format != "jpeg")
        return CliUsageError{"přepínače --optimize, --progressive, --baseline a --subsampling "
                             "platí jen pro --format jpeg"};
    // Nearest-neighbour takes each pixel as it is: there is no light to blend in.
    if (command.options.convert.linearLight && command.options.convert.filter == TFilter::Nearest)
        return CliUsageError{"přepínač --linear platí jen s --filter jiným než nearest"};
    return command;
}

std::string UsageText() {
    // Each option becomes one bracketed item first, so that the wrapping below never breaks a line
    // inside the brackets.
    std::vector<std::string> items;
    for (std::size_t i = 0; i < std::size(kOptions); ++i) {
        const CliOptionSpec& option = kOptions[i];
        if (option.usage == CliUsageForm::Absent)
            continue;
        std::string item = std::string("[").append(LongForm(option));
        // The pair becomes one item, "[--square | --no-square]". Advancing i skips the partner,
        // which would otherwise be listed a second time; the bound keeps a last entry with OrNext
        // from reading past the table.
        if (option.usage == CliUsageForm::OrNext && i + 1 < std::size(kOptions))
            item += " | " + LongForm(kOptions[++i]);
        items.push_back(item + "]");
    }
    items.push_back(std::string("[") + kFolder + "]");

    const std::string start = std::string("Použití: ") + kProgram + " ";
    // Measured in columns: "Použití: obralec-cli " is 23 bytes but 21 columns, and the following
    // lines must start under the first item.
    const std::string indent(Columns(start), ' ');
    std::string text;
    std::string line = start;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // A line of exactly 80 columns still fits. The first item is never moved to a new line and
        // gets no extra space, because start already ends with one.
        if (i > 0 && Columns(line) + 1 + Columns(items[i]) > kUsageColumns) {
            text += line + "\n";
            line = indent;
        } else if (i > 0) {
            line += " ";
        }
        line += items[i];
    }
    // The loop adds a line only when the next one begins, so the last is added here.
    return text + line + "\n";
}

std::string HelpText() {
    std::string about;
    // The newline at the end of kAbout becomes a trailing space in Paragraph, and Wrapped drops
    // it, so no blank line appears here.
    for (const std::string& line : Wrapped(Paragraph(kAbout), kUsageColumns))
        about += line + "\n";
    return UsageText() + "\n" + about + "\n" + OptionLines() + "\n" + kAfterOptions;
}

std::string UsageErrorText(const CliUsageError& error) {
    // Only the message is escaped: it can quote an argument with control characters in it, while
    // the rest is the program's own text and needs its line breaks.
    return std::string(kProgram) + ": " + TerminalSafe(error.message) + "\n" + UsageText() +
           "Nápověda: " + kProgram + " --help\n";
}
