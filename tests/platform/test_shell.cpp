// The opener: started in a session of its own and left running, holding none of our streams,
// files or signal settings; and a folder opened by the desktop's opener, or by the next file
// manager where obralec itself is tied to folders, or not at all where nothing else opens them.

#include "platform/FakeSession.h"
#include "platform/Shell.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace fake_session;
using testing_support::FileExists;
using testing_support::ReadText;

namespace {

// Waits (10 s at most, as a guard against a hang) for a file that another process writes.
bool AppearsSoon(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!FileExists(path)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A program that writes what it was started with into record (renamed into place whole), then
// runs until the file release appears and says so in finished. It also ends once the test's
// folder is gone, or after a minute, so that no test leaves it running.
std::string RecordingProgram(const std::string& dir) {
    return "#!/bin/sh\n"
           "streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
           "{\n"
           "  cut -d' ' -f4,6 /proc/$$/stat\n"
           "  echo \"$streams\"\n"
           "  pwd\n"
           "  sed -n 's/^\\(SigIgn\\|SigBlk\\):[[:space:]]*//p' /proc/$$/status\n"
           "  for f in /proc/$$/fd/*; do readlink \"$f\"; done | grep -c kept\n"
           "  for a in \"$@\"; do printf '%s|\\n' \"$a\"; done\n"
           "} > " +
           dir + "/record.part 2>&1\n" + "mv " + dir + "/record.part " + dir +
           "/record\n"
           "i=0\nwhile [ -d " +
           dir + " ] && [ ! -e " + dir +
           "/release ] && [ $i -lt 3000 ]; do sleep 0.02; i=$((i + 1)); done\n" + "[ -e " + dir +
           "/release ] && echo done > " + dir + "/finished\n";
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(StartDetached, ReturnsAtOnceAndLeavesTheProgramOnItsOwn) {
    Session session;
    const std::string dir = session.Root();
    session.Program("opener", RecordingProgram(dir));
    // What the program must not inherit: an open file, an ignored SIGPIPE, a blocked SIGUSR1.
    testing_support::WriteFile(dir + "/kept", "x");
    const int kept = ::open((dir + "/kept").c_str(), O_RDONLY);
    ASSERT_GE(kept, 0);
    const auto oldPipe = std::signal(SIGPIPE, SIG_IGN);
    sigset_t usr1;
    sigset_t saved;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, &saved);

    const std::string odd = "/two words/\"q\" $(touch " + dir + "/injected) *";
    const bool started = StartDetached({"opener", odd, "-x"}, session.Desktop().searchPath);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    std::signal(SIGPIPE, oldPipe);
    ::close(kept);
    ASSERT_TRUE(started);
    // Nothing of ours is left to wait for: the go-between is reaped, the program is not our child.
    int status = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    ASSERT_TRUE(AppearsSoon(dir + "/record"));
    const std::vector<std::string> lines = Lines(ReadText(dir + "/record"));
    ASSERT_EQ(lines.size(), 10u) << ReadText(dir + "/record");
    std::istringstream ids(lines[0]);
    pid_t parent = 0;
    pid_t session_id = 0;
    ids >> parent >> session_id;
    EXPECT_NE(parent, ::getpid());
    EXPECT_NE(session_id, ::getsid(0));
    EXPECT_NE(session_id, ::getpid());
    for (int fd = 1; fd <= 3; ++fd)
        EXPECT_EQ(lines[fd], "/dev/null") << "standard stream " << fd - 1;
    EXPECT_EQ(lines[4], "/");
    EXPECT_EQ(lines[5], "0000000000000000") << "ignored signals";
    EXPECT_EQ(lines[6], "0000000000000000") << "blocked signals";
    EXPECT_EQ(lines[7], "0") << "our open file";
    EXPECT_EQ(lines[8], "/two words/\"q\" $(touch " + dir + "/injected) *|");
    EXPECT_EQ(lines[9], "-x|");
    EXPECT_FALSE(FileExists(dir + "/injected"));

    // It was running all along, and goes on to its end by itself.
    EXPECT_FALSE(FileExists(dir + "/finished"));
    testing_support::WriteFile(dir + "/release", "");
    EXPECT_TRUE(AppearsSoon(dir + "/finished"));
}

TEST(StartDetached, WhatCannotStartIsSaid) {
    Session session;
    const std::string bin = session.Root() + "/bin";
    testing_support::WriteFile(bin + "/plain", "#!/bin/sh\n");
    session.Program("no-interpreter", "#!/nonexistent/sh\n");
    EXPECT_FALSE(StartDetached({"not-there"}, bin));
    EXPECT_FALSE(StartDetached({"plain"}, bin));
    EXPECT_FALSE(StartDetached({"no-interpreter"}, bin));
    EXPECT_FALSE(StartDetached({}, bin));
    EXPECT_TRUE(StartDetached({"nemo"}, bin));
}

TEST(StartDetached, StartsInTheFolderAsked) {
    Session session;
    const std::string dir = session.Root();
    session.Program("opener", RecordingProgram(dir));
    ASSERT_TRUE(StartDetached({"opener"}, dir + "/bin", dir + "/bin"));
    ASSERT_TRUE(AppearsSoon(dir + "/record"));
    EXPECT_EQ(Lines(ReadText(dir + "/record")).at(4), dir + "/bin");
    testing_support::WriteFile(dir + "/release", "");
}

// The result folder of a run, opened in each kind of session: which program got it, with what.
TEST(OpenFolderInFileManager, TheDesktopsOpenerOrTheNextFileManagerNeverObralec) {
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        TFolderOpen result;
        const char* program; // the one that was started, with the folder as its last argument
    } cases[] = {
        {"nothing ties obralec to folders: xdg-open",
         {{"share:" + kObralec, Entry("obralec %f", "")}, {"share:nemo.desktop", Entry("nemo %U")}},
         TFolderOpen::Started,
         "xdg-open"},
        {"obralec is the default: the next file manager, by its entry",
         {{"config:mimeapps.list", MimeList("Default Applications", kObralec)},
          {"share:" + kObralec, Entry("obralec %f", "")},
          {"share:nemo.desktop", Entry("nemo --open %U")}},
         TFolderOpen::Started,
         "nemo"},
        {"obralec is the only one: nothing is started",
         {{"config:mimeapps.list", MimeList("Default Applications", kObralec)},
          {"share:" + kObralec, Entry("obralec %f", "")}},
         TFolderOpen::NoFileManager,
         nullptr},
    };
    for (const auto& c : cases) {
        Session session;
        const std::string dir = session.Root();
        session.Program("xdg-open", RecordingProgram(dir));
        session.Program("nemo", RecordingProgram(dir));
        session.Program("obralec", RecordingProgram(dir));
        for (const auto& [where, text] : c.files)
            session.Put(where, text);
        const std::string folder = dir + "/fotky/vysledek_obralec";
        EXPECT_EQ(OpenFolderInFileManager(folder, session.Desktop()), c.result) << c.name;
        if (!c.program)
            continue;
        ASSERT_TRUE(AppearsSoon(dir + "/record")) << c.name;
        const std::vector<std::string> lines = Lines(ReadText(dir + "/record"));
        EXPECT_EQ(lines.back(), folder + "|") << c.name;
        const std::string program = c.program;
        EXPECT_EQ(lines.size(), program == "nemo" ? 10u : 9u) << c.name;
        testing_support::WriteFile(dir + "/release", "");
        ASSERT_TRUE(AppearsSoon(dir + "/finished")) << c.name;
    }
}

TEST(OpenFolderInFileManager, ARelativeFolderIsHandedOverWhole) {
    Session session;
    const std::string dir = session.Root();
    session.Program("xdg-open", RecordingProgram(dir));
    testing_support::TempDir work;
    ASSERT_EQ(::chdir(work.Path().c_str()), 0);
    EXPECT_EQ(OpenFolderInFileManager("vysledek_obralec", session.Desktop()), TFolderOpen::Started);
    ASSERT_TRUE(AppearsSoon(dir + "/record"));
    EXPECT_EQ(Lines(ReadText(dir + "/record")).back(), work.Path() + "/vysledek_obralec|");
    testing_support::WriteFile(dir + "/release", "");
}

TEST(OpenFolderInFileManager, WithoutAnOpenerNothingStarts) {
    Session session;
    EXPECT_EQ(OpenFolderInFileManager("/tmp", session.Desktop()), TFolderOpen::NotStarted);
}

} // namespace
