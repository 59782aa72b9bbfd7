// Three-way merge of JSON records.
#include "util/json_merge.h"

namespace quarn {

using Json = nlohmann::ordered_json;

Json merge_changes(const Json& base, const Json& mine, const Json& current) {
    if (mine == base) return current;
    if (!base.is_object() || !mine.is_object() || !current.is_object()) return mine;
    Json out = current;
    for (const auto& [key, theirs] : base.items()) {
        auto kept = mine.find(key);
        if (kept == mine.end()) {
            // The removal wins even over a newer value in current.
            out.erase(key);
            continue;
        }
        if (*kept == theirs) continue;
        auto now = current.find(key);
        // A member that current has dropped since base comes back here, because mine changed it.
        out[key] = now == current.end() ? *kept : merge_changes(theirs, *kept, *now);
    }
    // A member that both sides added takes mine's value whole, without a merge.
    for (const auto& [key, value] : mine.items())
        if (!base.contains(key)) out[key] = value;
    return out;
}

}  // namespace quarn
