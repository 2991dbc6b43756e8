// URLs: splitting and printing, file URLs to and from file specifications, query items, percent
// encoding.

#include "MrSidTestSupport.h"

#include "mrsid/lt_fileSpec.h"
#include "mrsid/lt_url.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace Url_test {

using namespace DororoDire;

namespace {

std::string queryOf(LTUrl const& url)
{
    std::string out;
    for (LTUrl_NVPair const& item : url.getQuery())
        out += "[" + item.name + item.separator + item.value + "]";
    return out;
}

TEST(LTUrl, SplitAndPrinted)
{
    struct Case {
        char const* text;
        char const* protocol;
        char const* separator;
        char const* host;
        int port;
        char const* directory;
        char const* file;
        char const* query;
        int type;
        char const* printed;
    };
    Case const cases[] = {
        // File URLs: one slash joins the separator and the first component is a host.
        {"file:/dir/name.sid", "file", ":/", "dir", -1, "", "name.sid", "", 2, "file:/dir/name.sid"},
        // Two slashes: host, then directory.
        {"file://host/share/name.sid", "file", "://", "host", -1, "share", "name.sid", "", 2,
         "file://host/share/name.sid"},
        // Three slashes: the third starts a rooted directory and there is no host.
        {"file:///usr/data/name.sid", "file", "://", "", -1, "/usr/data", "name.sid", "", 2,
         "file:///usr/data/name.sid"},
        // A drive written with '|' before the first '/', in a directory with and without '/'.
        {"file://C|/maps/name.sid", "file", "://", "C:", -1, "maps", "name.sid", "", 2, "file://C:/maps/name.sid"},
        {"file://C|/name.sid", "file", "://", "C:", -1, "", "name.sid", "", 2, "file://C:/name.sid"},
        // Inside a rooted directory the '|' stays.
        {"file:///C|/maps/a.sid", "file", "://", "", -1, "/C|/maps", "a.sid", "", 2, "file:///C|/maps/a.sid"},
        // A remainder without '/' is all file; no query is parsed in file URLs.
        {"file://name.sid?x=1", "file", "://", "", -1, "", "name.sid?x=1", "", 2, "file:///name.sid?x=1"},
        {"FILE:////server/share/a.sid", "FILE", "://", "//server", -1, "share", "a.sid", "", 2,
         "FILE:////server/share/a.sid"},
        // http with host, port and query.
        {"http://www.Example.com:8080/maps/tiles/a.sid?level=2&band=red", "http", "://", "www.Example.com", 8080,
         "maps/tiles", "a.sid", "[level=2][band=red]", 2,
         "http://www.Example.com:8080/maps/tiles/a.sid?level=2&band=red"},
        // ':' with '/' right after it keeps the ':' in the host and sets no port.
        {"HTTP://Host:/x/y", "HTTP", "://", "Host:", -1, "x", "y", "", 2, "HTTP://Host:/x/y"},
        // A port at the end: nothing follows.
        {"http://h:80", "http", "://", "h", 80, "", "", "", 2, "http://h:80/"},
        {"ftp://h:x1/f", "ftp", "://", "h", 0, "", "f", "", 2, "ftp://h:0/f"},
        // A ':' inside the path is no port.
        {"http://example.com/a:b/c.sid", "http", "://", "example.com", -1, "a:b", "c.sid", "", 2,
         "http://example.com/a:b/c.sid"},
        {"mailto:someone@example.com", "mailto", ":", "someone@example.com", -1, "", "", "", 2,
         "mailto:someone@example.com/"},
        // No ':' at all: a path, split at the last '/' before the query.
        {"maps/tiles/a.sid?level=2&band=red", "", "", "", -1, "maps/tiles", "a.sid", "[level=2][band=red]", 1,
         "maps/tiles/a.sid?level=2&band=red"},
        {"a.sid", "", "", "", -1, "", "a.sid", "", 1, "a.sid"},
        {"/abs/a.sid", "", "", "", -1, "/abs", "a.sid", "", 1, "/abs/a.sid"},
        // A part without '=' joins the next name; a '/' inside a value is no directory.
        {"p/f?a&b=1&c=2/3", "", "", "", -1, "p", "f", "[a&b=1][c=2/3]", 1, "p/f?a&b=1&c=2/3"},
        // Query items but no file: printed without the query.
        {"http://h/dir/?x=1", "http", "://", "h", -1, "dir", "", "[x=1]", 2, "http://h/dir/"},
        {"", "", "", "", -1, "", "", "", 1, ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        LTUrl const url(c.text);
        EXPECT_EQ(url.getProtocol(), c.protocol);
        EXPECT_EQ(url.getProtocolSeparator(), c.separator);
        EXPECT_EQ(url.getHost(), c.host);
        EXPECT_EQ(url.getPort(), c.port);
        EXPECT_EQ(url.getDirectory(), c.directory);
        EXPECT_EQ(url.getFile(), c.file);
        EXPECT_EQ(queryOf(url), c.query);
        EXPECT_EQ(static_cast<int>(url.getType()), c.type);
        EXPECT_EQ(url.toString(), c.printed);
        std::unique_ptr<char[]> const text(url.toCString());
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text.get(), c.printed);
    }

    LTUrl const none(nullptr);
    EXPECT_EQ(none.getType(), LTUrl::Empty);
    EXPECT_EQ(none.toString(), "");

    // A new text replaces everything, the old file and query included.
    LTUrl url("http://a/b/c.sid?x=1");
    url = "http://host";
    EXPECT_EQ(url.toString(), "http://host/");
    EXPECT_TRUE(url.getQuery().empty());
    url = static_cast<char const*>(nullptr);
    EXPECT_EQ(url.getType(), LTUrl::Empty);

    // Equal when printed alike.
    EXPECT_TRUE(LTUrl("http://h/dir/?x=1") == LTUrl("http://h/dir/"));
    EXPECT_FALSE(LTUrl("http://h/a") == LTUrl("http://h/b"));
}

TEST(LTUrl, FileSpecifications)
{
    struct Case {
        char const* text;
        char const* path; // null: 3050
    };
    Case const cases[] = {
        {"file:///usr/data/a.sid", "/usr/data/a.sid"},
        {"file://host/share/a.sid", "//host/share/a.sid"},
        {"file:////server/share/a.sid", "//server/share/a.sid"}, // the host's own slashes go
        {"file://C|/maps/a.sid", "//C:/maps/a.sid"},
        {"file:a.sid", "a.sid"},
        {"maps/a.sid?x=1", "maps/a.sid"}, // paths need no protocol; the query is ignored
        {"http://h:80/a.sid", nullptr},
        {"FILE:///usr/a.sid", nullptr}, // the protocol must be "file" exactly
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        LTFileSpec spec("unchanged");
        LTFileSpec utf8("unchanged");
        LT_STATUS const status = LTUrl(c.text).getFileSpec(spec, false);
        EXPECT_EQ(LTUrl(c.text).getFileSpec(utf8, true), status);
        if (c.path == nullptr) {
            EXPECT_EQ(status, 3050u);
            EXPECT_STREQ(spec.n_str(), "unchanged");
        } else {
            EXPECT_EQ(status, 0u);
            EXPECT_STREQ(spec.n_str(), c.path);
            EXPECT_STREQ(utf8.n_str(), c.path);
        }
    }
    // setProtocol lower-cases, so the same URL built by setters is a file URL.
    LTUrl upper("FILE:///usr/a.sid");
    upper.setProtocol("FILE");
    LTFileSpec spec;
    EXPECT_EQ(upper.getFileSpec(spec, true), 0u);
    EXPECT_STREQ(spec.n_str(), "/usr/a.sid");

    // From specifications: absolute ones print as "file://" and the path.
    struct FromSpec {
        char const* path;
        char const* printed;
        int type;
    };
    FromSpec const specs[] = {
        {"/usr/data/a.sid", "file:///usr/data/a.sid", 2},
        {"/a.sid", "file:///a.sid", 2},
        {"/usr/data/", "file:///usr/data", 2},
        {"maps/a.sid", "maps/a.sid", 1},
        {"a.sid", "./a.sid", 1},
    };
    for (FromSpec const& c : specs) {
        SCOPED_TRACE(c.path);
        LTUrl const url{LTFileSpec(c.path)};
        EXPECT_EQ(url.toString(), c.printed);
        EXPECT_EQ(static_cast<int>(url.getType()), c.type);
        EXPECT_EQ(url.getProtocol(), "file");
        EXPECT_EQ(url.getProtocolSeparator(), "://");
    }
}

TEST(LTUrl, SettersAndQueries)
{
    LTUrl url;
    EXPECT_EQ(url.getType(), LTUrl::Empty);
    url.setFile("a.sid");
    EXPECT_EQ(url.getType(), LTUrl::PathOnly);
    url.setProtocol("HTTP");
    EXPECT_EQ(url.getType(), LTUrl::PathOnly); // no host yet
    url.setHost("Maps.Example.COM");
    EXPECT_EQ(url.getType(), LTUrl::Full);
    url.setPort(-7);
    EXPECT_EQ(url.getPort(), -1);
    url.setPort(81);
    url.setDirectory("/tiles");
    EXPECT_EQ(url.toString(), "http://maps.example.com:81/tiles/a.sid");

    // Separators of the known protocols; others keep the one held.
    struct Case {
        char const* protocol;
        char const* separator;
    };
    Case const cases[] = {{"ftp", "://"}, {"File", ":/"}, {"mailto", ":"}, {"gopher", ":"}, {nullptr, ":"}};
    for (Case const& c : cases) {
        url.setProtocol(c.protocol);
        EXPECT_EQ(url.getProtocolSeparator(), c.separator) << (c.protocol ? c.protocol : "null");
    }
    EXPECT_EQ(url.getType(), LTUrl::PathOnly); // no protocol left
    url.setProtocolSeparator(nullptr);
    EXPECT_EQ(url.getProtocolSeparator(), "");
    url.setHost(nullptr);
    url.setDirectory(nullptr);
    url.setFile(nullptr);
    EXPECT_EQ(url.getType(), LTUrl::Empty);

    LTUrl query("p/f?Level=2&band=red&LEVEL=3");
    EXPECT_STREQ(query.getValue("level"), "2");
    EXPECT_STREQ(query.getValue("BAND"), "red");
    EXPECT_EQ(query.getValue("none"), nullptr);
    EXPECT_EQ(query.getValue(nullptr), nullptr);
    query.addQuery({{"Extra", "1", "#"}});
    EXPECT_EQ(queryOf(query), "[Level=2][band=red][LEVEL=3][Extra=1]");
    query.normalizeQueryNames(true);
    EXPECT_EQ(queryOf(query), "[level=2][band=red][level=3][extra=1]");
    query.normalizeQueryNames(false);
    EXPECT_EQ(queryOf(query), "[LEVEL=2][BAND=red][LEVEL=3][EXTRA=1]");
    query.removeQueryItems("level");
    query.removeQueryItems(nullptr);
    EXPECT_EQ(query.toString(), "p/f?BAND=red&EXTRA=1");
    query.clearQuery();
    EXPECT_EQ(query.toString(), "p/f");
}

TEST(URLUtils, PercentEncoding)
{
    struct Case {
        char const* plain;
        char const* encoded;
    };
    Case const encoded[] = {
        {"a b+c", "a%20b%2Bc"},
        {"\"#%<>[\\]^`{|}~", "%22%23%25%3C%3E%5B%5C%5D%5E%60%7B%7C%7D%7E"},
        {"/dir:x?a=1&b", "/dir:x?a=1&b"}, // kept as they are
        {"\xC3\xA9\x7F\x01", "%C3%A9\x7F\x01"},
        {"", ""},
    };
    for (Case const& c : encoded)
        EXPECT_EQ(URLUtils::encode(c.plain), c.encoded) << c.plain;

    Case const decoded[] = {
        {"a b", "a+b"},
        {"A", "%41"},
        {"\xC3\xA9", "%c3%A9"},
        {"S", "%zz"},       // 'z' counts as 35: (16 x 35 + 35) mod 256
        {"100%", "100%"},   // a '%' without two characters after it stays
        {"%4", "%4"},
        {"x%", "x%"},
        {"", ""},
    };
    for (Case const& c : decoded)
        EXPECT_EQ(URLUtils::unencode(c.encoded), c.plain) << c.encoded;
    EXPECT_EQ(URLUtils::unencode(URLUtils::encode("a b+c%").c_str()), "a b+c%");

    EXPECT_EQ(URLUtils::encode(nullptr), "");
    EXPECT_EQ(URLUtils::unencode(nullptr), "");
    char path[] = "a\\b/c";
    std::string text = path;
    URLUtils::normalizeSlashes(path);
    URLUtils::denormalizeSlashes(text);
    EXPECT_STREQ(path, "a\\b/c");
    EXPECT_EQ(text, "a\\b/c");
}

} // namespace

} // namespace Url_test
