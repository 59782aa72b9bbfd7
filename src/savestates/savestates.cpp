// Save state catalogue: reads what the runtime wrote into the states folder, tolerating half-written files.
#include "savestates/savestates.h"

#include "texts/texts.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <set>
#include <stdexcept>
#include <system_error>

#include "platform/files.h"
#include "util/text.h"

namespace quarn::savestates {
namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

// A sidecar holds a few short fields; anything near this size is not one.
constexpr std::uint64_t k_sidecar_limit = k_mib;

// A type of its own lets the parser callback stop the parse by throwing; it isn't a
// json::exception, so it needs its own catch below.
struct DuplicateKey : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// nlohmann keeps the last of two equal keys silently; the runtime never writes one of the
// record's keys twice, so a repeat there means a damaged record and must not be trusted. What
// nests inside values (unknown keys included) is not the record's and is left alone.
Result<json> parse_without_duplicates(std::string_view text) {
    std::set<std::string> record_keys;
    int nesting = 0;  // open objects and arrays; the record's own keys are read at level 1
    bool record_is_object = false;
    // Counts nesting itself and ignores the parser's depth. In {"note":"x","extra":{"note":1}} the
    // second "note" arrives at level 2, so it is not taken for a repeat.
    auto callback = [&](int /*depth*/, json::parse_event_t event, json& parsed) {
        switch (event) {
        case json::parse_event_t::object_start:
            if (nesting++ == 0) record_is_object = true;
            break;
        case json::parse_event_t::array_start: ++nesting; break;
        case json::parse_event_t::object_end:
        case json::parse_event_t::array_end: --nesting; break;
        case json::parse_event_t::key:
            if (nesting == 1 && record_is_object && !record_keys.insert(parsed.get<std::string>()).second)
                throw DuplicateKey("duplicate key " + parsed.get<std::string>());
            break;
        default: break;
        }
        // Returning true keeps each value in the result; false would silently drop it.
        return true;
    };
    try {
        // Text that breaks off halfway makes the parser throw, and the handlers below turn that
        // into a failed Result, so no exception from parsing reaches list_states.
        return json::parse(text.begin(), text.end(), callback);
    } catch (const DuplicateKey& e) {
        return fail(e.what());
    } catch (const json::exception& e) {
        return fail(e.what());
    }
}

// Accepts whole, non-negative numbers only: 1.0, "1" and -1 are all refused. The range is checked
// on the 64-bit value before the cast, so 4294967296 fails for a 32-bit field instead of turning
// into 0.
template <typename T>
Result<T> read_unsigned(const json& value, const char* key) {
    if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<std::int64_t>() >= 0))
        return fail(std::string("wrong type for ") + key);
    auto n = value.get<std::uint64_t>();
    if (n > std::numeric_limits<T>::max()) return fail(std::string("out of range for ") + key);
    return static_cast<T>(n);
}

Result<std::string> read_text(const json& value, const char* key) {
    if (!value.is_string()) return fail(std::string("wrong type for ") + key);
    return value.get<std::string>();
}

// The index is a position in k_keys, so the cases and that list must stay in the same order. A
// field that is never passed in keeps its default in Sidecar.
Status read_field(Sidecar& out, std::size_t index, const json& value) {
    switch (index) {
    case 0: {
        TRY_ASSIGN(out.format, read_unsigned<std::uint32_t>(value, "format"));
        break;
    }
    case 1: {
        TRY_ASSIGN(out.saved_ms, read_unsigned<std::uint64_t>(value, "saved_ms"));
        break;
    }
    case 2: {
        TRY_ASSIGN(out.dol_sha256, read_text(value, "dol_sha256"));
        break;
    }
    case 3: {
        TRY_ASSIGN(out.note, read_text(value, "note"));
        break;
    }
    default: break;
    }
    return {};
}

// This order is also the layout of the array form: [1, 5000] means format 1 and saved_ms 5000. A
// new key belongs at the end, together with a new case in read_field.
constexpr const char* k_keys[] = {"format", "saved_ms", "dol_sha256", "note"};

// Gives 0 when the time can't be read. Times before 1970 are clamped to 0 as well, since the
// unsigned cast would turn them into huge values that sort as the newest.
std::uint64_t modified_ms(const fs::path& path) {
    std::error_code ec;
    auto time = fs::last_write_time(path, ec);
    if (ec) return 0;
    auto since_epoch = std::chrono::file_clock::to_sys(time).time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Any problem yields an empty string, so a missing or half-written picture costs the entry its
// thumbnail but not its place in the list. Only the leading "BM" is checked, not the rest of the
// bitmap.
std::string thumbnail_url(const fs::path& bmp) {
    auto bytes = read_binary_file(bmp, k_max_thumbnail_size);
    if (!bytes || bytes->size() < 2) return {};
    if ((*bytes)[0] != 'B' || (*bytes)[1] != 'M') return {};
    return "data:image/bmp;base64," + base64_encode(*bytes);
}

}  // namespace

// Ids are joined into file names by list_states, delete_state and choose_state. With dots and
// slashes excluded, an id such as "../x" can't reach outside the states folder. The explicit
// ranges keep the test independent of the locale.
bool is_valid_state_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

// Takes an object, where unknown keys are ignored, or an array read by position, where extra
// values are an error. Both may leave fields out, but one field of the wrong type fails the whole
// record.
Result<Sidecar> decode_sidecar(std::string_view text) {
    TRY_ASSIGN(json value, parse_without_duplicates(text));
    Sidecar out;
    if (value.is_object()) {
        for (std::size_t i = 0; i < std::size(k_keys); ++i)
            if (auto it = value.find(k_keys[i]); it != value.end()) TRY(read_field(out, i, *it));
        return out;
    }
    if (value.is_array()) {
        if (value.size() > std::size(k_keys)) return fail("too many values in the record");
        for (std::size_t i = 0; i < value.size(); ++i) TRY(read_field(out, i, value[i]));
        return out;
    }
    return fail("the record is not an object");
}

// The ".tsstate" files decide what is listed; a sidecar or thumbnail without one never shows up. A
// folder that can't be opened gives an empty list, not an error.
std::vector<StateRecord> list_states(const fs::path& states_dir, std::string_view current_dol_sha256) {
    std::vector<StateRecord> out;
    std::error_code ec;
    fs::directory_iterator it(states_dir, ec);
    if (ec) return out;
    // Advances with an error code because the plain increment would throw. If reading the folder
    // fails midway, the states found so far are still sorted and returned.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path& path = it->path();
        if (path.extension() != ".tsstate") continue;
        std::string id = path_string(path.stem());
        // Leaves out names that delete_state and choose_state would refuse, so each listed id can
        // be passed to them.
        if (!is_valid_state_id(id)) continue;

        // Created afresh for each state, so nothing carries over from the one before. It is
        // replaced only by a fully decoded record; otherwise the state is still listed, with
        // default fields.
        Sidecar sidecar;
        if (auto text = read_text_file(states_dir / (id + ".json"), k_sidecar_limit)) {
            if (auto decoded = decode_sidecar(*text)) sidecar = *decoded;
        }
        StateRecord record;
        record.id = id;
        // Zero means no recorded time, and the state file's modification time is used instead.
        record.saved_ms = sidecar.saved_ms != 0 ? sidecar.saved_ms : modified_ms(path);
        record.note = sidecar.note;
        // Format 1 is required. The hashes rule a state out only when both are known and differ;
        // an empty one on either side doesn't count against it.
        record.compatible = sidecar.format == 1 && (current_dol_sha256.empty() || sidecar.dol_sha256.empty() ||
                                                    sidecar.dol_sha256 == current_dol_sha256);
        record.thumbnail = thumbnail_url(states_dir / (id + ".bmp"));
        out.push_back(std::move(record));
    }
    // Newest first. States with equal times keep the order in which the folder listed them, which
    // the standard library leaves unspecified.
    std::stable_sort(out.begin(), out.end(),
                     [](const StateRecord& a, const StateRecord& b) { return a.saved_ms > b.saved_ms; });
    return out;
}

json states_json(const std::vector<StateRecord>& states) {
    // Starting from an explicit array makes an empty list come out as [] and not as null.
    json out = json::array();
    for (const auto& s : states)
        out.push_back(json{{"id", s.id},
                           {"saved_ms", s.saved_ms},
                           {"note", s.note},
                           {"compatible", s.compatible},
                           {"thumbnail", s.thumbnail}});
    return out;
}

Status delete_state(const fs::path& states_dir, std::string_view id) {
    if (!is_valid_state_id(id)) return fail(texts::tr("Unknown save state."));
    // The state file goes first: if a later removal fails, the entry has already left list_states,
    // and only its companions remain.
    for (const char* extension : {".tsstate", ".json", ".bmp"}) {
        fs::path path = states_dir / (std::string(id) + extension);
        std::error_code ec;
        fs::remove(path, ec);
        // A file that isn't there is no error, so states without a sidecar or thumbnail delete
        // normally, and a call that failed partway can simply be repeated.
        if (ec && ec != std::errc::no_such_file_or_directory)
            return fail(texts::tr("Could not delete {path}: {error}",
                                  {{"path", path_text(path)}, {"error", os_error_text(ec)}}));
    }
    return {};
}

Result<fs::path> choose_state(const fs::path& states_dir, std::string_view id) {
    if (!is_valid_state_id(id)) return fail(texts::tr("That save state no longer exists."));
    fs::path path = states_dir / (std::string(id) + ".tsstate");
    std::error_code ec;
    // An error while checking gives false too, so it is reported like a missing file. The check
    // holds only for this moment; the file can still vanish before the caller opens it.
    if (!fs::exists(path, ec)) return fail(texts::tr("That save state no longer exists."));
    return path;
}

}  // namespace quarn::savestates
