// Files as the decoder expects them: open for reading, read as much as
// asked (short only at the end of the file or on an error), move the file
// pointer, close. Handles are POSIX file descriptors; -1 is invalid.
#pragma once

#include <cstdint>

namespace movra::platform {

constexpr int kInvalidFile = -1;

enum class SeekFrom { Begin, Current, End };

// Opens an existing file for sequential reading; kInvalidFile on failure,
// with errno saying why (EISDIR for a directory).
int FileOpenRead(const char* path);
// Reads up to count bytes, retrying short reads; returns the bytes read.
uint32_t FileRead(int file, void* destination, uint32_t count);
// Moves the file pointer; returns the new absolute position, or -1.
int64_t FileSeek(int file, int64_t distance, SeekFrom from);
void FileClose(int file);

}  // namespace movra::platform
