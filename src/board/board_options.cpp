#include "board_options.h"

#include "board_config.h"
#include "feed/stored_address_data.h"

namespace zentravo::board {

BoardOptions::BoardOptions()
    : address(feed::kStoredAddress), siteUrl(QStringLiteral(ZENTRAVO_SITE_URL)),
      partnerUrl(QStringLiteral(ZENTRAVO_PARTNER_URL)),
      partnerId(QStringLiteral(ZENTRAVO_PARTNER_ID)) {}

QString BoardOptions::linkAddress(Link link) const {
    switch (link) {
    case Link::Home:
        break;
    case Link::Help:
        return siteUrl + QLatin1String(kHelpPage);
    case Link::Contact:
        return siteUrl + QLatin1String(kContactPage);
    case Link::PartnerSignUp:
        return partnerUrl + QLatin1String(kPartnerPath) + partnerId + QLatin1Char('/');
    }
    return siteUrl;
}

} // namespace zentravo::board
