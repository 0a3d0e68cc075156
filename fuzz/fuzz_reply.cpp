// The reply path of the board: a body from the network is descrambled, cut at its first zero
// byte, split into items and walked into records. Any byte string must come through with the
// message's invariants intact.
#include "feed/instruments.h"
#include "feed/message.h"
#include "feed/scramble.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace feed = zentravo::feed;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = feed::messageText({reinterpret_cast<const char*>(data), size});
    const feed::ParsedMessage m = feed::parseMessage(text);

    for (const std::string& item : m.items)
        if (item.find_first_of(std::string_view(";\r\n\0", 4)) != std::string::npos) std::abort();
    if (!m.tagged && !m.records.empty()) std::abort();
    if (m.tagged) {
        const std::size_t whole = m.items.size() < feed::kHeaderItems
                                      ? 0
                                      : (m.items.size() - feed::kHeaderItems) / feed::kRecordItems;
        if (m.records.size() != whole) std::abort();
    }
    for (const feed::FeedRecord& r : m.records) {
        if (r.symbol == feed::kTradeLogSymbol) {
            for (const std::string& line : feed::SplitFields(feed::kLogLineSeparator, r.c1))
                if (line.find('|') != std::string::npos) std::abort();
        } else if (const auto i = feed::findInstrument(r.symbol)) {
            if (i->page < 1 || i->page > 2 || i->row < 1 || i->row > feed::kRowsPerPage)
                std::abort();
        }
    }
    return 0;
}
