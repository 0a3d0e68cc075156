#include "board_options.h"

#include "stored_address_data.h"

namespace zentravo::board {

BoardOptions::BoardOptions()
    : address(feed::kStoredAddress), siteUrl(QStringLiteral(ZENTRAVO_SITE_URL)),
      partnerUrl(QStringLiteral(ZENTRAVO_PARTNER_URL)),
      partnerId(QStringLiteral(ZENTRAVO_PARTNER_ID)) {}

} // namespace zentravo::board
