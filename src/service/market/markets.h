#pragma once
// What the service knows about each of the twelve instruments beyond the message key: how
// many decimals its price is quoted with, the other names it goes by in data files and tick
// feeds, and the level and one-minute volatility the simulated market gives it.

#include "feed/instruments.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zentravo::service {

inline constexpr std::size_t kInstrumentCount = feed::kInstruments.size();

struct Market {
    std::string_view key;         // as in feed::kInstruments, which this table follows row by row
    std::string_view displayName; // likewise
    int decimals;                 // quoted price precision
    double level;                 // a realistic price to start the simulation from
    double minuteVolatility;      // standard deviation of one minute's log return
    std::string_view aliases;     // other names, space separated (tickers, vendor symbols)
};

// Indexed like feed::kInstruments (the check below holds them in step). Volatilities: about 0.5 % a
// day for the major pairs and 0.7 % for GBP/JPY over 1440 minutes; 1.3 % to 2 % a day for the
// stocks over a 390-minute session.
inline constexpr std::array<Market, kInstrumentCount> kMarkets{{
    {"EURUSD", "EUR/USD", 5, 1.0850, 0.00013, "EUR/USD"},
    {"EURCHF", "EUR/CHF", 5, 0.9400, 0.00011, "EUR/CHF"},
    {"AUDUSD", "AUD/USD", 5, 0.6600, 0.00017, "AUD/USD"},
    {"USDJPY", "USD/JPY", 3, 150.00, 0.00015, "USD/JPY"},
    {"GBPJPY", "GBP/JPY", 3, 190.00, 0.00019, "GBP/JPY"},
    {"GBPUSD", "GBP/USD", 5, 1.2700, 0.00014, "GBP/USD"},
    {"Apple", "APPLE", 2, 230.00, 0.00080, "AAPL"},
    {"Dell", "DELL", 2, 120.00, 0.00110, "DELL"},
    {"Coca Cola", "COCA COLA", 2, 62.000, 0.00055, "KO"},
    {"Goldman Sachs", "GOLDMAN SACHS", 2, 520.00, 0.00080, "GS"},
    {"Amazon", "AMAZON", 2, 190.00, 0.00095, "AMZN"},
    {"Barclays", "BARCLAYS", 4, 2.4000, 0.00090, "BARC BARC.L"},
}};

constexpr bool marketsFollowTheInstruments() {
    for (std::size_t i = 0; i < kInstrumentCount; ++i)
        if (kMarkets[i].key != feed::kInstruments[i].key ||
            kMarkets[i].displayName != feed::kInstruments[i].displayName)
            return false;
    return true;
}
static_assert(marketsFollowTheInstruments(), "kMarkets must follow feed::kInstruments row by row");

// The instrument a symbol names: its message key, its display name or an alias, compared
// without case, spaces, '/', '_', '-' or '.' ("eur/usd", "EURUSD", "coca-cola", "AAPL").
std::optional<std::size_t> findInstrumentLoosely(std::string_view symbol);

// The instrument a data file is named after: the whole stem, or one of its parts cut at
// '_', '-', '.' or ' ' ("EURUSD.csv", "DAT_ASCII_EURUSD_M1_2024.csv", "AAPL-1m.csv").
// Empty when no part names one, or parts name different instruments.
std::optional<std::size_t> instrumentFromFileName(std::string_view path);

// A price shown to a trader has the instrument's quoted decimals, or one more when it falls
// between two quotes, as the mid of a bid and an offer a tick apart does: "0.660805 -> 0.66081".
inline constexpr int kMidExtraDecimals = 1;
// A price written as a record (the history's CSV) has as many decimals as it takes to read back
// as the price, up to this many: 1.0850123456 from a tick line stays so, 1.0847 too.
inline constexpr int kMaxRecordDecimals = 12;
// How near a decimal must read back to a price to be the price: the error of a mid computed in
// binary, far below any market's tick.
inline constexpr double kPriceTolerance = 1e-12;

// The price as a trader reads it, '.' as the decimal point.
std::string formatPrice(std::size_t instrument, double price);
// The price as a record keeps it: the shortest decimal that is the price, never binary noise
// ("0.6604000000000001" is "0.6604").
std::string recordPrice(double price);

} // namespace zentravo::service
