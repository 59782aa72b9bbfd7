// PATH lists, in the one rule Windows and POSIX share apart from quoting.
#include "platform/search_path.h"

namespace quarn::platform {

Result<std::string> join_search_path(const std::vector<std::string>& entries, char separator) {
    const bool quoting = separator == ';';
    std::string joined;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& entry = entries[i];
        // Empty entries are kept, so "a", "", "b" with ':' gives "a::b". An empty list and a
        // single empty entry both give an empty string.
        if (i > 0) joined += separator;
        if (quoting && entry.find('"') != std::string::npos) return fail("path segment contains `\"`");
        if (entry.find(separator) != std::string::npos) {
            if (!quoting) return fail(std::string("path segment contains separator `") + separator + "`");
            joined += '"' + entry + '"';
        } else {
            joined += entry;
        }
    }
    return joined;
}

namespace {

template <class Char>
std::vector<std::basic_string<Char>> split(std::basic_string_view<Char> text, Char separator) {
    const bool quoting = separator == Char(';');
    std::vector<std::basic_string<Char>> entries;
    std::basic_string<Char> current;
    bool quoted = false;
    for (Char c : text) {
        if (quoting && c == Char('"')) {
            quoted = !quoted;
        } else if (c == separator && !quoted) {
            entries.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    entries.push_back(std::move(current));
    return entries;
}

}  // namespace

std::vector<std::string> split_search_path(std::string_view text, char separator) { return split(text, separator); }

std::vector<std::wstring> split_search_path(std::wstring_view text, wchar_t separator) {
    return split(text, separator);
}

}  // namespace quarn::platform
