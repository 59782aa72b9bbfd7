// Text helpers; UTF-8 handling follows the WHATWG decoder's replacement rules.
#include "util/text.h"

#include <chrono>

#include <algorithm>
#include <array>
#include <charconv>

namespace quarn {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is invalid (maximal subpart rule);
// then `cut_short` says whether the text ends inside it.
size_t valid_sequence_length(std::string_view s, size_t i, size_t* bad_len = nullptr, bool* cut_short = nullptr) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    if (c < 0x80) return 1;
    size_t need = 0;
    // The range allowed for the second byte only. E0 and F0 raise its low end to shut out overlong
    // forms, ED lowers its high end to shut out surrogates, and F4 lowers it to stop at U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
        need = 1;
    else if (c == 0xE0)
        need = 2, lo = 0xA0;
    else if (c >= 0xE1 && c <= 0xEC)
        need = 2;
    else if (c == 0xED)
        need = 2, hi = 0x9F;
    else if (c >= 0xEE && c <= 0xEF)
        need = 2;
    else if (c == 0xF0)
        need = 3, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3)
        need = 3;
    else if (c == 0xF4)
        need = 3, hi = 0x8F;
    else {
        // Bytes 80 to C1 and F5 to FF can't begin a sequence, so each is a fault of one byte.
        if (bad_len) *bad_len = 1;
        return 0;
    }
    size_t k = 1;
    for (; k <= need; ++k) {
        if (i + k >= s.size()) {
            if (cut_short) *cut_short = true;
            break;
        }
        unsigned char b = byte(i + k);
        unsigned char l = (k == 1) ? lo : 0x80, h = (k == 1) ? hi : 0xBF;
        if (b < l || b > h) break;
    }
    if (k == need + 1) return need + 1;
    // k counts the lead byte and the continuation bytes that fitted. For E2 82 41 it is 2, so the
    // caller goes on at 41 and that letter is not swallowed. For E2 82 at the end of the text it
    // is also 2, with `cut_short` set.
    if (bad_len) *bad_len = k;
    return 0;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Decodes one code point of valid UTF-8 at s[i].
char32_t decode_at(std::string_view s, size_t i, size_t len) {
    // The step through unsigned char keeps bytes from 0x80 up from being sign-extended where char
    // is signed.
    auto b = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
    switch (len) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    // E2 82 AC gives 0x2000 | 0x80 | 0x2C, which is U+20AC.
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    }
}

bool is_unicode_space(char32_t c) {
    switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
    }
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) { return !first_utf8_fault(bytes); }

std::optional<Utf8Fault> first_utf8_fault(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        Utf8Fault fault{i, 1, false};
        size_t n = valid_sequence_length(bytes, i, &fault.length, &fault.cut_short);
        if (n == 0) return fault;
        // n is at least 1 here, so the loop always moves forward.
        i += n;
    }
    return std::nullopt;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        size_t bad = 1;
        size_t n = valid_sequence_length(bytes, i, &bad);
        if (n == 0) {
            // U+FFFD in UTF-8. One is written for each maximal subpart, not for each bad byte, and
            // since it takes three bytes the result can outgrow the reserved size.
            out += "\xEF\xBF\xBD";
            i += bad;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string_view trim_ascii(std::string_view text) {
    while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
    return text;
}

std::string_view trim_unicode(std::string_view text) {
    size_t start = 0;
    while (start < text.size()) {
        size_t n = valid_sequence_length(text, start);
        if (n == 0 || !is_unicode_space(decode_at(text, start, n))) break;
        start += n;
    }
    // UTF-8 is decoded forwards only, so the end is found by walking the whole rest and
    // remembering where the last character that isn't a space stopped. For "a b " that is 3: the
    // inner space is kept and the last one dropped.
    size_t end = start, last_non_space_end = start;
    while (end < text.size()) {
        size_t n = valid_sequence_length(text, end);
        if (n == 0)
            n = 1;
        else if (!is_unicode_space(decode_at(text, end, n)))
            last_non_space_end = end + n;
        // A valid one-byte sequence is below 0x80, so this is true only for an invalid byte. It
        // counts as text and is never trimmed.
        if (n == 1 && static_cast<unsigned char>(text[end]) >= 0x80) last_non_space_end = end + 1;
        end += n;
    }
    return text.substr(start, last_non_space_end - start);
}

bool all_digits(std::string_view text) {
    // all_of is true for an empty range, hence the separate check.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Only A to Z change. The bytes of multi-byte UTF-8 characters lie outside that range and pass
// through untouched.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    // The loop below indexes both texts by the length of a, so the lengths must match first.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    static constexpr char k_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Each group of up to three bytes becomes four characters: 4 bytes make (4 + 2) / 3 = 2
    // groups, so 8 characters.
    out.reserve(4 * ((bytes.size() + 2) / 3));
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes form one 24-bit number, which is then cut into four 6-bit indexes from the
        // top down.
        std::uint32_t v = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
        for (int shift : {18, 12, 6, 0}) out += k_alphabet[(v >> shift) & 63];
    }
    if (std::size_t rest = bytes.size() - i; rest > 0) {
        // One or two bytes are left, and the missing low bits count as zero. The single byte 'M'
        // (0x4D) gives indexes 19 and 16, so "TQ==", while "Ma" gives "TWE=".
        std::uint32_t v = std::uint32_t{bytes[i]} << 16 | (rest == 2 ? std::uint32_t{bytes[i + 1]} << 8 : 0);
        out += k_alphabet[(v >> 18) & 63];
        out += k_alphabet[(v >> 12) & 63];
        out += rest == 2 ? k_alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string fixed_decimals(double value, int decimals) {
    // Room for the longest double in fixed notation: a sign, 309 digits, the point and the decimals.
    std::string text(312 + static_cast<std::size_t>(decimals < 0 ? 0 : decimals), '\0');
    // to_chars takes no notice of the locale, so the point stays a '.'. It writes no terminator;
    // `result.ptr` marks the end of the text, and 1.5 with two decimals gives "1.50".
    auto result = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, decimals);
    text.resize(static_cast<std::size_t>(result.ptr - text.data()));
    return text;
}

std::string grouped_digits(std::uint64_t value) {
    std::string digits = std::to_string(value);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes where the digits still to come are a multiple of three. For 1234567 that is
        // before index 1 (six left) and index 4 (three left), giving 1,234,567.
        if (i != 0 && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return text;
}

}  // namespace quarn

namespace quarn {

namespace {

struct UtcParts {
    int year;
    unsigned month, day;
    long long hours, minutes, seconds;
};

UtcParts utc_parts(std::uint64_t ms) {
    using namespace std::chrono;
    sys_time<milliseconds> when{milliseconds(ms)};
    // Cutting to whole days splits the moment into a calendar date and a time within that day.
    auto day = floor<days>(when);
    year_month_day date{day};
    // Whole seconds since midnight; the milliseconds are dropped. 43804 splits into 43804 / 3600 =
    // 12 hours, 730 % 60 = 10 minutes and 4 seconds.
    auto in_day = duration_cast<seconds>(when - day).count();
    return {static_cast<int>(date.year()),
            static_cast<unsigned>(date.month()),
            static_cast<unsigned>(date.day()),
            in_day / 3600,
            in_day / 60 % 60,
            in_day % 60};
}

// Pads to two digits, so 7 becomes "07"; longer numbers are left as they are.
std::string two(long long value) { return (value < 10 ? "0" : "") + std::to_string(value); }

}  // namespace

std::string utc_timestamp(std::uint64_t ms) {
    auto p = utc_parts(ms);
    return std::to_string(p.year) + "-" + two(p.month) + "-" + two(p.day) + " " + two(p.hours) + ":" + two(p.minutes) +
           ":" + two(p.seconds) + " UTC";
}

// Stops at the minute, so two moments within the same minute get the same stamp.
std::string utc_file_stamp(std::uint64_t ms) {
    auto p = utc_parts(ms);
    return std::to_string(p.year) + "-" + two(p.month) + "-" + two(p.day) + "-" + two(p.hours) + two(p.minutes);
}

}  // namespace quarn
