#pragma once
// What both of the service's listeners read from a request as libmicrohttpd hands it over:
// the header fields' size, one field's value, and whether a body follows the headers.

#include <microhttpd.h>

#include <cstddef>
#include <string_view>

namespace zentravo::service {

// The header fields' bytes as the client sent them, each "name: value" and its CR LF.
std::size_t headerFieldBytes(MHD_Connection* connection);

// The field's value; empty when the request has no such field.
std::string_view headerValue(MHD_Connection* connection, const char* name);

// Content-Length above 0 or any Transfer-Encoding. A length that is no number counts as a
// body: it is refused either way.
bool announcesBody(MHD_Connection* connection);

// The body of a request handler: `answer(withBody)` queues the answer. The first call only
// announces the headers. Answering then makes libmicrohttpd 0.9.75 close the connection
// after the reply, so every request would cost a new connection; that is what a request
// with a body gets, answered before a byte of its body is read. A body nobody announced
// closes the connection rather than being read.
template <class Answer>
MHD_Result answerAfterHeaders(MHD_Connection* connection, std::size_t uploadSize,
                              void** requestState, Answer answer) {
    static char seen; // marks a request whose headers have arrived
    if (*requestState == nullptr) {
        if (announcesBody(connection)) return answer(true);
        *requestState = &seen;
        return MHD_YES;
    }
    if (uploadSize != 0) return MHD_NO;
    return answer(false);
}

} // namespace zentravo::service
