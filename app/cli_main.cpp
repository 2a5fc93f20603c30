// obralec-cli: the batch conversion of one folder for scripts and machines without a display.
// It drives the same ProcessFolder as the window, through a host that answers from the
// command line, draws progress on a terminal and turns Ctrl+C into the cancel request.

#include "batch/FileList.h"
#include "batch/ProcessFolder.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/IntText.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitCancelled = 130;

constexpr const char* kUsage =
    "Použití: obralec-cli [--size N] [--quality Q] [--square | --no-square]\n"
    "                     [--background BARVA] [--open] [SLOŽKA]\n";

constexpr const char* kHelp =
    "\n"
    "Upraví všechny obrázky *.jpg ve SLOŽCE (bez ní v aktuální složce): delší strana každého\n"
    "dostane N pixelů a výsledek se uloží pod stejným jménem do podsložky vysledek_obralec.\n"
    "\n"
    "  --size N             velikost delší strany v pixelech (výchozí 100)\n"
    "  --quality Q          kvalita JPEG od 1 do 100 (výchozí 85)\n"
    "  --square             vložit obrázek doprostřed čtverce N × N s barvou pozadí (výchozí)\n"
    "  --no-square          nevkládat obrázek do čtverce\n"
    "  --background BARVA   barva pozadí: #RRGGBB, nebo číslo TColor 0x00BBGGRR (výchozí bílá)\n"
    "  --open               po dokončení otevřít složku s výsledkem ve správci souborů\n"
    "  --help               vypsat tuto nápovědu\n"
    "  --version            vypsat verzi programu\n"
    "\n"
    "Ctrl+C převod zruší, jakmile je hotový právě převáděný obrázek.\n"
    "Návratový kód: 0 hotovo, 1 chyba nebo žádné obrázky, 2 chybné argumenty, 130 zrušeno.\n";

constexpr const char* kNoPictures = "Ve vybraném umístění nejsou žádné obrázky.";

volatile std::sig_atomic_t g_cancelRequested = 0;
bool g_stderrIsTerminal = false;

constexpr char kCancelling[] = "\r\033[KRuším, jakmile bude hotový tento obrázek...";

extern "C" void OnInterrupt(int) {
    g_cancelRequested = 1;
    // write() is safe here; the progress line is replaced until the run stops.
    if (g_stderrIsTerminal && write(STDERR_FILENO, kCancelling, sizeof kCancelling - 1) < 0) {
        // Nothing to do about a terminal that takes no more output.
    }
}

struct Options {
    std::string size = "100";
    int32_t quality = 85;
    bool square = true;
    TColor background = clWhite;
    bool open = false;
    std::string folder;
};

struct UsageError {
    std::string message;
};

// "#RRGGBB" as a TColor (0x00BBGGRR), or the text read by the integer text rule.
std::optional<TColor> ParseColor(const std::string& text) {
    if (text.size() == 7 && text[0] == '#') {
        const auto rgb = TryStrToInt("$" + text.substr(1));
        if (!rgb || text.find_first_not_of("0123456789abcdefABCDEF", 1) != std::string::npos)
            return std::nullopt;
        const auto v = static_cast<uint32_t>(*rgb);
        return static_cast<TColor>(((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF));
    }
    return TryStrToInt(text);
}

// The quality as the window's quality box gives it: a text that is no number reads as 1, and
// the box clamps to 1..100 before a run starts.
int32_t ParseQuality(const std::string& text) {
    return std::clamp(StrToIntDef(text, 1), int32_t{1}, int32_t{100});
}

enum class Action { Run, Help, Version };

Action ParseArguments(int argc, char** argv, Options& options) {
    bool folderGiven = false;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (optionsEnded || arg.size() < 2 || arg.compare(0, 1, "-") != 0) {
            if (folderGiven)
                throw UsageError{"lze zadat jen jednu složku, navíc je „" + arg + "“"};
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
        }
        const auto value = [&]() -> std::string {
            if (inlineValue)
                return *inlineValue;
            if (i + 1 >= argc)
                throw UsageError{"přepínač " + arg + " potřebuje hodnotu"};
            return argv[++i];
        };
        const auto noValue = [&] {
            if (inlineValue)
                throw UsageError{"přepínač " + arg + " nemá hodnotu"};
        };
        if (arg == "--size") {
            options.size = value();
        } else if (arg == "--quality") {
            options.quality = ParseQuality(value());
        } else if (arg == "--background") {
            const std::string text = value();
            const auto color = ParseColor(text);
            if (!color)
                throw UsageError{"„" + text + "“ není barva (zadejte #RRGGBB nebo číslo)"};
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
        } else if (arg == "--help" || arg == "-h") {
            noValue();
            return Action::Help;
        } else if (arg == "--version") {
            noValue();
            return Action::Version;
        } else {
            throw UsageError{"neznámý přepínač „" + arg + "“"};
        }
    }
    return Action::Run;
}

// Characters, not bytes, so that a name with diacritics is cut at a character boundary.
std::string FitToWidth(const std::string& text, std::size_t columns) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            continue;
        if (chars == columns)
            return text.substr(0, i);
        ++chars;
    }
    return text;
}

class CliHost : public IBatchHost {
public:
    CliHost(const Options& options, TFileList& list)
        : m_options(options), m_list(list), m_drawProgress(isatty(STDERR_FILENO) == 1) {}

    std::string WorkingFolder() override { return m_list.Directory(); }
    int FileCount() override { return m_list.Count(); }
    std::string FileItem(int index) override { return m_list.Item(index); }

    std::string SizeText() override { return m_options.size; }
    bool SquareOption() override { return m_options.square; }
    TColor BackgroundColor() override { return m_options.background; }
    int32_t Quality() override { return m_options.quality; }

    bool CancelRequested() override { return g_cancelRequested != 0; }
    // A fresh process has no earlier request to clear, and a Ctrl+C pressed while the folder
    // was being listed must still count.
    void ClearCancelRequest() override {}

    void SetProgressMax(int max) override { m_max = max; }
    void SetProgressPosition(int position) override {
        if (position > 0)
            m_finished = position;
    }

    // The only moment between two pictures: draw the bar for the picture about to start.
    void ProcessPendingEvents() override {
        if (!m_drawProgress)
            return;
        const std::string name = m_finished < m_max ? m_list.Item(m_finished) : std::string();
        DrawProgress(name);
    }

    bool OpenResultOption() override { return m_options.open; }
    void OpenFolder(const std::string& path) override {
        // The path is one argument of xdg-open: no shell ever sees it.
        std::string program = "xdg-open";
        std::vector<char*> args{program.data(), const_cast<char*>(path.c_str()), nullptr};
        pid_t pid = 0;
        if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, args.data(), environ) != 0) {
            std::printf("Složka s výsledkem: %s\n", path.c_str());
            return;
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }

    int Finished() const { return m_finished; }
    int Total() const { return m_max; }

    void ClearProgress() {
        if (m_drawProgress)
            std::fputs("\r\033[K", stderr);
    }

private:
    void DrawProgress(const std::string& name) {
        constexpr int kBarWidth = 24;
        const int filled = m_max > 0 ? kBarWidth * m_finished / m_max : 0;
        std::string line = "\r[" + std::string(static_cast<std::size_t>(filled), '#') +
                           std::string(static_cast<std::size_t>(kBarWidth - filled), '-') + "] " +
                           std::to_string(m_finished) + "/" + std::to_string(m_max) + " ";
        winsize ws{};
        const std::size_t columns =
            ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col : 80;
        const std::size_t used = line.size() - 1;
        line += FitToWidth(name, columns > used + 1 ? columns - used - 1 : 0);
        line += "\033[K";
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
    }

    const Options& m_options;
    TFileList& m_list;
    bool m_drawProgress;
    int m_max = 0;
    int m_finished = 0;
};

void InstallInterruptHandler() {
    g_stderrIsTerminal = isatty(STDERR_FILENO) == 1;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // Restarted calls: a Ctrl+C must not turn a file read of the picture in progress into an error.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
}

int Run(const Options& options) {
    KeepPictureMemory();
    InstallInterruptHandler();
    TFileList list(ExpandFileName(options.folder.empty() ? GetCurrentDir() : options.folder));
    CliHost host(options, list);
    try {
        // As the start button does: the count first, which lists the folder.
        if (list.Count() == 0) {
            std::fprintf(stderr, "%s\n", kNoPictures);
            return kExitFailed;
        }
        const TRunEnd end = ProcessFolder(host);
        host.ClearProgress();
        const std::string folder = GetCurrentDir();
        const std::string result = (folder == "/" ? folder : folder + "/") + kResultFolder;
        if (end == TRunEnd::Cancelled) {
            std::printf("Zrušeno, převedeno obrázků: %d z %d (%s)\n", host.Finished(), host.Total(),
                        result.c_str());
            return kExitCancelled;
        }
        std::printf("Hotovo, převedeno obrázků: %d (%s)\n", host.Finished(), result.c_str());
        return kExitDone;
    } catch (const std::exception& e) {
        host.ClearProgress();
        std::fprintf(stderr, "%s\n", ErrorBoxText(e.what()).c_str());
        return kExitFailed;
    }
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        switch (ParseArguments(argc, argv, options)) {
        case Action::Help:
            std::printf("%s%s", kUsage, kHelp);
            return kExitDone;
        case Action::Version:
            std::printf("obralec-cli %s\n", OBRALEC_VERSION);
            return kExitDone;
        case Action::Run:
            break;
        }
    } catch (const UsageError& e) {
        std::fprintf(stderr, "obralec-cli: %s\n%sNápověda: obralec-cli --help\n", e.message.c_str(),
                     kUsage);
        return kExitUsage;
    }
    try {
        return Run(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", ErrorBoxText(e.what()).c_str());
        return kExitFailed;
    }
}
