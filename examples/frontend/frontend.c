/* A small front-end for movraplay: it listens on its socket, starts the
 * player with "/#N" and the given arguments, answers the player's title
 * request and query, and prints the report the player sends at the end.
 *
 *   movra-frontend [--number N] [--title TEXT] [--detach] [--player PATH]
 *                  [--report-file PATH] [--listen-only] [--] [PLAYER ARGS...]
 *
 * --detach answers the query with 8995, so that the player forgets this
 * front-end and sends no report. --listen-only starts no player: it serves
 * one player that connects by itself and exits when that one hangs up.
 * The exit status is the player's (or 0 after a served --listen-only run),
 * 1 on an error of the front-end itself.
 *
 * Standard output, one line per event: "listening PATH", then
 * "title request: room for N", "query WPARAM LPARAM: answered N",
 * "report WPARAM LPARAM: TEXT" and "report size: BYTES". --report-file
 * keeps the report's bytes as they came.
 *
 * Wire format: frames of four little-endian 32-bit words (message, wParam,
 * lParam, payload length) followed by the payload. Every message of the
 * player is answered by a frame whose message has bit 31 added and whose
 * wParam is the result. */
#define _GNU_SOURCE
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

enum {
    MSG_GETTEXT = 0x000D,
    MSG_COPYDATA = 0x004A,
    MSG_QUERY = 10019,
    REPLY_DETACH = 8995,
    REPORT_DATA = 4660,
    MAX_PAYLOAD = 65536
};
#define REPLY_BIT 0x80000000u

static struct {
    long number;
    const char* title;
    int detach;
    const char* player;
    const char* reportFile;
    int listenOnly;
    char** playerArgs;
    int playerArgCount;
} options = {0, "Movra for Windows (example)", 0, "movraplay", NULL, 0, NULL, 0};

static void PutWord(unsigned char* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = (unsigned char)(value >> (8 * i));
}

static uint32_t GetWord(const unsigned char* in) {
    return (uint32_t)in[0] | (uint32_t)in[1] << 8 | (uint32_t)in[2] << 16 | (uint32_t)in[3] << 24;
}

static int ReadAll(int fd, void* data, size_t size) {
    unsigned char* p = data;
    while (size > 0) {
        ssize_t n = recv(fd, p, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 0;
        p += n;
        size -= (size_t)n;
    }
    return 1;
}

static int WriteAll(int fd, const void* data, size_t size) {
    const unsigned char* p = data;
    while (size > 0) {
        ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 0;
        p += n;
        size -= (size_t)n;
    }
    return 1;
}

static int Reply(int fd, uint32_t message, uint32_t result, const void* payload, uint32_t length) {
    unsigned char header[16];
    PutWord(header, message | REPLY_BIT);
    PutWord(header + 4, result);
    PutWord(header + 8, 0);
    PutWord(header + 12, length);
    return WriteAll(fd, header, sizeof header) && (length == 0 || WriteAll(fd, payload, length));
}

static void WriteReportFile(const unsigned char* data, uint32_t length) {
    if (options.reportFile == NULL) return;
    FILE* f = fopen(options.reportFile, "wb");
    if (f == NULL || fwrite(data, 1, length, f) != length || fclose(f) != 0)
        fprintf(stderr, "movra-frontend: cannot write %s\n", options.reportFile);
}

/* Serves one frame of the player; 0 when the link has ended. */
static int ServeFrame(int fd) {
    unsigned char header[16];
    if (!ReadAll(fd, header, sizeof header)) return 0;
    uint32_t message = GetWord(header), wParam = GetWord(header + 4), lParam = GetWord(header + 8);
    uint32_t length = GetWord(header + 12);
    if (length > MAX_PAYLOAD) {
        fprintf(stderr, "movra-frontend: frame of %u bytes refused\n", length);
        return 0;
    }
    unsigned char* payload = malloc(length + 1u);
    if (payload == NULL || !ReadAll(fd, payload, length)) {
        free(payload);
        return 0;
    }
    payload[length] = 0;
    int ok = 1;
    if (message == MSG_GETTEXT) {
        /* As a window's title request: at most wParam - 1 characters. */
        size_t n = strlen(options.title);
        if (wParam == 0) n = 0;
        else if (n > wParam - 1u) n = wParam - 1u;
        printf("title request: room for %u\n", wParam);
        ok = Reply(fd, message, (uint32_t)n, options.title, (uint32_t)n);
    } else if (message == MSG_QUERY) {
        uint32_t answer = options.detach ? REPLY_DETACH : 0;
        printf("query %u %u: answered %u\n", wParam, lParam, answer);
        ok = Reply(fd, message, answer, NULL, 0);
    } else if (message == MSG_COPYDATA) {
        printf("report %u %u: %s\n", wParam, lParam, (const char*)payload);
        printf("report size: %u\n", length);
        WriteReportFile(payload, length);
        ok = Reply(fd, message, 1, NULL, 0);
    } else {
        printf("unknown message %u\n", message);
        ok = Reply(fd, message, 0, NULL, 0);
    }
    fflush(stdout);
    free(payload);
    return ok;
}

/* The same folder rule as the player's: $XDG_RUNTIME_DIR/movra, else
 * movra-UID in $TMPDIR or /tmp; mode 0700, owned by this user. */
static int SocketPath(char* path, size_t size) {
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    const char* tmp = getenv("TMPDIR");
    char folder[sizeof(((struct sockaddr_un*)0)->sun_path)];
    int n;
    if (runtime != NULL && runtime[0] == '/')
        n = snprintf(folder, sizeof folder, "%s/movra", runtime);
    else
        n = snprintf(folder, sizeof folder, "%s/movra-%u", tmp != NULL && tmp[0] == '/' ? tmp : "/tmp",
                     (unsigned)geteuid());
    if (n < 0 || (size_t)n >= sizeof folder) return 0;
    if (mkdir(folder, 0700) != 0 && errno != EEXIST) return 0;
    struct stat info;
    if (lstat(folder, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 077)) {
        fprintf(stderr, "movra-frontend: %s is not a folder of mode 0700 owned by this user\n", folder);
        return 0;
    }
    n = snprintf(path, size, "%s/frontend-%ld", folder, options.number);
    return n > 0 && (size_t)n < size;
}

static int Listen(const char* path) {
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    strcpy(address.sun_path, path);
    struct stat info;
    if (lstat(path, &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            fprintf(stderr, "movra-frontend: %s exists and is no socket\n", path);
            return -1;
        }
        unlink(path); /* left behind by a front-end that ended without cleaning up */
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, (struct sockaddr*)&address, sizeof address) != 0 || listen(fd, 4) != 0) {
        fprintf(stderr, "movra-frontend: cannot listen on %s: %s\n", path, strerror(errno));
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

static int Accept(int listener) {
    int fd = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
    if (fd < 0) return -1;
    struct ucred cred;
    socklen_t size = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || cred.uid != geteuid()) {
        fprintf(stderr, "movra-frontend: refused a player of another user\n");
        close(fd);
        return -1;
    }
    /* A player that stops in the middle of a frame must not hang us. */
    struct timeval timeout = {5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    return fd;
}

static pid_t StartPlayer(void) {
    char number[32];
    snprintf(number, sizeof number, "/#%ld", options.number);
    char** argv = calloc((size_t)options.playerArgCount + 3u, sizeof *argv);
    if (argv == NULL) return -1;
    argv[0] = (char*)options.player;
    argv[1] = number;
    for (int i = 0; i < options.playerArgCount; ++i) argv[i + 2] = options.playerArgs[i];
    pid_t pid;
    int error = posix_spawnp(&pid, options.player, NULL, NULL, argv, environ);
    free(argv);
    if (error != 0) {
        fprintf(stderr, "movra-frontend: cannot start %s: %s\n", options.player, strerror(error));
        return -1;
    }
    return pid;
}

static int Usage(FILE* out, int status) {
    fprintf(out,
            "usage: movra-frontend [--number N] [--title TEXT] [--detach] [--player PATH]\n"
            "                      [--report-file PATH] [--listen-only] [--] [PLAYER ARGS...]\n");
    return status;
}

int main(int argc, char** argv) {
    options.number = (long)getpid();
    int i = 1;
    for (; i < argc; ++i) {
        const char* a = argv[i];
        int more = i + 1 < argc;
        if (strcmp(a, "--") == 0) {
            ++i;
            break;
        } else if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
            return Usage(stdout, 0);
        } else if (strcmp(a, "--number") == 0 && more) {
            char* end;
            options.number = strtol(argv[++i], &end, 10);
            if (*end != 0 || options.number <= 0 || options.number > 2147483647L) return Usage(stderr, 1);
        } else if (strcmp(a, "--title") == 0 && more) {
            options.title = argv[++i];
        } else if (strcmp(a, "--player") == 0 && more) {
            options.player = argv[++i];
        } else if (strcmp(a, "--report-file") == 0 && more) {
            options.reportFile = argv[++i];
        } else if (strcmp(a, "--detach") == 0) {
            options.detach = 1;
        } else if (strcmp(a, "--listen-only") == 0) {
            options.listenOnly = 1;
        } else if (a[0] == '-' && a[1] == '-') {
            return Usage(stderr, 1);
        } else {
            break;
        }
    }
    options.playerArgs = argv + i;
    options.playerArgCount = argc - i;

    char path[sizeof(((struct sockaddr_un*)0)->sun_path)];
    if (!SocketPath(path, sizeof path)) {
        fprintf(stderr, "movra-frontend: no usable socket folder\n");
        return 1;
    }
    int listener = Listen(path);
    if (listener < 0) return 1;
    printf("listening %s\n", path);
    fflush(stdout);

    pid_t child = options.listenOnly ? 0 : StartPlayer();
    if (child < 0) {
        close(listener);
        unlink(path);
        return 1;
    }
    int status = 0, childDone = options.listenOnly, served = 0, link = -1;
    for (;;) {
        struct pollfd p = {link >= 0 ? link : listener, POLLIN, 0};
        int n = poll(&p, 1, 50);
        if (n > 0 && link < 0) {
            link = Accept(listener);
        } else if (n > 0 && !ServeFrame(link)) {
            close(link);
            link = -1;
            served = 1;
            if (options.listenOnly) break;
        }
        if (!childDone) {
            int raw;
            if (waitpid(child, &raw, WNOHANG) == child) {
                childDone = 1;
                status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 1;
            }
        }
        /* The player's end closes its socket: anything it sent is read by then. */
        if (childDone && !options.listenOnly && link < 0) {
            struct pollfd q = {listener, POLLIN, 0};
            if (poll(&q, 1, 0) <= 0) break;
        }
    }
    close(listener);
    unlink(path);
    if (options.listenOnly) return served ? 0 : 1;
    return status;
}
