// Lists of folders in the form of the PATH variable, whose separator and quoting the system decides.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace quarn::platform {

#ifdef _WIN32
inline constexpr char k_search_path_separator = ';';
#else
inline constexpr char k_search_path_separator = ':';
#endif

// Windows (";") encloses an entry holding the separator in double quotes; an entry holding a
// double quote cannot be written. Elsewhere an entry holding the separator cannot be written.
Result<std::string> join_search_path(const std::vector<std::string>& entries, char separator = k_search_path_separator);

// The reverse: with ";" quoted stretches keep their separators and lose their quotes.
std::vector<std::string> split_search_path(std::string_view text, char separator = k_search_path_separator);
// The same over UTF-16, as Windows keeps its variables: entries stay exactly as the system has them.
std::vector<std::wstring> split_search_path(std::wstring_view text, wchar_t separator = L';');

}  // namespace quarn::platform
