#pragma once
// The message as the server threads see it: built and scrambled once per new bar, then
// published as an immutable buffer. Serving a request copies a pointer; a message stays
// alive while any response still sends it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace zentravo::service {

// A body served beside the message and built with it: the record page or its data.
struct PublishedBody {
    std::string body; // empty when the service does not serve it
    std::string etag; // strong entity tag of body, quotes included
    // When it was built: with the message, or since, when only its ages have moved on.
    std::int64_t builtAt = 0;
    std::string lastModified;
};

// What is built with each message besides it.
struct RecordBodies {
    std::string page; // the record page, HTML
    std::string json; // the same data as JSON
};

struct Published {
    std::uint64_t sequence = 0;
    std::string body;         // the scrambled message, exactly the bytes sent
    std::string etag;         // strong entity tag of body, quotes included
    std::string lastModified; // HTTP date of when the message was built
    std::int64_t builtAt = 0; // the same, UTC seconds
    // Every instrument is stale: the message is not served, the feed is reported dead.
    bool feedDead = false;
    PublishedBody page; // the track record page
    PublishedBody json; // the track record as JSON
};

// Scrambles `plain` and stamps it; `now` is the wall-clock time in UTC seconds. The record
// bodies, when given, are served beside it with the same stamp.
std::shared_ptr<const Published> makePublished(std::string plain, std::uint64_t sequence,
                                               std::int64_t now, bool feedDead = false,
                                               RecordBodies record = {});

// `message` with record bodies built anew at `now` (their ages move on between messages); the
// message itself, its tag and its date stay as they are.
std::shared_ptr<const Published> withRecord(const Published& message, RecordBodies record,
                                            std::int64_t now);

// A shared_ptr that threads replace and copy: nobody holds the lock for longer than a
// reference count update, and the value replaced is released outside it. Not
// std::atomic<std::shared_ptr>: libstdc++ 12's load() gives up its lock bit with a relaxed
// store, so its read of the pointer is not ordered before the next store (a data race by the
// memory model, which ThreadSanitizer reports and a weakly ordered processor may act on).
template <class T> class SharedSlot {
public:
    std::shared_ptr<T> load() const {
        std::lock_guard lock(m_mutex);
        return m_value;
    }
    void store(std::shared_ptr<T> value) {
        {
            std::lock_guard lock(m_mutex);
            m_value.swap(value);
        }
        value.reset();
    }

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<T> m_value;
};

// The current message: readers never block the builder or each other for longer than a
// reference count update.
class Publisher {
public:
    std::shared_ptr<const Published> current() const { return m_current.load(); }
    void publish(std::shared_ptr<const Published> message) { m_current.store(std::move(message)); }

private:
    SharedSlot<const Published> m_current;
};

} // namespace zentravo::service
