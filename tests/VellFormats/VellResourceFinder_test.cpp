// Resource identifiers rendered as text.
#include "TestSupport.h"
#include "VellFormats/VellResourceFinder.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Runs formatLoadString over a table of identifiers and checks each result's text, byte count and
// encoding.
TEST(ResourceTexts, AnIdentifierReadsAsItsDigitsInTheMultibyteEncoding)
{
    struct Case {
        unsigned int id;
        char const* text;
    };
    // 4294967295 is the largest 32-bit unsigned value; formatted as signed it would read "-1".
    Case const cases[] = {{7100, "7100"}, {0, "0"}, {15121, "15121"}, {4294967295u, "4294967295"}};
    for (Case const& c : cases) {
        // Starts non-empty, so appending instead of replacing would fail the text comparison.
        Vell::StringBuffer out = Vell::AsciiStringBuffer("previous text");
        EXPECT_TRUE(VellResourceFinder::formatLoadString(c.id, out));
        EXPECT_EQ(VellTest::text(out), c.text);
        // The count includes the terminating null, so "7100" takes 5 bytes.
        EXPECT_EQ(out.numDataBytes(), static_cast<int>(std::strlen(c.text)) + 1);
        EXPECT_EQ(out.type(), Vell::StringBuffer::kMultiByte);
    }
}

} // namespace
