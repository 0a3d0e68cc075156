// The board's own transport as a command for the deployment tests: it fetches the address
// given on the command line once for every "get" line on standard input and prints
// "text <hex>" (nothing after the space when the result is empty). One transport serves all
// the lines, as one board's transport serves all its updates.

#include "feed/address.h"
#include "feed_transport.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <iostream>
#include <string>

namespace {

constexpr std::int64_t kStamp = 1;

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::cerr << "usage: board_client URL   (then one \"get\" line per exchange)\n";
        return 2;
    }
    const auto stored = zentravo::feed::StoredAddress::encode(argv[1]);
    zentravo::board::FeedTransport transport(stored);

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line != "get") {
            std::cerr << "board_client: unknown command '" << line << "'\n";
            return 2;
        }
        QByteArray text;
        QEventLoop loop;
        const auto done = QObject::connect(&transport, &zentravo::board::FeedTransport::finished,
                                           &loop, [&](const QByteArray& received) {
                                               text = received;
                                               loop.quit();
                                           });
        if (!transport.HttpGetText(stored.tail(kStamp), true)) return 1;
        loop.exec();
        QObject::disconnect(done);
        std::cout << "text " << text.toHex().toStdString() << std::endl;
    }
    return 0;
}
