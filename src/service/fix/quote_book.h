#pragma once
// The top of each symbol's book as a FIX 4.4 market-data session tells it: snapshots (W) and
// incremental refreshes (X) add, change and delete bid and offer entries, and each refresh
// that leaves a symbol it touched with a bid and an offer gives a quote, the best of each at
// the time of the newest entry it touched. Plain C++ without the engine's types, so it is
// tested and fuzzed on its own; C++14, as the engine's side is built.

#include <cstddef>
#include <string>
#include <vector>

namespace zentravo {
namespace fix {

// MDEntryType (269) and MDUpdateAction (279) values the book reads; other entry types (trades,
// index values, ...) are passed over.
constexpr char kBidEntry = '0';
constexpr char kOfferEntry = '1';
constexpr char kNewEntry = '0';
constexpr char kChangeEntry = '1';
constexpr char kDeleteEntry = '2';
// Entries one side of a symbol keeps at most. The session asks for the top of the book, which a
// venue sends as one entry a side or a few; more are not kept without bound.
constexpr std::size_t kMaxEntriesPerSide = 32;
// Our MarketDataRequest ids begin with this; the symbol's index follows the last '-'.
constexpr const char* kRequestPrefix = "zq";

// One entry of a refresh, as the message carries its fields (empty when absent).
struct BookEntry {
    std::string action; // MDUpdateAction (279); a snapshot's entries are all new
    std::string type;   // MDEntryType (269)
    std::string id;     // MDEntryID (278): the entry a change or delete is about
    std::string price;  // MDEntryPx (270)
    std::string symbol; // Symbol (55) within the entry
    std::string date;   // MDEntryDate (272)
    std::string time;   // MDEntryTime (273)
};

// A snapshot (W) or an incremental refresh (X).
struct Refresh {
    bool snapshot = false;
    std::string symbol;      // Symbol (55) of the message
    std::string requestId;   // MDReqID (262)
    std::string sendingTime; // SendingTime (52)
    std::vector<BookEntry> entries;
};

struct Quote {
    std::size_t symbol = 0; // index into the book's symbols
    double time = 0;        // UTC seconds: the newest entry the refresh touched
    double bid = 0;         // the best bid
    double offer = 0;       // the best offer
    bool snapshot = false;  // the book as it stood when the venue sent it, not a change
    double sent = 0;        // the message's SendingTime; 0 when it had none
    double mid() const { return (bid + offer) / 2; }
    // A bid above the offer is no market; a bid equal to it (locked) is one.
    bool crossed() const { return bid > offer; }
};

// Our request id for the symbol at `index`; `number` tells requests for the same symbol apart.
std::string requestId(const std::string& number, std::size_t index);
// The symbol index one of our request ids names, if below `count`.
bool requestIndex(const std::string& id, std::size_t count, std::size_t& index);

class QuoteBooks {
public:
    // The venue's symbols, in the order the quotes name them by.
    explicit QuoteBooks(std::vector<std::string> symbols);

    // Applies a refresh and appends the quotes it gives, at most one a symbol, in index order.
    // An entry for a symbol that is not ours, without a readable price or time, or that the
    // book has no room for, changes nothing. A snapshot replaces its symbol's book, and gives
    // a quote only when it is newer than the symbol's newest quote: after a new subscription
    // it most often repeats the book already known.
    void apply(const Refresh& refresh, std::vector<Quote>& quotes);

    // The symbol a refresh or entry is about: its own Symbol, else the message's, else the
    // request's. False when none of them is ours.
    bool symbolOf(const std::string& entrySymbol, const Refresh& refresh, std::size_t& index) const;

    std::size_t size() const { return m_symbols.size(); }

private:
    struct Level {
        std::string id;
        double price;
    };
    struct Book {
        std::vector<Level> bids, offers;
        double newest = -1; // time of the newest quote given
    };
    static bool applyEntry(Book& book, const BookEntry& entry, char action);
    void give(std::size_t symbol, double time, const Refresh& refresh, double sent,
              std::vector<Quote>& quotes);

    std::vector<std::string> m_symbols;
    std::vector<Book> m_books;
};

} // namespace fix
} // namespace zentravo
