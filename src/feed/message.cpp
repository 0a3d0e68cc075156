#include "message.h"

#include <algorithm>

namespace zentravo::feed {

std::vector<std::string> SplitFields(char separator, std::string_view text, std::size_t maxItems) {
    std::vector<std::string> items;
    // One allocation for the list, however many items a long text holds.
    const auto breaks =
        static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [&](char c) {
            return c == separator || c == '\n' || c == '\r';
        }));
    items.reserve(std::min(breaks + 1, maxItems));
    std::string current;
    bool pending = false; // an item has started (possibly empty) and not yet been cut
    for (std::size_t i = 0; i < text.size() && items.size() < maxItems; ++i) {
        const char c = text[i];
        if (c == separator || c == '\n' || c == '\r') {
            items.push_back(std::move(current));
            current.clear();
            pending = false;
            // CR LF is one break; a separator becomes CR LF, so it never pairs with a
            // following LF of the text (";\n" gives an empty item between them).
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            continue;
        }
        current.push_back(c);
        pending = true;
    }
    if (pending) items.push_back(std::move(current));
    return items;
}

std::string joinFields(char separator, const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out.push_back(separator);
        out += items[i];
    }
    return out;
}

std::string_view cutAtFirstZero(std::string_view bytes) {
    const auto zero = bytes.find('\0');
    return zero == std::string_view::npos ? bytes : bytes.substr(0, zero);
}

bool hasVersionTag(std::string_view text) {
    return text.starts_with(kVersionTag);
}

std::vector<FeedRecord> walkRecords(const std::vector<std::string>& items) {
    std::vector<FeedRecord> records;
    if (items.size() > kHeaderItems) records.reserve((items.size() - kHeaderItems) / kRecordItems);
    for (std::size_t i = kHeaderItems; i + kRecordItems - 1 < items.size(); i += kRecordItems) {
        records.push_back(FeedRecord{items[i], items[i + 1], items[i + 2], items[i + 3],
                                     items[i + 4], items[i + 5], items[i + 6]});
    }
    return records;
}

ParsedMessage parseMessage(std::string_view descrambled) {
    ParsedMessage parsed;
    const std::string_view text = cutAtFirstZero(descrambled);
    parsed.items = SplitFields(kItemSeparator, text);
    parsed.tagged = hasVersionTag(text);
    if (parsed.tagged) parsed.records = walkRecords(parsed.items);
    return parsed;
}

} // namespace zentravo::feed
