/*
 * Keeps one book of bids and offers per symbol and turns each refresh into quotes. For each entry,
 * apply() finds the symbol, reads the time and lets applyEntry() change one side of the book;
 * give() then appends the best bid and offer if both sides have entries. A snapshot is built apart
 * and swapped in whole, while incremental entries change the kept book in place. A symbol's index
 * is its position in both m_symbols and m_books, and is also what request ids carry. Nothing here
 * locks, so calls on one QuoteBooks must not overlap.
 */
#include "fix/quote_book.h"

#include "fix/fix_time.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

namespace zentravo {
namespace fix {
namespace {

// A price as the venue wrote it: a finite decimal above zero, nothing after it.
bool readPrice(const std::string& text, double& out) {
    // strtod alone would also take leading spaces, hex, "inf" and "nan"; the character filter
    // keeps these out.
    if (text.empty() || text.find_first_not_of("0123456789.-+eE") != std::string::npos)
        return false;
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    // "1.2-3" passes the filter but stops strtod at the '-', and "1e999" overflows to infinity:
    // both are refused here.
    return end == text.c_str() + text.size() && std::isfinite(out) && out > 0;
}

std::vector<std::string>::const_iterator find(const std::vector<std::string>& symbols,
                                              const std::string& symbol) {
    return std::find(symbols.begin(), symbols.end(), symbol);
}

} // namespace

std::string requestId(const std::string& number, std::size_t index) {
    // Number "3.7" and index 2 give "zq3.7-2".
    return std::string(kRequestPrefix) + number + "-" + std::to_string(index);
}

bool requestIndex(const std::string& id, std::size_t count, std::size_t& index) {
    const std::size_t dash = id.rfind('-');
    if (id.compare(0, std::strlen(kRequestPrefix), kRequestPrefix) != 0 ||
        dash == std::string::npos)
        return false;
    const std::string digits = id.substr(dash + 1);
    // Nine digits at most, so the value fits even a 32-bit unsigned long and strtoul cannot
    // overflow.
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    index = static_cast<std::size_t>(std::strtoul(digits.c_str(), nullptr, 10));
    // index is already written when this is false, so callers may use it only after true.
    return index < count;
}

// m_books is sized from the member, as the parameter has been moved from; this needs m_symbols
// declared before m_books.
QuoteBooks::QuoteBooks(std::vector<std::string> symbols)
    : m_symbols(std::move(symbols)), m_books(m_symbols.size()) {}

bool QuoteBooks::symbolOf(const std::string& entrySymbol, const Refresh& refresh,
                          std::size_t& index) const {
    const std::string& named = entrySymbol.empty() ? refresh.symbol : entrySymbol;
    // A name that is given but unknown ends the search: the request id counts only when both names
    // are empty.
    if (!named.empty()) {
        const auto at = find(m_symbols, named);
        if (at == m_symbols.end()) return false;
        index = static_cast<std::size_t>(at - m_symbols.begin());
        return true;
    }
    return requestIndex(refresh.requestId, m_symbols.size(), index);
}

// True when the entry was accepted, so that its time counts towards the quote.
bool QuoteBooks::applyEntry(Book& book, const BookEntry& entry, char action) {
    if (entry.type.size() != 1) return false;
    const bool bid = entry.type[0] == kBidEntry;
    if (!bid && entry.type[0] != kOfferEntry) return false;
    std::vector<Level>& side = bid ? book.bids : book.offers;
    // An entry without an id is the side's one entry of a top-of-book feed.
    const auto same =
        std::find_if(side.begin(), side.end(), [&](const Level& l) { return l.id == entry.id; });
    if (action == kDeleteEntry) {
        if (entry.id.empty()) {
            side.clear();
            return true;
        }
        if (same == side.end()) return false;
        side.erase(same);
        return true;
    }
    if (action != kNewEntry && action != kChangeEntry) return false;
    double price;
    if (!readPrice(entry.price, price)) return false;
    // New and change are treated alike: a known id gets the new price, even on a full side, and an
    // unknown one is added.
    if (same != side.end()) {
        same->price = price;
        return true;
    }
    if (side.size() >= kMaxEntriesPerSide) return false;
    side.push_back(Level{entry.id, price});
    return true;
}

void QuoteBooks::give(std::size_t symbol, double time, const Refresh& refresh, double sent,
                      std::vector<Quote>& quotes) {
    Book& book = m_books[symbol];
    if (book.bids.empty() || book.offers.empty()) return;
    // An incremental refresh may carry an older time; newest never moves back.
    book.newest = std::max(book.newest, time);
    Quote q;
    q.symbol = symbol;
    q.time = time;
    q.bid =
        std::max_element(book.bids.begin(), book.bids.end(), [](const Level& a, const Level& b) {
            return a.price < b.price;
        })->price;
    q.offer = std::min_element(book.offers.begin(), book.offers.end(),
                               [](const Level& a, const Level& b) { return a.price < b.price; })
                  ->price;
    q.snapshot = refresh.snapshot;
    q.sent = sent;
    quotes.push_back(q);
}

void QuoteBooks::apply(const Refresh& refresh, std::vector<Quote>& quotes) {
    double sent = 0;
    if (!parseUtcTimestamp(refresh.sendingTime, sent)) sent = 0;
    if (refresh.snapshot) {
        std::size_t symbol;
        if (!symbolOf(std::string(), refresh, symbol)) return;
        Book fresh;
        // Carried over so that a repeated snapshot is recognised: with newest at 100, entries
        // timed 98 and 100 replace the book but give no quote.
        fresh.newest = m_books[symbol].newest;
        // Stays -1 when no entry is accepted, which is never above newest, so no quote follows.
        double time = -1;
        for (const BookEntry& entry : refresh.entries) {
            double t;
            if (entryTime(entry.date, entry.time, sent, t) && applyEntry(fresh, entry, kNewEntry))
                time = std::max(time, t);
        }
        m_books[symbol] = fresh;
        if (time > fresh.newest) give(symbol, time, refresh, sent, quotes);
        return;
    }
    std::map<std::size_t, double> touched; // symbol: its newest entry's time, in index order
    for (const BookEntry& entry : refresh.entries) {
        std::size_t symbol;
        double t;
        // applyEntry comes last because it changes the book: an entry with an unknown symbol or
        // unreadable time must fail before it.
        if (entry.action.size() != 1 || !symbolOf(entry.symbol, refresh, symbol) ||
            !entryTime(entry.date, entry.time, sent, t) ||
            !applyEntry(m_books[symbol], entry, entry.action[0]))
            continue;
        const auto at = touched.find(symbol);
        if (at == touched.end())
            touched[symbol] = t;
        else
            at->second = std::max(at->second, t);
    }
    // Both sides of a quote often come in one message: one quote for it, not two.
    for (const auto& s : touched)
        give(s.first, s.second, refresh, sent, quotes);
}

} // namespace fix
} // namespace zentravo
