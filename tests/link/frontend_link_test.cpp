// The player's side of the front-end link against the example front-end
// (a separate program that speaks the other side) and against sockets that
// misbehave.
#include "player/frontend_link.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "process.h"

namespace movra::player {
namespace {

using link_test::Child;
using link_test::ReadFile;
using link_test::RuntimeFolder;

// The number picks the socket's name: this one gives movra/frontend-4242 under the runtime folder.
constexpr int32_t kNumber = 4242;

// The example front-end serving one player that connects by itself.
struct FrontEnd {
    explicit FrontEnd(std::vector<std::string> extra, const std::string& reportFile = {})
        : child(MOVRA_FRONTEND_EXE, Args(std::move(extra), reportFile)) {
        // Reading the first line here holds the test back until the front-end has announced its
        // socket, so a connect that follows finds it. The line is thereby used up and is not part
        // of what Wait returns later.
        listening = child.ReadLine();
    }
    static std::vector<std::string> Args(std::vector<std::string> extra, const std::string& reportFile) {
        std::vector<std::string> args{"--listen-only", "--number", std::to_string(kNumber)};
        if (!reportFile.empty()) {
            args.push_back("--report-file");
            args.push_back(reportFile);
        }
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    Child child;
    std::string listening;
};

// Returns a listening socket that the caller must close, or -1. The socket file outlives the
// descriptor, and bind fails on a name that exists, so a path has to be unlinked before it is used
// again.
int ListenAt(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and its last byte is never written, so the path stays terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0)
        return -1;
    return fd;
}

TEST(FrontEndLink, QueryAnsweredAndReportCarriesExactlyTheTextAndSixteenZeros) {
    RuntimeFolder runtime;
    const std::string reportFile = runtime.path() + "/report.bin";
    FrontEnd frontEnd({}, reportFile);
    const std::string path = runtime.path() + "/movra/frontend-" + std::to_string(kNumber);
    ASSERT_EQ(frontEnd.listening, "listening " + path);
    EXPECT_EQ(FrontEndSocketPath(kNumber, false), path);

    FrontEndLink link = ConnectFrontEnd(kNumber);
    ASSERT_TRUE(link.Known()) << link.Problem();
    EXPECT_EQ(link.Title(), "Movra for Windows (example)");
    EXPECT_FALSE(link.Detached());
    EXPECT_TRUE(SendFrontEndReport(link));
    // Sending the report ends the link: it was known before the call and is not afterwards.
    EXPECT_FALSE(link.Known());

    std::string out;
    EXPECT_EQ(frontEnd.child.Wait(&out), 0);
    const std::string text = "MovraPlay - V3.1p  movra for Linux";
    EXPECT_EQ(FrontEndReportText(), text);
    // The report is the text plus sixteen zero bytes: 34 + 16 = 50. The "listening" line is absent
    // because the FrontEnd constructor has already read it.
    EXPECT_EQ(out, "title request: room for 32\nquery 0 0: answered 0\nreport 0 4660: " + text + "\nreport size: " +
                       std::to_string(text.size() + 16) + "\n");
    EXPECT_EQ(ReadFile(reportFile), text + std::string(16, '\0'));

    struct stat info {};
    ASSERT_EQ(::stat((runtime.path() + "/movra").c_str(), &info), 0);
    // The mask drops the file type bits. 0700 is also the mode the player insists on before it
    // uses a folder that exists.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(FrontEndLink, DetachReplyForgetsTheFrontEndAndSendsNoReport) {
    RuntimeFolder runtime;
    FrontEnd frontEnd({"--detach"});
    FrontEndLink link = ConnectFrontEnd(kNumber);
    EXPECT_FALSE(link.Known());
    EXPECT_TRUE(link.Detached());
    // Being told to detach is a valid answer, not a failure, so no problem text is set.
    EXPECT_EQ(link.Problem(), "");
    EXPECT_FALSE(SendFrontEndReport(link));
    std::string out;
    EXPECT_EQ(frontEnd.child.Wait(&out), 0);
    EXPECT_EQ(out, "title request: room for 32\nquery 0 0: answered 8995\n");
}

TEST(FrontEndLink, TitleCheckDecidesTheQuery) {
    struct Case {
        std::string title;
        std::string seen;  // what the player keeps: at most 31 characters
        bool queried;
    };
    // The query depends on the title starting with "Movra for Windows": one letter short is not
    // enough, and more text after it does no harm. The long title is cut to 31 characters, one
    // less than the room for 32 that the request states, and still passes.
    const Case cases[] = {
        {"Another front-end", "Another front-end", false},
        {"Movra for Window", "Movra for Window", false},
        {"Movra for Windows", "Movra for Windows", true},
        {"Movra for Windows, with a title far too long", "Movra for Windows, with a title", true},
        {"", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // Declared first in each round, so it is destroyed last, after the link and the child
        // process that use the folder.
        RuntimeFolder runtime;
        // With --detach, a query shows up as a dropped link. A front-end that is never queried
        // gets no chance to detach, so it receives the report instead.
        FrontEnd frontEnd({"--detach", "--title", c.title});
        FrontEndLink link = ConnectFrontEnd(kNumber);
        EXPECT_EQ(link.Title(), c.seen);
        // A queried front-end detaches here; one that is not asked stays known.
        EXPECT_EQ(link.Known(), !c.queried);
        EXPECT_EQ(SendFrontEndReport(link), !c.queried);
        std::string out;
        EXPECT_EQ(frontEnd.child.Wait(&out), 0);
        EXPECT_EQ(out.find("query") != std::string::npos, c.queried) << out;
        EXPECT_EQ(out.find("report ") != std::string::npos, !c.queried) << out;
    }
}

TEST(FrontEndLink, NoNumberOrNoSocketMeansNoFrontEnd) {
    RuntimeFolder runtime;
    // Number 0 stands for no front-end at all, which is not an error: the problem text stays
    // empty.
    FrontEndLink none = ConnectFrontEnd(0);
    EXPECT_FALSE(none.Known());
    EXPECT_EQ(none.Problem(), "");

    // The folder does not exist yet.
    FrontEndLink missing = ConnectFrontEnd(77, 200);
    EXPECT_FALSE(missing.Known());
    EXPECT_NE(missing.Problem().find("no folder"), std::string::npos) << missing.Problem();

    // The folder exists, the socket does not.
    ASSERT_FALSE(FrontEndFolder(true).empty());
    // The call above created the folder, so the same connect now gets one step further and fails
    // at the socket instead.
    missing = ConnectFrontEnd(77, 200);
    EXPECT_FALSE(missing.Known());
    EXPECT_NE(missing.Problem().find("cannot connect"), std::string::npos) << missing.Problem();
    EXPECT_FALSE(SendFrontEndReport(missing));
}

TEST(FrontEndLink, FolderOthersCanEnterOrThatIsALinkIsRefused) {
    RuntimeFolder runtime;
    const std::string folder = runtime.path() + "/movra";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    // The umask can take bits away from mkdir's mode; chmod sets exactly 0755 whatever the umask
    // is.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    std::string problem;
    // A folder that exists with the wrong mode is refused even when creation is asked for.
    EXPECT_EQ(FrontEndFolder(true, &problem), "");
    EXPECT_NE(problem.find("mode 0700"), std::string::npos) << problem;
    FrontEndLink link = ConnectFrontEnd(5, 200);
    EXPECT_FALSE(link.Known());
    EXPECT_NE(link.Problem().find("mode 0700"), std::string::npos) << link.Problem();

    // The link needs the folder's name, so the folder goes first. The link's target has mode 0700,
    // which leaves the link itself as the reason for the refusal.
    ASSERT_EQ(::rmdir(folder.c_str()), 0);
    const std::string elsewhere = runtime.path() + "/elsewhere";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(elsewhere.c_str(), folder.c_str()), 0);
    EXPECT_EQ(FrontEndFolder(true), "");
}

TEST(FrontEndLink, FallbackFolderWithoutRuntimeDirectory) {
    RuntimeFolder runtime;
    ::unsetenv("XDG_RUNTIME_DIR");
    // The environment belongs to the whole process, so TMPDIR is put back at the end for later
    // tests; an empty value is treated as unset.
    const std::string oldTmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    ::setenv("TMPDIR", runtime.path().c_str(), 1);
    EXPECT_EQ(FrontEndFolder(true), runtime.path() + "/movra-" + std::to_string(::geteuid()));
    ::setenv("XDG_RUNTIME_DIR", "relative/dir", 1);  // not absolute: ignored
    // The relative path leads to the same fallback folder as an unset variable, with the socket
    // name added.
    EXPECT_EQ(FrontEndSocketPath(3, true), runtime.path() + "/movra-" + std::to_string(::geteuid()) + "/frontend-3");
    if (oldTmp.empty())
        ::unsetenv("TMPDIR");
    else
        ::setenv("TMPDIR", oldTmp.c_str(), 1);
}

TEST(FrontEndLink, SilentOrVanishedFrontEndIsDropped) {
    RuntimeFolder runtime;
    // Passing true creates the folder, without which ListenAt could not bind.
    const std::string path = FrontEndSocketPath(9, true);
    // Listens but never accepts: the title request goes unanswered.
    const int silent = ListenAt(path);
    ASSERT_GE(silent, 0);
    // The kernel completes the connection from the listen backlog without an accept, so the
    // connect succeeds and it is the wait for the title that runs out.
    FrontEndLink link = ConnectFrontEnd(9, 100);
    EXPECT_FALSE(link.Known());
    EXPECT_NE(link.Problem().find("no answer to the title request"), std::string::npos) << link.Problem();
    ::close(silent);
    ::unlink(path.c_str());

    // Answers the title (not a Movra one, so no query) and then hangs up:
    // gone at the end, so no report.
    const int listener = ListenAt(path);
    ASSERT_GE(listener, 0);
    // Nothing between here and the join may leave the test early, as an ASSERT can: destroying a
    // thread that is still joinable ends the program.
    std::thread server([listener] {
        const int fd = ::accept(listener, nullptr, nullptr);
        uint8_t header[16];
        if (fd >= 0 && ::recv(fd, header, sizeof header, MSG_WAITALL) == 16) {
            // The header is four little-endian words. The first is 0x8000000D: the title message
            // 0x0D with the top bit marking a reply. The last is the payload length, 3, for the
            // bytes of "App".
            const uint8_t reply[16 + 3] = {0x0D, 0, 0, 0x80, 3, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 'A', 'p', 'p'};
            ::send(fd, reply, sizeof reply, MSG_NOSIGNAL);
        }
        if (fd >= 0) ::close(fd);
    });
    link = ConnectFrontEnd(9, 2000);
    // After the join the server has closed its end, so the report below meets a peer that is
    // already gone.
    server.join();
    ::close(listener);
    ASSERT_TRUE(link.Known()) << link.Problem();
    EXPECT_EQ(link.Title(), "App");
    EXPECT_FALSE(SendFrontEndReport(link, 200));
}

TEST(FrontEndLink, ReplyToAnotherMessageOrOversizedFrameEndsTheLink) {
    RuntimeFolder runtime;
    const std::string path = FrontEndSocketPath(10, true);
    struct Case {
        const char* what;
        uint8_t reply[16];
    };
    // Each header breaks one rule. The first carries 0x2723 where 0x0D is expected, the second
    // lacks the top bit of a reply, and the third gives a length of 0x00010001 = 65537, one more
    // than 64 KiB.
    const Case cases[] = {
        {"reply to the query instead of the title", {0x23, 0x27, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a request, not a reply", {0x0D, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"payload over 64 KiB", {0x0D, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(path.c_str());
        const int listener = ListenAt(path);
        ASSERT_GE(listener, 0);
        // The thread holds c by reference, which is sound because it is joined before the loop
        // moves on.
        std::thread server([listener, &c] {
            const int fd = ::accept(listener, nullptr, nullptr);
            uint8_t header[16];
            if (fd >= 0 && ::recv(fd, header, sizeof header, MSG_WAITALL) == 16)
                ::send(fd, c.reply, sizeof c.reply, MSG_NOSIGNAL);
            if (fd >= 0) ::close(fd);
        });
        FrontEndLink link = ConnectFrontEnd(10, 2000);
        server.join();
        ::close(listener);
        EXPECT_FALSE(link.Known());
        // A malformed answer is reported in the same way as silence.
        EXPECT_NE(link.Problem().find("no answer"), std::string::npos) << link.Problem();
    }
}

TEST(FrontEndLink, PeerOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a listener as another user";
    RuntimeFolder runtime;
    const std::string path = FrontEndSocketPath(11, true);
    // The child writes a byte once it listens, so the parent does not connect too early.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Bound by root in the private folder; the listening credentials,
        // which the player sees, are those of user nobody.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(2);
        // The group has to change first: once the user is no longer root, the process may not
        // change it. Both changes come before listen, because that is when Linux records the
        // credentials a connecting peer can read.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) _exit(3);
        if (::listen(fd, 4) != 0) _exit(4);
        (void)!::write(ready[1], "x", 1);
        const int peer = ::accept(fd, nullptr, nullptr);
        uint8_t header[16];
        // Exit status 5 means that at least one byte arrived, and 0 that the link closed without
        // any; 2 to 4 mean the setup failed. _exit keeps the forked copy from running the test
        // program's own cleanup.
        _exit(peer >= 0 && ::recv(peer, header, sizeof header, 0) > 0 ? 5 : 0);
    }
    ::close(ready[1]);
    char x;
    // The parent has closed its own write end, so if the child dies during setup this read returns
    // 0 and the test fails instead of hanging.
    ASSERT_EQ(::read(ready[0], &x, 1), 1);
    ::close(ready[0]);
    FrontEndLink link = ConnectFrontEnd(11, 500);
    EXPECT_FALSE(link.Known());
    EXPECT_NE(link.Problem().find("another user"), std::string::npos) << link.Problem();
    int raw = 0;
    // The child leaves recv when the player closes the refused connection; link is still in scope
    // here, so the close cannot be left to its destructor.
    ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
    // The refused peer saw the link close before any request reached it.
    EXPECT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 0);
}

}  // namespace
}  // namespace movra::player
