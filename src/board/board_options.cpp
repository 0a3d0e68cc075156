/*
 * Fills a window's options with the stored address and link strings fixed at build time, and turns
 * a link choice into the address to open.
 */
#include "board_options.h"

#include "board_config.h"
#include "feed/stored_address_data.h"

namespace zentravo::board {

BoardOptions::BoardOptions()
    : address(feed::kStoredAddress), siteUrl(QStringLiteral(ZENTRAVO_SITE_URL)),
      helpUrl(QStringLiteral(ZENTRAVO_HELP_URL)), contactUrl(QStringLiteral(ZENTRAVO_CONTACT_URL)),
      partnerUrl(QStringLiteral(ZENTRAVO_PARTNER_URL)),
      partnerId(QStringLiteral(ZENTRAVO_PARTNER_ID)) {}

QString BoardOptions::linkAddress(Link link) const {
    switch (link) {
    // Home shares the final return, so a value outside the enumeration also opens the site's root.
    case Link::Home:
        break;
    case Link::Help:
        return helpUrl;
    case Link::Contact:
        return contactUrl;
    case Link::PartnerSignUp:
        return partnerUrl + QLatin1String(kPartnerPath) + partnerId + QLatin1Char('/');
    }
    return siteUrl;
}

} // namespace zentravo::board
