#include "cli/Options.h"

#include "batch/ImageSetup.h"
#include "cli/Forms.h"

#include <optional>

const char* const kCliUsage =
    "Použití: obralec-cli [--size N] [--quality Q] [--square | --no-square]\n"
    "                     [--background BARVA] [--auto-orient] [--output SLOŽKA]\n"
    "                     [--jobs N] [--keep-going] [--open] [SLOŽKA]\n";

const char* const kCliHelp =
    "\n"
    "Upraví všechny obrázky *.jpg ve SLOŽCE (bez ní v aktuální složce): delší strana každého\n"
    "dostane N pixelů a výsledek se uloží pod stejným jménem do podsložky vysledek_obralec.\n"
    "Obrázky se převádějí současně na všech procesorech a zapisují se v pořadí seznamu.\n"
    "\n"
    "  --size N             velikost delší strany v pixelech, od 1 (výchozí 100)\n"
    "  --quality Q          kvalita JPEG od 1 do 100 (výchozí 85)\n"
    "  --square             vložit obrázek doprostřed čtverce N × N s barvou pozadí (výchozí)\n"
    "  --no-square          nevkládat obrázek do čtverce\n"
    "  --background BARVA   barva pozadí: #RRGGBB, nebo číslo TColor 0x00BBGGRR (výchozí bílá)\n"
    "  --auto-orient        otočit nebo zrcadlit obrázek podle značky orientace EXIF\n"
    "  -o, --output SLOŽKA  výsledky uložit do SLOŽKY místo do podsložky vysledek_obralec;\n"
    "                       chybějící SLOŽKA se vytvoří, nesmí to být složka s obrázky\n"
    "  -j, --jobs N         převádět N obrázků současně (výchozí: počet procesorů)\n"
    "  -k, --keep-going     obrázek, který nelze převést, ohlásit a pokračovat dalším\n"
    "  --open               po dokončení otevřít složku s výsledkem ve správci souborů\n"
    "  --help               vypsat tuto nápovědu\n"
    "  --version            vypsat verzi programu\n"
    "\n"
    "Ctrl+C převod zruší, jakmile jsou hotové právě převáděné obrázky; druhé Ctrl+C\n"
    "ukončí program hned (žádný výsledek nezůstane napůl zapsaný).\n"
    "Každá chyba uvádí obrázek (nebo složku), jehož se týká. Poškozený obrázek, který lze\n"
    "dekódovat, se převede a ohlásí řádkem „varování: JMÉNO: ...“.\n"
    "\n"
    "Příklady:\n"
    "  obralec-cli --size 800 ~/Obrázky/dovolená\n"
    "  obralec-cli -k --auto-orient --size 1600 -o ~/zmenšené /media/karta/DCIM/100CANON\n"
    "  obralec-cli --size 300 --quality 70 --no-square -j 1 fotky\n"
    "\n"
    "Návratový kód: 0 hotovo, 1 chyba nebo žádné obrázky, 2 chybné argumenty, 130 zrušeno.\n";

CliOptions::CliOptions() {
    const TImageSetup defaults;
    size = defaults.velikost_obrazku;
    quality = defaults.jpegkomprese;
    square = defaults.nevkladat;
    background = defaults.barvapozadi;
}

namespace {

// Thrown inside the parser only; ParseArguments hands it back as its result.
struct Refusal {
    std::string message;
};

CliCommand Parse(const std::vector<std::string>& args) {
    CliCommand command;
    CliOptions& options = command.options;
    bool folderGiven = false;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg.compare(0, 1, "-") != 0) {
            if (folderGiven)
                throw Refusal{"lze zadat jen jednu složku, navíc je „" + arg + "“"};
            options.folder = arg;
            folderGiven = true;
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::optional<std::string> inlineValue;
        if (const auto eq = arg.find('=');
            arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            inlineValue = arg.substr(eq + 1);
            arg.resize(eq);
        } else if (arg.size() > 2 && arg[1] != '-' && (arg[1] == 'o' || arg[1] == 'j')) {
            // "-jN", "-oDIR": a short option's value written on to it.
            inlineValue = arg.substr(2);
            arg.resize(2);
        }
        const auto value = [&]() -> std::string {
            if (inlineValue)
                return *inlineValue;
            if (i + 1 >= args.size())
                throw Refusal{"přepínač " + arg + " potřebuje hodnotu"};
            return args[++i];
        };
        const auto noValue = [&] {
            if (inlineValue)
                throw Refusal{"přepínač " + arg + " nemá hodnotu"};
        };
        if (arg == "--size") {
            const std::string text = value();
            if (!ParseSize(text))
                throw Refusal{"„" + text + "“ není platná velikost pro " + arg +
                              " (celé číslo od 1)"};
            options.size = text;
        } else if (arg == "--quality") {
            const std::string text = value();
            const auto quality = ParseQuality(text);
            if (!quality)
                throw Refusal{"„" + text + "“ není platná kvalita pro " + arg +
                              " (celé číslo od 1 do 100)"};
            options.quality = *quality;
        } else if (arg == "--background") {
            const std::string text = value();
            const auto color = ParseColor(text);
            if (!color)
                throw Refusal{"„" + text + "“ není barva (zadejte #RRGGBB nebo číslo)"};
            options.background = *color;
        } else if (arg == "--square") {
            noValue();
            options.square = true;
        } else if (arg == "--no-square") {
            noValue();
            options.square = false;
        } else if (arg == "--open") {
            noValue();
            options.open = true;
        } else if (arg == "--output" || arg == "-o") {
            const std::string text = value();
            if (text.empty())
                throw Refusal{"přepínač " + arg + " potřebuje jméno složky"};
            options.output = text;
        } else if (arg == "--jobs" || arg == "-j") {
            const std::string text = value();
            const auto jobs = ParseJobs(text);
            if (!jobs)
                throw Refusal{"„" + text + "“ není platný počet pro " + arg +
                              " (celé číslo od 1 do 1024)"};
            options.jobs = *jobs;
        } else if (arg == "--auto-orient") {
            noValue();
            options.autoOrient = true;
        } else if (arg == "--keep-going" || arg == "-k") {
            noValue();
            options.keepGoing = true;
        } else if (arg == "--help" || arg == "-h") {
            noValue();
            command.action = CliAction::Help;
            return command;
        } else if (arg == "--version") {
            noValue();
            command.action = CliAction::Version;
            return command;
        } else {
            throw Refusal{"neznámý přepínač „" + arg + "“"};
        }
    }
    return command;
}

} // namespace

std::variant<CliCommand, CliUsageError> ParseArguments(const std::vector<std::string>& args) {
    try {
        return Parse(args);
    } catch (const Refusal& refusal) {
        return CliUsageError{refusal.message};
    }
}
