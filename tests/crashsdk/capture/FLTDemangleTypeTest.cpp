// The terminate handler's type-name demangler against libstdc++'s: one row per type an
// exception may have, each either demangled as __cxa_demangle does or left to the caller.

#include "crashsdk/capture/FLTDemangleType.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cxxabi.h>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <typeinfo>
#include <utility>
#include <vector>

namespace demangletest {
namespace {
// An unnamed namespace is mangled as a component of its own, which __cxa_demangle prints as
// (anonymous namespace), so this type checks that the component is rewritten and not copied as it
// stands.
struct Hidden {};
} // namespace
// Inner gives a three-part nested name, N12demangletest5Outer5InnerE, in which each number is the
// length of the identifier after it.
struct Outer {
    struct Inner {};
};
// Covers literal template arguments: a negative number is mangled with an n in place of the minus
// sign, so -3 as an int is Lin3E, and true is Lb1E.
template <typename T, int N, bool B>
struct Tagged {};
// Repeated arguments make the compiler emit back-references. In Pair<Outer, Outer> the second
// Outer is written as S1_, because the namespace took S_ and the template name S0_.
template <typename A, typename B>
struct Pair {};
enum class Colour { red };
} // namespace demangletest

namespace {

// __cxa_demangle returns a malloc'd buffer that the caller must free. On failure the pointer is
// null, which free accepts, and the result is an empty string.
std::string reference(const char* mangled) {
    int status = 0;
    char* text = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string result = status == 0 && text ? text : "";
    std::free(text);
    return result;
}

struct Row {
    const char* mangled;
    bool known; // FLTDemangleTypeName writes it (else it answers false)
};

std::vector<Row> rows() {
    using namespace demangletest;
    // The typeid names have static storage, so the rows may keep bare pointers to them. The
    // handwritten names at the end are a type local to main, a nested name without its closing E,
    // text left over after a complete name, an empty name, a back-reference with nothing before it
    // to refer to, and a length far beyond the text.
    return {
        {typeid(int).name(), true},
        {typeid(unsigned long long).name(), true},
        {typeid(const char*).name(), true},
        {typeid(char*).name(), true},
        {typeid(const char* const*).name(), true},
        {typeid(volatile int*).name(), true},
        {typeid(std::nullptr_t).name(), true},
        {typeid(char16_t).name(), true},
        {typeid(std::runtime_error).name(), true},
        {typeid(std::runtime_error*).name(), true},
        {typeid(const std::exception*).name(), true},
        {typeid(std::string).name(), true},
        {typeid(std::wstring).name(), true},
        {typeid(std::system_error).name(), true},
        {typeid(std::vector<int>).name(), true},
        {typeid(std::vector<std::vector<int>>).name(), true},
        {typeid(std::map<int, std::string>).name(), true},
        {typeid(std::pair<const int, std::string>).name(), true},
        {typeid(std::unique_ptr<std::runtime_error>).name(), true},
        {typeid(Hidden).name(), true},
        {typeid(Outer::Inner).name(), true},
        {typeid(Outer::Inner**).name(), true},
        {typeid(Tagged<long, -3, true>).name(), true},
        {typeid(Tagged<unsigned, 7, false>).name(), true},
        {typeid(Pair<Outer, Outer>).name(), true},
        {typeid(Pair<Outer::Inner, Pair<Outer::Inner, Outer>>).name(), true},
        {typeid(Colour).name(), true},
        {typeid(std::string*).name(), true},
        // Forms it leaves to the caller.
        {typeid(void (*)(int)).name(), false},
        {typeid(int[4]).name(), false},
        {typeid(int Outer::*).name(), false},
        {"Z4mainE5Local", false},
        {"N3foo", false},
        {"3foo3bar", false},
        {"", false},
        {"S5_", false},
        {"999999999999foo", false},
    };
}

} // namespace

TEST(FLTDemangleType, WritesWhatCxaDemangleWritesOrAnswersFalse) {
    for (const Row& row : rows()) {
        // Left uninitialised on purpose of the check below: when the demangler answers false it
        // must still have put a terminating zero at the start, or the comparison with an empty
        // string would read garbage.
        char out[512];
        const bool written = FLTDemangleTypeName(row.mangled, out, sizeof(out));
        EXPECT_EQ(written, row.known) << row.mangled;
        if (written)
            EXPECT_EQ(std::string(out), reference(row.mangled)) << row.mangled;
        else
            EXPECT_STREQ(out, "") << row.mangled;
    }
}

TEST(FLTDemangleType, ANameThatDoesNotFitIsNotWritten) {
    const char* mangled = typeid(std::map<int, std::string>).name();
    const std::string whole = reference(mangled);
    // One byte more than the text, for the terminating zero: the smallest buffer that must
    // succeed.
    std::vector<char> exact(whole.size() + 1);
    EXPECT_TRUE(FLTDemangleTypeName(mangled, exact.data(), exact.size()));
    EXPECT_EQ(std::string(exact.data()), whole);
    // The text alone would fit here but its terminating zero would not, so the call must fail
    // rather than cut the name.
    std::vector<char> short_(whole.size());
    EXPECT_FALSE(FLTDemangleTypeName(mangled, short_.data(), short_.size()));
    EXPECT_FALSE(FLTDemangleTypeName(mangled, nullptr, 0));
}
