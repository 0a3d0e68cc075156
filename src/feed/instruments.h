#pragma once
// The twelve instruments of the board: their key in the message, the page and row that
// show them, and the name the board and the trade log display.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace zentravo::feed {

inline constexpr int kCurrencyPage = 1;
inline constexpr int kStockPage = 2;
inline constexpr int kRowsPerPage = 6;

struct Instrument {
    std::string_view key;         // as it travels in the message
    int page;                     // kCurrencyPage or kStockPage
    int row;                      // 1..6
    std::string_view displayName; // as the board shows it

    // Its place in kInstruments, page by page and row by row, which the service's tables of
    // instruments follow.
    constexpr std::size_t index() const {
        return static_cast<std::size_t>((page - 1) * kRowsPerPage + (row - 1));
    }
};

inline constexpr std::array<Instrument, 12> kInstruments{{
    {"EURUSD", kCurrencyPage, 1, "EUR/USD"},
    {"EURCHF", kCurrencyPage, 2, "EUR/CHF"},
    {"AUDUSD", kCurrencyPage, 3, "AUD/USD"},
    {"USDJPY", kCurrencyPage, 4, "USD/JPY"},
    {"GBPJPY", kCurrencyPage, 5, "GBP/JPY"},
    {"GBPUSD", kCurrencyPage, 6, "GBP/USD"},
    {"Apple", kStockPage, 1, "APPLE"},
    {"Dell", kStockPage, 2, "DELL"},
    {"Coca Cola", kStockPage, 3, "COCA COLA"},
    {"Goldman Sachs", kStockPage, 4, "GOLDMAN SACHS"},
    {"Amazon", kStockPage, 5, "AMAZON"},
    {"Barclays", kStockPage, 6, "BARCLAYS"},
}};

// Exact, case-sensitive lookup of a message key: the one lookup of a key, with its page, row
// and index.
constexpr std::optional<Instrument> findInstrument(std::string_view key) {
    for (const Instrument& i : kInstruments)
        if (i.key == key) return i;
    return std::nullopt;
}

// The instrument shown on `page` in `row`; both must be in range.
constexpr const Instrument& instrumentAt(int page, int row) {
    return kInstruments[Instrument{{}, page, row, {}}.index()];
}

constexpr bool indexesFollowTheTable() {
    for (std::size_t i = 0; i < kInstruments.size(); ++i)
        if (kInstruments[i].index() != i) return false;
    return true;
}
static_assert(indexesFollowTheTable());

} // namespace zentravo::feed
