#pragma once
// A desktop session's XDG folders made under a temporary folder, for the tests that read which
// application opens folders and start it.

#include "platform/MimeApps.h"
#include "support/TestSupport.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fake_session {

inline std::string Entry(const std::string& exec, const std::string& mime = "inode/directory;",
                         const std::string& more = "") {
    return "[Desktop Entry]\nType=Application\nName=Správce\nExec=" + exec +
           (mime.empty() ? "" : "\nMimeType=" + mime) + "\n" + more;
}

inline std::string MimeList(const std::string& group, const std::string& ids) {
    return "[" + group + "]\ninode/directory=" + ids + "\n";
}

inline const std::string kObralec = "cz.obralec.Obralec.desktop";
inline const std::string kNautilus = "org.gnome.Nautilus.desktop";
inline const std::string kDolphin = "org.kde.dolphin.desktop";

// A session's folders under a temporary folder: "config:" is $XDG_CONFIG_HOME, "etc:" the one
// folder of $XDG_CONFIG_DIRS, "user:" $XDG_DATA_HOME/applications, "local:" and "share:" the
// applications of the two folders of $XDG_DATA_DIRS; bin/ holds the programs the entries run.
class Session {
public:
    Session() {
        for (const char* program : {"obralec", "nautilus", "nemo", "dolphin", "mc", "pcmanfm"})
            Program(program);
    }

    void Put(const std::string& where, const std::string& text) {
        static const std::map<std::string, std::string> roots = {
            {"config", "home/.config/"},
            {"etc", "etc/xdg/"},
            {"user", "home/.local/share/applications/"},
            {"local", "usr/local/share/applications/"},
            {"share", "usr/share/applications/"}};
        const auto colon = where.find(':');
        const std::filesystem::path file =
            m_root / (roots.at(where.substr(0, colon)) + where.substr(colon + 1));
        std::filesystem::create_directories(file.parent_path());
        testing_support::WriteFile(file.string(), text);
    }

    // A program of bin/, by default one that does nothing.
    void Program(const std::string& name, const std::string& script = "#!/bin/sh\n") {
        std::filesystem::create_directories(m_root / "bin");
        testing_support::WriteFile(m_root / ("bin/" + name), script);
        std::filesystem::permissions(m_root / ("bin/" + name), std::filesystem::perms::owner_all);
    }

    TXdgDesktop Desktop(std::vector<std::string> desktops = {}) const {
        TXdgDesktop desktop;
        desktop.configDirs = {m_root / "home/.config", m_root / "etc/xdg"};
        desktop.dataDirs = {m_root / "home/.local/share", m_root / "usr/local/share",
                            m_root / "usr/share"};
        desktop.desktops = std::move(desktops);
        desktop.searchPath = m_root / "bin";
        return desktop;
    }

    std::string Root() const { return m_root.Path(); }

private:
    testing_support::TempDir m_root;
};

} // namespace fake_session
