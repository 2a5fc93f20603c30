#include "batch/ImageSetup.h"

#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/IntText.h"
#include "platform/OsError.h"
#include "platform/Profile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view kSection = "imagesetup";
constexpr const char* kFileName = "obralnik.ini";

// The real path of folder, or folder itself where it cannot be resolved (it is not there).
std::string RealPathOr(const std::string& folder) {
    char* real = ::realpath(folder.c_str(), nullptr);
    if (!real)
        return folder;
    std::string result = real;
    std::free(real);
    return result;
}

// folder and the folders above it that are missing; the folders a user's settings live in are
// the user's alone. Failures are left for the write that follows to report.
void CreateFolders(const std::string& folder) {
    if (folder.empty() || DirectoryExists(folder))
        return;
    const std::string parent = DirName(folder);
    if (parent != folder)
        CreateFolders(parent);
    (void)::mkdir(folder.c_str(), 0700);
}
constexpr std::size_t kBufferSize = 2048;

int32_t ReadInteger(const TProfile& profile, std::string_view key, int32_t fallback) {
    return StrToIntDef(profile.GetString(kSection, key, "", kBufferSize), fallback);
}

void WriteKey(const std::string& path, std::string_view key, const std::string& value) {
    if (!WritePrivateProfileString(kSection, key, value, path))
        throw EIniFileException(path);
}

std::string BoolText(bool value) {
    return value ? "1" : "0";
}

} // namespace

TImageSetup LoadImageSetup(const std::string& path) {
    const TImageSetup defaults;
    const TProfile profile(path);
    TImageSetup setup;
    setup.velikost_obrazku =
        profile.GetString(kSection, "velikost_obrazku", defaults.velikost_obrazku, kBufferSize);
    setup.barvapozadi = ReadInteger(profile, "barvapozadi", defaults.barvapozadi);
    setup.jpegkomprese = ReadInteger(profile, "jpegkomprese", defaults.jpegkomprese);
    setup.nevkladat = ReadInteger(profile, "nevkladat", defaults.nevkladat) != 0;
    setup.otevritvex = ReadInteger(profile, "otevritvex", defaults.otevritvex) != 0;
    return setup;
}

void SaveImageSetup(const std::string& path, const TImageSetup& setup) {
    // The per-user folder of an installed copy does not exist before its first save. Should it
    // not be made, the first key's write fails with the file's path.
    CreateFolders(DirName(path));
    WriteKey(path, "velikost_obrazku", setup.velikost_obrazku);
    WriteKey(path, "barvapozadi", std::to_string(setup.barvapozadi));
    WriteKey(path, "jpegkomprese", std::to_string(setup.jpegkomprese));
    WriteKey(path, "nevkladat", BoolText(setup.nevkladat));
    WriteKey(path, "otevritvex", BoolText(setup.otevritvex));
}

std::string ImageSetupPathFor(const std::string& exeFolder, const std::string& installBinDir,
                              const char* xdgConfigHome, const char* home) {
    if (installBinDir.empty() || !SameFileName(exeFolder, RealPathOr(installBinDir))) {
        return JoinPath(exeFolder, kFileName);
    }
    std::string config;
    if (xdgConfigHome && xdgConfigHome[0] == '/')
        config = xdgConfigHome;
    else
        config = JoinPath(home && home[0] ? home : "/", ".config");
    return JoinPath(JoinPath(config, "obralec"), kFileName);
}

std::string ImageSetupPath() {
    // Taken once: the settings file stays the same for the whole run, wherever the current
    // directory goes.
    static const std::string path = [] {
        std::string exe(PATH_MAX, '\0');
        const ssize_t length = ::readlink("/proc/self/exe", exe.data(), exe.size());
        if (length < 0)
            RaiseInOutError(errno);
        if (static_cast<std::size_t>(length) >= exe.size())
            RaiseInOutError(ENAMETOOLONG);
        exe.resize(static_cast<std::size_t>(length));
        return ImageSetupPathFor(DirName(exe), OBRALEC_INSTALL_BINDIR,
                                 std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
    }();
    return path;
}
