// libFuzzer entry: the encoder tool's input readers on fuzzed files. The
// first byte chooses the reader (PNG, animated GIF, sound through
// libsndfile with a conversion request); the rest is the file, written to
// a temporary file because the readers take names.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "audio_input.h"
#include "picture_input.h"

namespace {

// Pictures loaded per input: enough to reach the GIF compositing.
constexpr size_t kMaxPictures = 8;

std::string TempName(const char* extension) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr && *dir != 0 ? dir : "/tmp") + "/movra_fuzz_encode_" +
           std::to_string(::getpid()) + extension;
}

bool WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

void ReadPictures(const std::string& path) {
    std::string error;
    auto source = movra::tools::OpenPictures({path}, error);
    if (source == nullptr) return;
    movra::tools::Picture picture;
    for (size_t i = 0; i < source->Count() && i < kMaxPictures; ++i) {
        if (!source->Load(i, picture, error)) return;
        const size_t expected = size_t{picture.width} * picture.height * (picture.indexed ? 1 : 4);
        if (picture.pixels.size() != expected) __builtin_trap();
    }
}

void ReadSound(const std::string& path, uint8_t choice) {
    static const uint32_t kRates[4] = {0, 8000, 22050, 44100};
    movra::tools::TrackRequest request;
    request.bits = (choice & 1) != 0 ? 8 : 16;
    request.channels = (choice >> 1) % 3;
    request.rate = kRates[(choice >> 3) & 3];
    request.compressed = (choice & 0x20) != 0;
    movra::encode::TrackFormat format;
    std::vector<uint8_t> pcm;
    std::string error;
    movra::tools::LoadTrack(path, request, format, pcm, error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t choice = data[0];
    static const char* const kExtensions[3] = {".png", ".gif", ".wav"};
    const std::string path = TempName(kExtensions[choice % 3]);
    if (WriteFile(path, data + 1, size - 1)) {
        if (choice % 3 == 2)
            ReadSound(path, static_cast<uint8_t>(choice / 3));
        else
            ReadPictures(path);
    }
    std::remove(path.c_str());
    return 0;
}
