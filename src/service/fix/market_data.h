#pragma once
// A market-data message of the FIX engine (W, X) read into the plain refresh the quote book
// takes. The engine's side: C++14, with QuickFIX's types.

#include "fix/quote_book.h"

#include <quickfix/Message.h>

namespace zentravo {
namespace fix {

// False when the message is neither a snapshot nor an incremental refresh.
bool readRefresh(const FIX::Message& message, Refresh& refresh);

} // namespace fix
} // namespace zentravo
