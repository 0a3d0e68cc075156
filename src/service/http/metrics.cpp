/*
 * Turns one snapshot of plain values into a metrics page for a Prometheus scrape. renderMetrics
 * decides which families appear and in what order, renderFix adds those of a FIX session, and both
 * append through an Exposition, which owns the text and the number format until take() hands it
 * over. Families that describe serving wait for the snapshot's ready flag; build, source, signal,
 * outcome, tick and history families are written regardless. Nothing outlives a call, so the
 * output depends on the snapshot and the constant label tables alone.
 */
#include "http/metrics.h"

#include "feed/instruments.h"
#include "feed/record.h"
#include "text/numbers.h"

#include <cmath>
#include <initializer_list>
#include <utility>

namespace zentravo::service {
namespace {

using Label = std::pair<std::string_view, std::string_view>;

// Appends to one string in call order and checks nothing: the caller has to write a family's
// header once, directly before its samples, and keep that family's samples together, as the text
// format expects.
class Exposition {
public:
    // The help text goes out as it is, without escaping, so it must hold no line feed or
    // backslash: a line feed would end the HELP line early and leave the rest as a broken line.
    void family(std::string_view name, std::string_view type, std::string_view help) {
        m_out += "# HELP ";
        m_out += name;
        m_out += ' ';
        m_out += help;
        m_out += "\n# TYPE ";
        m_out += name;
        m_out += ' ';
        m_out += type;
        m_out += '\n';
    }

    // One line, such as zentravo_signals_total{direction="call"} 3. Without labels the braces are
    // left out too. Label holds views, so the label texts must stay alive until this returns;
    // temporaries in the call's own braces do.
    void sample(std::string_view name, std::initializer_list<Label> labels, double value) {
        m_out += name;
        if (labels.size() > 0) {
            m_out += '{';
            bool first = true;
            for (const auto& [label, text] : labels) {
                if (!first) m_out += ',';
                first = false;
                m_out += label;
                m_out += "=\"";
                // Only the value is escaped; metric and label names are written raw, so they have
                // to be valid names already.
                m_out += escapeLabelValue(text);
                m_out += '"';
            }
            m_out += '}';
        }
        m_out += ' ';
        m_out += number(value);
        m_out += '\n';
    }
    void sample(std::string_view name, double value) { sample(name, {}, value); }

    // One family of one sample.
    void single(std::string_view name, std::string_view type, std::string_view help, double value) {
        family(name, type, help);
        sample(name, value);
    }

    // Moves the text out, so this comes last: the object is not meant to be written to afterwards.
    std::string take() { return std::move(m_out); }

private:
    // Whole numbers as such (counts stay exact up to 2^53), times to the millisecond.
    static std::string number(double value) {
        // 15.0 equals its floor and gets no decimals, 2.5 does not and gets three. A NaN fails the
        // first test and an infinity the second, so both take the three-decimal branch. The bound
        // is 2^53; a whole number at or above it also goes out with three decimals.
        const bool whole = value == std::floor(value) && std::fabs(value) < 9007199254740992.0;
        return fixedDecimals(value, whole ? 0 : 3);
    }

    std::string m_out;
};

double flag(bool value) {
    return value ? 1 : 0;
}

// Samples are doubles, so a count above 2^53 may be rounded: 2^53 + 1 becomes 2^53.
double count(std::uint64_t value) {
    return static_cast<double>(value);
}

// Needs a session's metrics to exist; renderMetrics calls it only when the snapshot's optional
// holds them.
void renderFix(Exposition& e, const FixSessionMetrics& f) {
    e.single("zentravo_fix_session_up", "gauge", "1 while the FIX price session is logged on.",
             flag(f.loggedOn));
    e.single("zentravo_fix_session_down_seconds", "gauge",
             "Seconds since the FIX price session was last logged on (since the start while it "
             "never was, since the latest opening of a market it serves after a close); 0 while "
             "it is, and while every market it serves is closed.",
             f.downSeconds);
    e.single("zentravo_fix_heartbeat_seconds", "gauge",
             "The FIX session's heartbeat interval (HeartBtInt): a line quiet for twice as long "
             "is dead.",
             f.heartbeatSeconds);
    e.single("zentravo_fix_logons_total", "counter", "Logons of the FIX price session.",
             count(f.logons));
    e.single("zentravo_fix_disconnects_total", "counter",
             "FIX price sessions that ended: logouts, refused logons and dropped connections.",
             count(f.disconnects));
    // With no age known the whole family is left out, header included. A 0 in its place would read
    // as a message that had just arrived.
    if (f.lastMessageAgeSeconds)
        e.single("zentravo_fix_last_message_age_seconds", "gauge",
                 "Seconds since the venue's last message, heartbeats included.",
                 *f.lastMessageAgeSeconds);
    e.single("zentravo_fix_ticks_total", "counter",
             "Quotes of the FIX session handed to the bars (their mid prices); those the bars "
             "skip are counted by zentravo_rejected_tick_lines_total.",
             count(f.ticks));
    e.single("zentravo_fix_refused_messages_total", "counter",
             "Messages of the venue refused or rejected at the FIX session level.",
             count(f.refusedMessages));
    e.family("zentravo_instrument_offered", "gauge",
             "0 when the venue does not offer the instrument (a request reject, an unknown "
             "symbol, no symbol in the settings): it has no bars, and is not stale.");
    // The snapshot keeps the opposite sense, so the flag is inverted: notOffered[i] true gives 0.
    // The index pairs each entry with kInstruments[i], so both must keep the same order.
    for (std::size_t i = 0; i < kInstrumentCount; ++i)
        e.sample("zentravo_instrument_offered", {{"instrument", feed::kInstruments[i].key}},
                 flag(!f.notOffered[i]));
}

} // namespace

// A single pass over the input, so the backslashes it adds are never escaped again: a"b becomes
// a\"b, and one backslash becomes two. Other characters pass unchanged. The reserved size is only
// the minimum, as each escape adds a character.
std::string escapeLabelValue(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string renderMetrics(const MetricsSnapshot& s) {
    Exposition e;
    // The information is in the labels and the value stays 1. An empty commit still gets its
    // label, as commit="".
    e.family("zentravo_build_info", "gauge",
             "The running program's version, and the git commit it was built from (empty when "
             "not built from a checkout); always 1.");
    e.sample("zentravo_build_info", {{"version", s.version}, {"commit", s.commit}}, 1);
    e.family("zentravo_source_info", "gauge",
             "Where the prices come from: simulated (made up by the service), replay (bar "
             "files), stdin (a tick feed) or fix (a FIX quote session); always 1.");
    e.sample("zentravo_source_info", {{"source", s.source}}, 1);
    e.single("zentravo_ready", "gauge",
             "1 once the first message is built and the public listener serves it.", flag(s.ready));

    // Before the service is ready these fields may still hold their defaults, and a message age of
    // 0 or a stale flag of 0 would look like healthy serving. Leaving the families out keeps that
    // apart from real readings.
    if (s.ready) {
        e.single("zentravo_recorded_prices", "gauge",
                 "1 while the record is of a recorded tick stream (ticks stamped in the past), "
                 "not of live prices; 0 otherwise.",
                 flag(s.recordedPrices));
        e.single("zentravo_message_age_seconds", "gauge",
                 "Seconds since the newest message was built.", s.messageAgeSeconds);
        e.single("zentravo_builder_beat_age_seconds", "gauge",
                 "Seconds since the message builder last looked for work; it looks at least "
                 "every second, so more means it is wedged.",
                 s.builderBeatAgeSeconds);
        e.family("zentravo_instrument_bar_age_seconds", "gauge",
                 "Seconds since the instrument's newest bar was built (since the start before "
                 "its first).");
        // Every instrument gets a sample in this and the following families, whether or not it is
        // covered or open, so the series can be joined on the instrument label.
        for (std::size_t i = 0; i < kInstrumentCount; ++i)
            e.sample("zentravo_instrument_bar_age_seconds",
                     {{"instrument", feed::kInstruments[i].key}}, s.barAgeSeconds[i]);
        e.family("zentravo_instrument_stale", "gauge",
                 "1 while the instrument has had no new bar for --stale-after: its record goes "
                 "out with every item 0.");
        for (std::size_t i = 0; i < kInstrumentCount; ++i)
            e.sample("zentravo_instrument_stale", {{"instrument", feed::kInstruments[i].key}},
                     flag(s.stale[i]));
        e.family("zentravo_instrument_covered", "gauge",
                 "1 for an instrument the source covers (--instruments, less what a FIX venue "
                 "does not offer); the others go out with every item 0 and are never stale.");
        for (std::size_t i = 0; i < kInstrumentCount; ++i)
            e.sample("zentravo_instrument_covered", {{"instrument", feed::kInstruments[i].key}},
                     flag(s.covered[i]));
        e.family("zentravo_instrument_open", "gauge",
                 "1 while the instrument is inside its trading hours; closed, it goes out with "
                 "every item 0 and is never stale.");
        for (std::size_t i = 0; i < kInstrumentCount; ++i)
            e.sample("zentravo_instrument_open", {{"instrument", feed::kInstruments[i].key}},
                     flag(s.open[i]));
        e.family("zentravo_instrument_catching_up", "gauge",
                 "1 while the instrument is stale because no bar newer than those the history "
                 "keeps has come since the start.");
        for (std::size_t i = 0; i < kInstrumentCount; ++i)
            e.sample("zentravo_instrument_catching_up", {{"instrument", feed::kInstruments[i].key}},
                     flag(s.catchingUp[i]));
        e.single("zentravo_feed_dead", "gauge",
                 "1 while every instrument that is open is stale: the message path answers 503.",
                 flag(s.feedDead));

        e.family("zentravo_http_requests_total", "counter",
                 "Requests the public listener has answered, by status code.");
        for (const auto& [code, n] : s.traffic.requests) {
            // Named so that the digits outlive the view the label takes of them. Only codes with
            // an entry in requests get a line; with no entries the family is a header alone.
            const std::string text = std::to_string(code);
            e.sample("zentravo_http_requests_total", {{"code", text}}, count(n));
        }
        e.single("zentravo_http_connections_open", "gauge",
                 "Connections open on the public listener.", count(s.traffic.openConnections()));
        e.single("zentravo_http_connections_total", "counter",
                 "Connections the public listener has accepted.",
                 count(s.traffic.connectionsOpened));
    }

    e.family("zentravo_signals_total", "counter", "Signals given, by direction.");
    // Starts at Call to pass over "none", which is no signal given. Directions with a count of 0
    // are still written, so their series exist before the first signal.
    for (std::size_t i = static_cast<std::size_t>(feed::Signal::Call); i < kSignalLabels.size();
         ++i)
        e.sample("zentravo_signals_total", {{"direction", kSignalLabels[i]}}, count(s.signals[i]));
    e.family("zentravo_outcomes_total", "counter",
             "Signals settled at their expiry, by result (unsettled: the price at expiry "
             "cannot be known).");
    // Index 0 is "open", a signal not yet settled, so it has no place among the results.
    for (std::size_t i = 1; i < kOutcomeLabels.size(); ++i)
        e.sample("zentravo_outcomes_total", {{"result", kOutcomeLabels[i]}}, count(s.outcomes[i]));
    e.family("zentravo_rejected_tick_lines_total", "counter",
             "Lines of the tick feed skipped, by reason.");
    // Unlike the two loops above this one starts at 0, because the first label is already a real
    // reason. rejectedTicks is sized from the label table, so the index stays in range for both.
    for (std::size_t i = 0; i < kTickRejectionLabels.size(); ++i)
        e.sample("zentravo_rejected_tick_lines_total", {{"reason", kTickRejectionLabels[i]}},
                 count(s.rejectedTicks[i]));
    e.single("zentravo_history_write_errors_total", "counter",
             "Writes to the history file that failed; the first one stops its writing.",
             count(s.historyWriteErrors));
    e.single("zentravo_history_writing", "gauge",
             "1 while new signals and outcomes are written to the history file.",
             flag(s.historyWriting));
    // Outside the ready block, so a session that fails to log on can be seen even while no message
    // has been built.
    if (s.fix) renderFix(e, *s.fix);
    return e.take();
}

} // namespace zentravo::service
