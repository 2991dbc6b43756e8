/*
 * Checks an XML reader, tree editor and writer by parsing short texts or building trees by hand,
 * then comparing fields, link chains and the written text. Parsed trees live in a Doc, which keeps
 * the parser's buffer and frees the tree. Trees made with ezxml_new are freed by the test itself,
 * as are elements cut out and not put back. expectConsistent checks the child links after edits,
 * and expectSameTree compares two trees, such as a random tree from TreeBuilder and the result of
 * writing and parsing it. The last group feeds oversized, deep, wide and truncated input and
 * checks the limits and the error text.
 */
#include "Vell/ezxml.h"

#include "TestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using Vell::ezxml_t;

namespace {

// A parsed document with the writable text it lives in.
class Doc {
public:
    // Delegates with terminate set, so the size handed to the parser is the text length plus one.
    // A std::string is copied because the parser writes into its input.
    explicit Doc(std::string const& text) : Doc(std::vector<char>(text.begin(), text.end()), true) {}
    // Raw bytes, given exactly (no terminator added).
    Doc(std::vector<char> bytes, bool terminate) : mBytes(std::move(bytes))
    {
        // The terminator is part of the size passed below. The parser treats the last byte as the
        // terminator's place, so leaving it out would cost the text its final character.
        if (terminate)
            mBytes.push_back('\0');
        // An empty vector is passed as a null pointer with size 0, since data() of an empty vector
        // need not be null. The parser still returns an element in that case, with a null name.
        mRoot = ezxml_parse_str(mBytes.empty() ? nullptr : mBytes.data(), mBytes.size());
    }
    // The tree is released in the destructor body, before mBytes is destroyed, because names and
    // texts in the tree may point into that buffer.
    ~Doc() { ezxml_free(mRoot); }
    // A copy would share mRoot and free it a second time, and its tree would still refer to the
    // other object's bytes.
    Doc(Doc const&) = delete;
    Doc& operator=(Doc const&) = delete;

    ezxml_t root() const { return mRoot; }

private:
    std::vector<char> mBytes;
    ezxml_t mRoot;
};

// Takes over the malloc'd string from the writer, copies it and releases it with std::free. A null
// result records a non-fatal failure and yields an empty string, so the calling test goes on and
// can report its own comparison too.
std::string toXml(ezxml_t xml)
{
    char* text = ezxml_toxml(xml);
    if (text == nullptr) {
        ADD_FAILURE() << "ezxml_toxml returned null";
        return std::string();
    }
    std::string s(text);
    std::free(text);
    return s;
}

// Maps a missing attribute to the text "<null>", because building a std::string from a null
// pointer is undefined. This also keeps a missing attribute apart from one that is present but
// empty, which gives "".
std::string attr(ezxml_t xml, char const* name)
{
    char const* v = ezxml_attr(xml, name);
    return v != nullptr ? v : "<null>";
}

// Counts the elements along the first-child path, the starting one included; later children are
// not visited. A null element gives 0, and a loop rather than recursion lets it measure very deep
// trees.
int depth(ezxml_t xml)
{
    int d = 0;
    for (; xml != nullptr; xml = xml->child)
        ++d;
    return d;
}

// Checks the links under `parent`: document order, the same-name chains and the chain of the first
// element of each name all agree, and every child points back at its parent.
void expectConsistent(ezxml_t parent)
{
    // The ordered list is the reference that the other two kinds of chain are checked against.
    // With children a b a c b, the firsts come out as a, b, c, the chain for a holds the first and
    // third child, and the chain for b the second and fifth.
    std::vector<ezxml_t> ordered;
    for (ezxml_t c = parent->child; c != nullptr; c = c->ordered) {
        EXPECT_EQ(c->parent, parent);
        ordered.push_back(c);
    }
    std::vector<ezxml_t> firsts;
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        bool first = true;
        // An element counts as a first when no earlier child has the same name. The comparison is
        // quadratic in the number of children, which suits the small trees it is given.
        for (std::size_t j = 0; j < i; ++j)
            first = first && std::strcmp(ordered[j]->name, ordered[i]->name) != 0;
        if (first)
            firsts.push_back(ordered[i]);
    }
    std::vector<ezxml_t> siblings;
    // The sibling links start at the parent's first child, so the first child in document order
    // must also be the head of its own name chain.
    for (ezxml_t s = parent->child; s != nullptr; s = s->sibling)
        siblings.push_back(s);
    EXPECT_EQ(siblings, firsts) << "sibling chain of <" << parent->name << ">";
    for (ezxml_t f : firsts) {
        std::vector<ezxml_t> expected;
        for (ezxml_t c : ordered)
            if (std::strcmp(c->name, f->name) == 0)
                expected.push_back(c);
        std::vector<ezxml_t> chain;
        for (ezxml_t n = ezxml_child(parent, f->name); n != nullptr; n = n->next)
            chain.push_back(n);
        EXPECT_EQ(chain, expected) << "chain of <" << f->name << ">";
    }
}

// Compares two trees: names, attributes in order, texts, offsets and children.
void expectSameTree(ezxml_t a, ezxml_t b, std::string const& path = "")
{
    ASSERT_NE(a, nullptr) << path;
    ASSERT_NE(b, nullptr) << path;
    // The path is built from the name before names are compared, so both elements need a non-null
    // name; the nameless root of an empty parse must not be passed in. A failed ASSERT leaves just
    // this call, and the callers continue with the next children.
    std::string here = path + "/" + a->name;
    ASSERT_STREQ(a->name, b->name) << path;
    EXPECT_STREQ(a->txt, b->txt) << here;
    // The attribute list is a flat array of name, value, name, value, ended by a null name, hence
    // the step of 2. The loop stops at the shorter list, and the two checks after it then show
    // whether either list goes on.
    std::size_t i = 0;
    for (; a->attr[i] != nullptr && b->attr[i] != nullptr; i += 2) {
        EXPECT_STREQ(a->attr[i], b->attr[i]) << here;
        EXPECT_STREQ(a->attr[i + 1], b->attr[i + 1]) << here;
    }
    EXPECT_EQ(a->attr[i], nullptr) << here;
    EXPECT_EQ(b->attr[i], nullptr) << here;
    ezxml_t ca = a->child;
    ezxml_t cb = b->child;
    for (; ca != nullptr && cb != nullptr; ca = ca->ordered, cb = cb->ordered) {
        // Offsets are compared by the parent's loop, so the offset of the two starting elements is
        // never looked at. An offset is the number of bytes of the parent's text that come before
        // the child.
        EXPECT_EQ(ca->off, cb->off) << here;
        expectSameTree(ca, cb, here);
    }
    EXPECT_EQ(ca, nullptr) << here << ": extra child";
    EXPECT_EQ(cb, nullptr) << here << ": missing child";
}

// ---------------------------------------------------------------------------------------------
// Reading

TEST(Xml, ParsesElementsTextAndMixedContent)
{
    Doc doc("<?xml version=\"1.0\"?>\n<!-- lead -->\n<root a=\"1\">head<b>one</b>mid<![CDATA[<raw&amp;>]]>"
            "<c/>tail<b>two</b></root>\n");
    ezxml_t root = doc.root();
    ASSERT_STREQ(root->name, "root");
    // The element's text is one string joined from all its pieces, with the children's positions
    // kept as offsets: 4 for the first b, 17 for c and 21 for the second b. CDATA content is not
    // decoded, so its "&amp;" stays five characters.
    EXPECT_STREQ(root->txt, "headmid<raw&amp;>tail");
    EXPECT_EQ(attr(root, "a"), "1");
    EXPECT_EQ(ezxml_attr(root, "zz"), nullptr);
    ezxml_t b = ezxml_child(root, "b");
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b->txt, "one");
    EXPECT_EQ(b->off, 4u);
    ezxml_t c = ezxml_child(root, "c");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->off, std::strlen("headmid<raw&amp;>"));
    ASSERT_NE(b->next, nullptr);
    EXPECT_STREQ(b->next->txt, "two");
    EXPECT_EQ(b->next->off, std::strlen("headmid<raw&amp;>tail"));
    expectConsistent(root);
    EXPECT_STREQ(ezxml_error(root), "");
    // The writer has no CDATA form: the raw "<raw&amp;>" is escaped as ordinary text, which turns
    // "&amp;" into "&amp;amp;". The XML declaration and the comment are not written back, and the
    // empty element gets a separate end tag.
    EXPECT_EQ(toXml(root), "<root a=\"1\">head<b>one</b>mid&lt;raw&amp;amp;&gt;<c></c>tail<b>two</b></root>");
}

TEST(Xml, QuoteStylesAreWrittenBackAsDoubleQuotes)
{
    Doc doc("<a x='1 \"q\"' y=\"2 'p'\" z/>");
    ezxml_t a = doc.root();
    ASSERT_STREQ(a->name, "a");
    EXPECT_EQ(a->child, nullptr);
    EXPECT_EQ(attr(a, "x"), "1 \"q\"");
    EXPECT_EQ(attr(a, "y"), "2 'p'");
    EXPECT_EQ(attr(a, "z"), "");
    EXPECT_EQ(toXml(a), "<a x=\"1 &quot;q&quot;\" y=\"2 'p'\" z=\"\"></a>");
}

TEST(Xml, DecodesReferencesAndLineEnds)
{
    // References are decoded once, so "&amp;lt;" ends as "&lt;" and not "<". Code points up to
    // 0x7FFFFFFF are accepted, the largest taking six bytes. Zero, larger numbers, malformed
    // references and undeclared names stay in the text as they were written. In "\n\r" the two
    // characters are separate line ends and give two newlines, while "\r\n" gives one.
    struct Case {
        char const* text;
        char const* expected;
    } const cases[] = {
        {"&#233;", "\xC3\xA9"},
        {"&#xE9;&#x20AC;", "\xC3\xA9\xE2\x82\xAC"},
        {"&#x10000;", "\xF0\x90\x80\x80"},
        {"&#x7FFFFFFF;", "\xFD\xBF\xBF\xBF\xBF\xBF"},
        {"&lt;&gt;&amp;&quot;&apos;", "<>&\"'"},
        {"&amp;lt;", "&lt;"},
        {"&undeclared; & &; &#; &#x; &#0; &#xZ; &#12", "&undeclared; & &; &#; &#x; &#0; &#xZ; &#12"},
        {"&#x80000000; &#99999999999999999999;", "&#x80000000; &#99999999999999999999;"},
        {"a\r\nb\rc\n\rd", "a\nb\nc\n\nd"},
        {"%pe; keeps", "%pe; keeps"},
    };
    for (auto const& c : cases) {
        Doc doc(std::string("<t>") + c.text + "</t>");
        EXPECT_STREQ(doc.root()->txt, c.expected) << c.text;
    }
}

TEST(Xml, AttributeValuesTurnWhitespaceIntoSpaces)
{
    // Literal whitespace becomes a space, with "\r\n" counting as one line end, but whitespace
    // written as a character reference is kept. That difference is why the writer must put tabs
    // and newlines in attribute values out as references.
    Doc doc("<a v=\"x\ty\r\nz\n&#9;&#10;&lt;\"/>");
    EXPECT_EQ(attr(doc.root(), "v"), "x y z \t\n<");
}

TEST(Xml, MalformedTextGivesThePartialTreeAndNoError)
{
    // The children column counts the direct children of the root that survive. An element whose
    // start tag is incomplete is not added, so "<a><b/><c" leaves 1, whereas a missing end tag
    // keeps what was already opened, so the first case leaves 2.
    struct Case {
        char const* text;
        char const* rootName;  // null: no root
        int children;
        char const* why;
    } const cases[] = {
        {"<a><b>x</b><c>y</c>", "a", 2, "missing end tag"},
        {"<a><b/><c x=\"1></c></a>", "a", 1, "attribute value without closing quote"},
        {"<a><b/></a><c/>", "a", 1, "start tag after the root"},
        {"<a><b></c></a>", "a", 1, "mismatched end tag"},
        {"<a><b/>< c/></a>", "a", 1, "space after <"},
        {"<a><b/><!-- open</a>", "a", 1, "unclosed comment"},
        {"<a><b/><![CDATA[ open</a>", "a", 1, "unclosed CDATA"},
        {"<a><b/><?pi open</a>", "a", 1, "unclosed processing instruction"},
        {"<a><b/><!BOGUS></a>", "a", 1, "unknown declaration"},
        {"<a><b/><c", "a", 1, "unclosed start tag"},
        {"<a><b/><c / ></a>", "a", 1, "slash inside a tag"},
        {"<a><b/><c ='1'></a>", "a", 1, "attribute without a name"},
        {"<a><b/><c x=1></a>", "a", 1, "unquoted attribute value"},
        {"<a></a  x>", "a", 0, "junk in end tag"},
        {"</a>", nullptr, 0, "end tag first"},
        {"just text", nullptr, 0, "no markup"},
        {"", nullptr, 0, "empty text"},
        {"<!DOCTYPE a [ <!ENTITY x 'y'> ", nullptr, 0, "unclosed DOCTYPE"},
    };
    for (auto const& c : cases) {
        Doc doc(c.text);
        // A parse gives a root even when no element was read; having no document element shows as
        // a null name on it, not as a null pointer.
        ASSERT_NE(doc.root(), nullptr) << c.why;
        if (c.rootName == nullptr)
            EXPECT_EQ(doc.root()->name, nullptr) << c.why;
        else
            EXPECT_STREQ(doc.root()->name, c.rootName) << c.why;
        int n = 0;
        for (ezxml_t k = doc.root()->child; k != nullptr; k = k->ordered)
            ++n;
        EXPECT_EQ(n, c.children) << c.why;
        // Malformed text does not set an error message. The messages in this suite come from
        // exceeding a limit, so callers cannot use ezxml_error to detect bad syntax.
        EXPECT_STREQ(ezxml_error(doc.root()), "") << c.why;
    }
    EXPECT_STREQ(ezxml_error(nullptr), "");
    EXPECT_EQ(toXml(nullptr), "");
}

TEST(Xml, EmptyAndUnterminatedTexts)
{
    ezxml_t none = ezxml_parse_str(nullptr, 0);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->name, nullptr);
    EXPECT_EQ(toXml(none), "");
    ezxml_free(none);

    // The last byte is the terminator's place: without a 0 there, the final '>' is lost.
    char text[] = {'<', 'a', '>', '<', '/', 'a', '>'};
    ezxml_t cut = ezxml_parse_str(text, sizeof(text));
    EXPECT_STREQ(cut->name, "a");
    EXPECT_EQ(text[6], '\0');
    ezxml_free(cut);

    // An embedded zero ends the text.
    Doc zero(std::vector<char>{'<', 'a', '>', 'x', '\0', 'y', '<', '/', 'a', '>', '\0'}, false);
    EXPECT_STREQ(zero.root()->txt, "x");
}

// The same document as UTF-8 and as UTF-16 in both byte orders.
std::vector<char> utf16(std::u16string const& text, bool bigEndian)
{
    // The bytes start with the byte order mark and carry no terminator, which callers add when
    // they want one. The mark 0xFEFF is stored as FE FF for big-endian and FF FE for
    // little-endian.
    std::vector<char> bytes;
    auto put = [&](char16_t u) {
        unsigned char hi = static_cast<unsigned char>(u >> 8), lo = static_cast<unsigned char>(u & 0xFF);
        bytes.push_back(static_cast<char>(bigEndian ? hi : lo));
        bytes.push_back(static_cast<char>(bigEndian ? lo : hi));
    };
    put(0xFEFF);
    for (char16_t u : text)
        put(u);
    return bytes;
}

TEST(Xml, Utf16WithByteOrderMarkInBothOrders)
{
    std::u16string const text = u"<doc k=\"\u00e9\"><e>caf\u00e9 \u20ac \U0001F600</e></doc>";
    Doc utf8("<doc k=\"\xC3\xA9\"><e>caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80</e></doc>");
    for (bool big : {false, true}) {
        std::vector<char> bytes = utf16(text, big);
        // Two zero bytes make one UTF-16 terminator unit, so Doc is told not to add its single
        // byte.
        bytes.push_back('\0');
        bytes.push_back('\0');
        Doc doc(bytes, false);
        expectSameTree(doc.root(), utf8.root());
        EXPECT_EQ(toXml(doc.root()), toXml(utf8.root()));
        // The cast is valid just for a document's root element. A non-null u shows that the text
        // went through the UTF-16 conversion.
        EXPECT_NE(reinterpret_cast<Vell::ezxml_root*>(doc.root())->u, nullptr);
    }
}

TEST(Xml, Utf16EdgesStayInBounds)
{
    // Odd lengths, a lone mark byte and unpaired surrogates.
    std::vector<char> odd = utf16(u"<a>x</a>", false);
    odd.push_back('Z');
    Doc oddDoc(odd, false);
    EXPECT_STREQ(oddDoc.root()->name, "a");
    EXPECT_STREQ(oddDoc.root()->txt, "x");

    for (char lead : {'\xFF', '\xFE'}) {
        Doc one(std::vector<char>{lead}, false);
        EXPECT_EQ(one.root()->name, nullptr);
        // A complete mark followed by a single byte leaves no whole unit to read, so even the '<'
        // gives no element.
        Doc three(std::vector<char>{lead, lead == '\xFF' ? '\xFE' : '\xFF', '<'}, false);
        EXPECT_EQ(three.root()->name, nullptr);
    }

    std::u16string unpaired = u"<a>";
    // The surrogates are appended as numbers because a universal character name cannot denote one.
    // Each unpaired surrogate becomes U+FFFD, bytes EF BF BD, and the x after the high one must
    // not be swallowed as its partner.
    unpaired.push_back(static_cast<char16_t>(0xD800));
    unpaired += u"x";
    unpaired.push_back(static_cast<char16_t>(0xDC00));
    unpaired += u"</a>";
    Doc bad(utf16(unpaired, true), false);
    EXPECT_STREQ(bad.root()->txt, "\xEF\xBF\xBDx\xEF\xBF\xBD");

    // A high surrogate as the very last unit.
    std::u16string tail = u"<a/>";
    tail.push_back(static_cast<char16_t>(0xD83D));
    Doc last(utf16(tail, false), false);
    EXPECT_STREQ(last.root()->name, "a");
}

TEST(Xml, InternalSubsetDefaultsAndEntities)
{
    Doc doc("<!DOCTYPE r [\n"
            "  <!ENTITY who \"World\">\n"
            "  <!ENTITY % p \"from %\">\n"
            "  <!ENTITY greet \"Hello, &who;! %p;\">\n"
            "  <!ENTITY ext SYSTEM \"http://example.com/x\">\n"
            "  <!-- a comment with ] and > inside -->\n"
            "  <?inner data?>\n"
            "  <!ELEMENT r ANY>\n"
            "  <!ATTLIST r version CDATA \"1.00\" kind (a|b) #IMPLIED mode CDATA #FIXED 'ro'\n"
            "              list NMTOKENS \"  x   y  \" text CDATA \" a  b \">\n"
            "  <!ATTLIST r version CDATA \"2.00\">\n"
            "]>\n"
            "<r kind=\"  a \" list=\"  p   q \">&greet; &ext;</r>");
    ezxml_t r = doc.root();
    ASSERT_STREQ(r->name, "r");
    // greet pulls in who when it is used, while %p; is replaced inside the value. The external
    // entity ext is not loaded, so its reference stays as text, and the writer then escapes its
    // ampersand.
    EXPECT_STREQ(r->txt, "Hello, World! from % &ext;");
    EXPECT_EQ(attr(r, "version"), "1.00") << "the first declaration binds";
    EXPECT_EQ(attr(r, "mode"), "ro");
    EXPECT_EQ(attr(r, "kind"), "a") << "tokenised attributes collapse their spaces";
    EXPECT_EQ(attr(r, "list"), "p q");
    EXPECT_EQ(attr(r, "text"), " a  b ");
    EXPECT_EQ(ezxml_attr(r, "undeclared"), nullptr);
    char const** inner = ezxml_pi(r, "inner");
    ASSERT_NE(inner[0], nullptr);
    EXPECT_STREQ(inner[0], "data");
    // Attributes given in the tag come first, in tag order, followed by the defaults that the tag
    // left out, in declaration order. The default for list is not used because the tag sets it.
    EXPECT_EQ(toXml(r), "<?inner data?>\n<r kind=\"a\" list=\"p q\" version=\"1.00\" mode=\"ro\" text=\" a  b \">"
                        "Hello, World! from % &amp;ext;</r>");
}

TEST(Xml, RecursiveEntityEndsTheSubsetButNotTheDocument)
{
    Doc doc("<!DOCTYPE r [\n"
            "  <!ENTITY ok \"fine\">\n"
            "  <!ENTITY a \"x&b;\">\n"
            "  <!ENTITY b \"y&a;\">\n"
            "  <!ENTITY late \"never\">\n"
            "]><r>&ok; &a; &b; &late;</r>");
    ASSERT_STREQ(doc.root()->name, "r");
    // a was defined (b unknown then); b would close a loop, so it and everything after it is not.
    EXPECT_STREQ(doc.root()->txt, "fine x&b; &b; &late;");
    EXPECT_STREQ(ezxml_error(doc.root()), "");

    // The attribute list follows the self-referring entity, so the missing default for a shows
    // that reading of the subset stopped there while the document itself was still parsed.
    Doc self("<!DOCTYPE r [<!ENTITY s \"&s;\"><!ATTLIST r a CDATA 'd'>]><r>&s;</r>");
    EXPECT_STREQ(self.root()->txt, "&s;");
    EXPECT_EQ(ezxml_attr(self.root(), "a"), nullptr);

    // A parameter entity that refers back to itself through another.
    Doc peLoop("<!DOCTYPE r [<!ENTITY % a \"%b;\"><!ENTITY % b \"%a;\"><!ENTITY c \"C\">]><r>&c;</r>");
    EXPECT_STREQ(peLoop.root()->txt, "&c;");
    EXPECT_STREQ(ezxml_error(peLoop.root()), "");

    // Found by fuzzing: a declared name that cannot be read back as an attribute name.
    for (char const* name : {"a=b", "a/b"}) {
        // The entity after the bad declaration works as a probe: &e; left undecoded means the
        // subset ended before reaching it.
        Doc odd(std::string("<!DOCTYPE r [<!ATTLIST r ") + name + " CDATA 'x'><!ENTITY e 'E'>]><r>&e;</r>");
        EXPECT_STREQ(odd.root()->txt, "&e;") << name;
        EXPECT_EQ(ezxml_attr(odd.root(), name), nullptr) << name;
        EXPECT_EQ(toXml(odd.root()), "<r>&amp;e;</r>") << name;
    }

    Doc badList("<!DOCTYPE r [<!ATTLIST r a CDATA><!ENTITY e 'E'>]><r>&e;</r>");
    EXPECT_STREQ(badList.root()->txt, "&e;") << "a malformed ATTLIST ends the subset";
}

TEST(Xml, ProcessingInstructions)
{
    Doc doc("<?xml version=\"1.0\" standalone='yes'?><?style a=1?><?empty?>"
            "<r><?style inside?></r><?style after?>");
    ezxml_t r = doc.root();
    EXPECT_EQ(reinterpret_cast<Vell::ezxml_root*>(r)->standalone, 1);
    // The result is a null-terminated array of the contents in document order, wherever the
    // instructions stood. For an unknown target or a null element it is an empty array and not
    // null, so it can be indexed without a check. The XML declaration is not listed as an
    // instruction.
    char const** style = ezxml_pi(r, "style");
    ASSERT_NE(style[0], nullptr);
    EXPECT_STREQ(style[0], "a=1");
    ASSERT_NE(style[1], nullptr);
    EXPECT_STREQ(style[1], "inside");
    ASSERT_NE(style[2], nullptr);
    EXPECT_STREQ(style[2], "after");
    EXPECT_EQ(style[3], nullptr);
    EXPECT_EQ(ezxml_pi(r, "xml")[0], nullptr);
    EXPECT_EQ(ezxml_pi(r, "none")[0], nullptr);
    EXPECT_EQ(ezxml_pi(nullptr, "style")[0], nullptr);
    ASSERT_NE(ezxml_pi(r, "empty")[0], nullptr);
    EXPECT_STREQ(ezxml_pi(r, "empty")[0], "");
    // Instructions from before the root are written ahead of it, each followed by a newline; the
    // others go after it, each preceded by one. An instruction inside the root therefore moves
    // behind its end tag.
    EXPECT_EQ(toXml(r), "<?style a=1?>\n<?empty?>\n<r></r>\n<?style inside?>\n<?style after?>");

    Doc plain("<?xml version='1.0' standalone='no'?><r/>");
    EXPECT_EQ(reinterpret_cast<Vell::ezxml_root*>(plain.root())->standalone, 0);
}

TEST(Xml, Navigation)
{
    Doc doc("<storage><image><component><data><file path='a'/></data></component>"
            "<component><data><file path='b' frame='2'/><file path='b2'/></data></component></image></storage>");
    ezxml_t root = doc.root();
    // The path is a list of name and zero-based index pairs, ended here by the index -1. An empty
    // name also ends it, as in the lookup of b2, and then the last index still counts. A name or
    // index that does not match gives null for the whole path.
    ezxml_t file = ezxml_get(root, "image", 0, "component", 1, "data", 0, "file", -1);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(attr(file, "path"), "b") << "a final -1 gives the first of the last name";
    EXPECT_EQ(attr(ezxml_get(root, "image", 0, "component", 1, "data", 0, "file", 1, ""), "path"), "b2");
    EXPECT_EQ(ezxml_get(root, "image", 0, "component", 2, "data", 0, "file", -1), nullptr);
    EXPECT_EQ(ezxml_get(root, "image", 0, "missing", 0, "data", -1), nullptr);
    EXPECT_EQ(ezxml_get(root, nullptr), root);
    EXPECT_EQ(ezxml_get(nullptr, "image", -1), nullptr);
    ezxml_t component = ezxml_child(ezxml_child(root, "image"), "component");
    EXPECT_EQ(ezxml_idx(component, 1), component->next);
    EXPECT_EQ(ezxml_idx(component, 2), nullptr);
    EXPECT_EQ(ezxml_idx(component, -1), nullptr);
    EXPECT_EQ(ezxml_idx(component, 0), component);
    EXPECT_EQ(ezxml_child(nullptr, "x"), nullptr);
    EXPECT_EQ(ezxml_attr(nullptr, "x"), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Writing and building

TEST(Xml, WriterEscapes)
{
    ezxml_t r = ezxml_new("r");
    ezxml_set_txt(r, "a&b<c>d\re\"f'\n\tg");
    ezxml_set_attr(r, "v", "q\"l\nt\t&<>\r'");
    // In text, a carriage return has to be a reference or it would be read back as a newline,
    // while quotes, tabs and newlines can stay. In attribute values tabs and newlines are
    // references as well, since reading would turn them into spaces, and so is the delimiting
    // double quote.
    EXPECT_EQ(toXml(r), "<r v=\"q&quot;l&#xA;t&#x9;&amp;&lt;&gt;&#xD;'\">a&amp;b&lt;c&gt;d&#xD;e\"f'\n\tg</r>");
    ezxml_free(r);
}

TEST(Xml, BuildingWithOwnership)
{
    ezxml_t root = ezxml_new("storage");
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->txt, "");
    EXPECT_STREQ(ezxml_error(root), "");
    ezxml_set_attr(root, "version", "1.00");
    ezxml_t image = ezxml_add_child(root, "image", 0);
    // EZXML_NAMEM marks the name as heap memory that the element releases. Names passed as
    // literals carry no such flag and must outlive the tree. ezxml_set_flag returns its element,
    // which lets these calls nest.
    ezxml_t file = ezxml_set_flag(ezxml_add_child(image, strdup("file"), 0), Vell::EZXML_NAMEM);
    // EZXML_DUP hands both strings to the next ezxml_set_attr, which clears the flag again. It
    // therefore has to be set before each call that passes allocated strings.
    ezxml_set_attr(ezxml_set_flag(file, Vell::EZXML_DUP), strdup("path"), strdup("a.tif"));
    EXPECT_EQ(file->flags & Vell::EZXML_DUP, 0);
    ezxml_set_attr(ezxml_set_flag(file, Vell::EZXML_DUP), strdup("frame"), strdup("2"));
    // Replacing an owned value with a duplicated name releases the passed name and the old value.
    ezxml_set_attr(ezxml_set_flag(file, Vell::EZXML_DUP), strdup("frame"), strdup("3"));
    ezxml_set_attr(file, "extra", "x");
    ezxml_set_attr(file, "extra", "y");
    EXPECT_EQ(toXml(root), "<storage version=\"1.00\"><image><file path=\"a.tif\" frame=\"3\" extra=\"y\"></file>"
                           "</image></storage>");
    // Removal: of a missing attribute changes nothing, the flag included; of a present one closes the gap.
    ezxml_set_flag(file, Vell::EZXML_DUP);
    ezxml_set_attr(file, "missing", nullptr);
    EXPECT_NE(file->flags & Vell::EZXML_DUP, 0);
    // No flag is set here because the one from before the failed removal still stands. It makes
    // this call release the duplicated name, and then it is cleared.
    ezxml_set_attr(file, strdup("path"), nullptr);
    EXPECT_EQ(file->flags & Vell::EZXML_DUP, 0);
    EXPECT_EQ(attr(file, "frame"), "3");
    EXPECT_EQ(attr(file, "extra"), "y");
    EXPECT_EQ(ezxml_attr(file, "path"), nullptr);
    ezxml_set_attr(file, "frame", nullptr);
    ezxml_set_attr(file, "extra", nullptr);
    // Removing the last attributes leaves a list that starts with its null end, and adding to it
    // must work again afterwards.
    EXPECT_EQ(file->attr[0], nullptr);
    ezxml_set_attr(file, "again", "z");
    EXPECT_EQ(attr(file, "again"), "z");

    // The flag is set after the text because it describes the text the element now holds.
    // Replacing that text with null releases the copy and leaves an empty string, not a null
    // pointer.
    ezxml_set_flag(ezxml_set_txt(image, strdup("owned")), Vell::EZXML_TXTM);
    ezxml_set_txt(image, nullptr);
    EXPECT_STREQ(image->txt, "");
    EXPECT_EQ(ezxml_set_txt(nullptr, "x"), nullptr);
    EXPECT_EQ(ezxml_set_attr(nullptr, "x", "y"), nullptr);
    EXPECT_EQ(ezxml_add_child(nullptr, "x", 0), nullptr);
    EXPECT_EQ(ezxml_set_flag(nullptr, 0x80), nullptr);
    EXPECT_EQ(ezxml_cut(nullptr), nullptr);
    ezxml_free(nullptr);
    ezxml_free(root);
}

TEST(Xml, InsertCutAndFreeKeepTheChainsWhole)
{
    // Children a1 b1 a2 c1 b2, then cut and re-insert in every position.
    char const* names[] = {"a", "b", "a", "c", "b"};
    for (int victim = 0; victim < 5; ++victim) {
        ezxml_t p = ezxml_new("p");
        ezxml_set_txt(p, "0123456789");
        ezxml_t kids[5];
        // The offsets are 0, 2, 4, 6 and 8, so re-inserting at 0 and 8 meets a sibling with the
        // same offset, 3 falls between two children and 20 lies past the ten-character text.
        for (int i = 0; i < 5; ++i)
            kids[i] = ezxml_add_child(p, names[i], static_cast<std::size_t>(2 * i));
        expectConsistent(p);
        EXPECT_EQ(ezxml_cut(kids[victim]), kids[victim]);
        EXPECT_EQ(kids[victim]->parent, nullptr);
        expectConsistent(p);
        // c, at index 3, is the one name used once, so cutting it leaves nothing to find. For the
        // other victims the second element of that name has to be reachable as the first.
        EXPECT_EQ(ezxml_child(p, names[victim]) != nullptr, victim != 3) << victim;
        for (std::size_t off : {0u, 3u, 8u, 20u}) {
            ASSERT_EQ(ezxml_insert(kids[victim], p, off), kids[victim]);
            expectConsistent(p);
            ezxml_cut(kids[victim]);
        }
        ezxml_insert(kids[victim], p, 5);
        expectConsistent(p);
        // An element freed while linked is unlinked first.
        ezxml_free(kids[(victim + 1) % 5]);
        expectConsistent(p);
        ezxml_free(p);
    }

    // Ties in offsets keep insertion order.
    ezxml_t t = ezxml_new("t");
    ezxml_add_child(t, "x", 0);
    ezxml_add_child(t, "y", 0);
    ezxml_t x2 = ezxml_add_child(t, "x", 0);
    expectConsistent(t);
    // Cutting the first x makes y the first child and promotes x2 to head of the x chain, so both
    // the child link and the sibling chain change at once.
    ezxml_free(ezxml_cut(t->child));
    expectConsistent(t);
    EXPECT_EQ(ezxml_child(t, "x"), x2);
    EXPECT_EQ(toXml(t), "<t><y></y><x></x></t>");

    // Offsets past the text are written at its end; an element cannot become its own ancestor.
    ezxml_t inner = ezxml_add_child(t, "z", 99);
    // A refused insertion returns null and leaves the tree as it was, which the writing below
    // confirms. The element still belongs to whoever held it.
    EXPECT_EQ(ezxml_insert(t, inner, 0), nullptr);
    EXPECT_EQ(ezxml_insert(inner, inner, 0), nullptr);
    EXPECT_EQ(ezxml_insert(nullptr, t, 0), nullptr);
    EXPECT_EQ(ezxml_insert(inner, nullptr, 0), nullptr);
    ezxml_set_txt(t, "ab");
    EXPECT_EQ(toXml(t), "<t><y></y><x></x>ab<z></z></t>");
    ezxml_free(t);

    // A subtree cut from a parsed document is written without the document's defaults.
    Doc doc("<!DOCTYPE r [<!ATTLIST e d CDATA 'dv'>]><r><e/><e/></r>");
    // Defaults are found through the root of the tree an element belongs to, so the cut element
    // loses d while the one left behind keeps it. The cut element is no longer freed with the
    // document, and it has to be freed while doc still holds the text it came from.
    ezxml_t e = ezxml_cut(doc.root()->child);
    EXPECT_EQ(attr(doc.root()->child, "d"), "dv");
    EXPECT_EQ(ezxml_attr(e, "d"), nullptr);
    EXPECT_EQ(ezxml_error(e), std::string());
    EXPECT_EQ(toXml(e), "<e></e>");
    ezxml_free(e);
}

// Random trees built through the interface, written and parsed back.
class TreeBuilder {
public:
    explicit TreeBuilder(unsigned seed) : mRandom(seed) {}

    std::string text(std::size_t maxLength)
    {
        // The pieces include characters the writer must escape, line ends the parser would change
        // if left raw, multi-byte characters, and a literal "&amp;" that has to come back as the
        // same five characters. maxLength counts pieces, so the byte length can be up to five
        // times as large.
        static char const* const pieces[] = {"a", "b", "Z", " ", "  ", "&", "<", ">", "\"", "'", "\r", "\n",
                                             "\r\n", "\t", "\xC3\xA9", "\xE2\x82\xAC", "]]>", "&amp;", ";", "#"};
        std::string s;
        std::size_t n = pick(maxLength + 1);
        for (std::size_t i = 0; i < n; ++i)
            s += pieces[pick(sizeof(pieces) / sizeof(pieces[0]))];
        return s;
    }

    void fill(ezxml_t e, int depth)
    {
        static char const* const names[] = {"a", "b", "item", "x:y", "_u", "\xC3\xA9t\xC3\xA9", "n-1.2"};
        static char const* const attrs[] = {"id", "name", "v", "x:w", "_k"};
        std::string t = text(12);
        ezxml_set_flag(ezxml_set_txt(e, strdup(t.c_str())), Vell::EZXML_TXTM);
        std::size_t attrCount = pick(4);
        std::size_t firstAttr = pick(5);
        for (std::size_t i = 0; i < attrCount; ++i) {
            std::string v = text(8);
            // At most 3 names are taken from 5, starting anywhere and wrapping round, so no name
            // repeats within an element. Starting at 4 with three attributes gives _k, id and
            // name. The flag is set on each pass because every call clears it.
            ezxml_set_attr(ezxml_set_flag(e, Vell::EZXML_DUP), strdup(attrs[(firstAttr + i) % 5]), strdup(v.c_str()));
        }
        // An element at depth 5 still gets text and attributes but no children, so a tree has at
        // most six levels.
        if (depth >= 5)
            return;
        std::size_t children = pick(depth == 0 ? 6 : 4);
        std::vector<std::size_t> offsets;
        for (std::size_t i = 0; i < children; ++i)
            offsets.push_back(pick(t.size() + 1));
        std::sort(offsets.begin(), offsets.end());
        for (std::size_t off : offsets) {
            ezxml_t c = ezxml_add_child(e, strdup(names[pick(7)]), off);
            ezxml_set_flag(c, Vell::EZXML_NAMEM);
            fill(c, depth + 1);
        }
    }

private:
    // n must be at least 1, as n - 1 would wrap round for 0. The seed repeats the documents on one
    // standard library, but the distribution's algorithm is not fixed by the standard, so another
    // library may produce different ones.
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(mRandom); }
    std::mt19937 mRandom;
};

TEST(Xml, GeneratedDocumentsRoundTrip)
{
    TreeBuilder builder(20240611u);
    for (int i = 0; i < 200; ++i) {
        ezxml_t built = ezxml_new("root");
        builder.fill(built, 0);
        std::string written = toXml(built);
        Doc parsed(written);
        EXPECT_STREQ(ezxml_error(parsed.root()), "");
        expectSameTree(parsed.root(), built);
        EXPECT_EQ(toXml(parsed.root()), written);
        ezxml_free(built);
        // HasFailure covers the whole test, so the loop ends at the first bad document and prints
        // it. The written text is a separate string and remains usable after the tree is freed.
        if (HasFailure()) {
            ADD_FAILURE() << "document " << i << ": " << written;
            break;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Hostile text

TEST(XmlHostile, EntityExpansionIsBounded)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    std::string laughs = "<!DOCTYPE lolz [<!ENTITY lol \"lol\">";
    // Each level refers to the one before ten times, so lol1 stands for 30 bytes, lol6 for
    // 3,000,000 and lol9 for 3,000,000,000, while the document itself stays small.
    for (int i = 1; i <= 10; ++i) {
        std::string prev = i == 1 ? "lol" : "lol" + std::to_string(i - 1);
        laughs += "<!ENTITY lol" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j)
            laughs += "&" + prev + ";";
        laughs += "\">";
    }
    laughs += "]><lolz a=\"&lol9;\"><x/>&lol10;</lolz>";
    Doc doc(laughs);
    ASSERT_NE(doc.root(), nullptr);
    EXPECT_STRNE(ezxml_error(doc.root()), "");
    EXPECT_EQ(doc.root()->name, nullptr) << "the root's attribute alone exceeds the bound";

    std::string inText = laughs;
    // Without the attribute the root opens normally and x is added before the large reference is
    // met, so the partial tree and the error are both present.
    inText.replace(inText.find(" a=\"&lol9;\""), std::strlen(" a=\"&lol9;\""), "");
    Doc textDoc(inText);
    EXPECT_STREQ(textDoc.root()->name, "lolz");
    EXPECT_NE(ezxml_child(textDoc.root(), "x"), nullptr);
    EXPECT_STREQ(ezxml_error(textDoc.root()), "entity expansion too large");
    EXPECT_LT(std::strlen(textDoc.root()->txt), std::size_t(1) << 24);

    // Parameter entities grow at declaration.
    std::string pe = "<!DOCTYPE r [<!ENTITY % a \"xxxxxxxxxx\">";
    // a holds 10 bytes and each later entity ten times as many, so k would need 10^11. The
    // document uses none of them, which shows that the bound applies while they are being
    // declared.
    for (char c = 'b'; c <= 'k'; ++c) {
        pe += std::string("<!ENTITY % ") + c + " \"";
        for (int j = 0; j < 10; ++j)
            pe += std::string("%") + static_cast<char>(c - 1) + ";";
        pe += "\">";
    }
    pe += "]><r/>";
    Doc peDoc(pe);
    EXPECT_STREQ(ezxml_error(peDoc.root()), "entity expansion too large");

    // Expansion within the bound still works, also along a long chain of entities.
    std::string fine = "<!DOCTYPE r [<!ENTITY e0 \"abc\">";
    for (int i = 1; i < 2000; ++i)
        fine += "<!ENTITY e" + std::to_string(i) + " \"&e" + std::to_string(i - 1) + ";\">";
    fine += "]><r>";
    // Each reference passes through all 2000 entities to reach "abc", so the thousand of them give
    // 3000 bytes. Following a long chain must not count as a large expansion.
    for (int i = 0; i < 1000; ++i)
        fine += "&e1999;";
    fine += "</r>";
    Doc fineDoc(fine);
    EXPECT_STREQ(ezxml_error(fineDoc.root()), "");
    EXPECT_EQ(std::strlen(fineDoc.root()->txt), 3000u);

    // References nest no deeper than elements may.
    std::string chain = "<!DOCTYPE r [<!ENTITY e0 \"abc\">";
    for (int i = 1; i <= 10000; ++i)
        chain += "<!ENTITY e" + std::to_string(i) + " \"&e" + std::to_string(i - 1) + ";\">";
    // Expanding e9999 opens 10000 entities down to e0, which is the deepest allowed; e10000 opens
    // one more and is refused.
    Doc within(chain + "]><r>&e9999;</r>");
    EXPECT_STREQ(within.root()->txt, "abc");
    Doc beyond(chain + "]><r>&e10000;</r>");
    EXPECT_STREQ(ezxml_error(beyond.root()), "entity expansion too large");
}

TEST(XmlHostile, DeepNestingEndsWithThePartialTree)
{
    int const levels = 100000;
    std::string deep;
    for (int i = 0; i < levels; ++i)
        deep += "<a>";
    for (int i = 0; i < levels; ++i)
        deep += "</a>";
    Doc doc(deep);
    EXPECT_STREQ(ezxml_error(doc.root()), "element nesting too deep");
    EXPECT_EQ(depth(doc.root()), 10000);
    std::string written = toXml(doc.root());
    // Each of the 10000 elements kept is written as "<a></a>", 7 bytes. The end tags of the levels
    // still open are supplied by the writer.
    EXPECT_EQ(written.size(), 10000u * 7u);

    // A tree as deep, built through the interface, is written and released without recursion.
    ezxml_t root = ezxml_new("a");
    ezxml_t e = root;
    // The depth limit belongs to the parser: the same 100000 levels can be built by hand. Starting
    // at 1 counts the root as the first level.
    for (int i = 1; i < levels; ++i)
        e = ezxml_add_child(e, "a", 0);
    EXPECT_EQ(toXml(root), deep);
    ezxml_free(root);
}

TEST(XmlHostile, HugeAttributesAndTexts)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    std::string big(4 << 20, 'v');
    big[12345] = '&';
    Doc doc("<a k=\"" + big + "\">" + big + "</a>");
    ASSERT_STREQ(doc.root()->name, "a");
    EXPECT_EQ(std::strlen(ezxml_attr(doc.root(), "k")), big.size());
    std::string written = toXml(doc.root());
    // The lone ampersand is no reference and stays one character when read. Written as "&amp;" it
    // adds 4 bytes, once in the attribute and once in the text.
    EXPECT_EQ(written.size(), 2 * big.size() + 2 * 4 + std::strlen("<a k=\"\"></a>"));

    Doc open("<r><a k=\"" + big);
    EXPECT_STREQ(open.root()->name, "r");
    EXPECT_EQ(open.root()->child, nullptr);
    EXPECT_STREQ(ezxml_error(open.root()), "");

    // Long names and values go through the writer whole.
    std::string name(5000, 'n');
    ezxml_t r = ezxml_new(name.c_str());
    // Neither string is flagged as owned, so name and big have to outlive the tree. The name is
    // written three times: in the start tag, as the attribute name and in the end tag.
    ezxml_set_attr(r, name.c_str(), big.c_str());
    std::string text = toXml(r);
    EXPECT_EQ(text.size(), 3 * name.size() + big.size() + 4 + std::strlen("< =\"\"></>"));
    ezxml_free(r);
}

TEST(XmlHostile, WideDocuments)
{
    // Many children, names, attributes and instructions: all linear.
    std::string wide = "<r>";
    for (int i = 0; i < 50000; ++i)
        wide += "<e" + std::to_string(i % 5000) + " a=\"1\"/>t<?p " + std::to_string(i) + "?>";
    wide += "<m";
    for (int i = 0; i < 20000; ++i)
        wide += " a" + std::to_string(i) + "=\"&amp;\"";
    wide += "/></r>";
    Doc doc(wide);
    EXPECT_STREQ(ezxml_error(doc.root()), "");
    ezxml_t r = doc.root();
    EXPECT_EQ(std::strlen(r->txt), 50000u);
    int count = 0;
    for (ezxml_t e = ezxml_child(r, "e4999"); e != nullptr; e = e->next)
        ++count;
    EXPECT_EQ(count, 10);
    EXPECT_EQ(attr(ezxml_child(r, "m"), "a19999"), "&");
    char const** pis = ezxml_pi(r, "p");
    EXPECT_STREQ(pis[49999], "49999");
    EXPECT_EQ(pis[50000], nullptr);
}

TEST(XmlHostile, TruncatedDocumentsEndCleanly)
{
    std::string const full =
        "\xEF\xBB\xBF<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e \"&#38;x\"><!ENTITY % p 'q'>"
        "<!ATTLIST r d CDATA 'v' t NMTOKEN ' w '>]><!-- c --><r a='1' b=\"&e;&#x41;\">x&lt;y<c>&e;</c>"
        "<![CDATA[z]]><?pi i?><d/></r><?after?>";
    // The range includes 0 and the full length, so both the empty and the whole document are
    // tried. The cuts fall inside the byte order mark, the declarations, references, CDATA and
    // tags, and each prefix gets its own terminator from Doc.
    for (std::size_t n = 0; n <= full.size(); ++n) {
        Doc doc(full.substr(0, n));
        ASSERT_NE(doc.root(), nullptr);
        EXPECT_STREQ(ezxml_error(doc.root()), "");
        // The output is released unread; what matters is that writing copes with any partial tree,
        // the nameless root included.
        std::free(ezxml_toxml(doc.root()));
    }
}

} // namespace
