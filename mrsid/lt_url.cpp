// URLs split into protocol, host, port, directory, file and query, and percent encoding.
#include "mrsid/lt_url.h"

#include "mrsid/lt_stringUtils.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace DororoDire {

// Splits the text of a URL into fields, lets setters change them and joins them again, and
// converts bytes to and from their %XX form. Assigning text fills the fields from left to right,
// with a separate branch for file URLs; toString is the reverse and also decides equality. mType
// governs what toString writes: parsing sets it directly, while the setters of protocol, host,
// directory and file derive it again in updateType. Parsing stores mDirectory without its closing
// '/', which toString and getFileSpec add back.
char const* const LTUrl::LT_URL_PROTOCOL_HTTP = "http";
char const* const LTUrl::LT_URL_PROTOCOL_FTP = "ftp";
char const* const LTUrl::LT_URL_PROTOCOL_FILE = "file";
char const* const LTUrl::LT_URL_PROTOCOL_MAILTO = "mailto";

namespace {

constexpr std::size_t npos = std::string::npos;

std::string textOf(char const* s) { return s != nullptr ? std::string(s) : std::string(); }

// The leading decimal number of `s`, as strtol reads it, limited to the int range; 0 when none.
int leadingNumber(char const* s)
{
    long const value = std::strtol(s, nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    // -1 is also the value of mPort that stands for no port, so a negative number reads as none.
    return value < 0 ? -1 : static_cast<int>(value);
}

// Query items of "name=value&name=value"; a part without '=' joins the next name.
void parseQuery(std::string const& query, std::vector<LTUrl_NVPair>& items)
{
    std::size_t start = 0;
    while (start < query.size()) {
        std::size_t const equals = query.find('=', start);
        // Trailing text without '=' is dropped: "a=1&b" yields only the item a.
        if (equals == npos)
            break;
        // Searching from behind the '=' lets a value hold further '=' signs: "a=b=c" gives the
        // name a and the value b=c.
        std::size_t const amp = query.find('&', equals + 1);
        std::size_t const valueEnd = amp == npos ? query.size() : amp;
        items.push_back({query.substr(start, equals - start), query.substr(equals + 1, valueEnd - equals - 1), "="});
        if (amp == npos)
            break;
        start = amp + 1;
    }
}

int hexDigit(char c)
{
    char const lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // 87 is 'a' - 10, so 'a' to 'f' give 10 to 15: 'F' is lowered to 102, and 102 - 87 = 15.
    return lower >= '0' && lower <= '9' ? lower - '0' : lower - 87;
}

} // namespace

LTUrl::LTUrl()
    : mPort(-1), mType(Empty)
{
}

LTUrl::LTUrl(char const* text)
    : LTUrl()
{
    *this = text;
}

LTUrl::LTUrl(LTFileSpec const& file)
    : LTUrl()
{
    mType = file.absolute() ? Full : PathOnly;
    mProtocol = LT_URL_PROTOCOL_FILE;
    mSeparator = "://";
    LTFileSpec const dir = file.dirname();
    mDirectory = textOf(dir.n_str());
    // toString writes its own '/' after the directory, so closing slashes have to go. The root "/"
    // becomes empty, and for a Full URL toString still puts one '/' before the file.
    while (!mDirectory.empty() && mDirectory.back() == '/')
        mDirectory.pop_back();
    mFile = textOf(file.basename());
    while (!mFile.empty() && mFile.back() == '/')
        mFile.pop_back();
    while (!mFile.empty() && mFile.front() == '/')
        mFile.erase(0, 1);
}

LTUrl& LTUrl::operator=(char const* text)
{
    *this = LTUrl();
    if (text == nullptr)
        return *this;
    std::string const s(text);
    std::size_t pos = 0;

    std::size_t const colon = s.find(':');
    if (colon == npos) {
        mType = PathOnly;
    } else {
        mType = Full;
        mProtocol = s.substr(0, colon);
        pos = colon + 1;
        while (pos < s.size() && s[pos] == '/' && pos - colon <= 2)
            ++pos;
        mSeparator = s.substr(colon, pos - colon);
        if (LTStringUtils::compare_no_case(mProtocol.c_str(), LT_URL_PROTOCOL_FILE) == 0) {
            parseFileForm(s.substr(pos));
            return *this;
        }
    }

    if (mType == Full) {
        std::size_t const slash = s.find('/', pos);
        std::size_t portColon = s.find(':', pos);
        // A ':' inside the path is no port.
        if (portColon != npos && slash != npos && portColon > slash)
            portColon = npos;
        std::size_t const hostEnd = portColon != npos ? portColon : slash;
        mHost = s.substr(pos, hostEnd == npos ? npos : hostEnd - pos);
        if (portColon != npos) {
            if (slash == portColon + 1)
                mHost += ':'; // a drive letter
            else
                mPort = leadingNumber(s.c_str() + portColon + 1);
        }
        // The '/' behind the host is skipped and not stored; toString supplies it again.
        pos = slash == npos ? s.size() : slash + 1;
    }

    if (pos >= s.size())
        return *this;
    std::size_t const equals = s.find('=', pos);
    std::size_t const question = s.rfind('?', equals == npos ? npos : equals);
    bool const hasQuery = question != npos && question >= pos;
    std::size_t const pathEnd = hasQuery ? question : s.size();
    std::size_t const lastSlash = pathEnd > 0 ? s.rfind('/', pathEnd - 1) : npos;
    if (lastSlash == npos || lastSlash <= pos) {
        mFile = s.substr(pos, pathEnd - pos);
    } else {
        mDirectory = s.substr(pos, lastSlash - pos);
        mFile = s.substr(lastSlash + 1, pathEnd - lastSlash - 1);
    }
    if (hasQuery)
        parseQuery(s.substr(question + 1), mQuery);
    return *this;
}

// Splits what follows the separator. A single leading '/' means a path without a host:
// "/data/a.sid" gives directory /data and file a.sid. Otherwise the first segment is the host:
// "server/share/a.sid" gives server, share and a.sid. No port or query is looked for, so a '?'
// stays in the file name.
void LTUrl::parseFileForm(std::string const& rest)
{
    std::size_t const lastSlash = rest.rfind('/');
    if (lastSlash == npos) {
        mFile = rest;
        return;
    }
    bool const rooted = rest[0] == '/' && (rest.size() < 2 || rest[1] != '/');
    mDirectory = rest.substr(0, lastSlash);
    // A drive letter written with '|'.
    std::size_t const firstSlash = mDirectory.find('/');
    for (std::size_t i = 0; i < mDirectory.size() && i < firstSlash; ++i)
        if (mDirectory[i] == '|')
            mDirectory[i] = ':';
    if (!rooted) {
        // Leading slashes stay with the host: "//server/share" gives host //server and directory
        // share.
        std::size_t const start = mDirectory.find_first_not_of('/');
        std::size_t const cut = start == npos ? npos : mDirectory.find('/', start);
        mHost = mDirectory.substr(0, cut);
        mDirectory = cut == npos ? std::string() : mDirectory.substr(cut + 1);
    }
    mFile = rest.substr(lastSlash + 1);
}

// Compares the written forms, so letter case counts even in the protocol and host.
bool LTUrl::operator==(LTUrl const& other) const { return toString() == other.toString(); }

std::string LTUrl::toString() const
{
    std::string out;
    if (mType == Empty)
        return out;
    if (mType == Full) {
        out = mProtocol + mSeparator + mHost;
        if (mPort != -1)
            out += ":" + LTStringUtils::itoa(mPort);
        if (mDirectory.empty() || mDirectory[0] != '/')
            out += '/';
    }
    if (!mDirectory.empty())
        out += mDirectory + '/';
    if (!mFile.empty()) {
        out += mFile;
        for (std::size_t i = 0; i < mQuery.size(); ++i)
            out += (i == 0 ? "?" : "&") + mQuery[i].name + mQuery[i].separator + mQuery[i].value;
    }
    return out;
}

// The array comes from new[] and belongs to the caller; null means that memory ran out while
// building it.
char* LTUrl::toCString() const
{
    try {
        std::string const text = toString();
        char* out = new char[text.size() + 1];
        std::memcpy(out, text.c_str(), text.size() + 1);
        return out;
    } catch (std::bad_alloc const&) {
        return nullptr;
    }
}

void LTUrl::setProtocol(char const* protocol)
{
    // A protocol not listed here keeps the separator set before. For the listed ones, a call to
    // setProtocolSeparator lasts only when it comes after this one.
    mProtocol = LTStringUtils::toLower(protocol);
    if (mProtocol == LT_URL_PROTOCOL_HTTP || mProtocol == LT_URL_PROTOCOL_FTP)
        mSeparator = "://";
    else if (mProtocol == LT_URL_PROTOCOL_FILE)
        mSeparator = ":/";
    else if (mProtocol == LT_URL_PROTOCOL_MAILTO)
        mSeparator = ":";
    updateType();
}

void LTUrl::setHost(char const* host)
{
    mHost = LTStringUtils::toLower(host);
    updateType();
}

void LTUrl::setDirectory(char const* directory)
{
    // Stored as given: a directory that ends in '/' is written with two, since toString adds its
    // own.
    mDirectory = textOf(directory);
    updateType();
}

void LTUrl::setFile(char const* file)
{
    mFile = textOf(file);
    updateType();
}

void LTUrl::setProtocolSeparator(char const* separator) { mSeparator = textOf(separator); }

// Every negative port becomes -1, the one value that toString leaves out.
void LTUrl::setPort(int port) { mPort = port < 0 ? -1 : port; }

void LTUrl::updateType()
{
    if (!mProtocol.empty() && !mHost.empty())
        mType = Full;
    else if (!mDirectory.empty() || !mFile.empty())
        mType = PathOnly;
    else
        mType = Empty;
}

void LTUrl::normalizeQueryNames(bool lower)
{
    for (LTUrl_NVPair& item : mQuery)
        item.name = lower ? LTStringUtils::toLower(item.name.c_str()) : LTStringUtils::toUpper(item.name.c_str());
}

// The first item whose name matches without regard to case wins. The pointer leads into mQuery, so
// it must not be used after the query or the URL changes.
char const* LTUrl::getValue(char const* name) const
{
    if (name == nullptr)
        return nullptr;
    for (LTUrl_NVPair const& item : mQuery)
        if (LTStringUtils::compare_no_case(item.name.c_str(), name) == 0)
            return item.value.c_str();
    return nullptr;
}

void LTUrl::addQuery(std::vector<LTUrl_NVPair> const& items)
{
    for (LTUrl_NVPair const& item : items)
        mQuery.push_back({item.name, item.value, "="});
}

void LTUrl::removeQueryItems(char const* name)
{
    if (name == nullptr)
        return;
    // Collecting the survivors in a second list keeps their order; the swap then discards the old
    // list with its moved-from items.
    std::vector<LTUrl_NVPair> kept;
    for (LTUrl_NVPair& item : mQuery)
        if (LTStringUtils::compare_no_case(item.name.c_str(), name) != 0)
            kept.push_back(std::move(item));
    mQuery.swap(kept);
}

void LTUrl::clearQuery() { mQuery.clear(); }

LT_STATUS LTUrl::getFileSpec(LTFileSpec& file, bool utf8) const
{
    // The protocol is checked only for a Full URL; a path-only one is taken as a file path.
    if (mType == Full && mProtocol != LT_URL_PROTOCOL_FILE)
        return LT_STS_UTIL_UrlNotFile;
    std::string path;
    if (!mHost.empty()) {
        // The host may carry leading slashes from parseFileForm. They are cut because "//" is put
        // in front here, so //server does not start with four.
        std::size_t const start = mHost.find_first_not_of('/');
        path = "//" + (start == npos ? std::string() : mHost.substr(start)) + "/";
    }
    if (!mDirectory.empty())
        path += mDirectory + "/";
    path += mFile;
    if (utf8)
        file.setUTF8(path.c_str());
    else
        file = LTFileSpec(path.c_str());
    return LT_STS_Success;
}

std::string URLUtils::encode(char const* text)
{
    // '%' and '+' are listed because unencode gives both a meaning: a bare "1+1" would come back
    // as "1 1".
    static char const special[] = " \"#%+<>[\\]^`{|}~";
    std::string out;
    if (text == nullptr)
        return out;
    for (char const* p = text; *p != '\0'; ++p) {
        unsigned char const c = static_cast<unsigned char>(*p);
        // Bytes from 0x80 up are escaped singly, so the UTF-8 pair C3 A9 becomes %C3%A9. '/', '?',
        // '&' and '=' pass unchanged.
        if (c >= 0x80 || std::strchr(special, c) != nullptr) {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%.2X", c);
            out += escaped;
        } else {
            out += *p;
        }
    }
    return out;
}

std::string URLUtils::unencode(char const* text)
{
    std::string out;
    if (text == nullptr)
        return out;
    for (char const* p = text; *p != '\0'; ++p) {
        // Testing p[1] before p[2] keeps the read inside the string. A '%' with fewer than two
        // characters behind it is copied as it stands.
        if (p[0] == '%' && p[1] != '\0' && p[2] != '\0') {
            // For "%41" this is 16 * 4 + 1 = 65, the letter A.
            out += static_cast<char>((16 * hexDigit(p[1]) + hexDigit(p[2])) & 0xFF);
            p += 2;
        } else if (p[0] == '+') {
            out += ' ';
        } else {
            out += p[0];
        }
    }
    return out;
}

void URLUtils::normalizeSlashes(char*) {}
void URLUtils::normalizeSlashes(std::string&) {}
void URLUtils::denormalizeSlashes(char*) {}
void URLUtils::denormalizeSlashes(std::string&) {}

} // namespace DororoDire
