#pragma once
// A scriptable HTTP/1.1 server on 127.0.0.1 for the board's tests. It answers each request
// with the next scripted Reply (or the default one), in any of the ways a real service or a
// broken network might, and records every request it got.

#include "feed/record.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QTcpServer>
#include <QUrl>

#include <string_view>
#include <vector>

class QTcpSocket;

namespace zentravo::testing {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

struct Reply {
    enum class Mode {
        Normal,     // status line, headers, Content-Length, body
        Chunked,    // the body in chunks of kChunkBytes, Transfer-Encoding: chunked
        DropAfter,  // announces the whole body, sends `limit` bytes of it, closes
        StallAfter, // announces the whole body, sends `limit` bytes of it, falls silent
        Blackhole,  // reads the request and never answers
        Trickle,    // headers at once, then one body byte every `delayMs`
        Delay,      // waits `delayMs`, then answers like Normal
    };

    int status = 200;
    HeaderList headers; // sent as given, after the status line
    QByteArray body;
    Mode mode = Mode::Normal;
    qsizetype limit = 0;
    int delayMs = 0;

    // A body as the service sends it: `plain` scrambled.
    static Reply scrambled(std::string_view plain, int status = 200);
    // A well-formed message of `records`, built as the service builds its own, scrambled.
    static Reply message(const std::vector<feed::FeedRecord>& records);
};

struct Request {
    QByteArray requestLine; // "GET /signals?v=1&rand=5 HTTP/1.1"
    QByteArray method;
    QByteArray target; // path and query, as sent
    HeaderList headers;
    int connection = 0; // which accepted connection carried it, from 0

    bool hasHeader(const QByteArray& name) const; // names compare case-insensitively
    QByteArray header(const QByteArray& name) const;
};

class HttpTestServer : public QObject {
    Q_OBJECT

public:
    static constexpr qsizetype kChunkBytes = 700;
    static constexpr qsizetype kMaxRequestHeadBytes = 64 * 1024;

    // Listens on 127.0.0.1 at a free port; check isListening().
    explicit HttpTestServer(QObject* parent = nullptr);
    ~HttpTestServer() override;

    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }
    // "http://127.0.0.1:<port>" followed by `pathAndQuery`.
    QUrl url(const QString& pathAndQuery = QStringLiteral("/")) const;
    // An address on 127.0.0.1 where nothing listens.
    static QUrl closedPortUrl(const QString& pathAndQuery = QStringLiteral("/"));

    // Replies used in order for the next requests; after them, the default reply.
    void setNextReplies(const QList<Reply>& replies) { m_next = replies; }
    void setDefaultReply(const Reply& reply) { m_default = reply; }

    const QList<Request>& requests() const { return m_requests; }
    int requestCount() const { return static_cast<int>(m_requests.size()); }
    int connectionCount() const { return m_connections; }
    void clearRequests() { m_requests.clear(); }

signals:
    void requestReceived(const zentravo::testing::Request& request);

private:
    struct Connection {
        QByteArray input;
        int index = 0;
        bool busy = false; // a reply is being sent
        bool closeAfterReply = false;
    };

    void accept();
    void readRequests(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const Reply& reply);
    void sendHead(QTcpSocket* socket, const Reply& reply, bool chunked);
    void trickle(QTcpSocket* socket, QByteArray rest, int delayMs);
    void done(QTcpSocket* socket);

    QTcpServer m_server;
    QList<Reply> m_next;
    Reply m_default;
    QList<Request> m_requests;
    QHash<QTcpSocket*, Connection> m_state;
    int m_connections = 0;
};

} // namespace zentravo::testing
