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

// As the message box shows it: without CRs and one of the two leading spaces.
void PrintUsage() {
    std::string plain;
    for (char c : movra::player::UsageText())
        if (c != '\r') plain += c;
    std::printf("%s\n", plain.c_str() + 1);
}

// Says so when no desktop could be found and the run goes to the headless backend.
void ReportBackend() {
    // A backend named in the environment is a deliberate choice and gets no notice; an empty value
    // counts as unset.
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
    CommandLine line = SplitArguments(argc, argv);
    if (line.help) {
        PrintUsage();
        return 0;
    }
    if (line.version) {
        std::printf("movraplay %s\n", MOVRA_VERSION);
        return 0;
    }
    if (!line.badOption.empty()) {
        std::fprintf(stderr, "movraplay: unknown option %s (try --help)\n", line.badOption.c_str());
        return 1;
    }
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
