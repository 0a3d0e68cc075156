// Market-data messages come from a venue. Each line of the input is one message body: its
// first byte says which (W: a snapshot, anything else: an incremental refresh), the rest are
// the body's fields, parsed with the service's data dictionary as the engine parses them.
// Whatever the bytes, the quote book may only give quotes for its own symbols, with prices
// that are finite and above zero and a finite time; and no message may bring it down.
#include "fix/market_data.h"
#include "fix/quote_book.h"

#include <quickfix/DataDictionary.h>
#include <quickfix/Message.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#ifndef ZENTRAVO_FIX_DICTIONARY_SOURCE
#error "the build names the data dictionary"
#endif

namespace {

const FIX::DataDictionary& dictionary() {
    static const std::unique_ptr<FIX::DataDictionary> loaded(
        new FIX::DataDictionary(ZENTRAVO_FIX_DICTIONARY_SOURCE));
    return *loaded;
}

std::string framed(char type, const std::string& body) {
    const std::string head = std::string("35=") + type +
                             "\x01"
                             "49=VENUE\x01"
                             "56=ZENTRAVO\x01"
                             "34=2\x01"
                             "52=20240102-10:00:30.000\x01";
    const std::string inner = head + body;
    std::string text = "8=FIX.4.4\x01"
                       "9=" +
                       std::to_string(inner.size()) + "\x01" + inner;
    unsigned sum = 0;
    for (const char c : text)
        sum += static_cast<unsigned char>(c);
    char trailer[16];
    std::snprintf(trailer, sizeof trailer, "10=%03u\x01", sum % 256);
    return text + trailer;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    zentravo::fix::QuoteBooks books({"EURUSD", "USDJPY", "AAPL"});
    zentravo::fix::Refresh refresh;
    std::vector<zentravo::fix::Quote> quotes;
    std::size_t start = 0;
    while (start < input.size()) {
        std::size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        const std::string line = input.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        FIX::Message message;
        try {
            message.setString(framed(line[0] == 'W' ? 'W' : 'X', line.substr(1)), true,
                              &dictionary(), &dictionary());
        } catch (const std::exception&) {
            continue; // the engine refuses it before the book sees it
        }
        if (!zentravo::fix::readRefresh(message, refresh)) std::abort();
        quotes.clear();
        books.apply(refresh, quotes);
        for (const zentravo::fix::Quote& q : quotes)
            if (q.symbol >= books.size() || !std::isfinite(q.bid) || !(q.bid > 0) ||
                !std::isfinite(q.offer) || !(q.offer > 0) || !std::isfinite(q.time))
                std::abort();
    }
    return 0;
}
