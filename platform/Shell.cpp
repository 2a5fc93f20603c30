#include "platform/Shell.h"

#include "platform/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// The folder as an absolute path, since the opener starts in "/"; kept as it is (and the
// opener started where we are) when the current directory cannot be had.
std::pair<std::string, std::string> AbsoluteFolder(const std::string& folder) {
    if (!folder.empty() && folder.front() == '/')
        return {folder, std::string()};
    try {
        return {ExpandFileName(folder), std::string()};
    } catch (const std::exception&) {
        return {folder, std::string(".")};
    }
}

// Only async-signal-safe calls from here on: the forked child of a process with threads.
[[noreturn]] void ReportAndExit(int fd, int error, int status) {
    while (::write(fd, &error, sizeof error) < 0 && errno == EINTR) {
    }
    _exit(status);
}

[[noreturn]] void ExecOpener(const char* path, char* const* argv, const char* workingDir,
                             int reportFd) {
    if (::chdir(workingDir) != 0 && ::chdir("/") != 0)
        ReportAndExit(reportFd, errno, 127);
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0)
        ReportAndExit(reportFd, errno, 127);
    for (int fd = 0; fd <= 2; ++fd)
        if (null != fd)
            ::dup2(null, fd);
    if (null > 2)
        ::close(null);
    // None of our other files goes with it (a result folder, a card it would keep busy).
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    // What the program does about signals (an ignored SIGPIPE, a blocked SIGINT) is not handed on.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        ::sigaction(sig, &standard, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(path, argv, environ);
    ReportAndExit(reportFd, errno, 127);
}

} // namespace

bool StartDetached(const std::vector<std::string>& argv, const std::string& searchPath,
                   const std::string& workingDir) {
    if (argv.empty())
        return false;
    const std::string path = FindProgram(argv.front(), searchPath);
    if (path.empty())
        return false;
    std::vector<std::string> strings = argv;
    std::vector<char*> args;
    for (std::string& s : strings)
        args.push_back(s.data());
    args.push_back(nullptr);
    const std::string folder = workingDir.empty() ? std::string("/") : workingDir;

    // The child reports a failed exec on this pipe; a successful one closes it.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return false;
    sigset_t all;
    sigset_t saved;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &saved);
    // A child that starts a new session and the opener in it, then ends at once: the opener is
    // nobody's child here, so nothing waits for it and no zombie of it stays with us.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        ::setsid();
        const pid_t opener = ::fork();
        if (opener == 0)
            ExecOpener(path.c_str(), args.data(), folder.c_str(), report[1]);
        if (opener < 0)
            ReportAndExit(report[1], errno, 1);
        _exit(0);
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    ::close(report[1]);
    bool started = false;
    if (child > 0) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        int error = 0;
        ssize_t n = 0;
        while ((n = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
        }
        started = n == 0;
    }
    ::close(report[0]);
    return started;
}

bool IsObralecEntry(const TDesktopEntry& entry) {
    if (entry.id == OBRALEC_APP_ID ".desktop")
        return true;
    const std::optional<std::vector<std::string>> arguments = ExecArguments(entry, "/");
    return arguments && BaseName(arguments->front()) == "obralec";
}

TFolderOpener ChooseFolderOpener(const TMimeAssociations& folders,
                                 const std::function<bool(const TDesktopEntry&)>& isOwn) {
    if (std::none_of(folders.named.begin(), folders.named.end(), isOwn))
        return {};
    // A terminal file manager is left out: there is no terminal to show it in.
    for (const TDesktopEntry& handler : folders.handlers)
        if (!isOwn(handler) && !handler.terminal)
            return {TFolderOpener::TKind::Application, handler};
    return {TFolderOpener::TKind::None, {}};
}

TFolderOpen OpenFolderInFileManager(const std::string& folder, const TXdgDesktop& desktop) {
    const auto [target, workingDir] = AbsoluteFolder(folder);
    const TFolderOpener opener =
        ChooseFolderOpener(MimeAssociations(desktop, "inode/directory"), IsObralecEntry);
    switch (opener.kind) {
    case TFolderOpener::TKind::DesktopOpener:
        return StartDetached({"xdg-open", target}, desktop.searchPath, workingDir)
                   ? TFolderOpen::Started
                   : TFolderOpen::NotStarted;
    case TFolderOpener::TKind::Application: {
        const auto arguments = ExecArguments(opener.application, target);
        const std::string& in = workingDir.empty() ? opener.application.path : workingDir;
        return arguments && StartDetached(*arguments, desktop.searchPath, in)
                   ? TFolderOpen::Started
                   : TFolderOpen::NotStarted;
    }
    case TFolderOpener::TKind::None:
        break;
    }
    return TFolderOpen::NoFileManager;
}

TFolderOpen OpenFolderInFileManager(const std::string& folder) {
    return OpenFolderInFileManager(folder, XdgDesktopOfProcess());
}

std::string NoFileManagerText() {
    return "Složku nelze otevřít: není nastaven žádný správce souborů.";
}

bool ShellOpen(const std::string& target) {
    if (DirectoryExists(target))
        return OpenFolderInFileManager(target) == TFolderOpen::Started;
    return StartDetached({"xdg-open", target}, XdgDesktopOfProcess().searchPath, ".");
}
