// Small text helpers shared by every subsystem: UTF-8 checks, trimming, ASCII case, hex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quarn {

bool is_valid_utf8(std::string_view bytes);

// The first invalid UTF-8 sequence: where it starts, how many bytes it spans (its maximal subpart,
// as a decoder replaces it) and whether the text ends inside it.
struct Utf8Fault {
    std::size_t index;
    std::size_t length;
    bool cut_short;
};
std::optional<Utf8Fault> first_utf8_fault(std::string_view bytes);

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Trims ASCII white space (space, tab, CR, LF, VT, FF).
std::string_view trim_ascii(std::string_view text);

// Trims Unicode white space from valid UTF-8 text.
std::string_view trim_unicode(std::string_view text);

// At least one character, and only ASCII digits.
bool all_digits(std::string_view text);

std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);

// True when `value` is one of the listed words.
template <typename List>
bool is_one_of(const List& allowed, std::string_view value) {
    for (std::string_view word : allowed)
        if (word == value) return true;
    return false;
}

std::string hex_lower(std::span<const std::uint8_t> bytes);

// Fixed-point text with `decimals` digits after a '.' whatever the process locale says: the
// window's toolkit adopts the user's locale, and a comma there would break every file the game reads.
std::string fixed_decimals(double value, int decimals);

// A moment given in milliseconds since 1970 as UTC text: "2027-01-03 12:10:04 UTC", and the
// shorter "2027-01-03-1210" that names files.
std::string utc_timestamp(std::uint64_t ms);
std::string utc_file_stamp(std::uint64_t ms);

// "1,234,567": a count for a player's message, grouped the same whatever the process locale says.
std::string grouped_digits(std::uint64_t value);

// Standard base64 with padding, as data: URLs carry it.
std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace quarn
