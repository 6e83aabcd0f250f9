// movraplay: plays Movra files in a window, picture and sound in step.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/backend.h"
#include "player/command_line.h"
#include "player/frontend_link.h"
#include "player/message.h"
#include "player/options.h"
#include "player/play_loop.h"
#include "player/player_window.h"

namespace {

void PrintUsage() {
    std::string text = movra::player::UsageText();
    std::string plain;
    for (char c : text)
        if (c != '\r') plain += c;
    std::printf("Usage: movraplay [switches] FILE...\n\n%s\n", plain.c_str());
}

// Says so when no desktop could be found and the run goes to the headless backend.
void ReportBackend() {
    const char* wanted = std::getenv("MOVRA_PLATFORM");
    if (wanted && *wanted) return;
    const movra::platform::Backend* backend = movra::platform::ActiveBackend();
    if (backend && std::strcmp(backend->name, "headless") == 0)
        std::fprintf(stderr, "movraplay: no display found: playing through the headless backend "
                             "(nothing is shown or heard)\n");
}

}  // namespace

int main(int argc, char** argv) {
    using namespace movra::player;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            PrintUsage();
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("movraplay %s (MovraPlay V %s)\n", MOVRA_VERSION, kVersionText);
            return 0;
        }
    }
    CommandLine line = SplitArguments(argc, argv);
    const int32_t number = TakeNumberSwitch(line.switches, '#', 0);
    TakeFlagSwitch(line.switches, '#');
    ReportBackend();
    movra::platform::SetNoSoundDeviceReport([](const char*) { std::fprintf(stderr, "movraplay: no sound device found: playing without sound\n"); });
    FrontEndLink frontEnd = ConnectFrontEnd(number);
    if (number != 0 && !frontEnd.Known() && !frontEnd.Problem().empty())
        std::fprintf(stderr, "movraplay: front-end %d: %s\n", number, frontEnd.Problem().c_str());
    PumpMessages();
    const int status = PlayFiles(line.switches, line.files);
    SendFrontEndReport(frontEnd);
    return status;
}
