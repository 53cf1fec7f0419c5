// The type-name demangler of the terminate handler (crash path): a recursive descent over
// the subset of the Itanium grammar that FLTDemangleType.h lists, printing as libstdc++'s
// demangler prints. Back-references copy earlier output, so each candidate is a span of
// the output buffer.
#include "crashsdk/capture/FLTDemangleType.h"

#include <cstdint>
#include <cstring>

namespace {

// Turns one mangled type name into readable text in the caller's buffer, using fixed-size state.
// FLTDemangleTypeName builds a Demangler, whose run() calls type(); that picks a parser by the
// next character, and template arguments lead back into type(). The parsers share the input
// position, the output length and the candidate table, so candidates must be added in the order
// the grammar numbers them. An error sets failed_, which is never cleared: put() then writes
// nothing, the loops end and run() empties the buffer.
constexpr int maxSubstitutions = 64;
// Bounds the stack, because every recursion passes through type(), which counts the levels.
// Twenty-three P before an i reach level 24 and pass; one more P fails.
constexpr int maxDepth = 24;

// Offsets into out_, which stay valid during a parse because output is only appended.
struct Span {
    size_t start = 0;
    size_t length = 0;
};

struct Builtin {
    char code;
    const char* name;
};

// No entry uses r, the restrict qualifier, or the terminator, so type() can search this table
// before its switch.
constexpr Builtin builtins[] = {
    {'v', "void"},          {'w', "wchar_t"},        {'b', "bool"},
    {'c', "char"},          {'a', "signed char"},    {'h', "unsigned char"},
    {'s', "short"},         {'t', "unsigned short"}, {'i', "int"},
    {'j', "unsigned int"},  {'l', "long"},           {'m', "unsigned long"},
    {'x', "long long"},     {'y', "unsigned long long"}, {'n', "__int128"},
    {'o', "unsigned __int128"}, {'f', "float"},      {'d', "double"},
    {'e', "long double"},   {'g', "__float128"},     {'z', "..."},
};

// The suffix of an integer literal of each type, as the demangler writes it.
struct LiteralSuffix {
    char code;
    const char* suffix;
};

constexpr LiteralSuffix literalSuffixes[] = {
    {'i', ""}, {'j', "u"}, {'l', "l"}, {'m', "ul"}, {'x', "ll"}, {'y', "ull"},
};

// Not the C library's strncmp: the crash path calls none of its string functions.
bool startsWith(const char* text, const char* prefix) {
    for (; *prefix; ++text, ++prefix) {
        if (*text != *prefix)
            return false;
    }
    return true;
}

class Demangler {
public:
    Demangler(const char* mangled, char* out, size_t size)
        : in_(mangled), out_(out), size_(size) {}

    // The whole input must be used up: ix prints int, leaves x over and fails. Null or empty
    // input, or a buffer of size 0, returns false before anything is written.
    bool run() {
        if (!out_ || size_ == 0 || !in_ || !*in_)
            return false;
        type();
        if (failed_ || in_[pos_] != '\0') {
            out_[0] = '\0';
            return false;
        }
        out_[length_] = '\0';
        return true;
    }

private:
    char peek(size_t ahead = 0) const {
        for (size_t i = 0; i < ahead; ++i) {
            if (in_[pos_ + i] == '\0')
                return '\0';
        }
        return in_[pos_ + ahead];
    }

    bool consume(char c) {
        if (in_[pos_] != c)
            return false;
        ++pos_;
        return true;
    }

    void put(const char* text, size_t count) {
        // The >= keeps one byte for the terminator run() adds: int needs a size_ of 4, since 0 + 3
        // >= 3 fails. Text that does not fit is refused whole, not cut.
        if (failed_ || length_ + count >= size_) {
            failed_ = true;
            return;
        }
        std::memmove(out_ + length_, text, count);
        length_ += count;
    }

    void put(const char* text) { put(text, std::strlen(text)); }

    char last() const { return length_ ? out_[length_ - 1] : '\0'; }

    void addCandidate(size_t start) {
        // The 65th candidate fails the whole name, even if nothing refers back to it.
        if (subCount_ == maxSubstitutions) {
            failed_ = true;
            return;
        }
        subs_[subCount_++] = Span{start, length_ - start};
    }

    // S_ is the first candidate, S<base 36>_ the ones after it. Returns false when the
    // input is not a back-reference.
    bool backReference() {
        if (peek() != 'S')
            return false;
        // Works on a copy of the position, so a false return leaves the input where it was.
        size_t at = pos_ + 1;
        uint32_t index = 0;
        if (in_[at] != '_') {
            uint32_t value = 0;
            bool digits = false;
            for (; in_[at] != '_'; ++at) {
                const char c = in_[at];
                uint32_t digit = 0;
                if (c >= '0' && c <= '9')
                    digit = uint32_t(c - '0');
                else if (c >= 'A' && c <= 'Z')
                    digit = uint32_t(c - 'A' + 10);
                else
                    return false;
                value = value * 36 + digit;
                digits = true;
                // Tested after each digit, so value cannot overflow.
                if (value >= maxSubstitutions)
                    return false;
            }
            if (!digits)
                return false;
            // S_ took index 0, so the numbered forms start at 1: S0_ gives 1, SA_ gives 10 + 1 =
            // 11 and S10_ gives 36 + 1 = 37.
            index = value + 1;
        }
        pos_ = at + 1;
        // A well-formed reference to a candidate not recorded yet: true says it was a
        // back-reference, failed_ carries the error.
        if (index >= uint32_t(subCount_)) {
            failed_ = true;
            return true;
        }
        const Span span = subs_[index];
        // The copy's source lies before its destination in the same buffer.
        if (length_ + span.length >= size_) {
            failed_ = true;
            return true;
        }
        std::memmove(out_ + length_, out_ + span.start, span.length);
        length_ += span.length;
        return true;
    }

    // Reads a decimal length and that many characters, as in 3foo. False means there was no digit
    // and nothing was consumed; a bad length returns true with failed_ set.
    bool sourceName() {
        if (peek() < '0' || peek() > '9')
            return false;
        size_t count = 0;
        while (peek() >= '0' && peek() <= '9') {
            count = count * 10 + size_t(in_[pos_++] - '0');
            if (count > 4096) {
                failed_ = true;
                return true;
            }
        }
        // The whole name must lie before the terminator, or pos_ would move past the end; 5abc
        // fails here.
        for (size_t i = 0; i < count; ++i) {
            if (in_[pos_ + i] == '\0') {
                failed_ = true;
                return true;
            }
        }
        const char* name = in_ + pos_;
        pos_ += count;
        // An anonymous namespace: _GLOBAL_ and one of . _ $, then N.
        if (count >= 10 && startsWith(name, "_GLOBAL_") &&
            (name[8] == '.' || name[8] == '_' || name[8] == '$') && name[9] == 'N') {
            // 12_GLOBAL__N_1 gets here: its name has 12 characters, with _ at index 8 and N at
            // index 9.
            put("(anonymous namespace)");
            return true;
        }
        put(name, count);
        return true;
    }

    // Runs after the L is consumed. in5E prints -5, j5E prints 5u and b1E prints true; a bool
    // other than 0 or 1 fails, as does a type code missing from literalSuffixes.
    void literal() {
        // L <builtin type> [n] <digits> E
        const char code = in_[pos_++];
        const bool negative = consume('n');
        const size_t digitsAt = pos_;
        while (peek() >= '0' && peek() <= '9')
            ++pos_;
        const size_t digits = pos_ - digitsAt;
        if (digits == 0 || !consume('E')) {
            failed_ = true;
            return;
        }
        if (code == 'b' && !negative && digits == 1 && (in_[digitsAt] == '0' || in_[digitsAt] == '1')) {
            put(in_[digitsAt] == '1' ? "true" : "false");
            return;
        }
        for (const LiteralSuffix& entry : literalSuffixes) {
            if (entry.code != code)
                continue;
            if (negative)
                put("-");
            put(in_ + digitsAt, digits);
            put(entry.suffix);
            return;
        }
        failed_ = true;
    }

    // An argument that is a type adds its own candidates here, before the caller adds the whole
    // instance.
    void templateArguments() {
        // I <argument>+ E, printed <a, b> with a space between two closing brackets.
        ++pos_;
        put("<");
        bool first = true;
        while (!failed_ && !consume('E')) {
            if (peek() == '\0') {
                failed_ = true;
                return;
            }
            if (!first)
                put(", ");
            first = false;
            if (consume('L'))
                literal();
            else
                type();
        }
        if (first)
            failed_ = true;
        // In vector<vector<int> > the inner list has just written its bracket, so the outer one
        // puts a space first.
        if (last() == '>')
            put(" ");
        put(">");
    }

    // N <prefix components> E: namespaces, classes and template arguments; every prefix
    // is a candidate.
    void nestedName() {
        ++pos_;
        // Each candidate runs from here to the current end: N1A1BE adds A as {0, 1}, then A::B as
        // {0, 4}.
        const size_t start = length_;
        bool first = true;
        bool afterStd = false;
        while (!failed_ && !consume('E')) {
            const char c = peek();
            // std alone is not a candidate; the name after it adds the first one, with std::
            // included.
            if (c == 'S' && peek(1) == 't' && first) {
                pos_ += 2;
                put("std");
                first = false;
                afterStd = true;
                continue;
            }
            if (c == 'S') {
                // A back-reference may only open the name, and adds no candidate because its text
                // is already in the table.
                if (!first || !backReference())
                    failed_ = true;
                first = false;
                continue;
            }
            if (c == 'I') {
                if (first) {
                    failed_ = true;
                    return;
                }
                templateArguments();
                addCandidate(start);
                continue;
            }
            if (c >= '0' && c <= '9') {
                if (!first)
                    put("::");
                sourceName();
                addCandidate(start);
                first = false;
                afterStd = false;
                continue;
            }
            failed_ = true;
        }
        // Refuses NE, which has no component, and NStE, where no name follows std.
        if (first || afterStd)
            failed_ = true;
    }

    // A class name outside N...E: [St] <source name> [template arguments].
    void unscopedName() {
        // St4pairIiiE adds std::pair, then std::pair<int, int>, so S_ names the template and S0_
        // the instance.
        const size_t start = length_;
        if (consume('S')) {
            if (!consume('t')) {
                failed_ = true;
                return;
            }
            put("std::");
        }
        if (!sourceName()) {
            failed_ = true;
            return;
        }
        addCandidate(start);
        if (peek() == 'I') {
            templateArguments();
            addCandidate(start);
        }
    }

    // The std:: abbreviations that name types.
    bool standardAbbreviation() {
        if (peek() != 'S')
            return false;
        const char c = peek(1);
        const char* text = nullptr;
        bool templateName = false;
        switch (c) {
        case 'a': text = "std::allocator"; templateName = true; break;
        case 'b': text = "std::basic_string"; templateName = true; break;
        case 's': text = "std::string"; break;
        case 'i': text = "std::istream"; break;
        case 'o': text = "std::ostream"; break;
        case 'd': text = "std::iostream"; break;
        // pos_ has not moved, so type() can try a back-reference next; those use digits, capitals
        // or _, never these lower-case letters.
        default: return false;
        }
        pos_ += 2;
        const size_t start = length_;
        put(text);
        // Only the form with arguments is a candidate: SaIcE adds std::allocator<char>, while Sa
        // alone adds nothing.
        if (templateName && peek() == 'I') {
            templateArguments();
            addCandidate(start);
        }
        return true;
    }

    void type() {
        if (++depth_ > maxDepth) {
            failed_ = true;
            return;
        }
        const size_t start = length_;
        const char c = peek();
        // Builtins return without adding a candidate, so Pi adds only int*, and S_ then means
        // int*.
        for (const Builtin& builtin : builtins) {
            if (builtin.code == c) {
                ++pos_;
                put(builtin.name);
                --depth_;
                return;
            }
        }
        switch (c) {
        case 'D':
            // Dn (nullptr's type), Di, Ds, Du; any other D form is not known here.
            if (peek(1) == 'n') {
                pos_ += 2;
                put("decltype(nullptr)");
            } else if (peek(1) == 'i' || peek(1) == 's' || peek(1) == 'u') {
                const char which = peek(1);
                pos_ += 2;
                put(which == 'i' ? "char32_t" : which == 's' ? "char16_t" : "char8_t");
            } else {
                failed_ = true;
            }
            break;
        case 'P':
        case 'R':
        case 'O':
            ++pos_;
            // The inner type is printed and numbered first: P1A adds A, then A*.
            type();
            put(c == 'P' ? "*" : c == 'R' ? "&" : "&&");
            addCandidate(start);
            break;
        case 'r':
        case 'V':
        case 'K': {
            // Qualifiers are read in the order r, V, K, printed after the type and added as one
            // candidate: PKc adds char const, then char const*.
            const bool restricted = consume('r');
            const bool isVolatile = consume('V');
            const bool isConst = consume('K');
            if (peek() == 'F') { // a function type's qualifiers
                failed_ = true;
                break;
            }
            type();
            if (isConst)
                put(" const");
            if (isVolatile)
                put(" volatile");
            if (restricted)
                put(" restrict");
            addCandidate(start);
            break;
        }
        case 'N':
            nestedName();
            break;
        case 'S':
            if (peek(1) == 't') {
                unscopedName();
            } else if (!standardAbbreviation()) {
                if (!backReference())
                    failed_ = true;
                else if (peek() == 'I') { // a template named by a back-reference
                    // With std::vector as candidate 0, S_IiE copies that name, appends <int> and
                    // adds the result as a new candidate.
                    templateArguments();
                    addCandidate(start);
                }
            }
            break;
        default:
            if (c >= '0' && c <= '9')
                unscopedName();
            else
                failed_ = true; // F, A, M, T, Z, U, u, B, D... and the end of the input
        }
        --depth_;
    }

    const char* in_;
    size_t pos_ = 0;
    char* out_;
    size_t size_;
    size_t length_ = 0;
    bool failed_ = false;
    int depth_ = 0;
    Span subs_[maxSubstitutions];
    int subCount_ = 0;
};

} // namespace

bool FLTDemangleTypeName(const char* mangled, char* out, size_t size) {
    // All parser state is in this local object, so one call leaves nothing behind for the next.
    Demangler demangler(mangled, out, size);
    return demangler.run();
}
