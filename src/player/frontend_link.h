// The player's side of the link to a controlling front-end program: a
// local stream socket that stands in for the front-end's window.
//
// How the entry step uses it:
//
//     int32_t number = TakeNumberSwitch(text, '#', 0);   // "/#N"
//     TakeFlagSwitch(text, '#');                          // a bare "/#" too
//     movra::player::FrontEndLink frontEnd = movra::player::ConnectFrontEnd(number);
//     PumpMessages();
//     PlayFiles(text);
//     movra::player::SendFrontEndReport(frontEnd);
//
// ConnectFrontEnd does the title check and the query; a front-end that
// answers the query with PLAYER_MSG_DETACH is forgotten (no report at the
// end), one with another title is kept without the query. A number of 0,
// a missing socket, an unsafe socket folder and a peer of another user all
// give a link that is not Known(); the player then plays as without "/#".
// The wire format is described in the README ("Front-end link").
#pragma once

#include <cstdint>
#include <string>

namespace movra::player {

// Message values of the link, kept from the desktop messages they replace.
inline constexpr uint32_t PLAYER_MSG_QUERY = 10019;      // player asks at start, both parameters 0
inline constexpr uint32_t PLAYER_MSG_DETACH = 8995;      // front-end's reply: forget me
inline constexpr uint32_t PLAYER_REPORT_DATA = 4660;     // dwData of the report
inline constexpr uint32_t LINK_MSG_GETTEXT = 0x000D;     // read the front-end's title
inline constexpr uint32_t LINK_MSG_COPYDATA = 0x004A;    // the report at the end
inline constexpr uint32_t LINK_REPLY = 0x80000000u;      // added to a message id in its reply

// Bytes of one frame header: message, wParam, lParam, payload length,
// each a little-endian uint32; the payload follows.
inline constexpr uint32_t kLinkHeaderBytes = 16;
// Largest payload either side accepts; a longer frame ends the link.
inline constexpr uint32_t kLinkMaxPayload = 65536;
// A title that begins with this is asked PLAYER_MSG_QUERY.
inline constexpr char kFrontEndTitle[] = "Movra for Windows";
// The title is read up to this many characters.
inline constexpr uint32_t kFrontEndTitleMax = 31;

// Milliseconds the player waits for each reply before it gives up on the
// front-end.
inline constexpr int kDefaultReplyTimeoutMs = 5000;

class FrontEndLink {
public:
    FrontEndLink() = default;
    FrontEndLink(const FrontEndLink&) = delete;
    FrontEndLink& operator=(const FrontEndLink&) = delete;
    FrontEndLink(FrontEndLink&& other) noexcept;
    FrontEndLink& operator=(FrontEndLink&& other) noexcept;
    ~FrontEndLink();

    // A front-end is known (it will get the report, and owns the player's
    // windows while it is known).
    bool Known() const { return socket_ >= 0; }
    // The number given with "/#", 0 when none was given.
    int32_t Number() const { return number_; }
    // The title the front-end gave (at most 31 characters).
    const std::string& Title() const { return title_; }
    // Why a front-end named on the command line is not known, as a phrase
    // without the number: empty when it is known, when none was named, or
    // when it asked to be forgotten.
    const std::string& Problem() const { return problem_; }
    // True when the front-end answered the query with PLAYER_MSG_DETACH.
    bool Detached() const { return detached_; }

    // Drops the connection; the front-end is no longer known.
    void Close();

private:
    friend FrontEndLink ConnectFrontEnd(int32_t number, int timeoutMs);
    friend bool SendFrontEndReport(FrontEndLink& link, int timeoutMs);

    int socket_ = -1;
    int32_t number_ = 0;
    bool detached_ = false;
    std::string title_;
    std::string problem_;
};

// The folder that holds the front-end sockets: $XDG_RUNTIME_DIR/movra when
// XDG_RUNTIME_DIR is an absolute path, else movra-UID in $TMPDIR (or /tmp).
// With create, the folder is made with mode 0700 when missing. Empty, with
// the reason in problem, when the folder is not a directory of this user
// that others cannot enter.
std::string FrontEndFolder(bool create, std::string* problem = nullptr);
// The socket of front-end number: FrontEndFolder() + "/frontend-N".
std::string FrontEndSocketPath(int32_t number, bool create, std::string* problem = nullptr);

// Entry step 4: connects to the front-end number names, reads its title,
// asks PLAYER_MSG_QUERY when the title begins with "Movra for Windows" and
// forgets it on the 8995 reply. Number 0 gives an unknown link at once.
FrontEndLink ConnectFrontEnd(int32_t number, int timeoutMs = kDefaultReplyTimeoutMs);

// "MovraPlay - V3.1p  " and the maker's line (kMakerLine, as in the usage title).
std::string FrontEndReportText();

// Entry step 7: when the front-end is still known and connected, sends the
// report (the text, its terminating zero and 15 more zero bytes) and waits
// for its reply. Closes the link in every case. True when it was delivered.
bool SendFrontEndReport(FrontEndLink& link, int timeoutMs = kDefaultReplyTimeoutMs);

}  // namespace movra::player
