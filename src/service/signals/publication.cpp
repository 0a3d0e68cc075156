#include "signals/publication.h"

#include "scramble.h"
#include "text/utc_time.h"

#include <cstdio>

namespace zentravo::service {
namespace {

std::uint64_t fnv1a(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

} // namespace

std::shared_ptr<const Published> makePublished(std::string plain, std::uint64_t sequence,
                                               std::int64_t now, bool feedDead) {
    auto message = std::make_shared<Published>();
    message->sequence = sequence;
    message->body = std::move(plain);
    feed::descrambleInPlace(message->body);
    char tag[24];
    std::snprintf(tag, sizeof tag, "\"%016llx\"",
                  static_cast<unsigned long long>(fnv1a(message->body)));
    message->etag = tag;
    message->builtAt = now;
    message->lastModified = formatHttpDate(now);
    message->feedDead = feedDead;
    return message;
}

} // namespace zentravo::service
