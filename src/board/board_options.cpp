#include "board_options.h"

#include "stored_address_data.h"

namespace zentravo::board {

BoardOptions::BoardOptions()
    : address{std::string(feed::kStoredAddress[0]), std::string(feed::kStoredAddress[1]),
              std::string(feed::kStoredAddress[2]), std::string(feed::kStoredAddress[3])},
      siteUrl(QStringLiteral(ZENTRAVO_SITE_URL)), partnerUrl(QStringLiteral(ZENTRAVO_PARTNER_URL)),
      partnerId(QStringLiteral(ZENTRAVO_PARTNER_ID)) {}

} // namespace zentravo::board
