// Helpers for tests of the platform and the front: catching the platform's exceptions (thrown as
// pointers and released, not deleted, by their catcher) and wide paths.
#ifndef VELL_TESTS_ZEBTESTSUPPORT_H
#define VELL_TESTS_ZEBTESTSUPPORT_H

#include "platform/ZebException.h"
#include "platform/ZebPtr.h"
#include "platform/ZebUtf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace VellTest {

// UTF-8 text as the platform's wide text.
inline std::wstring wide(const std::string& text) { return ZebUtf8ToWide(text.data(), text.size()); }

// Runs f and returns the platform exception it throws, held; empty when it throws none.
template <class F>
ZebPtr<ZebException> zebCaught(F&& f)
{
    try {
        f();
    } catch (ZebException* e) {
        return ZebPtr<ZebException>(e);
    }
    return ZebPtr<ZebException>();
}

// The exception's number followed by its arguments as text, for comparing with one expectation.
inline std::vector<std::wstring> numberAndArguments(const ZebException* e)
{
    std::vector<std::wstring> all;
    if (e == nullptr)
        return all;
    all.push_back(std::to_wstring(e->GetNumber()));
    for (int i = 0; i < e->GetArgumentCount(); ++i)
        all.push_back(e->GetArgument(i).GetStd());
    return all;
}

} // namespace VellTest

// Expects `statement` to throw a ZebException* with the number and the arguments (as texts).
#define EXPECT_ZEB_THROW(statement, number, ...)                                                   \
    do {                                                                                           \
        ZebPtr<ZebException> zebThrown = VellTest::zebCaught([&] { statement; });                  \
        EXPECT_NE(zebThrown.Get(), nullptr) << "expected a ZebException* from " #statement;        \
        std::vector<std::wstring> zebExpected{std::to_wstring(number), __VA_ARGS__};               \
        EXPECT_EQ(VellTest::numberAndArguments(zebThrown), zebExpected) << #statement;             \
    } while (0)

#endif
