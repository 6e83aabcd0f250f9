/*
 * Wraps the POSIX open, read, seek and close calls for callers that want whole reads and one
 * failure value, retrying open and read when a signal interrupts them.
 */
#include "platform/file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace movra::platform {

int FileOpenRead(const char* path) {
    if (path == nullptr) return kInvalidFile;
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return kInvalidFile;
    struct stat st {};
    // st starts zeroed, so after a failed fstat the directory test below is false and errno gives
    // the reason; close may change errno, hence the copy.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        const int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        errno = error;  // the caller's reason
        return kInvalidFile;
    }
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    return fd;
}

uint32_t FileRead(int file, void* destination, uint32_t count) {
    if (file < 0 || destination == nullptr) return 0;
    auto* out = static_cast<char*>(destination);
    uint32_t done = 0;
    // One read may give less than asked: with count 100 and a first read of 60, the next asks for
    // 40 at out + 60. An error ends the loop as the end of the file does, and bytes already read
    // still count.
    while (done < count) {
        const ssize_t got = ::read(file, out + done, count - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (got == 0) break;
        done += static_cast<uint32_t>(got);
    }
    return done;
}

int64_t FileSeek(int file, int64_t distance, SeekFrom from) {
    if (file < 0) return -1;
    const int whence = from == SeekFrom::Begin ? SEEK_SET : from == SeekFrom::Current ? SEEK_CUR : SEEK_END;
    const off_t pos = ::lseek(file, static_cast<off_t>(distance), whence);
    return pos < 0 ? -1 : static_cast<int64_t>(pos);
}

void FileClose(int file) {
    if (file >= 0) ::close(file);
}

}  // namespace movra::platform
