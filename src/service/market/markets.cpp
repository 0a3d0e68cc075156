/*
 * Finds the instrument meant by a symbol or a file name, and writes prices as text. Both lookups
 * compare spellings reduced by normalized, and the index they return serves kInstruments and
 * kMarkets alike. Both price writers share decimal and differ in the range of decimals they allow.
 */
#include "market/markets.h"

#include "text/numbers.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace zentravo::service {
namespace {

// "coca-cola" becomes "COCACOLA". Any character beyond letters, digits and the listed separators
// empties the result, which findInstrumentLoosely takes as no match.
std::string normalized(std::string_view symbol) {
    std::string out;
    for (char c : symbol) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u))
            out.push_back(static_cast<char>(std::toupper(u)));
        else if (c != ' ' && c != '/' && c != '_' && c != '-' && c != '.')
            return {};
    }
    return out;
}

bool namesInstrument(const std::string& wanted, std::size_t i) {
    const feed::Instrument& instrument = feed::kInstruments[i];
    if (wanted == normalized(instrument.key) || wanted == normalized(instrument.displayName))
        return true;
    std::string_view aliases = kMarkets[i].aliases;
    while (!aliases.empty()) {
        const auto space = aliases.find(' ');
        if (wanted == normalized(aliases.substr(0, space))) return true;
        if (space == std::string_view::npos) break;
        aliases.remove_prefix(space + 1);
    }
    return false;
}

} // namespace

std::optional<std::size_t> findInstrumentLoosely(std::string_view symbol) {
    const std::string wanted = normalized(symbol);
    if (wanted.empty()) return std::nullopt;
    for (std::size_t i = 0; i < kInstrumentCount; ++i)
        if (namesInstrument(wanted, i)) return i;
    return std::nullopt;
}

std::optional<std::size_t> instrumentFromFileName(std::string_view path) {
    if (const auto slash = path.find_last_of('/'); slash != std::string_view::npos)
        path.remove_prefix(slash + 1);
    if (const auto dot = path.find_last_of('.'); dot != std::string_view::npos && dot > 0)
        path = path.substr(0, dot);
    // The whole stem goes first because cutting can destroy a name: neither "Coca" nor "Cola"
    // names an instrument by itself.
    if (auto whole = findInstrumentLoosely(path)) return whole;

    std::optional<std::size_t> found;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto end = path.find_first_of("_-. ", start);
        const auto part = path.substr(start, end == std::string_view::npos ? end : end - start);
        if (auto i = findInstrumentLoosely(part)) {
            // The same instrument named twice is fine; "AAPL_DELL.csv" names two and gives none.
            if (found && *found != *i) return std::nullopt;
            found = i;
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return found;
}

namespace {

// The fewest decimals from `fewest` to `most` that read back as the price; `most` when none.
std::string decimal(double price, int fewest, int most) {
    // AUD/USD at 0.660805 fails to read back at 5 decimals and is returned at 6. Reaching `most`
    // ends the loop whatever the text reads back as. The tolerance is relative, so a price of 0
    // has to match exactly, which "0" does.
    for (int decimals = fewest;; ++decimals) {
        std::string text = fixedDecimals(price, decimals);
        if (decimals >= most || std::fabs(std::strtod(text.c_str(), nullptr) - price) <=
                                    std::fabs(price) * kPriceTolerance)
            return text;
    }
}

} // namespace

std::string formatPrice(std::size_t instrument, double price) {
    const int quoted = kMarkets[instrument].decimals;
    return decimal(price, quoted, quoted + kMidExtraDecimals);
}

std::string recordPrice(double price) {
    return decimal(price, 0, kMaxRecordDecimals);
}

} // namespace zentravo::service
