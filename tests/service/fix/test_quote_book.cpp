// The quote book: what snapshots and incremental refreshes of a FIX market-data session make
// of each symbol's best bid and offer, and when they give a quote.
#include "fix/quote_book.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using zentravo::fix::BookEntry;
using zentravo::fix::kMaxEntriesPerSide;
using zentravo::fix::Quote;
using zentravo::fix::QuoteBooks;
using zentravo::fix::Refresh;

namespace {

constexpr double kDay = 1704153600; // 2024-01-02T00:00Z
// This is 36030 seconds into the day, later than the entry times used below, so a quote time taken
// from an entry cannot be confused with the sending time.
const char* const kSent = "20240102-10:00:30.000";

// Action 0 adds, 1 changes and 2 deletes; type 0 is a bid. Price and time stay text, as in a FIX
// message, so that rows can pass empty or malformed ones.
BookEntry bid(const std::string& price, const std::string& time = "10:00:01",
              const std::string& action = "0", const std::string& id = "") {
    BookEntry e;
    e.action = action;
    e.type = "0";
    e.price = price;
    e.time = time;
    e.id = id;
    return e;
}

BookEntry offer(const std::string& price, const std::string& time = "10:00:01",
                const std::string& action = "0", const std::string& id = "") {
    BookEntry e = bid(price, time, action, id);
    e.type = "1";
    return e;
}

BookEntry of(BookEntry e, const std::string& symbol) {
    e.symbol = symbol;
    return e;
}

Refresh snapshot(const std::string& symbol, std::vector<BookEntry> entries) {
    Refresh r;
    r.snapshot = true;
    r.symbol = symbol;
    r.sendingTime = kSent;
    r.entries = std::move(entries);
    return r;
}

// Entries without a Symbol of their own are EURUSD's.
Refresh incremental(std::vector<BookEntry> entries, const std::string& requestId = "") {
    Refresh r;
    r.requestId = requestId;
    r.sendingTime = kSent;
    for (BookEntry& e : entries)
        if (e.symbol.empty()) e.symbol = "EURUSD";
    r.entries = std::move(entries);
    return r;
}

struct Expected {
    std::size_t symbol;
    double bid, offer;
    double time; // seconds into the day
};

std::string shown(const std::vector<Quote>& quotes) {
    std::string out;
    for (const Quote& q : quotes) {
        char line[128];
        std::snprintf(line, sizeof line, "[%zu %.5f/%.5f at %.3f] ", q.symbol, q.bid, q.offer,
                      q.time - kDay);
        out += line;
    }
    return out;
}

TEST(QuoteBooks, GiveTheBestBidAndOfferAsRefreshesChangeThem) {
    struct Case {
        const char* name;
        std::vector<Refresh> refreshes;
        std::vector<Expected> quotes;
    };
    std::vector<BookEntry> deep;
    // Runs one past the limit with distinct ids, so that no entry replaces another. The extra bid,
    // 1.3, is higher than the rest and would be the best if there were room. The no-room-for-more
    // row expects 1.09, from i = 9, which holds for a limit from 10 to 91, as i = 91 would give
    // 1.091.
    for (std::size_t i = 0; i <= kMaxEntriesPerSide; ++i)
        deep.push_back(bid(i == kMaxEntriesPerSide ? "1.3" : "1.0" + std::to_string(i), "10:00:01",
                           "0", "b" + std::to_string(i)));
    deep.push_back(offer("1.4"));
    // A quote needs a price on both sides and a time later than the symbol's last quote, so a
    // repeated snapshot gives none. In entries-by-id, deleting b, the best at 1.12, uncovers a at
    // 1.10 and gives a quote at 36002. The change under the unknown id new leaves the best bid at
    // 1.11, yet a quote still comes, because 36004 is later.
    const Case cases[] = {
        {"snapshot", {snapshot("EURUSD", {bid("1.08500"), offer("1.08510", "10:00:02")})},
         {{0, 1.085, 1.0851, 36002}}},
        {"snapshot-one-side", {snapshot("EURUSD", {bid("1.08500")})}, {}},
        {"snapshot-no-newer-than-the-last-quote",
         {snapshot("EURUSD", {bid("1.085"), offer("1.086")}),
          snapshot("EURUSD", {bid("1.085"), offer("1.086")}),
          snapshot("EURUSD", {bid("1.084"), offer("1.086", "10:00:05")})},
         {{0, 1.085, 1.086, 36001}, {0, 1.084, 1.086, 36005}}},
        {"snapshot-replaces-the-book",
         {snapshot("EURUSD", {bid("1.085", "10:00:01", "0", "a"), offer("1.086")}),
          snapshot("EURUSD", {bid("1.080", "10:00:02", "0", "b"), offer("1.086")})},
         {{0, 1.085, 1.086, 36001}, {0, 1.080, 1.086, 36002}}},
        {"both-sides-in-one-refresh-are-one-quote",
         {incremental({bid("1.1"), offer("1.2", "10:00:03")})},
         {{0, 1.1, 1.2, 36003}}},
        {"one-side-changes",
         {incremental({bid("1.1"), offer("1.2")}), incremental({bid("1.15", "10:00:04", "1")})},
         {{0, 1.1, 1.2, 36001}, {0, 1.15, 1.2, 36004}}},
        {"a-deleted-side-waits-for-a-new-price",
         {incremental({bid("1.1"), offer("1.2")}), incremental({bid("", "10:00:02", "2")}),
          incremental({offer("1.19", "10:00:03", "1")}), incremental({bid("1.12", "10:00:04")})},
         {{0, 1.1, 1.2, 36001}, {0, 1.12, 1.19, 36004}}},
        {"entries-by-id",
         {incremental({bid("1.10", "10:00:01", "0", "a"), bid("1.12", "10:00:01", "0", "b"),
                       offer("1.2")}),
          incremental({bid("", "10:00:02", "2", "b")}),
          incremental({bid("1.11", "10:00:03", "1", "a")}),
          incremental({bid("1.09", "10:00:04", "1", "new")})},
         {{0, 1.12, 1.2, 36001},
          {0, 1.10, 1.2, 36002},
          {0, 1.11, 1.2, 36003},
          {0, 1.11, 1.2, 36004}}},
        {"deleting-an-unknown-id-changes-nothing",
         {incremental({bid("1.1", "10:00:01", "0", "a"), offer("1.2")}),
          incremental({bid("", "10:00:02", "2", "zz")})},
         {{0, 1.1, 1.2, 36001}}},
        {"two-offers-the-lower-is-best",
         {incremental({bid("1.1"), offer("1.3", "10:00:01", "0", "x"),
                       offer("1.2", "10:00:01", "0", "y")})},
         {{0, 1.1, 1.2, 36001}}},
        {"symbols-in-index-order",
         {incremental({of(bid("150.1"), "USDJPY"), of(offer("150.2"), "USDJPY"), bid("1.1"),
                       offer("1.2")})},
         {{0, 1.1, 1.2, 36001}, {1, 150.1, 150.2, 36001}}},
        {"unknown-symbol", {incremental({of(bid("1"), "XAUUSD"), of(offer("2"), "XAUUSD")})}, {}},
        {"symbol-by-request",
         {[] {
             // incremental fills in EURUSD, so the symbols are cleared afterwards; the book then
             // has only the request id to go by, whose final 1 points at USDJPY.
             Refresh r = incremental({bid("150.1"), offer("150.3")}, "zq1-1");
             for (BookEntry& e : r.entries)
                 e.symbol.clear();
             return r;
         }()},
         {{1, 150.1, 150.3, 36001}}},
        {"no-price",
         {incremental({bid("1.1"), offer("1.2")}),
          incremental({bid("abc", "10:00:02", "1"), bid("0", "10:00:02", "1"),
                       bid("-1", "10:00:02", "1"), bid("nan", "10:00:02", "1"),
                       bid("inf", "10:00:02", "1"), bid("1e400", "10:00:02", "1"),
                       bid("1.1x", "10:00:02", "1"), bid("", "10:00:02", "1")})},
         {{0, 1.1, 1.2, 36001}}},
        {"other-entry-types", {incremental({bid("1.1"), offer("1.2"), [] {
                                   // If this counted, its price of 5 would beat the bid and its
                                   // 10:00:09 would move the quote's time; the expected quote
                                   // shows neither.
                                   BookEntry trade = bid("5", "10:00:09");
                                   trade.type = "2";
                                   return trade;
                               }()})},
         {{0, 1.1, 1.2, 36001}}},
        {"unknown-action", {incremental({bid("1.1", "10:00:01", "7"), offer("1.2")})}, {}},
        {"no-time-takes-the-sending-time", {incremental({bid("1.1", ""), offer("1.2", "")})},
         {{0, 1.1, 1.2, 36030}}},
        {"no-room-for-more", {incremental(deep)}, {{0, 1.09, 1.4, 36001}}},
        {"locked", {incremental({bid("1.2"), offer("1.2")})}, {{0, 1.2, 1.2, 36001}}},
        {"crossed-is-given-as-it-is", {incremental({bid("1.3"), offer("1.2")})},
         {{0, 1.3, 1.2, 36001}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New books for each row, since they remember prices and the time of the last quote. The
        // order of the names fixes the indexes: EURUSD is 0 and USDJPY is 1.
        QuoteBooks books({"EURUSD", "USDJPY"});
        std::vector<Quote> quotes;
        for (const Refresh& r : c.refreshes)
            books.apply(r, quotes);
        // This has to be ASSERT: the loop below indexes c.quotes by the number of quotes received,
        // and would run past its end if more came than expected.
        ASSERT_EQ(quotes.size(), c.quotes.size()) << shown(quotes);
        for (std::size_t i = 0; i < quotes.size(); ++i) {
            EXPECT_EQ(quotes[i].symbol, c.quotes[i].symbol) << shown(quotes);
            EXPECT_DOUBLE_EQ(quotes[i].bid, c.quotes[i].bid) << shown(quotes);
            EXPECT_DOUBLE_EQ(quotes[i].offer, c.quotes[i].offer) << shown(quotes);
            EXPECT_DOUBLE_EQ(quotes[i].time, kDay + c.quotes[i].time) << shown(quotes);
            // The sending time is kept beside the quote's own time, and is 10:00:30 for every
            // refresh here, whatever its entries say.
            EXPECT_DOUBLE_EQ(quotes[i].sent, kDay + 36030) << shown(quotes);
        }
    }
}

// The flag follows the refresh that caused the quote: the second quote still uses the offer the
// snapshot brought, but is marked as a change.
TEST(QuoteBooks, TellASnapshotFromAChange) {
    QuoteBooks books({"EURUSD"});
    std::vector<Quote> quotes;
    books.apply(snapshot("EURUSD", {bid("1.1"), offer("1.2")}), quotes);
    books.apply(incremental({bid("1.15", "10:00:02", "1")}), quotes);
    ASSERT_EQ(quotes.size(), 2u);
    EXPECT_TRUE(quotes[0].snapshot);
    EXPECT_FALSE(quotes[1].snapshot);
    EXPECT_FALSE(quotes[1].crossed());
}

TEST(QuoteBooks, ReadOnlyTheirOwnRequestIds) {
    struct Case {
        const char* id;
        bool ours;
        std::size_t index;
    };
    // With a count of 12 the valid indexes are 0 to 11, so 11 passes and 12 does not. The text
    // after the dash must be digits to its end, which refuses 1a and an empty number, and
    // 99999999999999999999 is more than 64 bits hold.
    const Case cases[] = {
        {"zq1-0", true, 0},
        {"zq12.3-11", true, 11},
        {"zq1-12", false, 0},
        {"zq1-", false, 0},
        {"xx1-1", false, 0},
        {"zq1-1a", false, 0},
        {"zq-99999999999999999999", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        std::size_t index = 99;
        EXPECT_EQ(zentravo::fix::requestIndex(c.id, 12, index), c.ours);
        if (c.ours) EXPECT_EQ(index, c.index);
    }
    // An id made by requestId must be read back to the same index, even with a dot in its first
    // part. 99 lies outside the range, so a call that left index alone would show.
    std::size_t index = 99;
    EXPECT_TRUE(zentravo::fix::requestIndex(zentravo::fix::requestId("7.2", 5), 12, index));
    EXPECT_EQ(index, 5u);
}

} // namespace
