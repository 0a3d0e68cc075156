#include "feed_transport.h"
#include "http_test_server.h"

#include "feed/address.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTest>

#include <memory>

using zentravo::board::FeedTransport;
using zentravo::board::kMaxReplyBytes;
using zentravo::testing::HttpTestServer;
using zentravo::testing::Reply;

Q_DECLARE_METATYPE(zentravo::testing::Reply)

namespace {

constexpr int kRunLimitMs = 15000; // no single exchange here may take longer
constexpr std::int64_t kStamp = 42;

// A self-signed certificate made for this test alone; no client trusts it.
constexpr char kUntrustedCertificatePem[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBgDCCASWgAwIBAgIUEVbjWLplPgVeOw/CJ62m2d9pwuYwCgYIKoZIzj0EAwIw\n"
    "FDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTI2MTIxNTAzMTYyNloYDzIxMjYxMTIx\n"
    "MDMxNjI2WjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjO\n"
    "PQMBBwNCAAQX6L2XK1v5NP+TLi0Fq5nDjwlDrbWmc3tUAA/sDp4a/t/d51DszKXU\n"
    "C9gr4MGkwDyki4B0ST2HU3Qr72jkXsFXo1MwUTAdBgNVHQ4EFgQU85dr4dfH7HIH\n"
    "dDdBgaWqIJ9Dwx0wHwYDVR0jBBgwFoAU85dr4dfH7HIHdDdBgaWqIJ9Dwx0wDwYD\n"
    "VR0TAQH/BAUwAwEB/zAKBggqhkjOPQQDAgNJADBGAiEAlXoiQUrUuXMZlSRuSpHg\n"
    "RpovkgVpH40Z7LzfqKFzSHUCIQCUXXiuXsOUXnPHmRl/ivVLvTw6QWTaxk/VHhA2\n"
    "J87N3A==\n"
    "-----END CERTIFICATE-----\n";
constexpr char kUntrustedKeyPem[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgHv4ZjcVFcRB5PHbX\n"
    "qrT3esiCFo++7pDyCj7sWmsO9u6hRANCAAQX6L2XK1v5NP+TLi0Fq5nDjwlDrbWm\n"
    "c3tUAA/sDp4a/t/d51DszKXUC9gr4MGkwDyki4B0ST2HU3Qr72jkXsFX\n"
    "-----END PRIVATE KEY-----\n";

// Every byte but zero, so nothing cuts the text short.
QByteArray payload(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(1 + i % 255);
    return bytes;
}

Reply scrambledReply(const QByteArray& plain) {
    return Reply::scrambled(std::string_view(plain.constData(), plain.size()));
}

// The address the build would store for `url`, and the tail the board would send.
struct Address {
    zentravo::feed::StoredAddress stored;
    std::string tail;
};

Address storedAddress(const QUrl& url) {
    const auto stored = zentravo::feed::StoredAddress::encode(url.toString().toStdString());
    return {stored, stored.tail(kStamp)};
}

// Whether an exchange that took `elapsedMs` was ended by a bound of `boundMs` rather than
// something earlier. Qt's coarse timers may fire up to 5 % early.
bool endedByBound(qint64 elapsedMs, int boundMs) {
    return elapsedMs >= boundMs - boundMs / 20 - 10;
}

struct Outcome {
    QByteArray text;
    qint64 elapsedMs = 0;
};

// Runs one exchange to its end, checking that it starts, reports exactly once, and never
// from inside HttpGetText.
void exchange(FeedTransport& transport, const std::string& tail, Outcome& outcome,
              bool keepAlive = true) {
    bool inside = false;
    bool reportedInside = false;
    const auto watch = QObject::connect(&transport, &FeedTransport::finished,
                                        [&] { reportedInside = reportedInside || inside; });
    QSignalSpy spy(&transport, &FeedTransport::finished);
    QElapsedTimer clock;
    clock.start();
    inside = true;
    const bool started = transport.HttpGetText(tail, keepAlive);
    inside = false;
    QVERIFY(started);
    QVERIFY(transport.isBusy());
    QVERIFY(!spy.isEmpty() || spy.wait(kRunLimitMs));
    outcome.elapsedMs = clock.elapsed();
    QObject::disconnect(watch);
    QVERIFY(!reportedInside);
    QCOMPARE(spy.size(), 1);
    QVERIFY(!transport.isBusy());
    outcome.text = spy.first().first().toByteArray();
}

} // namespace

class TestFeedTransport : public QObject {
    Q_OBJECT

private slots:
    void repliesComeBackDescrambled_data();
    void repliesComeBackDescrambled();
    void requestCarriesAddressAndClientSettings_data();
    void requestCarriesAddressAndClientSettings();
    void nothingCarriesOverBetweenExchanges();
    void boundsEndAStuckExchange_data();
    void boundsEndAStuckExchange();
    void defaultWaitBoundIsFiveSeconds();
    void unreachableServiceGivesEmptyText_data();
    void unreachableServiceGivesEmptyText();
    void certificateErrorsAreNotIgnored();
    void followsTheSystemProxySettings_data();
    void followsTheSystemProxySettings();
    void oneExchangeAtATime();
    void receiverMayStartTheNextExchange();
    void abortAndDestructionReportNothing_data();
    void abortAndDestructionReportNothing();
};

void TestFeedTransport::repliesComeBackDescrambled_data() {
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<QByteArray>("expected");

    // The largest comes in many pieces and stays under the size bound.
    static_assert(60000 < kMaxReplyBytes);
    for (const qsizetype size : {0, 1, 1025, 1026, 60000}) {
        const QByteArray plain = payload(size);
        QTest::addRow("%lld-bytes", static_cast<long long>(size)) << scrambledReply(plain) << plain;
    }
    for (const qsizetype size : {1026, 60000}) {
        const QByteArray plain = payload(size);
        Reply chunked = scrambledReply(plain);
        chunked.mode = Reply::Mode::Chunked;
        QTest::addRow("chunked-%lld", static_cast<long long>(size)) << chunked << plain;
    }

    Reply redirect = Reply::scrambled("moved elsewhere");
    redirect.status = 302;
    redirect.headers = {{"Location", "/elsewhere"}};
    QTest::newRow("redirect-not-followed") << redirect << QByteArray("moved elsewhere");
    QTest::newRow("404-body") << Reply::scrambled("no such page", 404)
                              << QByteArray("no such page");
    QTest::newRow("500-body") << Reply::scrambled("v1.7v;oops", 500) << QByteArray("v1.7v;oops");

    using namespace std::string_view_literals;
    QTest::newRow("zero-byte-cuts")
        << Reply::scrambled("v1.7v;ab\0cd;ef"sv) << QByteArray("v1.7v;ab");
    QTest::newRow("zero-byte-first") << Reply::scrambled("\0v1.7v"sv) << QByteArray();
    const QByteArray lateZero = payload(3000).insert(2000, '\0');
    QTest::newRow("zero-byte-in-later-piece") << scrambledReply(lateZero) << lateZero.left(2000);

    Reply dropped = scrambledReply(payload(1500));
    dropped.mode = Reply::Mode::DropAfter;
    dropped.limit = 600;
    QTest::newRow("dropped-mid-body") << dropped << payload(600);
    dropped.limit = 0;
    QTest::newRow("dropped-before-body") << dropped << QByteArray();

    const QByteArray atCap = payload(kMaxReplyBytes);
    QTest::newRow("at-size-bound") << scrambledReply(atCap) << atCap;
    QTest::newRow("over-size-bound") << scrambledReply(payload(kMaxReplyBytes + 1)) << QByteArray();
    // No length announced: the bound has to catch the body as it arrives.
    Reply overChunked = scrambledReply(payload(kMaxReplyBytes + 1));
    overChunked.mode = Reply::Mode::Chunked;
    QTest::newRow("over-size-bound-chunked") << overChunked << QByteArray();
}

void TestFeedTransport::repliesComeBackDescrambled() {
    QFETCH(Reply, reply);
    QFETCH(QByteArray, expected);

    HttpTestServer server;
    QVERIFY(server.isListening());
    server.setDefaultReply(reply);
    const Address address = storedAddress(server.url("/signals?v=1"));
    FeedTransport transport(address.stored);

    Outcome outcome;
    exchange(transport, address.tail, outcome);
    if (QTest::currentTestFailed()) return;

    QCOMPARE(outcome.text.size(), expected.size());
    QCOMPARE(outcome.text, expected);
    QCOMPARE(server.requestCount(), 1); // a followed redirect would have made it two
    QCOMPARE(server.requests().first().target, QByteArray("/signals?v=1&rand=42"));
}

void TestFeedTransport::requestCarriesAddressAndClientSettings_data() {
    QTest::addColumn<bool>("keepAlive");
    QTest::addColumn<QByteArray>("connection");

    QTest::newRow("keep-alive") << true << QByteArray("keep-alive");
    QTest::newRow("close") << false << QByteArray("close");
}

void TestFeedTransport::requestCarriesAddressAndClientSettings() {
    QFETCH(bool, keepAlive);
    QFETCH(QByteArray, connection);

    HttpTestServer server;
    server.setDefaultReply(Reply::scrambled("v1.7v"));
    const Address address = storedAddress(server.url("/feed/x.php?a=1&b=two"));
    FeedTransport transport(address.stored);

    Outcome outcome;
    exchange(transport, address.tail, outcome, keepAlive);
    if (QTest::currentTestFailed()) return;

    QCOMPARE(outcome.text, QByteArray("v1.7v"));
    QCOMPARE(server.requestCount(), 1);
    const auto& request = server.requests().first();
    QCOMPARE(request.requestLine, QByteArray("GET /feed/x.php?a=1&b=two&rand=42 HTTP/1.1"));
    QCOMPARE(request.header("User-Agent"), QByteArray("TC"));
    QCOMPARE(request.header("Connection").toLower(), connection);
    QCOMPARE(request.header("Pragma"), QByteArray("no-cache"));
    QCOMPARE(request.header("Cache-Control"), QByteArray("no-cache"));
    QVERIFY(!request.hasHeader("Cookie"));
}

void TestFeedTransport::nothingCarriesOverBetweenExchanges() {
    HttpTestServer server;
    Reply withCookie = Reply::scrambled("v1.7v;first");
    withCookie.headers = {{"Set-Cookie", "session=abc; Path=/"}, {"Cache-Control", "max-age=3600"}};
    server.setNextReplies({withCookie, Reply::scrambled("v1.7v;second")});
    const Address address = storedAddress(server.url("/signals?v=1"));
    FeedTransport transport(address.stored);

    Outcome first, second;
    exchange(transport, address.tail, first);
    exchange(transport, address.tail, second);
    if (QTest::currentTestFailed()) return;

    // Cacheable and cookie-setting as the first answer was, the second one still came
    // from the service, without the cookie and over a connection of its own.
    QCOMPARE(first.text, QByteArray("v1.7v;first"));
    QCOMPARE(second.text, QByteArray("v1.7v;second"));
    QCOMPARE(server.requestCount(), 2);
    QVERIFY(!server.requests().at(1).hasHeader("Cookie"));
    QCOMPARE(server.requests().at(1).header("Connection").toLower(), QByteArray("keep-alive"));
    QCOMPARE(server.connectionCount(), 2);
}

void TestFeedTransport::boundsEndAStuckExchange_data() {
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<int>("waitMs");
    QTest::addColumn<int>("exchangeMs");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<int>("notBeforeMs");

    Reply blackhole;
    blackhole.mode = Reply::Mode::Blackhole;
    QTest::newRow("no-answer") << blackhole << 300 << 10000 << QByteArray() << 300;

    Reply stalled = scrambledReply(payload(1000));
    stalled.mode = Reply::Mode::StallAfter;
    stalled.limit = 400;
    QTest::newRow("stalled-mid-body-keeps-what-arrived")
        << stalled << 300 << 10000 << payload(400) << 300;

    // Every byte comes well within the single wait, so only the whole-exchange bound ends it.
    Reply trickle = scrambledReply(payload(100));
    trickle.mode = Reply::Mode::Trickle;
    trickle.delayMs = 50;
    QTest::newRow("trickle-past-exchange-bound") << trickle << 500 << 1200 << QByteArray() << 1200;
    trickle.body = Reply::scrambled("v1.7v").body;
    QTest::newRow("trickle-within-bounds") << trickle << 500 << 5000 << QByteArray("v1.7v") << 0;

    Reply late = Reply::scrambled("v1.7v");
    late.mode = Reply::Mode::Delay;
    late.delayMs = 1000;
    QTest::newRow("answer-after-wait-bound") << late << 300 << 10000 << QByteArray() << 300;
}

void TestFeedTransport::boundsEndAStuckExchange() {
    QFETCH(Reply, reply);
    QFETCH(int, waitMs);
    QFETCH(int, exchangeMs);
    QFETCH(QByteArray, expected);
    QFETCH(int, notBeforeMs);

    HttpTestServer server;
    server.setDefaultReply(reply);
    const Address address = storedAddress(server.url("/signals?v=1"));
    FeedTransport transport(address.stored);
    transport.setLimits({.waitTimeoutMs = waitMs, .exchangeTimeoutMs = exchangeMs});

    Outcome outcome;
    exchange(transport, address.tail, outcome);
    if (QTest::currentTestFailed()) return;

    QCOMPARE(outcome.text, expected);
    // Ended by the bound it was meant to hit, not by something earlier.
    QVERIFY2(endedByBound(outcome.elapsedMs, notBeforeMs), QByteArray::number(outcome.elapsedMs));
}

void TestFeedTransport::defaultWaitBoundIsFiveSeconds() {
    HttpTestServer server;
    Reply blackhole;
    blackhole.mode = Reply::Mode::Blackhole;
    server.setDefaultReply(blackhole);
    const Address address = storedAddress(server.url("/signals?v=1"));
    FeedTransport transport(address.stored);

    Outcome outcome;
    exchange(transport, address.tail, outcome);
    if (QTest::currentTestFailed()) return;

    QCOMPARE(outcome.text, QByteArray());
    QVERIFY2(endedByBound(outcome.elapsedMs, zentravo::board::kWaitTimeoutMs),
             QByteArray::number(outcome.elapsedMs));
}

void TestFeedTransport::unreachableServiceGivesEmptyText_data() {
    QTest::addColumn<QUrl>("url");

    QTest::newRow("closed-port") << HttpTestServer::closedPortUrl("/signals?v=1");
    QTest::newRow("not-http") << QUrl("file:///etc/hostname?v=1");
    QTest::newRow("not-an-address") << QUrl("nonsense?v=1");
}

void TestFeedTransport::unreachableServiceGivesEmptyText() {
    QFETCH(QUrl, url);

    const Address address = storedAddress(url);
    FeedTransport transport(address.stored);

    Outcome outcome;
    exchange(transport, address.tail, outcome);
    if (QTest::currentTestFailed()) return;

    QCOMPARE(outcome.text, QByteArray());
    QVERIFY2(outcome.elapsedMs < zentravo::board::kWaitTimeoutMs,
             "a refused connection is not a time-out");
}

// Sets an environment variable for one scope, as it was afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~ScopedEnv() {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

// The request takes the way the system's proxy settings give, read afresh for each request: on
// Linux (Qt through libproxy, on a desktop without proxy settings of its own) http_proxy and
// no_proxy in the environment; on Windows the Internet settings.
void TestFeedTransport::followsTheSystemProxySettings_data() {
    QTest::addColumn<bool>("proxySet"); // http_proxy names the proxy, else it is unset
    QTest::addColumn<QByteArray>("noProxy");
    QTest::addColumn<bool>("toService"); // the address names the service, else a host only
                                         // the proxy knows
    QTest::addColumn<bool>("viaProxy");

    QTest::newRow("proxy") << true << QByteArray() << false << true;
    QTest::newRow("proxy-for-loopback-too") << true << QByteArray() << true << true;
    QTest::newRow("no_proxy-names-the-host") << true << QByteArray("127.0.0.1") << true << false;
    QTest::newRow("no-proxy") << false << QByteArray() << true << false;
}

void TestFeedTransport::followsTheSystemProxySettings() {
    QFETCH(bool, proxySet);
    QFETCH(QByteArray, noProxy);
    QFETCH(bool, toService);
    QFETCH(bool, viaProxy);

    HttpTestServer service;
    service.setDefaultReply(Reply::scrambled("v1.7v;direct"));
    HttpTestServer proxy;
    proxy.setDefaultReply(Reply::scrambled("v1.7v;proxied"));
    const QUrl url = toService ? service.url("/signals?v=1")
                               : QUrl("http://feed.zentravo.invalid:8715/signals?v=1");
    const ScopedEnv httpProxy("http_proxy",
                              proxySet ? proxy.url().toString().toLatin1() : QByteArray());
    const ScopedEnv noProxyEnv("no_proxy", noProxy);
    const ScopedEnv noProxyUpper("NO_PROXY", QByteArray());
    const Address address = storedAddress(url);
    FeedTransport transport(address.stored);

    Outcome outcome;
    exchange(transport, address.tail, outcome);
    if (QTest::currentTestFailed()) return;

    QCOMPARE(outcome.text, QByteArray(viaProxy ? "v1.7v;proxied" : "v1.7v;direct"));
    QCOMPARE(proxy.requestCount(), viaProxy ? 1 : 0);
    QCOMPARE(service.requestCount(), viaProxy ? 0 : 1);
    // A proxy is asked for the whole address.
    if (viaProxy)
        QCOMPARE(proxy.requests().first().target,
                 url.toEncoded() + QByteArray("&rand=") + QByteArray::number(kStamp));
}

void TestFeedTransport::certificateErrorsAreNotIgnored() {
    if (!QSslSocket::supportsSsl()) QSKIP("no TLS backend");
    QSslServer tls;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate(kUntrustedCertificatePem));
    config.setPrivateKey(QSslKey(kUntrustedKeyPem, QSsl::Ec));
    tls.setSslConfiguration(config);
    QVERIFY(tls.listen(QHostAddress::LocalHost, 0));
    QByteArray decrypted;
    connect(&tls, &QTcpServer::pendingConnectionAvailable, this, [&] {
        while (QTcpSocket* socket = tls.nextPendingConnection())
            connect(socket, &QIODevice::readyRead, this,
                    [&decrypted, socket] { decrypted += socket->readAll(); });
    });

    // The server does speak TLS to a client that accepts its certificate.
    QSslSocket willing;
    QSignalSpy encrypted(&willing, &QSslSocket::encrypted);
    willing.connectToHostEncrypted("127.0.0.1", tls.serverPort());
    willing.ignoreSslErrors();
    QVERIFY(encrypted.wait(kRunLimitMs));
    willing.write("hello");
    QTRY_COMPARE_WITH_TIMEOUT(decrypted, QByteArray("hello"), kRunLimitMs);

    const Address address = storedAddress(
        QUrl(QStringLiteral("https://127.0.0.1:%1/signals?v=1").arg(tls.serverPort())));
    FeedTransport transport(address.stored);
    Outcome outcome;
    exchange(transport, address.tail, outcome);
    if (QTest::currentTestFailed()) return;

    QCOMPARE(outcome.text, QByteArray());
    QCOMPARE(decrypted, QByteArray("hello")); // the request never went out
}

void TestFeedTransport::oneExchangeAtATime() {
    HttpTestServer server;
    Reply slow = Reply::scrambled("v1.7v;slow");
    slow.mode = Reply::Mode::Delay;
    slow.delayMs = 300;
    server.setDefaultReply(slow);
    const Address address = storedAddress(server.url("/signals?v=1"));
    FeedTransport transport(address.stored);
    QSignalSpy spy(&transport, &FeedTransport::finished);

    QVERIFY(transport.HttpGetText(address.tail, true));
    QVERIFY(!transport.HttpGetText(address.tail, true));
    QVERIFY(transport.isBusy());
    QVERIFY(spy.wait(kRunLimitMs));
    QCOMPARE(spy.first().first().toByteArray(), QByteArray("v1.7v;slow"));

    QTest::qWait(100); // a second report would have come by now
    QCOMPARE(spy.size(), 1);
    QCOMPARE(server.requestCount(), 1);
}

void TestFeedTransport::receiverMayStartTheNextExchange() {
    HttpTestServer server;
    server.setNextReplies({Reply::scrambled("v1.7v;one"), Reply::scrambled("v1.7v;two")});
    const Address address = storedAddress(server.url("/signals?v=1"));
    FeedTransport transport(address.stored);
    QList<QByteArray> texts;
    bool restarted = false;
    connect(&transport, &FeedTransport::finished, this, [&](const QByteArray& text) {
        texts.append(text);
        if (texts.size() == 1) restarted = transport.HttpGetText(address.tail, true);
    });

    QVERIFY(transport.HttpGetText(address.tail, true));
    QTRY_COMPARE_WITH_TIMEOUT(texts.size(), 2, kRunLimitMs);
    QVERIFY(restarted);
    QCOMPARE(texts, (QList<QByteArray>{"v1.7v;one", "v1.7v;two"}));
}

void TestFeedTransport::abortAndDestructionReportNothing_data() {
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<bool>("destroy");

    Reply blackhole;
    blackhole.mode = Reply::Mode::Blackhole;
    Reply trickle = scrambledReply(payload(1000));
    trickle.mode = Reply::Mode::Trickle;
    trickle.delayMs = 20;
    Reply slow = Reply::scrambled("v1.7v");
    slow.mode = Reply::Mode::Delay;
    slow.delayMs = 200;

    for (const bool destroy : {false, true}) {
        const char* how = destroy ? "destroy" : "abort";
        QTest::addRow("%s-before-answer", how) << blackhole << destroy;
        QTest::addRow("%s-mid-body", how) << trickle << destroy;
        QTest::addRow("%s-before-delayed-answer", how) << slow << destroy;
    }
}

void TestFeedTransport::abortAndDestructionReportNothing() {
    QFETCH(Reply, reply);
    QFETCH(bool, destroy);

    HttpTestServer server;
    server.setNextReplies({reply});
    server.setDefaultReply(Reply::scrambled("v1.7v;after"));
    const Address address = storedAddress(server.url("/signals?v=1"));
    auto transport = std::make_unique<FeedTransport>(address.stored);
    QSignalSpy spy(transport.get(), &FeedTransport::finished);

    QVERIFY(transport->HttpGetText(address.tail, true));
    QTRY_COMPARE_WITH_TIMEOUT(server.requestCount(), 1, kRunLimitMs);
    QTest::qWait(100); // let the reply get under way
    if (destroy) {
        transport.reset();
        QTest::qWait(400); // past the delayed answer: nothing may touch the dead transport
        QCOMPARE(spy.size(), 0);
        return;
    }
    transport->abort();
    QVERIFY(!transport->isBusy());
    QTest::qWait(400);
    QCOMPARE(spy.size(), 0);

    // The transport is as good as new.
    Outcome outcome;
    exchange(*transport, address.tail, outcome);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(outcome.text, QByteArray("v1.7v;after"));
}

QTEST_GUILESS_MAIN(TestFeedTransport)
#include "tst_feed_transport.moc"
