#include "feed_transport.h"

#include "feed/message.h"

#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <string_view>
#include <utility>

namespace zentravo::board {

namespace {

// Neither stores nor hands out a cookie, whatever the service sets.
class NoCookieJar : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

// The system's proxy settings, for this session only, whatever the process-wide choice is.
class SystemProxyFactory : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
        return systemProxyForQuery(query);
    }
};

QNetworkRequest makeRequest(const QUrl& url, bool keepAlive, int waitTimeoutMs) {
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray(kUserAgent));
    request.setRawHeader("Connection", keepAlive ? "keep-alive" : "close");
    // A redirect answer is the reply: its body goes back like any other.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // HTTP/1.1, where asking for keep-alive or close means something.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // Bounds the connect and every wait for more of the reply; the timer restarts on
    // each piece, so a trickle is left to the exchange bound.
    request.setTransferTimeout(waitTimeoutMs);
    return request;
}

} // namespace

FeedTransport::FeedTransport(feed::StoredAddress address, QObject* parent)
    : QObject(parent), m_address(std::move(address)) {
    m_exchangeTimer.setSingleShot(true);
    connect(&m_exchangeTimer, &QTimer::timeout, this, [this] {
        if (m_reply && m_reply->isFinished())
            replyFinished();
        else
            finish({});
    });
}

FeedTransport::~FeedTransport() {
    release();
}

bool FeedTransport::HttpGetText(const std::string& addressTail, bool keepAlive) {
    if (m_busy) return false;
    m_busy = true;
    m_body.clear();

    const std::string address = m_address.head() + addressTail;
    const QUrl url = QUrl::fromEncoded(QByteArray::fromStdString(address));
    if (!url.isValid() || (url.scheme() != u"http" && url.scheme() != u"https")) {
        // Qt would also read file:, data: and qrc: addresses; to the board they are as
        // unreachable as a dead host. The empty result still comes from the event loop.
        m_exchangeTimer.start(0);
        return true;
    }

    // A session per exchange: nothing (connection, credentials) is carried to the next one.
    m_session = new QNetworkAccessManager(this);
    m_session->setCookieJar(new NoCookieJar(m_session));
    m_session->setProxyFactory(new SystemProxyFactory);
    m_session->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);

    m_reply = m_session->get(makeRequest(url, keepAlive, m_limits.waitTimeoutMs));
    // Qt's network thread reads as fast as the peer sends unless its buffer is bounded: a
    // reply far over the size bound would be in memory, megabytes of it, before readBody sees
    // one byte too many. Bounded, the thread stops at one byte past the bound.
    m_reply->setReadBufferSize(m_limits.maxReplyBytes + 1);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &FeedTransport::checkDeclaredLength);
    connect(m_reply, &QNetworkReply::readyRead, this, &FeedTransport::readBody);
    connect(m_reply, &QNetworkReply::finished, this, &FeedTransport::replyFinished);
    m_exchangeTimer.start(m_reply->isFinished() ? 0 : m_limits.exchangeTimeoutMs);
    return true;
}

void FeedTransport::abort() {
    release();
}

void FeedTransport::checkDeclaredLength() {
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > m_limits.maxReplyBytes) finish({});
}

bool FeedTransport::readBody() {
    // One byte past the bound is enough to know; memory never holds more. A reply that
    // timed out is closed already, and what it had delivered is in m_body.
    if (m_reply->isOpen()) m_body += m_reply->read(m_limits.maxReplyBytes - m_body.size() + 1);
    if (m_body.size() <= m_limits.maxReplyBytes) return true;
    finish({});
    return false;
}

void FeedTransport::replyFinished() {
    // Whatever ended the reply (its end, a lost or stalled connection, an error status),
    // the bytes that arrived are the text. Failures before the body leave it empty.
    if (!readBody()) return;
    const std::string text = feed::messageText(
        std::string_view(m_body.constData(), static_cast<std::size_t>(m_body.size())));
    finish(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
}

void FeedTransport::finish(const QByteArray& text) {
    // Released first: a receiver may start the next exchange at once.
    release();
    emit finished(text);
}

void FeedTransport::release() {
    m_exchangeTimer.stop();
    if (m_reply) {
        // abort() emits finished() at once; nobody may be listening by then.
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    if (m_session) {
        m_session->deleteLater();
        m_session = nullptr;
    }
    m_body = QByteArray();
    m_busy = false;
}

} // namespace zentravo::board
