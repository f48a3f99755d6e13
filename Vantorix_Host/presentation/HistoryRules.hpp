#pragma once
// The connection-history page's texts: each entry's event text (from its kind, or re-worded
// from the finished Chinese summary older entries carry) and the name at the row's head.

#include <string>

#include "KXSession/ConnectionLogEntry.hpp"

namespace kx {

// In the interface language. Entries without a kind are matched against the summaries older
// versions wrote, first match deciding; a summary that matches none is shown as stored.
std::string historyEventText(const ConnectionLogEntry& entry);
// The device name, or "系统" when the entry has none.
std::string historyHeadName(const ConnectionLogEntry& entry);

}  // namespace kx
