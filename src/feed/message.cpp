#include "feed/message.h"

#include "feed/scramble.h"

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

std::string messageText(std::string_view body) {
    return Descramble(body.substr(0, body.find('\0')));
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

ParsedMessage parseMessage(std::string_view text) {
    ParsedMessage parsed;
    parsed.items = SplitFields(kItemSeparator, text);
    parsed.tagged = hasVersionTag(text);
    if (parsed.tagged) parsed.records = walkRecords(parsed.items);
    return parsed;
}

std::string buildMessage(const MessageHeader& header, const std::vector<FeedRecord>& records) {
    const auto itemsOf = [](const FeedRecord& r) {
        return std::array<const std::string*, kRecordItems>{&r.symbol, &r.c1, &r.c2, &r.c3,
                                                            &r.c4,     &r.c5, &r.c6};
    };
    // One allocation: the size is known before the first byte is written.
    std::size_t size = kVersionTag.size();
    for (const std::string_view h : header)
        size += 1 + h.size();
    for (const FeedRecord& r : records)
        for (const std::string* i : itemsOf(r))
            size += 1 + i->size();
    std::string out;
    out.reserve(size);
    out += kVersionTag;
    const auto item = [&out](std::string_view text) {
        out.push_back(kItemSeparator);
        out += text;
    };
    for (const std::string_view h : header)
        item(h);
    for (const FeedRecord& r : records)
        for (const std::string* i : itemsOf(r))
            item(*i);
    return out;
}

} // namespace zentravo::feed
