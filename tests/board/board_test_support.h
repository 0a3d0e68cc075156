#pragma once
// What the window's tests share: a board pointed at the loopback test server, its messages,
// and a counting stand-in for the alert player, so no test sounds the real chime.

#include "alert_player.h"
#include "board_options.h"
#include "feed/address.h"
#include "http_test_server.h"
#include "mainform.h"

#include <QEvent>
#include <QTest>
#include <QWidget>

#include <memory>
#include <string_view>

namespace zentravo::testing {

inline constexpr int kWaitMs = 10000;    // bound for anything to happen on loopback
inline constexpr int kNever = 3'600'000; // an update period that does not fall due during a test
inline constexpr int kSlowReplyMs = 300; // a service that takes its time, but answers
inline const QString kFeedPath = QStringLiteral("/feed?v=1");
inline const QString kHeader = QStringLiteral("v1.7v;a;b;c;d;");
inline const QString kSite = QStringLiteral("https://site.test");
inline const QString kPartner = QStringLiteral("https://partner.test");
inline const QString kPartnerId = QStringLiteral("acct7");
// Not a message: the board leaves everything as it was.
inline const QString kUntagged = QStringLiteral("nothing to see");

// Counts the alerts the window asks for instead of sounding them.
class CountingPlayer final : public board::AlertPlayer {
public:
    int plays = 0;
    void play() override { ++plays; }
};

// A board on `url`; its alerts go to `player`, or to a counting player nobody reads.
inline board::BoardOptions optionsFor(const QUrl& url, int intervalMs = kNever,
                                      std::shared_ptr<board::AlertPlayer> player = {}) {
    board::BoardOptions options;
    options.address = feed::StoredAddress::encode(url.toString().toStdString());
    options.updateIntervalMs = intervalMs;
    options.siteUrl = kSite;
    options.helpUrl = kSite + QStringLiteral("/help.html");
    options.contactUrl = kSite + QStringLiteral("/contact.html");
    options.partnerUrl = kPartner;
    options.partnerId = kPartnerId;
    options.alertPlayer = player ? std::move(player) : std::make_shared<CountingPlayer>();
    return options;
}

inline Reply message(const std::vector<feed::FeedRecord>& records) {
    return Reply::message(records);
}

inline Reply message(const QString& plain) {
    const QByteArray bytes = plain.toLatin1();
    return Reply::scrambled(std::string_view(bytes.constData(), bytes.size()));
}

inline Reply slow(Reply reply, int delayMs = kSlowReplyMs) {
    reply.mode = Reply::Mode::Delay;
    reply.delayMs = delayMs;
    return reply;
}

// Counts paint events of one widget.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

template <typename T> T* element(const QWidget& form, const QString& name) {
    return form.findChild<T*>(name, Qt::FindChildrenRecursively);
}

inline bool waitForUpdates(const board::TMainForm& form, int count) {
    return QTest::qWaitFor([&] { return form.updatesFinished() >= count; }, kWaitMs);
}

} // namespace zentravo::testing
