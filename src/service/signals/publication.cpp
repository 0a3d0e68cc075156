/*
 * Turns plain message text into the immutable object the server threads share. The message is
 * scrambled before it is tagged, while the record page and JSON are tagged and stored as given. A
 * later rebuild of those two bodies works on a copy, so the message keeps its bytes, tag and date.
 */
#include "signals/publication.h"

#include "feed/scramble.h"
#include "text/utc_time.h"

#include <cstdio>

namespace zentravo::service {
namespace {

std::uint64_t fnv1a(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    // The bytes are read as unsigned: a negative char would sign-extend and flip the high bits of
    // the hash.
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

std::string entityTag(std::string_view bytes) {
    char tag[24];
    std::snprintf(tag, sizeof tag, "\"%016llx\"", static_cast<unsigned long long>(fnv1a(bytes)));
    return tag;
}

PublishedBody published(std::string body, std::int64_t now) {
    PublishedBody out;
    // An unserved body keeps an empty tag and date and a builtAt of 0.
    if (body.empty()) return out;
    out.etag = entityTag(body);
    out.body = std::move(body);
    out.builtAt = now;
    out.lastModified = formatHttpDate(now);
    return out;
}

} // namespace

std::shared_ptr<const Published> makePublished(std::string plain, std::uint64_t sequence,
                                               std::int64_t now, bool feedDead,
                                               RecordBodies record) {
    auto message = std::make_shared<Published>();
    message->sequence = sequence;
    message->body = std::move(plain);
    feed::substituteInPlace(message->body);
    // Taken after the scrambling, so that the tag matches the bytes sent.
    message->etag = entityTag(message->body);
    message->builtAt = now;
    message->lastModified = formatHttpDate(now);
    message->feedDead = feedDead;
    message->page = published(std::move(record.page), now);
    message->json = published(std::move(record.json), now);
    return message;
}

std::shared_ptr<const Published> withRecord(const Published& message, RecordBodies record,
                                            std::int64_t now) {
    auto copy = std::make_shared<Published>(message);
    copy->page = published(std::move(record.page), now);
    copy->json = published(std::move(record.json), now);
    return copy;
}

} // namespace zentravo::service
