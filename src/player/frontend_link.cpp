/*
 * Connects the player to a front-end process over a Unix stream socket and later sends it one
 * report. Connecting finds the user's private folder, opens the numbered socket in it, checks who
 * owns the other end, then reads the front-end's title and, if the title has the expected start,
 * asks whether to detach. Each request and its reply share one deadline, and the socket is
 * non-blocking so that waiting happens in poll. A failed connection leaves a link without a socket
 * and with the reason in problem_; sending the report ends the link.
 */
#include "player/frontend_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "player/message.h"

namespace movra::player {
namespace {

using Clock = std::chrono::steady_clock;

// One message in either direction. On the wire it is four words (message, wParam, lParam, payload
// length) followed by the payload bytes.
struct Frame {
    uint32_t message = 0;
    uint32_t wParam = 0;
    uint32_t lParam = 0;
    std::vector<uint8_t> payload;
};

// Lowest byte first whatever the host's order: 0x01020304 is stored as 04 03 02 01.
void PutWord(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Each byte is widened to unsigned before shifting, so a top byte of 128 or more doesn't shift
// into an int's sign bit.
uint32_t GetWord(const uint8_t* in) {
    return uint32_t{in[0]} | uint32_t{in[1]} << 8 | uint32_t{in[2]} << 16 | uint32_t{in[3]} << 24;
}

// Never negative, because poll takes a negative timeout as waiting forever. Less than a whole
// millisecond counts as 0.
int MsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
}

// Waits until the socket is ready for events; false on timeout or hang-up
// without the readiness asked for.
bool WaitFor(int socket, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{socket, events, 0};
        const int n = ::poll(&p, 1, MsLeft(deadline));
        // A signal only restarts the wait; the time left is worked out again from the fixed
        // deadline, so signals can't stretch it.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // Tested before hang-up is considered: a peer that answered and then closed reports both,
        // and its answer can still be read.
        if (p.revents & events) return true;
        return false;  // error or hang-up only
    }
}

// Tries to send first and waits only when the socket's buffer is full. A partial send moves data
// forward and the loop sends the rest.
bool SendAll(int socket, const uint8_t* data, size_t size, Clock::time_point deadline) {
    while (size > 0) {
        // Without MSG_NOSIGNAL, writing to a peer that has closed would raise SIGPIPE, which by
        // default ends the process; here it is an ordinary failure.
        const ssize_t n = ::send(socket, data, size, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitFor(socket, POLLOUT, deadline)) return false;
        } else {
            return false;
        }
    }
    return true;
}

// A stream keeps no message boundaries, so one recv may bring only part of a frame; the loop goes
// on until exactly size bytes are in.
bool ReceiveAll(int socket, uint8_t* data, size_t size, Clock::time_point deadline) {
    while (size > 0) {
        const ssize_t n = ::recv(socket, data, size, 0);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
        } else if (n == 0) {
            return false;  // the front-end closed the link
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!WaitFor(socket, POLLIN, deadline)) return false;
        } else {
            return false;
        }
    }
    return true;
}

bool SendFrame(int socket, const Frame& frame, Clock::time_point deadline) {
    std::vector<uint8_t> bytes(kLinkHeaderBytes + frame.payload.size());
    PutWord(bytes.data(), frame.message);
    PutWord(bytes.data() + 4, frame.wParam);
    PutWord(bytes.data() + 8, frame.lParam);
    PutWord(bytes.data() + 12, static_cast<uint32_t>(frame.payload.size()));
    if (!frame.payload.empty()) std::memcpy(bytes.data() + kLinkHeaderBytes, frame.payload.data(), frame.payload.size());
    return SendAll(socket, bytes.data(), bytes.size(), deadline);
}

bool ReceiveFrame(int socket, Frame& frame, Clock::time_point deadline) {
    uint8_t header[kLinkHeaderBytes];
    if (!ReceiveAll(socket, header, sizeof header, deadline)) return false;
    frame.message = GetWord(header);
    frame.wParam = GetWord(header + 4);
    frame.lParam = GetWord(header + 8);
    const uint32_t length = GetWord(header + 12);
    // The length comes from the other side, so it is checked before any memory is reserved for it.
    if (length > kLinkMaxPayload) return false;
    frame.payload.assign(length, 0);
    return length == 0 || ReceiveAll(socket, frame.payload.data(), length, deadline);
}

// The desktop's SendMessage: one request, then its reply. False when the
// reply does not come in time or is not the reply to this request.
bool Exchange(int socket, const Frame& request, Frame& reply, int timeoutMs) {
    // Sending and receiving share this one deadline, so the whole exchange takes about timeoutMs
    // at most, not twice that.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    if (!SendFrame(socket, request, deadline)) return false;
    if (!ReceiveFrame(socket, reply, deadline)) return false;
    // A reply repeats the request's code with LINK_REPLY set. After a failure a late reply could
    // still arrive and be taken for the next answer, so callers close the link.
    return reply.message == (request.message | LINK_REPLY);
}

// Another user's program could squat on the name; only this user's is a front-end.
bool PeerIsThisUser(int socket) {
    ucred cred{};
    socklen_t size = sizeof cred;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return false;
    return cred.uid == ::geteuid();
}

// Unix sockets answer a full backlog with EAGAIN and cannot be polled for
// it, so the connect is retried until the deadline.
int ConnectTo(const std::string& path, int timeoutMs, std::string& problem) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path exactly as long as sun_path is refused too, since the copy below includes the
    // terminating zero.
    if (path.size() >= sizeof address.sun_path) {
        problem = "the socket path " + path + " is too long";
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket < 0) {
        problem = std::string("no socket: ") + std::strerror(errno);
        return -1;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return socket;
        // Saved at once, as later calls may overwrite errno before the message is built.
        const int error = errno;
        if (error == EINTR) continue;
        if ((error == EAGAIN || error == EWOULDBLOCK) && MsLeft(deadline) > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        problem = "cannot connect to " + path + ": " + std::strerror(error);
        ::close(socket);
        return -1;
    }
}

// An unset, empty or relative value gives an empty string, which callers treat as not set.
std::string AbsoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return {};
    return value;
}

}  // namespace

// The source is left with -1, so only one of the two objects closes the descriptor.
FrontEndLink::FrontEndLink(FrontEndLink&& other) noexcept
    : socket_(std::exchange(other.socket_, -1)),
      number_(other.number_),
      detached_(other.detached_),
      title_(std::move(other.title_)),
      problem_(std::move(other.problem_)) {}

FrontEndLink& FrontEndLink::operator=(FrontEndLink&& other) noexcept {
    // Without this test, assigning a link to itself would close its own socket.
    if (this != &other) {
        Close();
        socket_ = std::exchange(other.socket_, -1);
        number_ = other.number_;
        detached_ = other.detached_;
        title_ = std::move(other.title_);
        problem_ = std::move(other.problem_);
    }
    return *this;
}

FrontEndLink::~FrontEndLink() { Close(); }

// May be called repeatedly: -1 marks a closed link, and a descriptor number the system has since
// reused isn't closed by mistake.
void FrontEndLink::Close() {
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
}

// With XDG_RUNTIME_DIR=/run/user/1000 the folder is /run/user/1000/movra; without it and TMPDIR,
// user 1000 gets /tmp/movra-1000. The user id keeps users apart in a shared directory.
std::string FrontEndFolder(bool create, std::string* problem) {
    std::string folder = AbsoluteEnv("XDG_RUNTIME_DIR");
    if (!folder.empty()) {
        folder += "/movra";
    } else {
        folder = AbsoluteEnv("TMPDIR");
        if (folder.empty()) folder = "/tmp";
        folder += "/movra-" + std::to_string(::geteuid());
    }
    // A folder that already exists is accepted here and must pass the same checks below as a new
    // one.
    if (create && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        if (problem) *problem = "cannot make the folder " + folder + ": " + std::strerror(errno);
        return {};
    }
    struct stat info {};
    // lstat doesn't follow a symbolic link, so a link in the folder's place fails the directory
    // test.
    if (::lstat(folder.c_str(), &info) != 0) {
        if (problem) *problem = "no folder " + folder;
        return {};
    }
    // Anyone else who could enter the folder could stand in for the front-end.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        if (problem) *problem = folder + " is not a folder of mode 0700 owned by this user";
        return {};
    }
    return folder;
}

std::string FrontEndSocketPath(int32_t number, bool create, std::string* problem) {
    const std::string folder = FrontEndFolder(create, problem);
    if (folder.empty()) return {};
    return folder + "/frontend-" + std::to_string(number);
}

// The connect, the title request and the query each get timeoutMs, so a call with 200 can take
// about 600 ms.
FrontEndLink ConnectFrontEnd(int32_t number, int timeoutMs) {
    FrontEndLink link;
    link.number_ = number;
    // Number 0 asks for no front-end: the link stays unconnected without a problem text.
    if (number == 0) return link;
    std::string problem;
    const std::string path = FrontEndSocketPath(number, false, &problem);
    if (path.empty()) {
        link.problem_ = problem;
        return link;
    }
    const int socket = ConnectTo(path, timeoutMs, problem);
    if (socket < 0) {
        link.problem_ = problem;
        return link;
    }
    if (!PeerIsThisUser(socket)) {
        ::close(socket);
        link.problem_ = "refused, it runs as another user";
        return link;
    }
    link.socket_ = socket;

    Frame reply;
    // Asks for one character more than the longest title, leaving room for its zero.
    if (!Exchange(socket, Frame{LINK_MSG_GETTEXT, kFrontEndTitleMax + 1, 0, {}}, reply, timeoutMs)) {
        link.Close();
        link.problem_ = "no answer to the title request";
        return link;
    }
    // The title ends at the first zero or at kFrontEndTitleMax characters, so a payload without a
    // zero is handled too.
    for (uint8_t c : reply.payload) {
        if (c == 0 || link.title_.size() == kFrontEndTitleMax) break;
        link.title_.push_back(static_cast<char>(c));
    }
    // A front-end with another title isn't queried, and its link stays open.
    if (link.title_.starts_with(kFrontEndTitle)) {
        if (!Exchange(socket, Frame{PLAYER_MSG_QUERY, 0, 0, {}}, reply, timeoutMs)) {
            link.Close();
            link.problem_ = "no answer to the query";
            return link;
        }
        // The answer is in the reply's wParam. Detaching closes the socket but sets no problem
        // text, so detached_ tells it from a failure.
        if (reply.wParam == PLAYER_MSG_DETACH) {
            link.Close();
            link.detached_ = true;
        }
    }
    return link;
}

std::string FrontEndReportText() { return std::string(kDefaultTitle) + " - V" + kVersionText + "  " + kMakerLine; }

// Works once per link: past the first test every path closes the socket, delivered or not.
bool SendFrontEndReport(FrontEndLink& link, int timeoutMs) {
    if (!link.Known()) return false;
    // A front-end that has hung up is no window any more: no report.
    pollfd p{link.socket_, POLLRDHUP, 0};
    // A timeout of 0 only looks at the present state. POLLHUP and POLLERR are reported unasked,
    // but POLLRDHUP has to be requested.
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
        link.Close();
        return false;
    }
    const std::string text = FrontEndReportText();
    Frame report{LINK_MSG_COPYDATA, 0, PLAYER_REPORT_DATA, {}};
    // The text, its zero and 15 more bytes, all zero: nothing else leaves the player.
    report.payload.assign(text.size() + 16, 0);
    std::memcpy(report.payload.data(), text.data(), text.size());
    Frame reply;
    // True only when the matching reply arrived in time; the reply's contents aren't looked at.
    const bool delivered = Exchange(link.socket_, report, reply, timeoutMs);
    link.Close();
    return delivered;
}

}  // namespace movra::player
