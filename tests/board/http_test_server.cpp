/*
 * Accepts loopback connections, cuts their input into request heads and answers each with a
 * scripted reply. m_state holds one entry per live socket, and its busy flag keeps replies in
 * request order: readRequests sets it, and done clears it and reads on, which serves pipelined
 * requests. Timed replies come back through the event loop, so a socket's entry may be gone by the
 * time they run.
 */
#include "http_test_server.h"

#include "feed/message.h"
#include "feed/scramble.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

namespace zentravo::testing {

namespace {

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

Request parseHead(const QByteArray& head, int connection) {
    Request request;
    request.connection = connection;
    const QList<QByteArray> lines = head.split('\n');
    request.requestLine = lines.value(0).trimmed();
    const QList<QByteArray> parts = request.requestLine.split(' ');
    request.method = parts.value(0);
    request.target = parts.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon < 0) continue;
        request.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
    }
    return request;
}

} // namespace

Reply Reply::scrambled(std::string_view plain, int status) {
    Reply reply;
    reply.status = status;
    // The body goes through feed::Descramble, so the reader gets `plain` back only if applying
    // that function twice restores its input.
    reply.body = QByteArray::fromStdString(feed::Descramble(plain));
    return reply;
}

Reply Reply::message(const std::vector<feed::FeedRecord>& records) {
    // The board reads no header item; these say which server sent the message.
    return scrambled(feed::buildMessage({"test", "server", "-", "-"}, records));
}

bool Request::hasHeader(const QByteArray& name) const {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
}

QByteArray Request::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    return {};
}

HttpTestServer::HttpTestServer(QObject* parent) : QObject(parent) {
    connect(&m_server, &QTcpServer::newConnection, this, &HttpTestServer::accept);
    m_server.listen(QHostAddress::LocalHost, 0);
}

HttpTestServer::~HttpTestServer() {
    // The sockets would report their end to a half-destroyed server otherwise.
    for (QTcpSocket* socket : m_state.keys()) {
        socket->disconnect(this);
        delete socket;
    }
    m_server.close();
}

QUrl HttpTestServer::url(const QString& pathAndQuery) const {
    // The path goes in last: an escape in it such as "%20" would otherwise be taken for a
    // placeholder by the next arg().
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(pathAndQuery));
}

QUrl HttpTestServer::closedPortUrl(const QString& pathAndQuery) {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 freePort = probe.serverPort();
    probe.close();
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(freePort).arg(pathAndQuery));
}

void HttpTestServer::accept() {
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        Connection connection;
        connection.index = m_connections++;
        m_state.insert(socket, connection);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequests(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // The entry goes at once, so that late callbacks find the socket gone; the socket
            // itself must outlive its own signal, hence deleteLater.
            socket->disconnect(this);
            m_state.remove(socket);
            socket->deleteLater();
        });
    }
}

void HttpTestServer::readRequests(QTcpSocket* socket) {
    // operator[] would create a fresh entry for a socket that has already ended.
    if (!m_state.contains(socket)) return;
    m_state[socket].input += socket->readAll();
    // One request at a time per connection: a pipelined one waits for the reply before it.
    while (m_state.contains(socket) && !m_state[socket].busy) {
        // Looked up anew on each pass, because answer may re-enter this method through done or end
        // the connection, and either can leave an old reference dangling.
        Connection& connection = m_state[socket];
        const qsizetype end = connection.input.indexOf("\r\n\r\n");
        if (end < 0) {
            // abort can remove the entry through the disconnected handler, so `connection` must
            // not be touched after it.
            if (connection.input.size() > kMaxRequestHeadBytes) socket->abort();
            return;
        }
        const Request request = parseHead(connection.input.left(end), connection.index);
        connection.input.remove(0, end + 4);
        connection.busy = true;
        connection.closeAfterReply =
            request.header("Connection").compare("close", Qt::CaseInsensitive) == 0;
        m_requests.append(request);
        // Emitted before the reply is picked, so a directly connected slot can still script the
        // answer to this very request.
        emit requestReceived(request);
        answer(socket, m_next.isEmpty() ? m_default : m_next.takeFirst());
    }
}

// Normal, Chunked and Trickle end in done, and Delay gets there by way of Normal. The other modes
// never call it: the connection stays busy, and further requests on it are not answered.
void HttpTestServer::answer(QTcpSocket* socket, const Reply& reply) {
    switch (reply.mode) {
    case Reply::Mode::Normal:
        sendHead(socket, reply, false);
        socket->write(reply.body);
        done(socket);
        return;
    case Reply::Mode::Chunked:
        sendHead(socket, reply, true);
        // A body of 1500 bytes goes out as chunks of 700, 700 and 100, with the sizes written in
        // hex as 2bc, 2bc and 64. An empty body sends just the closing zero chunk.
        for (qsizetype at = 0; at < reply.body.size(); at += kChunkBytes) {
            const QByteArray chunk = reply.body.mid(at, kChunkBytes);
            socket->write(QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n");
        }
        socket->write("0\r\n\r\n");
        done(socket);
        return;
    case Reply::Mode::DropAfter:
        sendHead(socket, reply, false);
        socket->write(reply.body.left(reply.limit));
        socket->disconnectFromHost(); // after what was written has gone out
        return;
    case Reply::Mode::StallAfter:
        sendHead(socket, reply, false);
        socket->write(reply.body.left(reply.limit));
        return;
    case Reply::Mode::Blackhole:
        return;
    case Reply::Mode::Trickle:
        sendHead(socket, reply, false);
        trickle(socket, reply.body, reply.delayMs);
        return;
    case Reply::Mode::Delay:
        // The reply is captured by value, since the caller's temporary is gone when the timer
        // fires. With the socket as context, the timer dies with it. The mode must change to
        // Normal, or the answer would be delayed again without end.
        QTimer::singleShot(reply.delayMs, socket, [this, socket, reply] {
            Reply now = reply;
            now.mode = Reply::Mode::Normal;
            answer(socket, now);
        });
        return;
    }
}

void HttpTestServer::sendHead(QTcpSocket* socket, const Reply& reply, bool chunked) {
    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    for (const auto& [name, value] : reply.headers)
        head += name + ": " + value + "\r\n";
    if (chunked)
        head += "Transfer-Encoding: chunked\r\n";
    else
        head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    // value() yields a default entry for a socket no longer in m_state, where operator[] would
    // insert one.
    if (m_state.value(socket).closeAfterReply) head += "Connection: close\r\n";
    socket->write(head + "\r\n");
}

// Each step queues the next through a timer, so a long body does not deepen the stack. Three bytes
// at 10 ms take about 30 ms; an empty body is done at once.
void HttpTestServer::trickle(QTcpSocket* socket, QByteArray rest, int delayMs) {
    if (rest.isEmpty()) {
        done(socket);
        return;
    }
    QTimer::singleShot(delayMs, socket, [this, socket, rest, delayMs] {
        socket->write(rest.left(1));
        trickle(socket, rest.mid(1), delayMs);
    });
}

void HttpTestServer::done(QTcpSocket* socket) {
    if (!m_state.contains(socket)) return;
    // busy stays set here, so requests still buffered on a closing connection are not answered.
    if (m_state[socket].closeAfterReply) {
        socket->disconnectFromHost();
        return;
    }
    m_state[socket].busy = false;
    readRequests(socket);
}

} // namespace zentravo::testing
