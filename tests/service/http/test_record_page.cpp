// The track record page and its JSON: what they show, that every text in them is escaped,
// and how the service answers for them (headers, validators, built once per message).
#include "http/http.h"
#include "http/record_json.h"
#include "http/record_page.h"
#include "signals/signal_desk.h"
#include "sources/simulated_market.h"

#include <gtest/gtest.h>

#include <regex>

using namespace zentravo::service;

namespace {

// The other times in the sample are offsets from this one, and the expected texts depend on them.
constexpr std::int64_t kBuiltAt = 1797343500; // 2026-12-15 14:05:00 UTC
// Holds each character HTML must escape, and an entity already escaped: its '&' has to be escaped
// again, giving "&amp;amp;", or the reader would see a bare '&'.
constexpr const char* kMarkup = "<script>alert('x')</script><img src=x onerror=\"y\">&amp;";

// A view with a record: EUR/USD 3 wins of 4, Apple 1 loss, two trades listed, a short curve.
RecordView sampleView() {
    // The expected strings in the tests below are worked out from these values, so a change here
    // changes them as well.
    RecordView v;
    v.builtAt = kBuiltAt;
    v.newestBarClose = kBuiltAt - 60;
    v.source = "replay";
    v.expiryMinutes = 5;
    v.entryDelaySeconds = 15;
    v.instruments[0].criteria = {true, true, true, Trend::Up, Signal::Call};
    v.instruments[0].barAge = 12;
    v.instruments[6].stale = true;
    v.instruments[6].barAge = 400;
    // The view does not derive overall from the instruments, so each outcome is added to both.
    // With the Apple loss below, overall holds 5 decided trades with 3 won, a hit rate of 60.0%.
    for (Outcome o : {Outcome::Win, Outcome::Win, Outcome::Loss, Outcome::Win}) {
        v.instruments[0].tally.add(o);
        v.overall.add(o);
    }
    v.instruments[6].tally.add(Outcome::Loss);
    v.overall.add(Outcome::Loss);
    // Each point is a time, the wins so far and the trades decided so far: 1 of 1, 2 of 3, 3 of 5.
    // The last point agrees with the overall tally.
    v.curve = {{kBuiltAt - 600, 1, 1}, {kBuiltAt - 300, 2, 3}, {kBuiltAt - 120, 3, 5}};
    // Newest first, the order in which the desk fills it. The prices fit the outcomes: the put
    // lost because 230.5 is above 230.12, the call won because 1.0847 is above 1.08452.
    v.newest = {
        Trade{2, 6, kBuiltAt - 420, Signal::Put, 230.12, kBuiltAt - 60, Outcome::Loss, 230.5, 15},
        Trade{1, 0, kBuiltAt - 900, Signal::Call, 1.08452, kBuiltAt - 540, Outcome::Win, 1.0847,
              15}};
    return v;
}

// The search resumes one character after each match, so overlapping matches would count too; the
// tags looked for here cannot overlap.
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

} // namespace

TEST(RecordPage, ShowsTheSignalsTheRecordAndTheTrades) {
    const std::string page = recordPage(sampleView(), RecordTerms{0.80, false});
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>"));
    // Each instrument has one row in the signals table and one in the record table, and the extra
    // one is the overall row.
    EXPECT_EQ(count(page, "<tr data-key=\""), 2 * kInstrumentCount + 1)
        << "a row per instrument for the signals and the record, and one overall";
    // The overall row in the words and figures of the history summary.
    EXPECT_NE(page.find("<tr data-key=\"overall\" class=\"overall\"><td>Overall</td><td>5</td>"
                        "<td>3</td><td>2</td><td>0</td><td>0</td><td>0</td><td>60.0%</td>"
                        "<td>23.1% - 88.2%</td><td class=\"unproven\">does not clear it</td>"),
              std::string::npos);
    // A win pays 0.80 of the stake and a loss costs all of it, so break-even is 1 / (1 + 0.80) =
    // 0.5556, shown as 55.6%.
    EXPECT_NE(page.find("<b id=\"break-even\">55.6%</b>"), std::string::npos);
    // The verdict goes by the interval and not by the hit rate: 60.0% is above 55.6%, but the 95%
    // Wilson interval for 3 of 5 starts at 23.1%, so the record does not clear break-even.
    EXPECT_NE(page.find("The 95% interval includes break-even (55.6%)"), std::string::npos);
    EXPECT_NE(page.find("<td class=\"stale\">STALE</td>"), std::string::npos);
    EXPECT_NE(page.find("<td>12 s ago</td>"), std::string::npos);
    EXPECT_NE(page.find("<td class=\"call\">CALL</td>"), std::string::npos);
    EXPECT_NE(page.find("15 s after its signal"), std::string::npos);
    // The Apple trade's signal is 420 s before kBuiltAt: 14:05:00 less 7 minutes is 13:58:00.
    EXPECT_NE(page.find("<td>2026-12-15 13:58:00</td><td>APPLE</td>"), std::string::npos) << page;
    EXPECT_EQ(page.find("SIMULATED PRICES"), std::string::npos);
    EXPECT_EQ(count(page, "<svg"), 2u) << "a chart for wide screens and one for phones";
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("http://"), page.find("http://www.w3.org/2000/svg"))
        << "nothing from elsewhere";
}

TEST(RecordPage, SaysPlainlyAtTheTopWhenThePricesAreSimulated) {
    // The flag in the terms brings up the marker, not the view's source, which is still "replay"
    // here.
    const std::string page = recordPage(sampleView(), RecordTerms{0.80, true});
    const auto marker = page.find("SIMULATED PRICES");
    ASSERT_NE(marker, std::string::npos);
    // The warning must come before the heading, so that a reader meets it before any figure.
    EXPECT_LT(marker, page.find("<h1>"));
    EXPECT_NE(recordJson(sampleView(), RecordTerms{0.80, true}).find("\"simulated_prices\":true"),
              std::string::npos);
}

// What the record holds, said where a reader looks first: a recorded stream with its span, what
// "live" guarantees, terms kept with the record and trades made under others, a kind only
// guessed; and a summary line that adds up.
TEST(RecordPage, SaysWhatKindOfRecordAndWhichTermsItHolds) {
    struct Case {
        const char* name;
        std::optional<RecordKind> kind;
        RecordTerms terms;
        std::vector<std::string> page; // each in the page
        std::vector<std::string> json; // each in the JSON
    };
    // Two groups of older trades, keyed by expiry and entry delay in seconds: 293 + 4 = 297 in the
    // page's sentence. The page shows the 60 s expiry as 1 min, the JSON keeps the seconds.
    const RecordTerms mixed{0.85, false, true, {{{60, 0}, 293}, {{300, 0}, 4}}, true};
    const Case cases[] = {
        {"recorded",
         RecordKind::Recorded,
         {},
         {"<p class=\"simulated\" id=\"recorded\">RECORDED PRICES: these signals and outcomes "
          "come from a recorded tick stream, prices stamped from 2026-12-15 13:49:00 to "
          "2026-12-15 14:04:00 UTC, piped in after they happened, not from a live market.</p>"},
         {"\"record_kind\":\"recorded\"", "\"recorded_prices\":true",
          "\"span\":{\"from\":\"2026-12-15T13:49:00Z\",\"to\":\"2026-12-15T14:04:00Z\"}"}},
        {"live",
         RecordKind::Live,
         {},
         {"Live prices: every tick was stamped within 10 s of this service's clock when it came",
          "a stream made up and stamped as it is sent looks the same"},
         {"\"record_kind\":\"live\"", "\"recorded_prices\":false", "\"terms_kept\":false",
          "\"other_terms\":[]"}},
        {"mixed-terms-and-guessed-kind",
         RecordKind::Replay,
         mixed,
         {"The terms kept with this record, under which every trade is made",
          "A win pays 0.85 of the stake",
          "Mixed terms: 297 trades of this record, kept before the history kept its terms, ran "
          "under others (1 min, entry 0 s after signal: 293 trades; 5 min, entry 0 s after "
          "signal: 4 trades)",
          "The kind of this record (a replay of bar files) is taken from the first start on it"},
         {"\"terms_kept\":true", "\"kind_guessed\":true", "\"bar_seconds\":60",
          "\"other_terms\":[{\"expiry_seconds\":60,\"entry_delay_seconds\":0,\"trades\":293},"
          "{\"expiry_seconds\":300,\"entry_delay_seconds\":0,\"trades\":4}]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordView view = sampleView();
        view.recordKind = c.kind;
        // The span in the expected texts comes from here: 960 s before 14:05:00 is 13:49:00, and
        // 60 s before it is 14:04:00.
        view.spanFrom = kBuiltAt - 960;
        view.spanTo = kBuiltAt - 60;
        // An open and an unsettled trade go into the overall tally only. They raise the signals
        // from 5 to 7 and leave the won and lost counts alone, so the summary line must name them
        // to add up: 3 + 2 + 0 + 1 + 1 = 7.
        view.overall.add(Outcome::Open);
        view.overall.add(Outcome::Unsettled);
        const std::string page = recordPage(view, c.terms);
        for (const std::string& part : c.page)
            EXPECT_NE(page.find(part), std::string::npos) << part;
        // 7 signals: 3 won, 2 lost, 0 ties, 1 open, 1 unsettled.
        EXPECT_NE(page.find("<span id=\"counts\"><b>7</b> signals, <b>3</b> won, <b>2</b> lost, "
                            "<b>0</b> ties, <b>1</b> open, <b>1</b> unsettled</span>"),
                  std::string::npos);
        const std::string json = recordJson(view, c.terms);
        for (const std::string& part : c.json)
            EXPECT_NE(json.find(part), std::string::npos) << part << "\n" << json;
    }
}

// Puts markup into the source, a free text that reaches both outputs, and checks that the raw tags
// are gone and that the escaped form is there, so that merely dropping the text would fail as
// well.
TEST(RecordPage, EscapesEveryTextEvenMarkupInTheData) {
    RecordView view = sampleView();
    view.source = kMarkup;
    const std::string page = recordPage(view, RecordTerms{});
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("<img"), std::string::npos);
    EXPECT_NE(page.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&lt;img src=x "
                        "onerror=&quot;y&quot;&gt;&amp;amp;"),
              std::string::npos);
    const std::string json = recordJson(view, RecordTerms{});
    EXPECT_NE(json.find("\"source\":\"\\u003cscript\\u003ealert('x')\\u003c/script\\u003e"
                        "\\u003cimg src=x onerror=\\\"y\\\"\\u003e\\u0026amp;\""),
              std::string::npos)
        << json;
    EXPECT_EQ(jsonString("a\nb\\c\x01"), "\"a\\u000ab\\\\c\\u0001\"");
}

TEST(RecordPage, ChartDrawsTheCurveItsBandAndBreakEvenWithinItsBox) {
    const RecordView view = sampleView();
    for (const ChartSize size : {kWideChart, kNarrowChart}) {
        SCOPED_TRACE(size.width);
        // With a payout of 1.0 break-even is 1 / (1 + 1), the 50.0% looked for below.
        const std::string svg = hitRateChart(view, RecordTerms{1.0, false}, size);
        EXPECT_NE(svg.find("<polyline"), std::string::npos);
        EXPECT_NE(svg.find("<polygon"), std::string::npos);
        EXPECT_NE(svg.find("break-even 50.0%"), std::string::npos);
        // Every coordinate lies inside the drawing.
        const std::regex number("(x|y|x1|x2|y1|y2)=\"(-?[0-9.]+)\"");
        // The iterator keeps a pointer to the regex, so the regex has to be a named object that
        // outlives the loop.
        for (auto it = std::sregex_iterator(svg.begin(), svg.end(), number);
             it != std::sregex_iterator(); ++it) {
            const double v = std::stod((*it)[2]);
            // The first letter of the attribute's name picks the side: x, x1 and x2 are held
            // against the width, y, y1 and y2 against the height.
            const double limit = (*it)[1].str()[0] == 'x' ? size.width : size.height;
            EXPECT_GE(v, 0) << (*it)[0];
            EXPECT_LE(v, limit) << (*it)[0];
        }
    }
    // Only the curve is emptied while the tally keeps its 5 decided trades, so the notice must
    // depend on the curve.
    RecordView empty = sampleView();
    empty.curve.clear();
    EXPECT_NE(hitRateChart(empty, RecordTerms{}, kWideChart).find("No decided trade yet"),
              std::string::npos);
}

TEST(RecordJson, CarriesTheSameFigures) {
    const std::string json = recordJson(sampleView(), RecordTerms{0.80, false});
    EXPECT_NE(json.find("\"overall\":{\"signals\":5,\"won\":3,\"lost\":2,\"ties\":0,\"open\":0,"
                        "\"unsettled\":0,\"hit_rate\":0.6000,\"interval\":[0.2307,0.8824],"
                        "\"clears_break_even\":false}"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"entry_delay_seconds\":15"), std::string::npos);
    EXPECT_NE(json.find("\"break_even\":0.5556"), std::string::npos);
    // Instrument 6 has only its staleness, bar age and tally set in the sample, so the rest of
    // this entry shows how the defaults are written, such as null for a missing opening time.
    EXPECT_NE(json.find("{\"key\":\"Apple\",\"name\":\"APPLE\",\"signal\":\"none\",\"trend\":"
                        "\"none\",\"criteria\":[false,false,false,false,false],\"stale\":true,"
                        "\"covered\":true,\"offered\":true,\"closed\":false,\"opens\":null,"
                        "\"bar_age_seconds\":400,"),
              std::string::npos)
        << json;
    // "key" must occur once per instrument and nowhere else, so neither the overall entry nor the
    // listed trades may use that name.
    EXPECT_EQ(count(json, "\"key\":"), kInstrumentCount);
}

TEST(RecordPage, IsServedWithTheMessagesCacheRulesAndAStrictPolicy) {
    const auto message = makePublished("v1.7v;1;2026-12-15T14:05Z;replay;5m", 1, kBuiltAt, false,
                                       {"<!DOCTYPE html><p>page", "{\"json\":1}"});
    // The message, the page and the JSON need tags of their own; with a shared tag, a client
    // holding one of them could get a 304 for another.
    ASSERT_NE(message->page.etag, message->etag);
    ASSERT_NE(message->json.etag, message->page.etag);
    struct Case {
        const char* path;
        const PublishedBody* body;
        const char* type;
    };
    const Case cases[] = {
        {"/", &message->page, kPageContentType},
        {"/record.json", &message->json, kJsonContentType},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The request is filled in by hand and given straight to handleRequest, so no server or
        // socket is involved. One Host field is what HTTP/1.1 requires.
        HttpRequest get;
        get.method = "GET";
        get.path = c.path;
        get.version = "HTTP/1.1";
        get.headerBytes = 100;
        get.hostFields = 1;
        // The response refers to the bytes inside the message and does not own them, so the
        // message has to live as long as the response is read.
        const HttpResponse r = handleRequest(get, "/signals", message);
        EXPECT_EQ(r.status, 200);
        // The bytes built with the message, not a copy made for the request.
        EXPECT_EQ(r.body.data(), c.body->body.data());
        EXPECT_EQ(r.header("Content-Type"), c.type);
        EXPECT_EQ(r.header("Cache-Control"), kMessageCacheControl);
        EXPECT_EQ(r.header("ETag"), c.body->etag);
        EXPECT_EQ(r.header("Last-Modified"), "Tue, 15 Dec 2026 14:05:00 GMT");
        EXPECT_EQ(r.header("Content-Security-Policy"), kPageSecurityPolicy);
        EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(r.header("Referrer-Policy"), "no-referrer");

        // A copy, so that the validator set here does not reach the later requests, which start
        // from get again.
        HttpRequest revalidate = get;
        revalidate.ifNoneMatch = c.body->etag;
        const HttpResponse same = handleRequest(revalidate, "/signals", message);
        EXPECT_EQ(same.status, 304);
        EXPECT_EQ(same.header("ETag"), c.body->etag);
        revalidate.ifNoneMatch = message->etag; // the message's tag is not the page's
        EXPECT_EQ(handleRequest(revalidate, "/signals", message).status, 200);

        HttpRequest post = get;
        post.method = "POST";
        EXPECT_EQ(handleRequest(post, "/signals", message).status, 405);
        // A dead feed's record is still shown: it says every instrument is stale.
        const auto dead = makePublished("v1.7v;1;x;y;z", 1, kBuiltAt, true, {"p", "j"});
        // The request carries no validator, so the 200 depends only on there being a page in the
        // message.
        EXPECT_EQ(handleRequest(get, "/signals", dead).status, 200);
        // A message built without a page has none to serve.
        EXPECT_EQ(handleRequest(get, "/signals", makePublished("v1.7v;1;x;y;z", 1, 0)).status, 404);
    }
}

TEST(RecordPage, TheDeskGivesItsOwnRecordAndServesTheBodiesBesideTheMessage) {
    SignalDesk desk("simulated", kDefaultExpiryMinutes, nullptr, EntryRule{15});
    SimulatedMarket market(4);
    // Feeds one simulated day, 24 * 60 = 1440 steps of one bar each, in time order, so that the
    // desk has enough trades for the checks below.
    for (std::int64_t m = 0; m < 24 * 60; ++m)
        for (const BarEvent& e : market.minute(kBuiltAt + m * kBarSeconds))
            desk.onBar(e);
    // The last bar closes 24 hours after kBuiltAt and the view is taken 5 s later, hence the bar
    // age of 5 expected for each instrument.
    const std::int64_t now = kBuiltAt + 24 * 3600 + 5;
    const RecordView seen = desk.recordView(now);
    // The desk does not build the page or the JSON itself: the caller makes them from the view and
    // passes them in, and they must come out unchanged beside the message.
    const auto message = desk.publish(now, {}, RecordBodies{"page", "json"});
    EXPECT_EQ(message->page.body, "page");
    EXPECT_EQ(message->json.body, "json");
    EXPECT_EQ(seen.overall, desk.log().tally());
    // Adds up the instruments' tallies field by field. A new counter in Tally has to be added to
    // this loop as well, or the sum can no longer match the overall tally.
    Tally sum;
    for (std::size_t i = 0; i < kInstrumentCount; ++i) {
        const Tally& t = seen.instruments[i].tally;
        sum.signals += t.signals;
        sum.wins += t.wins;
        sum.losses += t.losses;
        sum.ties += t.ties;
        sum.open += t.open;
        sum.unsettled += t.unsettled;
        EXPECT_EQ(seen.instruments[i].barAge, 5) << i;
        EXPECT_EQ(seen.instruments[i].criteria, desk.engine().criteria()[i]) << i;
    }
    EXPECT_EQ(sum, seen.overall);
    // Must stop the test when the curve is empty, because back() on an empty container is
    // undefined.
    ASSERT_FALSE(seen.curve.empty());
    // The curve's last point must agree with the overall tally; otherwise the chart would end at
    // another hit rate than the table shows.
    EXPECT_EQ(seen.curve.back().decided, seen.overall.decided());
    EXPECT_EQ(seen.curve.back().wins, seen.overall.wins);
    // Holds only if the day produced at least as many trades as the page lists, which is one
    // reason for simulating a whole day.
    EXPECT_EQ(seen.newest.size(), kRecordPageTrades);
    // The log keeps its trades oldest first and the view newest first, so the front of one is the
    // back of the other.
    EXPECT_EQ(seen.newest.front(), desk.log().trades().back());
    EXPECT_EQ(seen.entryDelaySeconds, 15);
}
