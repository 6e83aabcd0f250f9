// The encoder's output: written into a temporary file beside it and renamed
// into place only when complete, so that a failed or interrupted run leaves
// no partial file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "writer/movra_encode.h"

namespace movra::tools {

class OutputFile : public encode::ByteSink {
public:
    // Creates the temporary file; throws std::runtime_error, naming the
    // output (and a missing folder), when it cannot.
    explicit OutputFile(const std::string& path);
    ~OutputFile() override;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void Write(const uint8_t* data, size_t n) override;
    void Patch(uint64_t offset, const uint8_t* data, size_t n) override;
    // Makes the file the output; throws std::runtime_error on failure.
    void Commit();

private:
    void Discard();
    void Put(const uint8_t* data, size_t n, uint64_t at);

    std::string path_;
    std::vector<char> name_;
    int fd_ = -1;
    uint64_t offset_ = 0;
};

}  // namespace movra::tools
