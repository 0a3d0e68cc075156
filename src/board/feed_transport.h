#pragma once
// The board's one HTTP exchange with the signal service: a GET of the stored address head
// plus a tail, answered asynchronously with the descrambled body (or an empty text), so the
// window keeps repainting while a request is out.

#include "feed/address.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <string>

class QNetworkAccessManager;
class QNetworkReply;

namespace zentravo::board {

// Each single wait: connecting, and each wait for the next piece of the reply.
inline constexpr int kWaitTimeoutMs = 5000;
// The whole exchange; a reply that trickles in for longer counts as lost.
inline constexpr int kExchangeTimeoutMs = 30000;
// The largest body the board accepts; a larger one counts as lost. The service's message is a
// few kilobytes (a record per instrument and its trade log): the bound leaves room for a much
// longer log and keeps what a hostile or broken reply can cost an update within a few
// milliseconds.
inline constexpr std::int64_t kMaxReplyBytes = 64 * 1024;
// The user agent the service sees.
inline constexpr char kUserAgent[] = "TC";

struct TransportLimits {
    int waitTimeoutMs = kWaitTimeoutMs;
    int exchangeTimeoutMs = kExchangeTimeoutMs;
    std::int64_t maxReplyBytes = kMaxReplyBytes;
};

class FeedTransport : public QObject {
    Q_OBJECT

public:
    // The head of `address` is decoded afresh for every request.
    explicit FeedTransport(feed::StoredAddress address, QObject* parent = nullptr);
    ~FeedTransport() override;

    // Starts a GET of the decoded head followed by `addressTail`. Returns false, and does
    // nothing, while an earlier exchange is still out. `finished` follows exactly once,
    // never from inside this call.
    bool HttpGetText(const std::string& addressTail, bool keepAlive);

    bool isBusy() const { return m_busy; }

    // Ends the exchange that is out, if any; `finished` is not emitted for it.
    void abort();

    // Tests shorten the bounds; they apply from the next exchange on.
    void setLimits(const TransportLimits& limits) { m_limits = limits; }
    const TransportLimits& limits() const { return m_limits; }

signals:
    // The descrambled body up to its first zero byte. Empty when the service could not be
    // reached, on a TLS failure, or when the reply broke a bound. A connection lost or
    // stalled mid-body gives what had arrived.
    void finished(const QByteArray& text);

private:
    // False once the reply broke the size bound and the exchange has ended.
    bool readBody();
    void checkDeclaredLength();
    void replyFinished();
    void finish(const QByteArray& text);
    void release();

    feed::StoredAddress m_address;
    TransportLimits m_limits;
    bool m_busy = false;
    QNetworkAccessManager* m_session = nullptr;
    QNetworkReply* m_reply = nullptr;
    QTimer m_exchangeTimer;
    QByteArray m_body;
};

} // namespace zentravo::board
