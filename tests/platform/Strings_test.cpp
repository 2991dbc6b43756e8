// The platform's strings: the string value, printf-style formatting and string lists.
#include "ZebTestSupport.h"

#include "platform/ZebStringCollection.h"
#include "platform/ZebStringP.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

// Copies the list into a standard vector, so that a test can compare all pieces and their order in
// one step.
std::vector<std::wstring> strings(const ZebStringCollection* list)
{
    std::vector<std::wstring> all;
    for (int i = 0; i < list->GetCount(); ++i)
        all.push_back(list->GetString(i).GetStd());
    return all;
}

} // namespace

TEST(ZebStringP, MidKeepsInsideTheString)
{
    const ZebStringP text(L"abcdef");
    // A count of -1 means up to the end. A negative first still uses up count: -2 with 4 covers
    // positions -2 to 1, of which 0 and 1 exist, giving "ab", while -5 with 2 ends before the
    // string and gives nothing. The INT_MAX and INT_MIN rows are there because first + count,
    // computed in int, could overflow.
    struct Case {
        int first;
        int count;
        const wchar_t* expected;
    } cases[] = {
        {0, -1, L"abcdef"}, {2, 2, L"cd"},  {4, 10, L"ef"},       {6, 1, L""},
        {7, -1, L""},       {-2, 4, L"ab"}, {-5, 2, L""},         {3, 0, L""},
        {1, INT_MAX, L"bcdef"}, {INT_MAX, INT_MAX, L""}, {INT_MIN, INT_MAX, L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text.Mid(c.first, c.count), c.expected) << c.first << "," << c.count;
}

TEST(ZebStringP, ValueOperations)
{
    ZebStringP a(L"Tif");
    ZebStringP copy = a;
    // Changing the copy must not show in the string it was made from, which the next check reads.
    copy += L".GZ";
    EXPECT_EQ(a, L"Tif");
    EXPECT_EQ(copy.Lower(), L"tif.gz");
    EXPECT_EQ(a + L"/" + ZebStringP(L"x"), L"Tif/x");
    EXPECT_EQ(L"<" + a, L"<Tif");
    EXPECT_EQ(a.CompareNoCase(L"tIF"), 0);
    EXPECT_NE(a.Compare(L"tif"), 0);
    EXPECT_TRUE(ZebStringP(L"a") < ZebStringP(L"b"));
    // A null pointer is accepted and makes an empty string.
    EXPECT_TRUE(ZebStringP(nullptr).IsEmpty());
    EXPECT_EQ(ZebStringP(L"abc", 2), L"ab");
    // The expected bytes are UTF-8: two each for the two accented letters and four for U+1D11E,
    // which lies beyond the 16-bit range.
    EXPECT_EQ(ZebStringP(L"Gr\u00fc\u00df \U0001D11E").GetNarrow(), "Gr\xc3\xbc\xc3\x9f \xf0\x9d\x84\x9e");
    // A lone surrogate cannot be UTF-8; it becomes the replacement character.
    EXPECT_EQ(ZebStringP(L"a\xD800z").GetNarrow(), "a\xef\xbf\xbdz");
}

TEST(ZebFormat, FillsPositionalAndSequentialConversions)
{
    // Widths, flags and precisions work as in printf: "%05d" pads 42 to "00042" and "%.2ls" cuts
    // "xyz" to "xy". The argument's kind overrides the conversion letter, so "%d" prints a string
    // as it is and cuts 2.9 to 2. "%u" shows -1 as 18446744073709551615, its 64-bit unsigned
    // value. A character number past U+10FFFF becomes U+FFFD.
    struct Case {
        const wchar_t* format;
        std::vector<ZebFormatArg> args;
        const wchar_t* expected;
    } cases[] = {
        {L"%1$ls was denied", {L"/x"}, L"/x was denied"},
        {L"%2$ls then %1$ls", {L"one", L"two"}, L"two then one"},
        {L"%1$s", {"narrow \xc3\xbc"}, L"narrow \u00fc"},
        {L"ZebVELLSessionSwapFile_%d_%d.tmp", {1700000000L, 42}, L"ZebVELLSessionSwapFile_1700000000_42.tmp"},
        {L"#%d", {-3}, L"#-3"},
        {L"%05d|%-4d|%x|%X|%o|%u", {42, 7, 255, 255, 8, 3u}, L"00042|7   |ff|FF|10|3"},
        {L"%.2f %e", {2.5, 1000.0}, L"2.50 1.000000e+03"},
        {L"%5ls|%-5ls|%.2ls", {L"ab", L"cd", L"xyz"}, L"   ab|cd   |xy"},
        {L"%c%lc", {65, L"Bee"}, L"AB"},
        {L"100%%", {}, L"100%"},
        // Lengths are ignored; the argument's own kind decides.
        {L"%lld %hd %zu %ls", {5, 6, 7ul, 8}, L"5 6 7 8"},
        {L"%d", {L"text"}, L"text"},
        {L"%s", {12}, L"12"},
        {L"%d", {2.9}, L"2"},
        {L"%u", {-1}, L"18446744073709551615"},
        // Conversions without their argument, or that are not done, stay as written.
        {L"%1$ls and %3$ls", {L"a"}, L"a and %3$ls"},
        {L"%d %d", {1}, L"1 %d"},
        {L"%n%p%*d%", {1, 2}, L"%n%p%*d%"},
        {L"%99999d", {1}, L"%99999d"},
        {L"%0$d", {1}, L"%0$d"},
        {L"%99999999999$d", {1}, L"%99999999999$d"},
        {L"%c", {0x110000}, L"\uFFFD"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZebFormat(c.format, c.args), c.expected) << ZebStringP(c.format).GetNarrow();
    // A null format gives an empty string, even with arguments present.
    EXPECT_EQ(ZebFormat(nullptr, {1}), L"");

    ZebStringP formatted;
    // Format takes its arguments directly, and string objects and literals can be mixed.
    EXPECT_EQ(formatted.Format(L"%ls%ls", ZebStringP(L"/tmp/"), L"name"), L"/tmp/name");
}

TEST(ZebStringCollection, SplitsAtAnyDelimiterKeepingEmptyPieces)
{
    // Without skipEmpty, n delimiters in a text give n + 1 pieces: ";a;;b;" has four and yields
    // five, three of them empty. An empty text is the exception and yields none. Each character of
    // the delimiter string splits by itself, so ",;" cuts at either one, and an empty delimiter
    // string cuts nowhere.
    struct Case {
        const wchar_t* text;
        const wchar_t* delimiters;
        bool skipEmpty;
        std::vector<std::wstring> expected;
    } cases[] = {
        {L"", L";", false, {}},
        {L"/a/;/b/", L";", false, {L"/a/", L"/b/"}},
        {L";a;;b;", L";", false, {L"", L"a", L"", L"b", L""}},
        {L";a;;b;", L";", true, {L"a", L"b"}},
        {L";", L";", false, {L"", L""}},
        {L"/x/image.tif.gz", L".", false, {L"/x/image", L"tif", L"gz"}},
        {L"name.", L".", false, {L"name", L""}},
        {L"a,b;c", L",;", false, {L"a", L"b", L"c"}},
        {L"whole", L"", false, {L"whole"}},
    };
    for (const Case& c : cases) {
        ZebPtr<ZebStringCollection> list(ZebStringCollection::Create(c.text, c.delimiters, c.skipEmpty));
        EXPECT_EQ(strings(list), c.expected) << ZebStringP(c.text).GetNarrow();
    }
}

TEST(ZebStringCollection, ListOperations)
{
    ZebPtr<ZebStringCollection> list(ZebStringCollection::Create());
    EXPECT_EQ(list->GetCount(), 0);
    EXPECT_EQ(list->ToString(L";"), L"");
    list->Add(L"/a/");
    list->Add(L"/b/");
    EXPECT_EQ(list->ToString(L";"), L"/a/;/b/");
    // Appending a list to itself must add just the two entries it had at the start; a loop that
    // ran up to the growing count would never end.
    list->Append(list);
    EXPECT_EQ(strings(list), (std::vector<std::wstring>{L"/a/", L"/b/", L"/a/", L"/b/"}));
    // With four entries the valid indexes are 0 to 3, so 4 is the first one past the end.
    EXPECT_ZEB_THROW(list->GetString(4), 12, L"ZebStringCollection::GetString", L"index");
    EXPECT_ZEB_THROW(list->GetString(-1), 12, L"ZebStringCollection::GetString", L"index");
    EXPECT_ZEB_THROW(list->Append(nullptr), 12, L"ZebStringCollection::Append", L"list");
    list->RemoveAll();
    EXPECT_EQ(list->GetCount(), 0);
}
