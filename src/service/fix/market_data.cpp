/*
 * Copies a market-data message into a Refresh as plain text, converting no prices or times. Full
 * snapshots and incremental refreshes are accepted, and entries keep the message's order.
 */
#include "fix/market_data.h"

#include <quickfix/Values.h>

namespace zentravo {
namespace fix {
namespace {

// A missing field clears `out`, so a Refresh used for several messages does not carry an old value
// into the next.
void text(const FIX::FieldMap& map, int tag, std::string& out) {
    if (map.isSetField(tag))
        out = map.getField(tag);
    else
        out.clear();
}

} // namespace

bool readRefresh(const FIX::Message& message, Refresh& refresh) {
    const FIX::Header& header = message.getHeader();
    // Messages refused here or by the type check leave `refresh` untouched.
    if (!header.isSetField(FIX::FIELD::MsgType)) return false;
    const std::string& type = header.getField(FIX::FIELD::MsgType);
    if (type != FIX::MsgType_MarketDataSnapshotFullRefresh &&
        type != FIX::MsgType_MarketDataIncrementalRefresh)
        return false;
    refresh.snapshot = type == FIX::MsgType_MarketDataSnapshotFullRefresh;
    text(header, FIX::FIELD::SendingTime, refresh.sendingTime);
    text(message, FIX::FIELD::Symbol, refresh.symbol);
    text(message, FIX::FIELD::MDReqID, refresh.requestId);
    const std::size_t count = message.groupCount(FIX::FIELD::NoMDEntries);
    // Entries from an earlier call may remain after the resize; the text() calls below overwrite
    // them field by field.
    refresh.entries.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        // QuickFIX numbers groups from 1, the vector from 0.
        const FIX::FieldMap& group =
            message.getGroupRef(static_cast<int>(i + 1), FIX::FIELD::NoMDEntries);
        BookEntry& entry = refresh.entries[i];
        text(group, FIX::FIELD::MDUpdateAction, entry.action);
        text(group, FIX::FIELD::MDEntryType, entry.type);
        text(group, FIX::FIELD::MDEntryID, entry.id);
        text(group, FIX::FIELD::MDEntryPx, entry.price);
        text(group, FIX::FIELD::Symbol, entry.symbol);
        text(group, FIX::FIELD::MDEntryDate, entry.date);
        text(group, FIX::FIELD::MDEntryTime, entry.time);
    }
    return true;
}

} // namespace fix
} // namespace zentravo
