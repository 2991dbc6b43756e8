// URLs split into protocol, host, port, directory, file and query, and percent encoding.
#ifndef DORORODIRE_LT_URL_H
#define DORORODIRE_LT_URL_H

#include "mrsid/lt_fileSpec.h"
#include "mrsid/lt_status.h"

#include <string>
#include <vector>

namespace DororoDire {

// One query item; the items this class makes have the separator "=".
struct LTUrl_NVPair {
    std::string name;
    std::string value;
    std::string separator;
};

// Only parsed, edited and printed: nothing here goes to the network. Parsing never fails; it
// keeps protocols and hosts as written, while setProtocol and setHost lower-case theirs.
class LTUrl {
public:
    // A path only (no protocol or no host), a full URL (protocol and host), or nothing.
    enum Type { PathOnly = 1, Full = 2, Empty = 3 };

    static char const* const LT_URL_PROTOCOL_HTTP;
    static char const* const LT_URL_PROTOCOL_FTP;
    static char const* const LT_URL_PROTOCOL_FILE;
    static char const* const LT_URL_PROTOCOL_MAILTO;

    LTUrl();
    LTUrl(char const* text);
    // A file URL: full for an absolute specification, a path otherwise.
    LTUrl(LTFileSpec const& file);
    LTUrl(LTUrl const& other) = default;
    LTUrl& operator=(LTUrl const& other) = default;

    // Parses `text` into this URL, replacing everything it held; null gives the empty URL.
    LTUrl& operator=(char const* text);
    // The printed texts are equal.
    bool operator==(LTUrl const& other) const;

    std::string toString() const;
    // A new[] array that the caller deletes; null when it cannot be allocated.
    char* toCString() const;

    std::string const& getProtocol() const { return mProtocol; }
    std::string const& getHost() const { return mHost; }
    int getPort() const { return mPort; }
    std::string const& getDirectory() const { return mDirectory; }
    std::string const& getFile() const { return mFile; }
    std::string const& getProtocolSeparator() const { return mSeparator; }
    std::vector<LTUrl_NVPair> const& getQuery() const { return mQuery; }
    Type getType() const { return mType; }

    // Null makes the text empty. A known protocol also sets its separator ("://" for http and
    // ftp, ":/" for file, ":" for mailto).
    void setProtocol(char const* protocol);
    void setHost(char const* host);
    void setDirectory(char const* directory);
    void setFile(char const* file);
    // Leaves the type as it is.
    void setProtocolSeparator(char const* separator);
    // A negative port means none (-1).
    void setPort(int port);
    // Full with a protocol and a host, else a path with a directory or a file, else empty.
    void updateType();

    void normalizeQueryNames(bool lower);
    // The value of the first item of that name, case ignored; null when none or for null. The
    // text belongs to the URL.
    char const* getValue(char const* name) const;
    void addQuery(std::vector<LTUrl_NVPair> const& items);
    void removeQueryItems(char const* name);
    void clearQuery();

    // The path of the URL, "//host/" first when it has a host; 3050 for a full URL of another
    // protocol than "file" (exactly, case counts). `utf8` says how the path is to be taken.
    LT_STATUS getFileSpec(LTFileSpec& file, bool utf8) const;

private:
    void parseFileForm(std::string const& rest);

    std::string mProtocol;
    std::string mHost;
    int mPort;
    std::string mDirectory;
    std::string mFile;
    std::string mSeparator;
    std::vector<LTUrl_NVPair> mQuery;
    Type mType;
};

class URLUtils {
public:
    // Bytes of 0x80 and above and the characters space " # % + < > [ \ ] ^ ` { | } ~ become '%'
    // and two upper-case hexadecimal digits. Null gives the empty text.
    static std::string encode(char const* text);
    // '%' and the two characters after it become one byte, '+' a space; a '%' without two
    // characters after it stays as it is. Null gives the empty text.
    static std::string unencode(char const* text);
    // The path separator already is '/': these change nothing.
    static void normalizeSlashes(char* text);
    static void normalizeSlashes(std::string& text);
    static void denormalizeSlashes(char* text);
    static void denormalizeSlashes(std::string& text);
};

} // namespace DororoDire

#endif
