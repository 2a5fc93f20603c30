#include "batch/ImageSetup.h"

#include "platform/Errors.h"
#include "platform/IntText.h"
#include "platform/OsError.h"
#include "platform/Profile.h"

#include <cerrno>
#include <climits>
#include <string_view>
#include <unistd.h>

namespace {

constexpr std::string_view kSection = "imagesetup";
constexpr std::size_t kBufferSize = 2048;

int32_t ReadInteger(const std::string& path, std::string_view key, int32_t fallback) {
    return StrToIntDef(GetPrivateProfileString(kSection, key, "", kBufferSize, path), fallback);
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
    TImageSetup setup;
    setup.velikost_obrazku = GetPrivateProfileString(kSection, "velikost_obrazku",
                                                     defaults.velikost_obrazku, kBufferSize, path);
    setup.barvapozadi = ReadInteger(path, "barvapozadi", defaults.barvapozadi);
    setup.jpegkomprese = ReadInteger(path, "jpegkomprese", defaults.jpegkomprese);
    setup.nevkladat = ReadInteger(path, "nevkladat", defaults.nevkladat) != 0;
    setup.otevritvex = ReadInteger(path, "otevritvex", defaults.otevritvex) != 0;
    return setup;
}

void SaveImageSetup(const std::string& path, const TImageSetup& setup) {
    WriteKey(path, "velikost_obrazku", setup.velikost_obrazku);
    WriteKey(path, "barvapozadi", std::to_string(setup.barvapozadi));
    WriteKey(path, "jpegkomprese", std::to_string(setup.jpegkomprese));
    WriteKey(path, "nevkladat", BoolText(setup.nevkladat));
    WriteKey(path, "otevritvex", BoolText(setup.otevritvex));
}

std::string ImageSetupPath() {
    // Taken once: the executable's folder stays the settings folder for the whole run, wherever
    // the current directory goes.
    static const std::string path = [] {
        std::string exe(PATH_MAX, '\0');
        const ssize_t length = ::readlink("/proc/self/exe", exe.data(), exe.size());
        if (length < 0)
            RaiseInOutError(errno);
        if (static_cast<std::size_t>(length) >= exe.size())
            RaiseInOutError(ENAMETOOLONG);
        exe.resize(static_cast<std::size_t>(length));
        return exe.substr(0, exe.rfind('/') + 1) + "obralnik.ini";
    }();
    return path;
}
