#pragma once
// What a board window is built with: the encoded service address, the link addresses and the
// update period. The defaults are the program's own; tests point a window at a loopback server
// and shorten the period.

#include "alert_player.h"
#include "feed/address.h"
#include "feed_transport.h"
#include "rules/update_cycle.h"

#include <QString>

#include <memory>

namespace zentravo::board {

// The window's web links: the site's home, help and contact pages, and the partner broker's
// sign-up page.
enum class Link { Home, Help, Contact, PartnerSignUp };
inline constexpr char kPartnerPath[] = "/z/134/";

struct BoardOptions {
    BoardOptions();

    // The service address in its stored form (feed::StoredAddress::encode of a plain address
    // gives the form the build stores).
    feed::StoredAddress address;
    // The product site's root (scheme and host, no trailing slash): the logo's link.
    QString siteUrl;
    // The help and contact pages (the site's /help.html and /contact.html unless the build
    // names others).
    QString helpUrl;
    QString contactUrl;
    // The partner broker's site and the account its sign-up page is for.
    QString partnerUrl;
    QString partnerId;
    int updateIntervalMs = kUpdateIntervalMs;
    TransportLimits transportLimits;
    // Sounds the alert; empty means the program's own player of the embedded chime.
    std::shared_ptr<AlertPlayer> alertPlayer;

    // The address a link opens; the partner's sign-up page is partnerUrl + kPartnerPath +
    // partnerId + "/".
    QString linkAddress(Link link) const;
};

} // namespace zentravo::board
