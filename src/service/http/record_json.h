#pragma once
// The track record as JSON, for dashboards and scripts: the same data as the record page,
// built with every message. docs/PROTOCOL.md describes its fields.

#include "signals/record_view.h"

#include <string>
#include <string_view>

namespace zentravo::service {

std::string recordJson(const RecordView& view, const RecordTerms& terms);

// `text` as a JSON string, quotes included; '<', '>' and '&' escaped too, so that the text
// stays inert wherever a script or a page puts it.
std::string jsonString(std::string_view text);

} // namespace zentravo::service
