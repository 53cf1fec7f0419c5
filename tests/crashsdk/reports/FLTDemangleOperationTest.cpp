/*
 * Checks name demangling, first for single symbols and then for a whole thread array, and the way
 * frame enumeration reacts to cancelling. The operations are given a thread array, run directly in
 * the test, and are read back afterwards.
 */
#include "crashsdk/reports/FLTDemangleOperation.h"
#include "crashsdk/reports/FLTSymbolicationOperation.h"

#include <gtest/gtest.h>

TEST(FLTDemangleOperation, DemanglesByPrefix) {
    struct Case {
        const char* symbol;
        const char* expected; // null: stays as it is
    };
    // In the first symbol, 7qvcrash and 7descend are names preceded by their length, E closes the
    // nested name and i is the int parameter. Names with two leading underscores are accepted only
    // with a block marker, which is kept as a suffix.
    const Case cases[] = {
        {"_ZN7qvcrash7descendEi", "qvcrash::descend(int)"},
        {"_ZNSt6vectorIiSaIiEE9push_backERKi", "std::vector<int, std::allocator<int> >::push_back(int const&)"},
        {"_Z", nullptr},                         // the demangler fails: the name stays
        {"_Zqq", nullptr},
        {"_TtC5Hello5World", nullptr},           // Swift names stay
        {"__ZN3Foo3barEv_block_invoke", "Foo::bar()_block_invoke"},
        {"__ZN3Foo3barEv_block_invoke_2", "Foo::bar()_block_invoke_2"},
        {"__Z_block_invoke", nullptr},           // the marker too early
        {"__ZN3Foo3barEv", nullptr},             // no marker
        {"main", nullptr},
    };
    for (const Case& c : cases) {
        const std::optional<QString> demangled = FLTDemangleOperation::demangleSymbol(c.symbol);
        // Compares presence first, so the text is looked at only when both sides have one.
        EXPECT_EQ(demangled.has_value(), c.expected != nullptr) << c.symbol;
        if (demangled && c.expected) {
            EXPECT_EQ(*demangled, QString::fromLatin1(c.expected)) << c.symbol;
        }
    }
}

TEST(FLTDemangleOperation, ReplacesOnlyNamesThatDemangle) {
    auto operation = std::make_shared<FLTDemangleOperation>();
    operation->setThreadArray({{FLTStackFrame::stackFrameWithSymbol(QStringLiteral("_ZN7qvcrash7descendEi")),
                                FLTStackFrame::stackFrameWithSymbol(QStringLiteral("_Zqq"))},
                               {FLTStackFrame::stackFrameWithSymbol(QStringLiteral("main"))}});
    // start() does the work before it returns, so the result can be read on the next line.
    operation->start();
    const FLTThreadArray& threads = operation->threadArray();
    EXPECT_EQ(threads[0][0].symbol, QStringLiteral("qvcrash::descend(int)"));
    EXPECT_EQ(threads[0][1].symbol, QStringLiteral("_Zqq"));
    EXPECT_EQ(threads[1][0].symbol, QStringLiteral("main"));
}

// Once cancelled, each remaining thread gives at most one more frame.
TEST(FLTThreadArrayOperation, CancellingSkipsTheRestOfEachThread) {
    // Addresses encode their place as ten times the thread plus the frame: 0 to 3, 10 to 13 and 20
    // to 23.
    FLTThreadArray threads;
    for (int t = 0; t < 3; ++t) {
        FLTThreadFrames frames;
        for (int f = 0; f < 4; ++f)
            frames.append(FLTStackFrame::stackFrameWithAddress(uint64_t(t * 10 + f)));
        threads.append(frames);
    }
    auto operation = std::make_shared<FLTSymbolicationOperation>();
    operation->setThreadArray(threads);
    QList<uint64_t> seen;
    operation->enumerateFramesWithBlock([&](FLTStackFrame& frame) {
        seen.append(frame.address);
        if (frame.address == 1)
            operation->cancel();
    });
    // Cancelling at address 1 skips 2 and 3. The later threads still give their first frame, 10
    // and 20, because cancellation takes effect only after a frame has been handed over.
    EXPECT_EQ(seen, (QList<uint64_t>{0, 1, 10, 20}));
}
