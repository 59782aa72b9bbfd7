// Catalogue lookup: the compiled GNU message catalogues carried in the executable, their plural
// rules, and the filling of {name}s.
#include "texts/texts.h"

#include <atomic>
#include <charconv>
#include <cstring>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include "util/embedded.h"
#include "util/text.h"

namespace quarn {
// Generated at build time from po/*.po by msgfmt (src/texts/CMakeLists.txt).
std::span<const EmbeddedFile> message_catalogues();
}  // namespace quarn

namespace quarn::texts {
namespace {

// A catalogue's plural expression in n, in the C subset the gettext header allows.
class PluralRule {
public:
    // Succeeds only when the whole expression is used up, so "n > 1 x" is refused. The parser
    // appends straight into the new rule's m_nodes: for "(n > 1)" the nodes are N, the number 1
    // and Gt, and the root is index 2.
    static std::optional<PluralRule> parse(std::string_view expression) {
        PluralRule rule;
        Parser parser{expression, 0, rule.m_nodes};
        auto root = parser.conditional();
        parser.skip_space();
        if (!root || parser.pos != expression.size()) return std::nullopt;
        rule.m_root = *root;
        return rule;
    }

    std::uint64_t evaluate(std::uint64_t n) const { return evaluate(m_root, n); }

private:
    enum class Op { N, Number, Not, Or, And, Eq, Ne, Lt, Gt, Le, Ge, Add, Sub, Mul, Div, Mod, Choose };
    // Children are indexes, not pointers, because the vector may move its contents as it grows; -1
    // marks a child the operation does not have. Operands are added before the node that uses
    // them, so a child's index is smaller than its parent's.
    struct Node {
        Op op;
        std::uint64_t number = 0;
        int a = -1, b = -1, c = -1;
    };

    struct Parser {
        std::string_view text;
        std::size_t pos;
        std::vector<Node>& nodes;

        void skip_space() {
            while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
        }
        bool take(std::string_view token) {
            skip_space();
            if (!text.substr(pos).starts_with(token)) return false;
            // "<" must not swallow the start of "<=", "=" of "==" is never alone, "!" not of "!=".
            if (token.size() == 1 && pos + 1 < text.size() && text[pos + 1] == '=' &&
                (token == "<" || token == ">" || token == "!"))
                return false;
            pos += token.size();
            return true;
        }
        int add(Node node) {
            nodes.push_back(node);
            return static_cast<int>(nodes.size() - 1);
        }
        // The last operand goes through conditional again, so chains group to the right: "n == 1 ?
        // 0 : n < 5 ? 1 : 2" gives 0 for 1, 1 for 3 and 2 for 7.
        std::optional<int> conditional() {
            auto test = binary(0);
            if (!test) return std::nullopt;
            if (!take("?")) return test;
            auto yes = conditional();
            if (!yes || !take(":")) return std::nullopt;
            auto no = conditional();
            if (!no) return std::nullopt;
            return add({Op::Choose, 0, *test, *yes, *no});
        }
        // Levels from loosest to tightest binding.
        std::optional<int> binary(int level) {
            // Rows with fewer than four operators are padded with empty tokens, which the loop
            // must pass over: any text starts with the empty string, so take would accept one. A
            // row's position alone decides how tightly its operators bind.
            static constexpr std::pair<std::string_view, Op> levels[][4] = {
                {{"||", Op::Or}},
                {{"&&", Op::And}},
                {{"==", Op::Eq}, {"!=", Op::Ne}},
                {{"<=", Op::Le}, {">=", Op::Ge}, {"<", Op::Lt}, {">", Op::Gt}},
                {{"+", Op::Add}, {"-", Op::Sub}},
                {{"*", Op::Mul}, {"/", Op::Div}, {"%", Op::Mod}},
            };
            if (static_cast<std::size_t>(level) == std::size(levels)) return unary();
            auto left = binary(level + 1);
            // Folding each right side into left groups a level from the left: "n - 3 - 2" is (n -
            // 3) - 2, or 5 for n = 10. The right side is parsed one level tighter so that it
            // cannot take this level's next operator itself.
            while (left) {
                std::optional<Op> op;
                for (const auto& [token, which] : levels[level]) {
                    if (!token.empty() && take(token)) {
                        op = which;
                        break;
                    }
                }
                if (!op) break;
                auto right = binary(level + 1);
                if (!right) return std::nullopt;
                left = add({*op, 0, *left, *right});
            }
            return left;
        }
        std::optional<int> unary() {
            if (take("!")) {
                auto operand = unary();
                if (!operand) return std::nullopt;
                return add({Op::Not, 0, *operand});
            }
            if (take("(")) {
                auto inner = conditional();
                if (!inner || !take(")")) return std::nullopt;
                return inner;
            }
            skip_space();
            if (pos < text.size() && text[pos] == 'n') {
                ++pos;
                return add({Op::N});
            }
            std::uint64_t number = 0;
            auto [end, ec] = std::from_chars(text.data() + pos, text.data() + text.size(), number);
            // Reached both when no digits stand here and when the number is too big for 64 bits;
            // either way the whole parse fails.
            if (ec != std::errc()) return std::nullopt;
            pos = static_cast<std::size_t>(end - text.data());
            return add({Op::Number, number});
        }
    };

    // Arithmetic is unsigned 64-bit, so 0 - 1 wraps to the largest value; comparisons and logic
    // give 0 or 1, which can serve directly as form indexes. Operands are computed on demand, so
    // Choose evaluates only the branch it takes.
    std::uint64_t evaluate(int index, std::uint64_t n) const {
        const Node& node = m_nodes[static_cast<std::size_t>(index)];
        auto a = [&] { return evaluate(node.a, n); };
        auto b = [&] { return evaluate(node.b, n); };
        switch (node.op) {
        case Op::N: return n;
        case Op::Number: return node.number;
        case Op::Not: return !a();
        case Op::Or: return a() || b();
        case Op::And: return a() && b();
        case Op::Eq: return a() == b();
        case Op::Ne: return a() != b();
        case Op::Lt: return a() < b();
        case Op::Gt: return a() > b();
        case Op::Le: return a() <= b();
        case Op::Ge: return a() >= b();
        case Op::Add: return a() + b();
        case Op::Sub: return a() - b();
        case Op::Mul: return a() * b();
        case Op::Div: {
            // Dividing by zero is undefined in C++, so the divisor is computed first and a zero
            // gives 0; Mod does the same.
            auto d = b();
            return d == 0 ? 0 : a() / d;
        }
        case Op::Mod: {
            auto d = b();
            return d == 0 ? 0 : a() % d;
        }
        case Op::Choose: return a() ? b() : evaluate(node.c, n);
        }
        return 0;
    }

    std::vector<Node> m_nodes;
    int m_root = 0;
};

// The maps hold views into the catalogue file's bytes, which must outlive this object. Both maps
// get the same keys, so a lookup may call is_plural.at once it has found an entry. The two plural
// members must state the same rule: trn evaluates one, page_catalogue hands out the other.
struct Catalogue {
    std::string language;
    std::string plural_expression = "n != 1";
    PluralRule plural = *PluralRule::parse("n != 1");
    // English singular -> translation; a plural entry's translation holds its forms split by NUL.
    std::unordered_map<std::string_view, std::string_view> entries;
    std::unordered_map<std::string_view, bool> is_plural;
};

std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at, bool big_endian) {
    const std::uint8_t* p = bytes.data() + at;
    return big_endian ? (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3])
                      : (std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0]);
}

// The plural line of a catalogue header: "Plural-Forms: nplurals=2; plural=(n > 1);".
std::optional<std::string> plural_expression_of(std::string_view header) {
    auto at = header.find("Plural-Forms:");
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view line = header.substr(at);
    line = line.substr(0, line.find('\n'));
    // "nplurals=" does not match, since its "s" stands before the "=". From "nplurals=2; plural=(n
    // > 1);" the seven characters of "plural=" are skipped and the text up to the semicolon is
    // kept: "(n > 1)".
    auto start = line.find("plural=");
    if (start == std::string_view::npos) return std::nullopt;
    std::string_view expression = line.substr(start + 7);
    expression = expression.substr(0, expression.find(';'));
    return std::string(trim_ascii(expression));
}

// Reads a GNU .mo file; nullopt when it is not one (the build makes them, so this is a guard only).
std::optional<Catalogue> read_catalogue(std::string language, std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 20) return std::nullopt;
    bool big_endian;
    // The byte order in which the magic number reads correctly is the one used for the numbers
    // that follow.
    if (read_u32(bytes, 0, false) == 0x950412de)
        big_endian = false;
    else if (read_u32(bytes, 0, true) == 0x950412de)
        big_endian = true;
    else
        return std::nullopt;
    std::uint32_t count = read_u32(bytes, 8, big_endian);
    std::uint32_t originals = read_u32(bytes, 12, big_endian);
    std::uint32_t translations = read_u32(bytes, 16, big_endian);
    auto string_at = [&](std::uint32_t table, std::uint32_t index) -> std::optional<std::string_view> {
        // A table row is eight bytes, a length and then an offset from the start of the file, so
        // row 2 of a table at 28 lies at 44. The sums are made in 64 bits because a 32-bit sum
        // could wrap round and pass the size check.
        std::uint64_t entry = std::uint64_t{table} + std::uint64_t{index} * 8;
        if (entry + 8 > bytes.size()) return std::nullopt;
        std::uint32_t length = read_u32(bytes, entry, big_endian);
        std::uint32_t offset = read_u32(bytes, entry + 4, big_endian);
        if (std::uint64_t{offset} + length > bytes.size()) return std::nullopt;
        return std::string_view(reinterpret_cast<const char*>(bytes.data()) + offset, length);
    };
    Catalogue catalogue;
    catalogue.language = std::move(language);
    for (std::uint32_t i = 0; i < count; ++i) {
        auto original = string_at(originals, i);
        auto translation = string_at(translations, i);
        if (!original || !translation) return std::nullopt;
        // The entry with an empty original is the catalogue's header. Rule and expression are
        // replaced together, and only when the expression parses; otherwise both keep "n != 1".
        if (original->empty()) {
            if (auto expression = plural_expression_of(*translation)) {
                if (auto rule = PluralRule::parse(*expression)) {
                    catalogue.plural = std::move(*rule);
                    catalogue.plural_expression = std::move(*expression);
                }
            }
            continue;
        }
        // Left out so that lookups miss it and the English wording stays.
        if (translation->empty()) continue;
        // A plural entry's original is the singular, a NUL and the plural. For "file" and "files"
        // the key is "file", and its 4 bytes against the original's 10 mark the entry as plural.
        std::string_view singular = original->substr(0, original->find('\0'));
        catalogue.entries[singular] = *translation;
        catalogue.is_plural[singular] = singular.size() != original->size();
    }
    return catalogue;
}

// Built on the first call and not changed afterwards, so pointers and views into the map, such as
// current and the results of language_of_locale, stay valid while the launcher runs.
const std::map<std::string, Catalogue, std::less<>>& catalogues() {
    static const auto all = [] {
        std::map<std::string, Catalogue, std::less<>> out;
        for (const EmbeddedFile& file : message_catalogues()) {
            std::string_view name = file.name;
            if (!name.ends_with(".mo")) continue;
            std::string language(name.substr(0, name.size() - 3));
            if (auto catalogue = read_catalogue(language, file.bytes)) out.emplace(language, std::move(*catalogue));
        }
        return out;
    }();
    return all;
}

// Null means the English wording as it stands. tr and trn load the pointer once per call, so a
// switch on another thread cannot mix two catalogues within one text.
std::atomic<const Catalogue*> current{nullptr};

// Makes one pass and does not search inserted values again, so braces inside a value come out
// unchanged. A name without a value keeps its braces, and an opening brace without a closing one
// leaves the rest as it is. extra wins over args, and the first match among args wins.
std::string fill(std::string_view text, std::initializer_list<Arg> args, const Arg* extra = nullptr) {
    std::string out;
    out.reserve(text.size() + 16);
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t open = text.find('{', pos);
        if (open == std::string_view::npos) break;
        std::size_t close = text.find('}', open + 1);
        if (close == std::string_view::npos) break;
        std::string_view name = text.substr(open + 1, close - open - 1);
        const Arg* value = nullptr;
        if (extra && extra->name == name) value = extra;
        for (const Arg& arg : args)
            if (!value && arg.name == name) value = &arg;
        out.append(text.substr(pos, open - pos));
        if (value)
            out.append(value->value);
        else
            out.append(text.substr(open, close + 1 - open));
        pos = close + 1;
    }
    out.append(text.substr(pos));
    return out;
}

std::string integer_text(auto value) {
    // The longest 64-bit values take 20 characters, so to_chars has room; it writes no terminating
    // NUL, hence the length taken from end.
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, end);
}

std::vector<std::string_view> forms_of(std::string_view translation) {
    std::vector<std::string_view> forms;
    std::size_t pos = 0;
    while (true) {
        std::size_t end = translation.find('\0', pos);
        // At the last form end is npos, and substr cuts the huge length down to what is left.
        forms.push_back(translation.substr(pos, end - pos));
        if (end == std::string_view::npos) break;
        pos = end + 1;
    }
    return forms;
}

}  // namespace

Arg::Arg(std::string_view name, std::int64_t value) : name(name), value(integer_text(value)) {}
Arg::Arg(std::string_view name, std::uint64_t value) : name(name), value(integer_text(value)) {}

std::string tr(std::string_view english) { return tr(english, {}); }

std::string translated(std::string_view english) { return tr(english, {}); }

std::string tr(std::string_view english, std::initializer_list<Arg> args) {
    std::string_view text = english;
    if (const Catalogue* catalogue = current.load()) {
        auto it = catalogue->entries.find(english);
        // A plural entry is passed over, as its translation is several forms joined by NULs; trn
        // chooses among those.
        if (it != catalogue->entries.end() && !catalogue->is_plural.at(english)) text = it->second;
    }
    return fill(text, args);
}

// The lookup goes by the singular alone; the plural wording serves only as the English fallback.
// With the rule "n != 1" and two forms, a count of 1 picks form 0 and a count of 5 picks form 1. A
// missing or empty form keeps the English choice.
std::string trn(std::string_view singular, std::string_view plural, std::uint64_t count,
                std::initializer_list<Arg> args) {
    std::string_view text = count == 1 ? singular : plural;
    if (const Catalogue* catalogue = current.load()) {
        auto it = catalogue->entries.find(singular);
        if (it != catalogue->entries.end() && catalogue->is_plural.at(singular)) {
            auto forms = forms_of(it->second);
            std::uint64_t index = catalogue->plural.evaluate(count);
            if (index < forms.size() && !forms[index].empty()) text = forms[index];
        }
    }
    Arg n("n", count);
    return fill(text, args, &n);
}

std::string_view language_of_locale(std::string_view locale) {
    std::string_view base = locale.substr(0, locale.find_first_of("_-.@"));
    std::string code = ascii_lower(base);
    if (code == "c" || code == "posix") return k_languages[0];
    // The result has to be a view of k_languages or of a catalogue key, because code is gone after
    // the return.
    for (std::string_view language : k_languages)
        if (language == code) return language;
    // The testing build carries one more, made-up language.
    auto it = catalogues().find(code);
    return it == catalogues().end() ? std::string_view() : std::string_view(it->first);
}

std::string_view language_for(std::span<const std::string> preferred) {
    for (const std::string& locale : preferred) {
        std::string_view language = language_of_locale(locale);
        if (!language.empty()) return language;
    }
    return k_languages[0];
}

bool use_language(std::string_view language) {
    // An unknown language stores null too, so a false result leaves English in use and not the
    // language set before.
    auto it = catalogues().find(language);
    current.store(it == catalogues().end() ? nullptr : &it->second);
    return language == k_languages[0] || it != catalogues().end();
}

std::string_view current_language() {
    const Catalogue* catalogue = current.load();
    return catalogue ? std::string_view(catalogue->language) : k_languages[0];
}

nlohmann::ordered_json page_catalogue() {
    nlohmann::ordered_json texts = nlohmann::ordered_json::object();
    nlohmann::ordered_json plurals = nlohmann::ordered_json::object();
    std::string plural = "n != 1";
    if (const Catalogue* catalogue = current.load()) {
        plural = catalogue->plural_expression;
        for (const auto& [english, translation] : catalogue->entries) {
            if (catalogue->is_plural.at(english)) {
                nlohmann::ordered_json forms = nlohmann::ordered_json::array();
                for (std::string_view form : forms_of(translation)) forms.push_back(form);
                plurals[std::string(english)] = std::move(forms);
            } else {
                texts[std::string(english)] = translation;
            }
        }
    }
    nlohmann::ordered_json out;
    out["language"] = current_language();
    out["plural"] = plural;
    out["texts"] = std::move(texts);
    out["plurals"] = std::move(plurals);
    return out;
}

}  // namespace quarn::texts
