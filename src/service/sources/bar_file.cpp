/*
 * Turns the text of bar files into bars and merges several files into one time-ordered stream. The
 * first line that is not empty fixes the separator and the column layout for the whole file; later
 * lines are split by that layout, and both layouts end in one common check of instrument, prices,
 * volume and time order. The first error ends the reading and drops the bars gathered so far, so a
 * result holds either bars or an error. The merge gives up on the first bad file, then sorts by
 * time and instrument and refuses a bar found twice.
 */
#include "sources/bar_file.h"

#include "market/markets.h"
#include "text/parsing.h"
#include "text/utc_time.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

namespace zentravo::service {
namespace {

// Bar files are small text files; anything far larger is not one.
constexpr std::size_t kMaxBarFileBytes = std::size_t{1} << 30;

// Left in place, these bytes would stick to the first field, and neither a time nor a column name
// would be recognized there.
constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// The order matters: layoutFromHeader() uses the value as an index into its seven slots, Time
// being 0 and Symbol 6. Other must stay last, since it has no slot.
enum class Column { Time, Open, High, Low, Close, Volume, Symbol, Other };

// The fields are views into `line` and live no longer than its text. A separator at the end gives
// a last empty field: "1,2," is three fields.
std::vector<std::string_view> splitLine(std::string_view line, char separator) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        const auto end = line.find(separator, start);
        fields.push_back(
            trimmed(line.substr(start, end == std::string_view::npos ? end : end - start)));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return fields;
}

Column columnNamed(std::string_view name) {
    std::string lower;
    // tolower() is undefined for a negative char, which a byte of UTF-8 text can be, hence the
    // cast.
    for (char c : name)
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    static const std::map<std::string, Column, std::less<>> kNames{
        {"time", Column::Time},         {"date", Column::Time},      {"datetime", Column::Time},
        {"date_time", Column::Time},    {"timestamp", Column::Time}, {"open", Column::Open},
        {"high", Column::High},         {"low", Column::Low},        {"close", Column::Close},
        {"volume", Column::Volume},     {"vol", Column::Volume},     {"symbol", Column::Symbol},
        {"instrument", Column::Symbol}, {"ticker", Column::Symbol},
    };
    const auto it = kNames.find(lower);
    return it == kNames.end() ? Column::Other : it->second;
}

// Where each value sits on a line of the comma layout.
struct Layout {
    // None when no column names the instrument; the file name's instrument then holds for the
    // line.
    std::optional<std::size_t> symbol;
    // Positions count from 0. The defaults are the layout of a file that starts straight with a
    // bar: time first, no symbol.
    std::size_t time = 0, open = 1, high = 2, low = 3, close = 4;
    // May lie one past the end of a line without a volume, so readCommaLine() compares it with the
    // field count before use.
    std::optional<std::size_t> volume = 5;
    std::size_t minFields = 5;
    std::size_t maxFields = 6;
};

// A header line names the columns; an error text when it lacks one we need.
std::string layoutFromHeader(const std::vector<std::string_view>& names, Layout& layout) {
    std::array<std::optional<std::size_t>, 7> at;
    bool named = false;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const Column c = columnNamed(names[i]);
        if (c == Column::Other) continue;
        named = true;
        auto& slot = at[static_cast<std::size_t>(c)];
        // Names with the same meaning share a slot, so "date,time,open,high,low,close" fails here:
        // both of the first two are the time.
        if (slot) return "column '" + std::string(names[i]) + "' appears twice";
        slot = i;
    }
    if (!named) return "neither a bar nor a header line";
    for (Column needed : {Column::Time, Column::Open, Column::High, Column::Low, Column::Close})
        if (!at[static_cast<std::size_t>(needed)])
            return "the header lacks a time, open, high, low or close column";
    layout.time = *at[0];
    layout.open = *at[1];
    layout.high = *at[2];
    layout.low = *at[3];
    layout.close = *at[4];
    // Assigned even when empty: that replaces the default of 5, so an unnamed sixth column is not
    // taken for the volume.
    layout.volume = at[5];
    layout.symbol = at[6];
    // Columns of unknown name count too. With "time,open,high,low,close,spread" each line needs
    // six fields, and the sixth is ignored.
    layout.minFields = layout.maxFields = names.size();
    return {};
}

// Holds the state of one pass over one text. run() moves the result out, so a Parser serves a
// single call; it keeps the file name as a view, which must outlive it.
class Parser {
public:
    Parser(std::string_view fileName) : m_fileName(fileName) {
        // May find none. That is an error only once a bar comes without a symbol column, and
        // addBar() reports it then.
        m_fileInstrument = instrumentFromFileName(fileName);
    }

    BarFileResult run(std::string_view text) {
        // Spreadsheets write a UTF-8 byte-order mark before the header.
        std::size_t start = text.starts_with(kUtf8ByteOrderMark) ? kUtf8ByteOrderMark.size() : 0;
        int lineNumber = 0;
        while (start < text.size() && m_result.ok()) {
            auto end = text.find('\n', start);
            if (end == std::string_view::npos) end = text.size();
            // Counted before empty lines are skipped, so that the number in an error matches the
            // file.
            ++lineNumber;
            const std::string_view line = trimmed(text.substr(start, end - start));
            // After a last line without a line break this is size() + 1, which ends the loop.
            start = end + 1;
            if (line.empty()) continue;
            // A zero byte points to binary data or UTF-16 text, where the fields could not be
            // read.
            if (line.find('\0') != std::string_view::npos) {
                fail(lineNumber, "not a text line");
                break;
            }
            readLine(line, lineNumber);
        }
        if (m_result.ok() && m_result.bars.empty())
            m_result.error = std::string(m_fileName) + ": no bars";
        return std::move(m_result);
    }

private:
    // Setting the error makes ok() false, which ends the loop in run(); clearing the bars keeps a
    // caller from using half a file.
    void fail(int line, std::string_view reason) {
        m_result.bars.clear();
        m_result.error =
            std::string(m_fileName) + ":" + std::to_string(line) + ": " + std::string(reason);
    }

    void readLine(std::string_view line, int lineNumber) {
        if (!m_started) {
            m_started = true;
            // A semicolon anywhere in the first line settles it for the file: a later line with
            // commas then fails on its field count.
            m_semicolons = line.find(';') != std::string_view::npos;
            if (!m_semicolons && !startsWithTime(line)) {
                const auto fields = splitLine(line, ',');
                // The size is tested first because fields[1] need not exist. A line that matches
                // is a bar itself and goes on to be read below; a header line returns without one.
                if (fields.size() >= 6 && findInstrumentLoosely(fields[0]) &&
                    parseTime(fields[1])) {
                    // Symbol at 0, time at 1, prices at 2 to 5, volume at 6 when there is one: six
                    // or seven fields.
                    m_layout = Layout{0, 1, 2, 3, 4, 5, {6}, 6, 7};
                } else {
                    if (const std::string e = layoutFromHeader(fields, m_layout); !e.empty())
                        return fail(lineNumber, e);
                    return;
                }
            }
        }
        if (m_semicolons) return readCompactLine(line, lineNumber);
        readCommaLine(line, lineNumber);
    }

    static bool startsWithTime(std::string_view line) {
        return parseTime(trimmed(line.substr(0, line.find(',')))).has_value();
    }

    void readCommaLine(std::string_view line, int lineNumber) {
        const auto f = splitLine(line, ',');
        // Makes the indexing below valid: in each layout the positions other than the volume's are
        // less than minFields.
        if (f.size() < m_layout.minFields || f.size() > m_layout.maxFields)
            return fail(lineNumber, "expected " + fieldCountText() + " fields, found " +
                                        std::to_string(f.size()));
        const auto time = parseTime(f[m_layout.time]);
        if (!time) return fail(lineNumber, "bad time '" + std::string(f[m_layout.time]) + "'");
        std::optional<std::size_t> instrument = m_fileInstrument;
        if (m_layout.symbol) {
            // A symbol column goes before the file name, and an unknown symbol is an error, not a
            // reason to fall back on that name.
            instrument = findInstrumentLoosely(f[*m_layout.symbol]);
            if (!instrument)
                return fail(lineNumber,
                            "unknown instrument '" + std::string(f[*m_layout.symbol]) + "'");
        }
        const std::optional<std::size_t> volume =
            m_layout.volume && *m_layout.volume < f.size() ? m_layout.volume : std::nullopt;
        addBar(lineNumber, instrument, *time, f[m_layout.open], f[m_layout.high], f[m_layout.low],
               f[m_layout.close], volume ? f[*volume] : std::string_view{});
    }

    // This layout has no symbol column, so the file name must give the instrument. The volume
    // field must be there but may be empty.
    void readCompactLine(std::string_view line, int lineNumber) {
        const auto f = splitLine(line, ';');
        if (f.size() != 6)
            return fail(lineNumber, "expected 6 fields, found " + std::to_string(f.size()));
        const auto time = parseCompactTime(f[0]);
        if (!time) return fail(lineNumber, "bad time '" + std::string(f[0]) + "'");
        addBar(lineNumber, m_fileInstrument, *time, f[1], f[2], f[3], f[4], f[5]);
    }

    std::string fieldCountText() const {
        return m_layout.minFields == m_layout.maxFields
                   ? std::to_string(m_layout.minFields)
                   : std::to_string(m_layout.minFields) + " or " +
                         std::to_string(m_layout.maxFields);
    }

    void addBar(int lineNumber, std::optional<std::size_t> instrument, std::int64_t time,
                std::string_view open, std::string_view high, std::string_view low,
                std::string_view close, std::string_view volume) {
        if (!instrument)
            return fail(lineNumber, "the file name names no instrument and no column does");
        const auto o = parseNumber<double>(open), h = parseNumber<double>(high),
                   l = parseNumber<double>(low), c = parseNumber<double>(close);
        if (!o || !h || !l || !c) return fail(lineNumber, "a price is not a number");
        if (!volume.empty()) {
            const auto v = parseNumber<double>(volume);
            // Written as a negation so that NaN fails as well: every comparison with it is false.
            // The volume is only checked; the bar does not keep it.
            if (!v || !(*v >= 0)) return fail(lineNumber, "volume is not a number");
        }
        const Bar bar{time, *o, *h, *l, *c};
        if (const std::string_view problem = barProblem(bar); !problem.empty())
            return fail(lineNumber, problem);
        // Kept for each instrument, so a file may mix them: one at 09:01 followed by another at
        // 09:00 passes, while the same one at 09:01 twice does not. Gaps are allowed.
        auto& last = m_lastTime[*instrument];
        if (last && time <= *last)
            return fail(lineNumber,
                        "time " + formatMinute(time) + " is not after the previous bar's");
        last = time;
        m_result.bars.push_back({{*instrument, bar}, lineNumber});
    }

    std::string_view m_fileName;
    std::optional<std::size_t> m_fileInstrument;
    bool m_started = false;
    bool m_semicolons = false;
    Layout m_layout;
    std::array<std::optional<std::int64_t>, kInstrumentCount> m_lastTime;
    BarFileResult m_result;
};

} // namespace

BarFileResult parseBarFile(std::string_view text, std::string_view fileName) {
    return Parser(fileName).run(text);
}

BarFileResult readBarFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {{}, path + ": cannot open: " + std::strerror(errno)};
    in.seekg(0, std::ios::end);
    const auto size = in.tellg();
    // tellg() gives -1 when it fails, so the sign is tested before the cast, which would turn it
    // into a huge size.
    if (size < 0 || static_cast<std::size_t>(size) > kMaxBarFileBytes)
        return {{}, path + ": not a bar file (too large or unreadable)"};
    in.seekg(0);
    std::string text(static_cast<std::size_t>(size), '\0');
    if (!in.read(text.data(), size)) return {{}, path + ": cannot read"};
    return parseBarFile(text, path);
}

ReplayData loadReplay(const std::vector<std::string>& paths) {
    // Remembers where a bar came from, so that a clash can be reported by file and line.
    struct Located {
        BarEvent event;
        std::size_t file;
        int line;
    };
    std::vector<Located> all;
    for (std::size_t f = 0; f < paths.size(); ++f) {
        BarFileResult file = readBarFile(paths[f]);
        if (!file.ok()) return {{}, std::move(file.error)};
        for (const BarFileLine& b : file.bars)
            all.push_back({b.event, f, b.line});
    }
    // Puts bars of the same instrument and minute side by side, which the search for clashes below
    // relies on.
    std::stable_sort(all.begin(), all.end(), [](const Located& a, const Located& b) {
        return a.event.bar.time != b.event.bar.time ? a.event.bar.time < b.event.bar.time
                                                    : a.event.instrument < b.event.instrument;
    });
    ReplayData data;
    for (std::size_t i = 0; i < all.size(); ++i) {
        // Within one file addBar() has ruled this out, so the two bars come from different entries
        // of `paths`; the same path given twice ends here too.
        if (i > 0 && all[i].event.bar.time == all[i - 1].event.bar.time &&
            all[i].event.instrument == all[i - 1].event.instrument) {
            // Later in the order of `paths`: the error points at the line in that file and names
            // the other.
            const Located& later = all[i].file > all[i - 1].file ? all[i] : all[i - 1];
            const Located& earlier = &later == &all[i] ? all[i - 1] : all[i];
            data.error = paths[later.file] + ":" + std::to_string(later.line) + ": " +
                         std::string(feed::kInstruments[later.event.instrument].displayName) +
                         " bar at " + formatMinute(later.event.bar.time) + " is also in " +
                         paths[earlier.file];
            data.bars.clear();
            return data;
        }
        data.bars.push_back(all[i].event);
    }
    return data;
}

} // namespace zentravo::service
