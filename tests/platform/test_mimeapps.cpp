// Which application opens folders, read from a session's own XDG folders made in the test: the
// desktop's order of handlers, and the choice that never opens a folder in obralec itself.

#include "platform/FakeSession.h"
#include "platform/MimeApps.h"
#include "platform/Shell.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testing_support::TempDir;

using namespace fake_session;

namespace {

// Keeps the order of the entries, as the order is what the cases compare.
std::vector<std::string> Ids(const std::vector<TDesktopEntry>& entries) {
    std::vector<std::string> ids;
    for (const TDesktopEntry& entry : entries)
        ids.push_back(entry.id);
    return ids;
}

using TKind = TFolderOpener::TKind;

// One session and what must come out of it. The first half of each pair in files is a place and a
// file name, as in "share:nemo.desktop", and goes to Session::Put with the second half as the
// text. handlers is the full list found for folders, with Obralec in it where it claims them; kind
// and chosen are the decision made from that list.
struct HandlerCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    // Names in lower case; with "kde" here, kde-mimeapps.list is read ahead of mimeapps.list.
    std::vector<std::string> desktops;
    std::vector<std::string> handlers; // the desktop's order
    TKind kind;
    std::string chosen; // the application started for TKind::Application
};

// While Obralec is not among the handlers, the desktop's own opener is left to decide. Once it is
// among them, at whatever place, that opener might start Obralec, so the first other handler that
// can be used is started directly, and if there is none the kind is None. One case goes further: a
// claim in the system's folder that a user's copy hides is treated in the same way, although
// Obralec is missing from the list.
TEST(FolderHandlers, TheDesktopsOrderAndAChoiceThatIsNeverObralec) {
    // The empty type list makes no claim on folders. Such an entry becomes a handler only when a
    // mimeapps.list names it.
    const std::string obralecOwn = Entry("obralec %f", "");
    // Without a second argument the entry does claim folders, so it is a handler by its own type.
    const std::string obralecOld = Entry("obralec %f");
    // Handlers come in this order: defaults, added associations, then entries by their own types,
    // from the user's folder through local to share and by ID within one folder. So
    // pcmanfm.desktop in local precedes nemo.desktop in share. A removal in the user's
    // configuration holds for all folders, but one in a data folder reaches only that folder and
    // those after it: share's list removes Nautilus from share, while nemo.desktop in local stays.
    const HandlerCase cases[] = {
        {"nothing opens folders: the desktop's opener decides",
         {{"share:" + kObralec, obralecOwn}},
         {},
         {},
         TKind::DesktopOpener,
         ""},
        {"a file manager, and obralec does not claim folders",
         {{"share:" + kObralec, obralecOwn}, {"share:" + kNautilus, Entry("nautilus %U")}},
         {},
         {kNautilus},
         TKind::DesktopOpener,
         ""},
        {"an older installation claims folders from the user's folder",
         {{"user:" + kObralec, obralecOld}, {"share:" + kNautilus, Entry("nautilus %U")}},
         {},
         {kObralec, kNautilus},
         TKind::Application,
         kNautilus},
        {"obralec is the user's default: the next handler, in the folders' and IDs' order",
         {{"config:mimeapps.list", MimeList("Default Applications", kObralec)},
          {"share:" + kObralec, obralecOwn},
          {"share:" + kNautilus, Entry("nautilus %U")},
          {"share:nemo.desktop", Entry("nemo %U")},
          {"local:pcmanfm.desktop", Entry("pcmanfm %U")}},
         {},
         {kObralec, "pcmanfm.desktop", "nemo.desktop", kNautilus},
         TKind::Application,
         "pcmanfm.desktop"},
        {"obralec is the default and nothing else opens folders",
         {{"config:mimeapps.list", MimeList("Default Applications", kObralec)},
          {"share:" + kObralec, obralecOwn}},
         {},
         {kObralec},
         TKind::None,
         ""},
        {"a default that is not installed is passed over; added associations follow",
         {{"config:mimeapps.list", MimeList("Default Applications", "gone.desktop;" + kObralec) +
                                       MimeList("Added Associations", kNautilus)},
          {"share:" + kObralec, obralecOwn},
          {"share:" + kNautilus, Entry("nautilus %U", "")}},
         {},
         {kObralec, kNautilus},
         TKind::Application,
         kNautilus},
        {"added associations keep their order, ahead of the entries' own types",
         {{"etc:mimeapps.list", MimeList("Added Associations", kNautilus + ";nemo.desktop;")},
          {"user:" + kObralec, obralecOld},
          {"share:" + kNautilus, Entry("nautilus %U", "")},
          {"share:nemo.desktop", Entry("nemo %U", "")}},
         {},
         {kNautilus, "nemo.desktop", kObralec},
         TKind::Application,
         kNautilus},
        {"a desktop's own default is read in that desktop",
         {{"config:kde-mimeapps.list", MimeList("Default Applications", kObralec)},
          {"config:mimeapps.list", MimeList("Default Applications", kDolphin)},
          {"share:" + kObralec, obralecOwn},
          {"share:" + kDolphin, Entry("dolphin %u")}},
         {"kde"},
         {kObralec, kDolphin},
         TKind::Application,
         kDolphin},
        {"and not in another",
         {{"config:kde-mimeapps.list", MimeList("Default Applications", kObralec)},
          {"config:mimeapps.list", MimeList("Default Applications", kDolphin)},
          {"share:" + kObralec, obralecOwn},
          {"share:" + kDolphin, Entry("dolphin %u")}},
         {"gnome"},
         {kDolphin},
         TKind::DesktopOpener,
         ""},
        {"a handler the user removed is never chosen",
         {{"config:mimeapps.list", MimeList("Default Applications", kObralec) +
                                       MimeList("Removed Associations", kNautilus)},
          {"share:" + kObralec, obralecOwn},
          {"share:" + kNautilus, Entry("nautilus %U")},
          {"share:nemo.desktop", Entry("nemo %U")}},
         {},
         {kObralec, "nemo.desktop"},
         TKind::Application,
         "nemo.desktop"},
        {"a distribution's removal reaches only its own folder and those after it",
         {{"config:mimeapps.list", MimeList("Default Applications", kObralec)},
          {"share:mimeapps.list", MimeList("Removed Associations", kNautilus + ";nemo.desktop")},
          {"share:" + kObralec, obralecOwn},
          {"share:" + kNautilus, Entry("nautilus %U")},
          {"local:nemo.desktop", Entry("nemo %U")}},
         {},
         {kObralec, "nemo.desktop"},
         TKind::Application,
         "nemo.desktop"},
        {"an entry the user made for the command obralec counts as obralec",
         {{"config:mimeapps.list",
           MimeList("Default Applications", "userapp-obralec-AB12CD.desktop")},
          {"user:userapp-obralec-AB12CD.desktop", Entry("obralec --from-user %f")},
          {"share:" + kNautilus, Entry("nautilus %U")}},
         {},
         {"userapp-obralec-AB12CD.desktop", kNautilus},
         TKind::Application,
         kNautilus},
        {"hidden entries, other types and entries whose program is gone are not installed",
         {{"user:" + kObralec, obralecOld},
          {"share:hidden.desktop", Entry("nautilus %U", "inode/directory;", "Hidden=true\n")},
          {"share:tryexec.desktop", Entry("nautilus %U", "inode/directory;", "TryExec=gone\n")},
          {"share:gone.desktop", Entry("gone-manager %U")},
          {"share:broken.desktop", Entry("\"nautilus %U")},
          {"share:link.desktop", "[Desktop Entry]\nType=Link\nURL=file:///\n"
                                 "MimeType=inode/directory;\n"}},
         {},
         {kObralec},
         TKind::None,
         ""},
        {"a user copy without the type hides the system's claim, but an opener may still see it",
         {{"user:" + kObralec, obralecOwn},
          {"share:" + kObralec, obralecOld},
          {"share:" + kNautilus, Entry("nautilus %U")}},
         {},
         {kNautilus},
         TKind::Application,
         kNautilus},
        {"an entry in a subfolder has the subfolder in its ID",
         {{"user:" + kObralec, obralecOld}, {"share:kde4/dolphin.desktop", Entry("dolphin %u")}},
         {},
         {kObralec, "kde4-dolphin.desktop"},
         TKind::Application,
         "kde4-dolphin.desktop"},
        {"a terminal file manager is passed over",
         {{"user:" + kObralec, obralecOld},
          {"share:mc.desktop", Entry("mc %f", "inode/directory;", "Terminal=true\n")}},
         {},
         {kObralec, "mc.desktop"},
         TKind::None,
         ""},
    };
    for (const HandlerCase& c : cases) {
        // A new session for each case, so that files put there by one case cannot add handlers to
        // the next.
        Session session;
        for (const auto& [where, text] : c.files)
            session.Put(where, text);
        const TMimeAssociations found =
            MimeAssociations(session.Desktop(c.desktops), "inode/directory");
        // Entries that count as not installed must be absent from this list: hidden ones, those
        // whose program or TryExec is not found, those with an unclosed quote in Exec, and links.
        // A terminal program such as mc does stay in the list and is left out only by the choice
        // below.
        EXPECT_EQ(Ids(found.handlers), c.handlers) << c.name;
        // The test for Obralec's own entries is passed in as a function. It also looks at the
        // command, so userapp-obralec-AB12CD.desktop is passed over although its ID is a different
        // one.
        const TFolderOpener opener = ChooseFolderOpener(found, IsObralecEntry);
        EXPECT_EQ(opener.kind, c.kind) << c.name;
        // For the kinds other than Application the expected ID is empty, so no application may be
        // left set beside them.
        EXPECT_EQ(opener.application.id, c.chosen) << c.name;
    }
}

// The plain Name is taken and not Name[cs], blanks round the equals sign are dropped, and \s in
// Exec becomes a space. Keys count only within the [Desktop Entry] group: the Exec of the action
// group that follows must not replace the main one.
TEST(FolderHandlers, EntryFieldsAndTheFolderItIsIn) {
    Session session;
    session.Put("share:" + kNautilus,
                "# a comment\n[Desktop Entry]\nName=Soubory\nName[cs]=Soubory CZ\n"
                "Type = Application\nExec=nautilus\\s--new-window %U\nIcon=org.gnome.Nautilus\n"
                "Path=/srv\nMimeType=inode/directory;application/x-7z-compressed;\n"
                "[Desktop Action new-window]\nExec=nautilus --other\n");
    const auto entry = FindDesktopEntry(session.Desktop(), kNautilus);
    // The lines below dereference entry, so the test ends here if nothing was found.
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->file, session.Root() + "/usr/share/applications/" + kNautilus);
    EXPECT_EQ(entry->name, "Soubory");
    EXPECT_EQ(entry->exec, "nautilus --new-window %U");
    EXPECT_EQ(entry->icon, "org.gnome.Nautilus");
    EXPECT_EQ(entry->path, "/srv");
    EXPECT_EQ(entry->mimeTypes,
              (std::vector<std::string>{"inode/directory", "application/x-7z-compressed"}));
    EXPECT_FALSE(FindDesktopEntry(session.Desktop(), "nemo.desktop"));
}

// The folders come in order of precedence, the user's own first and then the system's as the
// variable lists them. Empty parts of a list are dropped, so "/s1::/s2:" gives two folders.
// Desktop names are put in lower case, which turns GNOME into gnome.
TEST(XdgDesktop, FromTheVariablesWithTheirDefaults) {
    const struct {
        const char* name;
        std::map<std::string, std::string> env;
        std::vector<std::string> config;
        std::vector<std::string> data;
        std::vector<std::string> desktops;
    } cases[] = {
        {"only HOME",
         {{"HOME", "/h"}},
         {"/h/.config", "/etc/xdg"},
         {"/h/.local/share", "/usr/local/share", "/usr/share"},
         {}},
        {"every variable set",
         {{"HOME", "/h"},
          {"XDG_CONFIG_HOME", "/c"},
          {"XDG_CONFIG_DIRS", "/e1:/e2"},
          {"XDG_DATA_HOME", "/d"},
          {"XDG_DATA_DIRS", "/s1::/s2:"},
          {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}},
         {"/c", "/e1", "/e2"},
         {"/d", "/s1", "/s2"},
         {"ubuntu", "gnome"}},
        {"empty values are unset ones",
         {{"HOME", "/h"}, {"XDG_CONFIG_HOME", ""}, {"XDG_DATA_DIRS", ""}},
         {"/h/.config", "/etc/xdg"},
         {"/h/.local/share", "/usr/local/share", "/usr/share"},
         {}},
        {"no HOME: no user folders", {}, {"/etc/xdg"}, {"/usr/local/share", "/usr/share"}, {}},
    };
    for (const auto& c : cases) {
        // Variables are read through a function, so the cases need not change the real environment
        // of the test program. As with getenv, nullptr means that a variable is not set; one set
        // to an empty string returns a valid pointer and must still lead to the defaults. The
        // pointers belong to c.env, which outlives the call.
        const TXdgDesktop desktop = XdgDesktopFrom([&](const char* name) -> const char* {
            const auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        });
        EXPECT_EQ(desktop.configDirs, c.config) << c.name;
        EXPECT_EQ(desktop.dataDirs, c.data) << c.name;
        EXPECT_EQ(desktop.desktops, c.desktops) << c.name;
    }
}

TEST(ExecArguments, TheDesktopEntryRules) {
    // Blanks, quotes and $(x) in the path must arrive as one unchanged argument, with nothing
    // expanded or split.
    const std::string target = "/home/ája/two words/\"q\" $(x)";
    // The codes %f, %F, %u and %U all give the plain path, and a command with none of them gets
    // the path added at the end. Alone, %i becomes two arguments, --icon and the icon's name, but
    // inside a word only the name. %c is the entry's name, %k its file and %% a percent sign. An
    // argument that is just %d, %D, %n, %N, %v or %m disappears, whereas a quoted empty string
    // stays as an empty argument. An unclosed quote or a blank command is refused.
    const struct {
        const char* exec;
        std::vector<std::string> arguments; // empty: refused
    } cases[] = {
        {"nautilus --new-window %U", {"nautilus", "--new-window", target}},
        {"dolphin %u", {"dolphin", target}},
        {"thunar %F", {"thunar", target}},
        {"pcmanfm", {"pcmanfm", target}},
        {"  caja   --no-desktop\t%f  ", {"caja", "--no-desktop", target}},
        {"\"/opt/My Files/fm\" --open=%f", {"/opt/My Files/fm", "--open=" + target}},
        {"sh -c \"echo \\\"\\$0\\\" \\\\ \\`\" %f", {"sh", "-c", "echo \"$0\" \\ `", target}},
        {"fm %i %c %k 100%%",
         {"fm", "--icon", "fm-icon", "Správce", "/a/fm.desktop", "100%", target}},
        {"fm --name=%c%i", {"fm", "--name=Správcefm-icon", target}},
        {"fm %d %D %n %N %v %m %f", {"fm", target}},
        {"fm \"\" %f", {"fm", "", target}},
        {"\"fm %f", {}},
        {"", {}},
        {"   ", {}},
    };
    for (const auto& c : cases) {
        TDesktopEntry entry;
        entry.exec = c.exec;
        entry.name = "Správce";
        entry.icon = "fm-icon";
        entry.file = "/a/fm.desktop";
        const auto arguments = ExecArguments(entry, target);
        // An accepted command has at least its program as an argument, so an empty list is free to
        // stand for a refusal.
        if (c.arguments.empty()) {
            EXPECT_FALSE(arguments) << c.exec;
        } else {
            ASSERT_TRUE(arguments) << c.exec;
            EXPECT_EQ(*arguments, c.arguments) << c.exec;
        }
    }
    // With no icon, %i vanishes altogether and leaves neither --icon nor an empty argument behind.
    TDesktopEntry noIcon;
    noIcon.exec = "fm %i %f";
    EXPECT_EQ(ExecArguments(noIcon, "/x"), (std::vector<std::string>{"fm", "/x"}));
}

// Either sign is enough: the ID, whatever the command runs, or a program whose last path component
// is exactly obralec. The quotes round "/opt/o b/obralec" have to be read first, or the path would
// break at its blank. obralec-cli is a different name, and obralec as a later argument is not the
// program that is run.
TEST(IsObralecEntry, ItsOwnEntryOrOneThatRunsObralec) {
    const struct {
        const char* id;
        const char* exec;
        bool own;
    } cases[] = {
        {"cz.obralec.Obralec.desktop", "something-else %f", true},
        {"userapp-x.desktop", "obralec %f", true},
        {"userapp-x.desktop", "/usr/local/bin/obralec", true},
        {"userapp-x.desktop", "\"/opt/o b/obralec\" %U", true},
        {"org.gnome.Nautilus.desktop", "nautilus --new-window %U", false},
        {"x.desktop", "obralec-cli --open %f", false},
        {"x.desktop", "fm --with obralec %f", false},
        {"x.desktop", "", false},
    };
    for (const auto& c : cases) {
        TDesktopEntry entry;
        entry.id = c.id;
        entry.exec = c.exec;
        EXPECT_EQ(IsObralecEntry(entry), c.own) << c.id << " " << c.exec;
    }
}

// A name with a slash is taken as a path and found even when the search path is empty. A bare name
// is looked up folder by folder, and neither a file that may not be run nor a folder counts as a
// hit. An empty result means not found.
TEST(FindProgram, AsTheShellFindsIt) {
    Session session;
    const std::string bin = session.Root() + "/bin";
    testing_support::WriteFile(bin + "/plain", "not runnable");
    fs::create_directories(bin + "/folder");
    // The first folder does not exist and must not end the search. The session's bin stands before
    // /usr/bin, so a nemo installed on the machine is not the one found.
    const std::string path = "/nowhere:" + bin + ":/usr/bin";
    EXPECT_EQ(FindProgram("nemo", path), bin + "/nemo");
    EXPECT_EQ(FindProgram(bin + "/nemo", ""), bin + "/nemo");
    EXPECT_EQ(FindProgram("plain", path), "");
    EXPECT_EQ(FindProgram("folder", path), "");
    EXPECT_EQ(FindProgram("nemo", ""), "");
    EXPECT_EQ(FindProgram("", path), "");
}

} // namespace
