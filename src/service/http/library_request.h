#pragma once
// Requests and responses between libmicrohttpd and handleRequest, the same for both of the
// service's listeners: what the request line and the header fields say, read from the library
// into an HttpRequest, and an HttpResponse made into the library's response.

#include "http/http.h"

#include <microhttpd.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zentravo::service {

// Per-connection memory: room for a target of kMaxTargetBytes and kMaxHeaderBytes of header
// fields with the library's own bookkeeping, so that handleRequest sees every request up to
// those sizes and answers 414 or 431 itself, and well beyond them, so that larger ones still
// reach it. A request line that does not fit gets the library's own 414, header fields that do
// not fit its 431; a request head within a few hundred bytes of the limit may be dropped by
// the library unanswered (libmicrohttpd 0.9.75 runs out of room for its answer).
inline constexpr std::size_t kConnectionMemoryBytes = 32 * 1024;

// The library's MHD_OPTION_URI_LOG_CALLBACK: it sees the request target as sent, before the
// library decodes it and cuts off the query. What it learns is kept in the request's state
// pointer, which it returns; the request handler reads it with readRequest.
void* noteTarget(void* cls, const char* target, MHD_Connection* connection);

// The request as handleRequest takes it. Its views point into the library's memory for the
// request: valid until the answer is queued.
HttpRequest readRequest(MHD_Connection* connection, const char* url, const char* method,
                        const char* version, void* requestState, bool withBody);

// The library's response for `reply`; null when the library cannot make one. A body in a
// message is sent from the message, which the response keeps alive; a body of the answer's
// own is copied.
MHD_Response* libraryResponse(const HttpResponse& reply);

// Queues `reply` on `connection` with a library response made for it alone.
MHD_Result queueReply(MHD_Connection* connection, const HttpResponse& reply);

namespace detail {
// What noteTarget learns, and whether the headers have been seen, packed into the request's
// state pointer: no allocation per request, nothing to free.
inline constexpr std::uintptr_t kHeadersSeen = 1;
inline constexpr std::uintptr_t kTargetMalformed = 2;
inline constexpr unsigned kTargetLengthShift = 2;
// Content-Length above 0 in any field, or any Transfer-Encoding. A length that is no number
// counts as a body: it is refused either way.
bool announcesBody(MHD_Connection* connection);
} // namespace detail

// The body of a request handler: `answer(withBody)` queues the answer. The first call only
// announces the headers. Answering then makes libmicrohttpd 0.9.75 close the connection
// after the reply, so every request would cost a new connection; that is what a request
// with a body gets, answered before a byte of its body is read. A body nobody announced
// closes the connection rather than being read.
template <class Answer>
MHD_Result answerAfterHeaders(MHD_Connection* connection, std::size_t uploadSize,
                              void** requestState, Answer answer) {
    const auto state = reinterpret_cast<std::uintptr_t>(*requestState);
    if ((state & detail::kHeadersSeen) == 0) {
        if (detail::announcesBody(connection)) return answer(true);
        *requestState = reinterpret_cast<void*>(state | detail::kHeadersSeen);
        return MHD_YES;
    }
    if (uploadSize != 0) return MHD_NO;
    return answer(false);
}

} // namespace zentravo::service
