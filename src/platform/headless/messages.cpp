/*
 * Stands in for message boxes by printing each one to stderr and keeping a record of it under the
 * window mutex, from which Messages returns a copy of the whole list.
 */
#include <cstdio>

#include "platform/headless/state.h"

namespace movra::platform::headless {
using namespace detail;
namespace {

class HeadlessMessages final : public MessageBoxes {
public:
    void ShowMessage(const Window*, const char* title, const char* text, MessageIcon icon) override {
        MessageRecord record{title ? title : "", text ? text : "", icon};
        // Only the printed text loses its carriage returns; the record keeps the text as it was
        // given.
        std::string shown;
        for (char c : record.text)
            if (c != '\r') shown += c;
        std::fprintf(stderr, "%s%s: %s\n", icon == MessageIcon::Error ? "error: " : "", record.title.c_str(),
                     shown.c_str());
        std::lock_guard lock(S().windowMutex);
        S().messages.push_back(std::move(record));
    }
};

}  // namespace

MessageBoxes* detail::NewMessages() { return new HeadlessMessages; }

std::vector<MessageRecord> Messages() {
    std::lock_guard lock(S().windowMutex);
    return S().messages;
}

}  // namespace movra::platform::headless
