#include "http/library_request.h"

namespace zentravo::service {
namespace {

MHD_Result addFieldSize(void* total, MHD_ValueKind, const char*, std::size_t keySize, const char*,
                        std::size_t valueSize) {
    *static_cast<std::size_t*>(total) += keySize + valueSize + 4; // ": " and CR LF
    return MHD_YES;
}

} // namespace

std::size_t headerFieldBytes(MHD_Connection* connection) {
    std::size_t total = 0;
    MHD_get_connection_values_n(connection, MHD_HEADER_KIND, &addFieldSize, &total);
    return total;
}

std::string_view headerValue(MHD_Connection* connection, const char* name) {
    const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
    return value ? std::string_view(value) : std::string_view();
}

bool announcesBody(MHD_Connection* connection) {
    if (!headerValue(connection, MHD_HTTP_HEADER_TRANSFER_ENCODING).empty()) return true;
    const char* length =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    if (!length) return false;
    const std::string_view text(length);
    return text.empty() || text.find_first_not_of('0') != std::string_view::npos;
}

} // namespace zentravo::service
