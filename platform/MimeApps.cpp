/*
 * Works out which installed applications open a MIME type, from the environment, the mimeapps.list
 * files and the desktop entries. XdgDesktopFrom turns environment variables into folder lists in
 * which an earlier folder outranks a later one. TApplications indexes the entry files below the
 * data folders and parses each when it is first asked for. MimeAssociations goes through the lists
 * from MimeLists in order of rank, then through the entries' own MimeType claims. ExecArguments
 * and FindProgram expand a command line and locate its program; TApplications uses both to leave
 * out entries whose program is gone.
 */
#include "platform/MimeApps.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace {

// A desktop entry or a mimeapps.list is a few kilobytes; anything larger is no such file.
constexpr std::size_t kMaxKeyFileSize = std::size_t{1} << 20;

// The text of a regular file (never a FIFO's or a device's, which could block), or nothing.
std::optional<std::string> ReadSmallFile(const std::string& path) {
    // O_NONBLOCK lets the open of a FIFO return at once, before fstat can tell what the file is.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    std::optional<std::string> text;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::size_t>(st.st_size) <= kMaxKeyFileSize) {
        text.emplace();
        char buffer[8192];
        ssize_t n = 0;
        // The size is tested again because the file may grow after fstat; the text ends up at most
        // one buffer over the limit.
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text->size() <= kMaxKeyFileSize)
            text->append(buffer, static_cast<std::size_t>(n));
        // A failed read discards the part already read, so half a file is not taken for a whole
        // one.
        if (n < 0)
            text.reset();
    }
    ::close(fd);
    return text;
}

// Taking off "\r" too lets files with CR LF line ends parse like the others.
std::string Trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// The groups of a key file ("[Group]" lines, then "Key=Value" lines); a key's first value in
// its group stands. Comments and blank lines are skipped.
using TKeyFile = std::map<std::string, std::map<std::string, std::string>>;

TKeyFile ParseKeyFile(const std::string& text) {
    TKeyFile groups;
    // Points into the map, whose elements stay in place when others are added. It is null until
    // the first group header, and keys before that are skipped.
    std::map<std::string, std::string>* group = nullptr;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = Trim(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#')
            continue;
        // A lone "[" fails the second test, so the line has at least two characters and size() - 2
        // cannot wrap. A header that comes again continues its earlier group.
        if (line.front() == '[' && line.back() == ']') {
            group = &groups[line.substr(1, line.size() - 2)];
            continue;
        }
        const auto equals = line.find('=');
        if (!group || equals == std::string::npos)
            continue;
        // The split is at the first "=", so "Exec=env A=1 app" keeps the value "env A=1 app".
        // emplace leaves a key that is already there unchanged.
        group->emplace(Trim(line.substr(0, equals)), Trim(line.substr(equals + 1)));
    }
    return groups;
}

// A missing group, a missing key and an empty value all read as the empty string, so callers
// cannot tell them apart.
std::string Lookup(const TKeyFile& file, const std::string& group, const std::string& key) {
    const auto g = file.find(group);
    if (g == file.end())
        return {};
    const auto k = g->second.find(key);
    return k == g->second.end() ? std::string() : k->second;
}

// A string value with its escapes undone (\s \n \t \r \\); any other backslash is kept for the
// next reading (Exec's quoting, a list's "\;").
std::string UnescapeString(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and stays. Pairs are taken from the
        // left, so \\s becomes \s and not a backslash and a blank.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i]) {
        case 's':
            out += ' ';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case '\\':
            out += '\\';
            break;
        default:
            out += '\\';
            out += value[i];
        }
    }
    return out;
}

// A ";"-separated list, empty items dropped.
std::vector<std::string> SplitList(const std::string& value) {
    std::vector<std::string> items;
    std::size_t start = 0;
    // "a;;b;" gives "a" and "b". The loop ends because start becomes size() + 1 after the last
    // item.
    while (start <= value.size()) {
        std::size_t end = value.find(';', start);
        if (end == std::string::npos)
            end = value.size();
        if (std::string item = Trim(value.substr(start, end - start)); !item.empty())
            items.push_back(std::move(item));
        start = end + 1;
    }
    return items;
}

// Splits at ":" and, unlike SplitList, keeps blanks, as they may belong to a folder's name. Empty
// items are dropped, so an empty element in PATH does not stand for the current directory here.
std::vector<std::string> SplitPath(const std::string& value) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start <= value.size()) {
        std::size_t end = value.find(':', start);
        if (end == std::string::npos)
            end = value.size();
        if (end > start)
            items.push_back(value.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

// An application's entry as written, and its TryExec; nothing for a file that is no
// application's entry or is hidden.
struct TParsedEntry {
    TDesktopEntry entry;
    std::string tryExec;
};

std::optional<TParsedEntry> ParseDesktopEntry(const std::string& file, const std::string& id) {
    const std::optional<std::string> text = ReadSmallFile(file);
    if (!text)
        return std::nullopt;
    const TKeyFile keys = ParseKeyFile(*text);
    const std::string group = "Desktop Entry";
    if (Lookup(keys, group, "Type") != "Application" || Lookup(keys, group, "Hidden") == "true")
        return std::nullopt;
    TParsedEntry parsed;
    TDesktopEntry& entry = parsed.entry;
    entry.id = id;
    entry.file = file;
    entry.name = UnescapeString(Lookup(keys, group, "Name"));
    entry.icon = UnescapeString(Lookup(keys, group, "Icon"));
    // Exec is unescaped twice, here and inside the quotes in ExecArguments: "\\$" in the file
    // becomes "\$" here and a plain $ there.
    entry.exec = UnescapeString(Lookup(keys, group, "Exec"));
    entry.path = UnescapeString(Lookup(keys, group, "Path"));
    entry.mimeTypes = SplitList(Lookup(keys, group, "MimeType"));
    entry.terminal = Lookup(keys, group, "Terminal") == "true";
    parsed.tryExec = UnescapeString(Lookup(keys, group, "TryExec"));
    return parsed;
}

// Every desktop entry file of the session's data folders, with the folder it is in; the first
// folder that has an ID is the one whose entry the ID means.
class TApplications {
public:
    // Gathers paths and IDs without reading an entry; Installed does that on demand. The folders
    // are taken in dataDirs order, on which the precedence in m_first rests.
    explicit TApplications(const TXdgDesktop& desktop) : m_desktop(desktop) {
        for (std::size_t dir = 0; dir < desktop.dataDirs.size(); ++dir) {
            const fs::path root = fs::path(desktop.dataDirs[dir]) / "applications";
            std::error_code error;
            std::vector<std::pair<std::string, std::string>> found;
            // With the error code overloads a missing folder does not throw: the loop is skipped.
            // An error further on ends the walk of this folder, and what was found up to then is
            // kept.
            for (fs::recursive_directory_iterator
                     it(root, fs::directory_options::skip_permission_denied, error),
                 end;
                 !error && it != end; it.increment(error)) {
                const fs::path& file = it->path();
                if (file.extension() != ".desktop")
                    continue;
                // The ID is the path below "applications" with "-" for "/": "tools/view.desktop"
                // becomes "tools-view.desktop".
                std::string id = file.lexically_relative(root).generic_string();
                std::replace(id.begin(), id.end(), '/', '-');
                found.emplace_back(std::move(id), file.string());
            }
            // In one folder the entries follow their IDs' order, whatever the listing's.
            std::sort(found.begin(), found.end());
            for (auto& [id, file] : found) {
                m_files.push_back({id, file, dir});
                // emplace keeps the index of the first file with this ID. Two files of one folder
                // can share an ID too ("a-b.desktop" and "a/b.desktop"); the sort then decides by
                // path.
                m_first.emplace(id, m_files.size() - 1);
            }
        }
    }

    struct TFile {
        std::string id;
        std::string file;
        // Index into the desktop's dataDirs; the lower one takes precedence.
        std::size_t dir;
    };
    const std::vector<TFile>& Files() const { return m_files; }

    // The installed entry an ID means, and the data folder it is in.
    std::optional<std::pair<TDesktopEntry, std::size_t>> Find(const std::string& id) const {
        const auto it = m_first.find(id);
        if (it == m_first.end())
            return std::nullopt;
        const TFile& file = m_files[it->second];
        // If the first file is hidden or its program is gone, the answer is nothing. A later
        // folder's copy is not tried, so a user's hidden entry masks the system's.
        std::optional<TDesktopEntry> entry = Installed(file);
        if (!entry)
            return std::nullopt;
        return std::make_pair(std::move(*entry), file.dir);
    }

    std::optional<TDesktopEntry> Installed(const TFile& file) const {
        // The cache is keyed by path and holds failures as well, so a file that gave no entry is
        // not parsed again.
        auto cached = m_parsed.find(file.file);
        if (cached == m_parsed.end())
            cached = m_parsed.emplace(file.file, Load(file)).first;
        return cached->second;
    }

    // Whether this file is the one its ID means (no earlier data folder has the ID).
    bool IsFirstOfItsId(const TFile& file) const {
        // at() finds the ID for each file taken from Files(), since the constructor enters both
        // together.
        return m_files[m_first.at(file.id)].file == file.file;
    }

private:
    std::optional<TDesktopEntry> Load(const TFile& file) const {
        std::optional<TParsedEntry> parsed = ParseDesktopEntry(file.file, file.id);
        if (!parsed)
            return std::nullopt;
        // An entry whose program is gone is not installed, whatever its file says.
        const std::optional<std::vector<std::string>> arguments = ExecArguments(parsed->entry, "/");
        // Nothing comes back for an empty Exec or an open quote; otherwise the list has at least
        // one item and front() is valid. The "/" merely fills the place of a target: an Exec of
        // "%f" alone would name "/" as its program, which is no regular file and so fails below.
        if (!arguments)
            return std::nullopt;
        const std::string& program = parsed->tryExec.empty() ? arguments->front() : parsed->tryExec;
        if (FindProgram(program, m_desktop.searchPath).empty())
            return std::nullopt;
        return std::move(parsed->entry);
    }

    // A reference, so the desktop must outlive this object.
    const TXdgDesktop& m_desktop;
    std::vector<TFile> m_files;
    // From an ID to the index in m_files of the file it means.
    std::map<std::string, std::size_t> m_first;
    // Const methods fill this, so threads sharing one object would need a lock.
    mutable std::map<std::string, std::optional<TDesktopEntry>> m_parsed;
};

// One mimeapps.list as read for a type: its three lists, and the data folder from which on its
// additions and removals apply (a user's or system's configuration reaches every folder).
struct TMimeList {
    std::vector<std::string> defaults;
    std::vector<std::string> added;
    std::vector<std::string> removed;
    std::size_t fromDir = 0;
};

// The order of the result is the order of precedence: configuration folders before data folders,
// and within a folder the lists of the current desktops before the general one.
std::vector<TMimeList> MimeLists(const TXdgDesktop& desktop, const std::string& mime) {
    std::vector<TMimeList> lists;
    const auto read = [&](const std::string& folder, std::size_t fromDir) {
        for (const std::string& name : desktop.desktops) {
            if (const auto text = ReadSmallFile(folder + "/" + name + "-mimeapps.list")) {
                // Only a default may be given per desktop.
                TMimeList list;
                list.defaults =
                    SplitList(Lookup(ParseKeyFile(*text), "Default Applications", mime));
                list.fromDir = fromDir;
                lists.push_back(std::move(list));
            }
        }
        if (const auto text = ReadSmallFile(folder + "/mimeapps.list")) {
            const TKeyFile keys = ParseKeyFile(*text);
            lists.push_back({SplitList(Lookup(keys, "Default Applications", mime)),
                             SplitList(Lookup(keys, "Added Associations", mime)),
                             SplitList(Lookup(keys, "Removed Associations", mime)), fromDir});
        }
    };
    // Folder 0 as the start lets these lists act on entries in each data folder.
    for (const std::string& folder : desktop.configDirs)
        read(folder, 0);
    // A data folder's list reaches its own folder and later ones: the list in folder 1 cannot add
    // or remove an entry found in folder 0.
    for (std::size_t dir = 0; dir < desktop.dataDirs.size(); ++dir)
        read(desktop.dataDirs[dir] + "/applications", dir);
    return lists;
}

} // namespace

// The environment comes in as a function, so the lookup can run on other values than the process's
// own. An unset variable and an empty one are treated alike.
TXdgDesktop XdgDesktopFrom(const std::function<const char*(const char*)>& getenv) {
    const auto value = [&](const char* name) {
        const char* v = getenv(name);
        return std::string(v ? v : "");
    };
    const std::string home = value("HOME");
    TXdgDesktop desktop;
    // The variable wins, then the place under HOME. With neither the result is empty, and the
    // callers below leave the folder out.
    const auto userDir = [&](const char* variable, const char* underHome) {
        std::string dir = value(variable);
        if (dir.empty() && !home.empty())
            dir = home + underHome;
        return dir;
    };
    // The user's own folder goes in first, so that its settings outrank the system's; the data
    // folders below follow the same order.
    if (const std::string dir = userDir("XDG_CONFIG_HOME", "/.config"); !dir.empty())
        desktop.configDirs.push_back(dir);
    std::string configDirs = value("XDG_CONFIG_DIRS");
    for (std::string& dir : SplitPath(configDirs.empty() ? "/etc/xdg" : configDirs))
        desktop.configDirs.push_back(std::move(dir));
    if (const std::string dir = userDir("XDG_DATA_HOME", "/.local/share"); !dir.empty())
        desktop.dataDirs.push_back(dir);
    std::string dataDirs = value("XDG_DATA_DIRS");
    for (std::string& dir : SplitPath(dataDirs.empty() ? "/usr/local/share:/usr/share" : dataDirs))
        desktop.dataDirs.push_back(std::move(dir));
    for (std::string name : SplitPath(value("XDG_CURRENT_DESKTOP"))) {
        // The list files' names use lower case: "GNOME" leads to "gnome-mimeapps.list". Changing A
        // to Z alone keeps the result independent of the locale.
        std::transform(name.begin(), name.end(), name.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
        desktop.desktops.push_back(std::move(name));
    }
    desktop.searchPath = value("PATH");
    return desktop;
}

TXdgDesktop XdgDesktopOfProcess() {
    return XdgDesktopFrom([](const char* name) { return std::getenv(name); });
}

// Builds a new index on each call, so changes on disk are seen, at the cost of walking the data
// folders again.
std::optional<TDesktopEntry> FindDesktopEntry(const TXdgDesktop& desktop, const std::string& id) {
    const TApplications applications(desktop);
    auto found = applications.Find(id);
    if (!found)
        return std::nullopt;
    return std::move(found->first);
}

// Fills two lists: handlers has the applications that may open the type, best first and one for
// each ID; named has the installed entries that a list or a MimeType claim mentions, even if
// removed or masked by an earlier folder.
TMimeAssociations MimeAssociations(const TXdgDesktop& desktop, const std::string& mime) {
    const TApplications applications(desktop);
    TMimeAssociations result;
    std::set<std::string> taken;                    // IDs in handlers already
    std::set<std::string> namedFiles;               // files in named already
    std::map<std::string, std::size_t> removedFrom; // ID -> the first data folder it is removed in
    // Told apart by file and not by ID, since copies of one ID in two folders are separate entries
    // here.
    const auto name = [&](const TDesktopEntry& entry) {
        if (namedFiles.insert(entry.file).second)
            result.named.push_back(entry);
    };
    // A removal from folder 1 on spares the copy in folder 0 and covers those in folders 1 and 2.
    const auto removed = [&](const std::string& id, std::size_t dir) {
        const auto it = removedFrom.find(id);
        return it != removedFrom.end() && it->second <= dir;
    };

    for (const TMimeList& list : MimeLists(desktop, mime)) {
        // Defaults go before additions, so within one list they rank higher.
        for (const auto* ids : {&list.defaults, &list.added}) {
            for (const std::string& id : *ids) {
                const auto found = applications.Find(id);
                if (!found)
                    continue;
                name(found->first);
                // The insert must stay last: it marks the ID as taken, and an ID refused by the
                // tests before it can still be accepted from a later list.
                if (found->second >= list.fromDir && !removed(id, found->second) &&
                    taken.insert(id).second)
                    result.handlers.push_back(found->first);
            }
        }
        // Removals are noted after the same list's additions, so they do not undo those; they act
        // on lists of lower rank and on the MimeType claims below.
        for (const std::string& id : list.removed) {
            if (const auto found = applications.Find(id))
                name(found->first);
            // The lists come with fromDir never falling, so the first value kept by emplace is the
            // lowest and reaches furthest.
            removedFrom.emplace(id, list.fromDir);
        }
    }
    // The entries' own claims come last and so rank below what the lists name.
    for (const TApplications::TFile& file : applications.Files()) {
        const std::optional<TDesktopEntry> entry = applications.Installed(file);
        if (!entry || std::find(entry->mimeTypes.begin(), entry->mimeTypes.end(), mime) ==
                          entry->mimeTypes.end())
            continue;
        // A hidden copy's claim counts for the openers that read mimeinfo.cache as it stands.
        name(*entry);
        // A copy masked by an earlier folder has been put in named above but cannot become a
        // handler.
        if (applications.IsFirstOfItsId(file) && !removed(file.id, file.dir) &&
            taken.insert(file.id).second)
            result.handlers.push_back(*entry);
    }
    return result;
}

// Splits first and expands the % codes afterwards, so a target or name with blanks stays one
// argument: app "a b" %f with the target /x y gives the three arguments app, a b and /x y. Nothing
// is returned for an open quote or when no argument is left.
std::optional<std::vector<std::string>> ExecArguments(const TDesktopEntry& entry,
                                                      const std::string& target) {
    // Split into arguments: blanks separate them, a double-quoted argument keeps its blanks, and
    // inside the quotes a backslash makes the next ", `, $ or \ literal.
    std::vector<std::string> raw;
    std::string current;
    // Tells an empty quoted argument, which is kept, from no argument at all; current is empty in
    // both cases.
    bool inArgument = false;
    for (std::size_t i = 0; i < entry.exec.size(); ++i) {
        const char c = entry.exec[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inArgument)
                raw.push_back(std::exchange(current, std::string()));
            inArgument = false;
            continue;
        }
        inArgument = true;
        if (c != '"') {
            current += c;
            continue;
        }
        // Leaves i on the closing quote, which the outer loop then steps over. What follows
        // without a blank joins the same argument: a"b c"d is read as "ab cd".
        for (++i;; ++i) {
            if (i == entry.exec.size())
                return std::nullopt; // no closing quote
            if (entry.exec[i] == '"')
                break;
            if (entry.exec[i] == '\\' && i + 1 < entry.exec.size() &&
                std::string_view("\"`$\\").find(entry.exec[i + 1]) != std::string_view::npos)
                ++i;
            current += entry.exec[i];
        }
    }
    if (inArgument)
        raw.push_back(current);
    if (raw.empty())
        return std::nullopt;

    std::vector<std::string> arguments;
    bool targetGiven = false;
    for (const std::string& argument : raw) {
        // All four codes receive the target as the caller passed it; no path is turned into a URL
        // for %u or %U.
        if (argument == "%f" || argument == "%F" || argument == "%u" || argument == "%U") {
            arguments.push_back(target);
            targetGiven = true;
            continue;
        }
        // Standing alone, %i makes two arguments, or none without an icon; inside a longer
        // argument it puts in the icon's name alone.
        if (argument == "%i") {
            if (!entry.icon.empty()) {
                arguments.emplace_back("--icon");
                arguments.push_back(entry.icon);
            }
            continue;
        }
        std::string expanded;
        bool onlyDropped = !argument.empty(); // an argument of deprecated codes alone goes
        for (std::size_t i = 0; i < argument.size(); ++i) {
            // A "%" at the end of an argument is literal, so "50%" stays as it is.
            if (argument[i] != '%' || i + 1 == argument.size()) {
                expanded += argument[i];
                onlyDropped = false;
                continue;
            }
            // One other character or code makes this false for good: "%d%m" vanishes as a whole,
            // "x%d" leaves "x", and "%c" with an empty name leaves an empty argument.
            onlyDropped = onlyDropped && std::string_view("dDnNvm").find(argument[i + 1]) !=
                                             std::string_view::npos;
            switch (argument[++i]) {
            case '%':
                expanded += '%';
                break;
            case 'f':
            case 'F':
            case 'u':
            case 'U':
                expanded += target;
                targetGiven = true;
                break;
            case 'c':
                expanded += entry.name;
                break;
            case 'k':
                expanded += entry.file;
                break;
            case 'i':
                expanded += entry.icon;
                break;
            default:
                break; // deprecated or unknown: nothing
            }
        }
        if (!onlyDropped)
            arguments.push_back(std::move(expanded));
    }
    // Reached when the codes left nothing, as with an Exec of "%d" alone. The test comes before
    // the target is added, which would otherwise become the program.
    if (arguments.empty())
        return std::nullopt;
    // An Exec without a code for the target, such as "viewer", gets it as the last argument.
    if (!targetGiven)
        arguments.push_back(target);
    return arguments;
}

// Answers the path to run, or an empty string. A name with a "/" is taken as a path and not
// searched for; otherwise the first folder with a match wins.
std::string FindProgram(const std::string& program, const std::string& searchPath) {
    const auto runnable = [](const std::string& path) {
        struct stat st {};
        // Folders can pass the X_OK test as well, so the file must also be a regular one.
        return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
               ::access(path.c_str(), X_OK) == 0;
    };
    if (program.empty())
        return {};
    if (program.find('/') != std::string::npos)
        return runnable(program) ? program : std::string();
    for (const std::string& dir : SplitPath(searchPath)) {
        const std::string path = dir + "/" + program;
        if (runnable(path))
            return path;
    }
    return {};
}
