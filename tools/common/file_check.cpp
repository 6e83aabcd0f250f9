/*
 * Checks a file's layout front to back: header, frame tables, tree block, then records, each
 * against the real file size. It stops at the first mismatch and returns its phrase, so the probe
 * keeps what was filled in before that point.
 */
#include "common/file_check.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <sys/stat.h>

namespace movra::tools {
namespace {

// unique_ptr calls this only for a non-null pointer, so fclose never gets the result of a failed
// open.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

std::string Plural(uint64_t n, const char* unit) {
    return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
}

}  // namespace

std::string ProbeMovraFile(const std::string& path, HeaderProbe& probe) {
    probe = HeaderProbe{};
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::string("cannot open: ") + std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return "is a directory";
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return std::string("cannot open: ") + std::strerror(errno);
    probe.fileSize = static_cast<uint64_t>(st.st_size);

    const size_t got = std::fread(&probe.header, 1, sizeof probe.header, file.get());
    // The magic is tested before the length, so a short file of another kind is called foreign,
    // not truncated.
    if (got < 4 || std::memcmp(probe.header.magic, "MVR2", 4) != 0)
        return "not a Movra file (it does not start with \"MVR2\")";
    if (got < sizeof probe.header)
        return "truncated: " + Plural(probe.fileSize, "byte") + ", shorter than the 104-byte header";
    const MovraHeader& h = probe.header;
    if (h.frameCount == 0) return "the header says the video has no frames";
    // With the ring flag, a frame count of 0xFFFFFFFF wraps to 0 here, which the next line
    // catches.
    probe.records = h.frameCount + ((h.flags & MVR_FLAG_RING_FRAME) ? 1u : 0u);
    if (probe.records == 0) return "the header's frame count is too large";
    const uint64_t n = probe.records;
    // A record takes a 4-byte size and a 1-byte type: 11 records end the tables at 104 + 55 = 159.
    probe.tablesEnd = MVR_HEADER_SIZE + 5 * n;
    probe.firstRecord = probe.tablesEnd + h.treeBlockSize;
    if (probe.tablesEnd > probe.fileSize)
        return "truncated: the frame tables of " + Plural(n, "record") + " need " +
               Plural(probe.tablesEnd, "byte") + " but the file has " + Plural(probe.fileSize, "byte");
    if (probe.firstRecord > probe.fileSize)
        return "truncated: the tree block of " + Plural(h.treeBlockSize, "byte") + " runs past the end of the file";

    // The tables are known to fit by now, so the file's size bounds this allocation.
    std::vector<uint32_t> sizes(probe.records);
    if (std::fread(sizes.data(), 4, sizes.size(), file.get()) != sizes.size())
        return "cannot read the frame size table";
    for (uint32_t s : sizes) probe.recordBytes += s;
    if (probe.firstRecord + probe.recordBytes > probe.fileSize)
        return "truncated: the records total " + Plural(probe.recordBytes, "byte") + " but only " +
               Plural(probe.fileSize - probe.firstRecord, "byte") + " follow the tree block";
    return {};
}

}  // namespace movra::tools
