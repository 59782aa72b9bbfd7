// Three-way merge of JSON records, so that a save made from an older picture keeps what others saved.
#pragma once

#include <nlohmann/json.hpp>

namespace quarn {

// `current` with the changes that lead from `base` to `mine`: a member that `mine` changed, added or
// removed relative to `base` takes mine's state, every other member keeps current's. Objects are
// merged member by member, every other value is taken whole.
nlohmann::ordered_json merge_changes(const nlohmann::ordered_json& base, const nlohmann::ordered_json& mine,
                                     const nlohmann::ordered_json& current);

}  // namespace quarn
