// The platform's XML reader: a non-recursive parser over a stream of UTF-8.
#include "platform/ZebXmlReader.h"

#include "platform/ZebContext.h"
#include "platform/ZebException.h"
#include "platform/ZebUtf8.h"
#include "platform/ZebXmlNames.h"
#include "platform/ZebXmlSaxHandler.h"

#include <cstring>
#include <cwctype>
#include <string>
#include <utility>
#include <vector>

namespace {

// Turns a byte stream into handler calls. Bytes are decoded into a small lookahead buffer, from
// which the parsing methods test characters with peek and consume them with next. Open elements
// sit on an explicit stack rather than the call stack, and each entry remembers who gets its end
// call, who gets its content and which namespaces to undo. Text gathers in one buffer that must be
// flushed before the stack changes, or it would reach the wrong handler. The first syntax fault
// throws an exception carrying line and column, and the parser is not resumed.
constexpr std::int32_t kEnd = -1;
constexpr std::size_t kChunkBytes = 65536;
constexpr std::size_t kTextPiece = 65536;
// Bounds m_open: a tag met with 10000 elements already open is refused.
constexpr std::size_t kMaxDepth = 10000;
// Must exceed the longest text given to lookingAt; "standalone", with ten characters, is the
// longest now.
constexpr int kLookahead = 16;

bool isDigit(std::int32_t c) { return c >= '0' && c <= '9'; }

int hexValue(std::int32_t c)
{
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool equalsNoCase(const std::wstring& a, const wchar_t* b)
{
    // Comparing lengths first keeps the index within both texts in the loop.
    std::size_t n = std::wcslen(b);
    if (a.size() != n)
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i])))
            return false;
    return true;
}

class Parser {
public:
    Parser(ZebIoStream& stream, ZebXmlSaxHandler* root, ZebContext* context)
        : m_stream(stream), m_root(root), m_context(context), m_bytes(kChunkBytes)
    {
    }

    void run()
    {
        m_root->XmlStartDocument(m_context);
        // A byte order mark is dropped only here; later in the document U+FEFF is an ordinary
        // character.
        if (peek(0) == 0xFEFF)
            next();
        // The white space test keeps a target that merely begins with "xml", such as
        // "<?xml-stylesheet", from being taken for the declaration.
        if (lookingAt("<?xml") && ZebXmlIsSpace(static_cast<char32_t>(peek(5))))
            parseDeclaration();
        parseMisc(true);
        parseContent();
        parseMisc(false);
        m_root->XmlEndDocument(m_context);
    }

private:
    struct Open {
        std::wstring qName;
        ZebXmlExpandedName name;
        std::size_t scopeMark;
        // Gets the end call, since it also got the start call, even when another handler took over
        // the content between them.
        ZebXmlSaxHandler* startHandler;
        // Gets the text and the child elements: the handler returned by XmlStartElement, or
        // startHandler when that was null.
        ZebXmlSaxHandler* inCharge;
        // Keeps a handler that took over alive until this entry is popped.
        ZebPtr<ZebXmlSaxHandler> taken;
    };

    // ---- input: UTF-8 decoded, line ends normalised, characters checked

    void refill()
    {
        // Moves the undecoded rest to the front, then reads until four bytes are there, the length
        // of the longest UTF-8 sequence, or the stream ends. Short reads are therefore fine, but a
        // read of 0 bytes counts as the end for good.
        std::size_t left = m_end - m_pos;
        if (left > 0 && m_pos > 0)
            std::memmove(m_bytes.data(), m_bytes.data() + m_pos, left);
        m_pos = 0;
        m_end = left;
        while (!m_streamEnd && m_end < m_bytes.size()) {
            std::size_t got = m_stream.Read(m_bytes.data() + m_end, m_bytes.size() - m_end);
            if (got == 0)
                m_streamEnd = true;
            m_end += got;
            if (m_end - m_pos >= 4)
                break;
        }
    }

    std::int32_t decode()
    {
        if (m_end - m_pos < 4 && !m_streamEnd)
            refill();
        if (m_pos == m_end)
            return kEnd;
        char32_t c = 0;
        int used = ZebUtf8DecodeOne(m_bytes.data() + m_pos, m_end - m_pos, c);
        // With fewer than four bytes left the buffer was refilled above, so a sequence cut off
        // here is cut off by the document's end, not by the buffer's.
        if (used == 0)
            failAhead(L"the document ends inside a UTF-8 sequence");
        if (used < 0)
            failAhead(L"the bytes are not UTF-8");
        m_pos += static_cast<std::size_t>(used);
        // CR LF and a lone CR both become one '\n', so the rest of the parser knows a single line
        // end and m_line rises once for either.
        if (c == '\r') {
            if (m_pos == m_end && !m_streamEnd)
                refill();
            if (m_pos < m_end && m_bytes[m_pos] == '\n')
                ++m_pos;
            return '\n';
        }
        if (!ZebXmlIsChar(c))
            failAhead(ZebXmlCharacterRefused(c));
        return static_cast<std::int32_t>(c);
    }

    std::int32_t peek(int k)
    {
        // Needs k below kLookahead. Looking past the end is harmless, as decode then gives kEnd
        // again each time.
        while (m_aheadCount <= k)
            m_ahead[m_aheadCount++] = decode();
        return m_ahead[k];
    }

    std::int32_t next()
    {
        std::int32_t c = peek(0);
        --m_aheadCount;
        std::memmove(m_ahead, m_ahead + 1, sizeof(m_ahead[0]) * static_cast<std::size_t>(m_aheadCount));
        // The position moves only when a character is consumed, not when it is looked at; kEnd
        // leaves it unchanged.
        if (c == '\n') {
            ++m_line;
            m_column = 0;
        } else if (c != kEnd) {
            ++m_column;
        }
        return c;
    }

    bool lookingAt(const char* text)
    {
        // Stops at the first mismatch, so no more is decoded than the comparison needs. Nothing is
        // consumed; callers follow a match with skip.
        for (int i = 0; text[i] != '\0'; ++i)
            if (peek(i) != static_cast<unsigned char>(text[i]))
                return false;
        return true;
    }

    void skip(const char* text)
    {
        for (std::size_t i = std::strlen(text); i > 0; --i)
            next();
    }

    bool skipSpace()
    {
        bool any = false;
        while (ZebXmlIsSpace(static_cast<char32_t>(peek(0)))) {
            next();
            any = true;
        }
        return any;
    }

    // ---- errors

    [[noreturn]] void failAt(long long line, long long column, const std::wstring& why)
    {
        throw ZebException::Create(ZebException::NLSGetMessage(
            530, L"XML syntax error at line %1$d, column %2$d: %3$ls", line, column, why));
    }

    // m_column counts the consumed characters of the line, so with four consumed the report says
    // column 5.
    [[noreturn]] void fail(const std::wstring& why) { failAt(m_line, m_column + 1, why); }

    // For a fault in the characters looked ahead at: the line is where they end.
    [[noreturn]] void failAhead(const std::wstring& why)
    {
        long long line = m_line;
        for (int i = 0; i < m_aheadCount; ++i)
            if (m_ahead[i] == '\n')
                ++line;
        // Without a line end among the waiting characters, 7 consumed and 2 waiting give column
        // 10. With one, only the line is worked out and the column is given as 1.
        failAt(line, line == m_line ? m_column + m_aheadCount + 1 : 1, why);
    }

    // ---- pieces of markup

    std::wstring parseName(const wchar_t* what)
    {
        // The first character is consumed before it is tested, so callers that must not lose it
        // look with peek beforehand.
        std::int32_t c = next();
        if (!ZebXmlIsNameStart(static_cast<char32_t>(c)))
            fail(std::wstring(L"a name was expected for ") + what);
        std::wstring name(1, static_cast<wchar_t>(c));
        while (ZebXmlIsNameChar(static_cast<char32_t>(peek(0))))
            name += static_cast<wchar_t>(next());
        return name;
    }

    void expect(char c, const std::wstring& why)
    {
        if (next() != c)
            fail(why);
    }

    void appendReference(std::wstring& out)
    {
        // The '&' is already consumed. Characters go straight to out, past the line end handling
        // of decode, so "&#13;" yields a real CR.
        if (peek(0) == '#') {
            next();
            int base = 10;
            if (peek(0) == 'x') {
                next();
                base = 16;
            }
            std::uint32_t value = 0;
            bool tooLarge = false;
            int digits = 0;
            for (;;) {
                int digit = base == 16 ? hexValue(peek(0)) : (isDigit(peek(0)) ? peek(0) - '0' : -1);
                if (digit < 0)
                    break;
                next();
                ++digits;
                // "&#x41;" gives 4, then 4 * 16 + 1 = 65, which is 'A'. Past 0x10FFFF the value is
                // set back to 0x110000 at each digit, so that any number of digits cannot overflow
                // 32 bits and wrap round to an allowed character.
                value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
                if (value > 0x10FFFF) {
                    tooLarge = true;
                    value = 0x110000;
                }
            }
            if (digits == 0)
                fail(L"a character reference needs digits");
            expect(';', L"a character reference must end with ';'");
            // The range alone is not enough: "&#0;" and surrogates such as "&#xD800;" are refused
            // by the character test.
            if (tooLarge || !ZebXmlIsChar(value))
                fail(L"a character reference names a character that is not allowed");
            out += static_cast<wchar_t>(value);
            return;
        }
        std::wstring name = parseName(L"an entity reference");
        expect(';', L"the entity reference '&" + name + L"' must end with ';'");
        // These five names are all there is, because parseMisc refuses the document type
        // declaration that could define others.
        if (name == L"lt")
            out += L'<';
        else if (name == L"gt")
            out += L'>';
        else if (name == L"amp")
            out += L'&';
        else if (name == L"apos")
            out += L'\'';
        else if (name == L"quot")
            out += L'"';
        else
            fail(L"the entity '&" + name + L";' is not defined");
    }

    void parseComment()
    {
        skip("<!--");
        for (;;) {
            std::int32_t c = next();
            if (c == kEnd)
                fail(L"a comment is not closed");
            // Two hyphens must be followed by '>', so both "a--b" and a comment ending in "--->"
            // are refused. The comment's text is dropped without a handler call.
            if (c == '-' && peek(0) == '-') {
                next();
                expect('>', L"'--' is not allowed inside a comment");
                return;
            }
        }
    }

    void parseProcessingInstruction()
    {
        skip("<?");
        std::wstring target = parseName(L"a processing instruction");
        // Refuses "XML" and "Xml" too. A declaration at the very start never gets here, as run has
        // consumed it.
        if (equalsNoCase(target, L"xml"))
            fail(L"the XML declaration is allowed only at the start of the document");
        if (lookingAt("?>")) {
            skip("?>");
            return;
        }
        if (!skipSpace())
            fail(L"white space must follow the target of a processing instruction");
        // The content is skipped, not reported. At the end of the document lookingAt fails and
        // next returns kEnd, which ends the loop with an error.
        while (!lookingAt("?>")) {
            if (next() == kEnd)
                fail(L"a processing instruction is not closed");
        }
        skip("?>");
    }

    std::wstring parseQuoted(const wchar_t* what)
    {
        std::int32_t quote = next();
        if (quote != '"' && quote != '\'')
            fail(std::wstring(L"the value of ") + what + L" must be quoted");
        std::wstring value;
        // Used for the XML declaration only: references are not expanded, and '<' is taken as a
        // sign of a missing closing quote.
        for (std::int32_t c = next(); c != quote; c = next()) {
            if (c == kEnd || c == '<')
                fail(std::wstring(L"the value of ") + what + L" is not closed");
            value += static_cast<wchar_t>(c);
        }
        return value;
    }

    void parseEquals()
    {
        skipSpace();
        expect('=', L"'=' was expected");
        skipSpace();
    }

    void parseDeclaration()
    {
        skip("<?xml");
        skipSpace();
        if (!lookingAt("version"))
            fail(L"the XML declaration must give the version first");
        skip("version");
        parseEquals();
        std::wstring version = parseQuoted(L"version");
        // Accepts "1." followed by one or more digits: "1.0" and "1.1" pass, "1." and "2.0" do
        // not.
        bool versionOk = version.size() > 2 && version.compare(0, 2, L"1.") == 0;
        for (std::size_t i = 2; versionOk && i < version.size(); ++i)
            versionOk = isDigit(version[i]);
        if (!versionOk)
            fail(L"XML version '" + version + L"' is not supported");
        // Carries whether white space came before the next part. Without it neither part is tried,
        // and the text runs into the "malformed" error below. The order is fixed too: encoding
        // after standalone fails the same way.
        bool space = skipSpace();
        if (space && lookingAt("encoding")) {
            skip("encoding");
            parseEquals();
            std::wstring encoding = parseQuoted(L"encoding");
            // US-ASCII bytes are also UTF-8, so both names are served by the same decoding.
            if (!equalsNoCase(encoding, L"UTF-8") && !equalsNoCase(encoding, L"US-ASCII"))
                fail(L"the encoding '" + encoding + L"' is not supported; documents are UTF-8");
            space = skipSpace();
        }
        if (space && lookingAt("standalone")) {
            skip("standalone");
            parseEquals();
            std::wstring standalone = parseQuoted(L"standalone");
            if (standalone != L"yes" && standalone != L"no")
                fail(L"standalone must be 'yes' or 'no'");
            skipSpace();
        }
        if (!lookingAt("?>"))
            fail(L"the XML declaration is malformed");
        skip("?>");
    }

    // Comments, processing instructions and white space before or after the root element.
    void parseMisc(bool beforeRoot)
    {
        // Before the root it returns with the root's '<' still unread, for parseStartTag to
        // consume; after the root it returns only at the end of the document.
        for (;;) {
            skipSpace();
            std::int32_t c = peek(0);
            if (c == kEnd) {
                if (beforeRoot)
                    fail(L"the document has no root element");
                return;
            }
            if (c != '<')
                fail(beforeRoot ? L"text is not allowed before the root element"
                                : L"text is not allowed after the root element");
            if (lookingAt("<!--"))
                parseComment();
            else if (lookingAt("<?"))
                parseProcessingInstruction();
            else if (lookingAt("<!DOCTYPE"))
                fail(L"document type declarations are not accepted");
            else if (beforeRoot && ZebXmlIsNameStart(static_cast<char32_t>(peek(1))))
                return;
            else
                fail(beforeRoot ? L"markup that is not an element" : L"only one root element is allowed");
        }
    }

    // ---- elements

    ZebXmlSaxHandler* inCharge() const { return m_open.empty() ? m_root : m_open.back().inCharge; }

    void flushText()
    {
        m_brackets = 0;
        if (m_text.empty())
            return;
        // Goes to whoever is in charge now, so this must run before m_open is pushed or popped.
        // The pointer is good only during the call, and one run of text may arrive in several
        // calls, so handlers have to append.
        inCharge()->XmlCharacters(m_context, m_text.c_str(), static_cast<int>(m_text.size()));
        m_text.clear();
    }

    void appendText(std::int32_t c)
    {
        // m_brackets is the length of the run of ']' just before this character. "]]>" and "]]]>"
        // are refused, while "]]&gt;" passes because references reset the run.
        if (c == '>' && m_brackets >= 2)
            fail(L"']]>' is not allowed in text");
        m_brackets = c == ']' ? m_brackets + 1 : 0;
        m_text += static_cast<wchar_t>(c);
        if (m_text.size() >= kTextPiece) {
            // flushText clears the run, yet a piece may end between "]]" and ">", so the count is
            // put back.
            int brackets = m_brackets;
            flushText();
            m_brackets = brackets;
        }
    }

    void parseCData()
    {
        skip("<![CDATA[");
        for (;;) {
            std::int32_t c = next();
            if (c == kEnd)
                fail(L"a CDATA section is not closed");
            // In "]]]>" the first ']' is followed by "]]", not "]>", and is kept as text; the
            // second one closes the section. The content joins m_text, so it reaches the handler
            // together with the text around it.
            if (c == ']' && lookingAt("]>")) {
                skip("]>");
                m_brackets = 0;
                return;
            }
            m_text += static_cast<wchar_t>(c);
            if (m_text.size() >= kTextPiece)
                flushText();
        }
    }

    void parseStartTag()
    {
        next();
        std::wstring qName = parseName(L"an element");
        m_rawAttributes.clear();
        bool empty = false;
        for (;;) {
            // White space is required only ahead of an attribute, so it is checked after '>' and
            // '/' have been ruled out.
            bool space = skipSpace();
            std::int32_t c = peek(0);
            if (c == '>') {
                next();
                break;
            }
            if (c == '/') {
                next();
                expect('>', L"'/' must be followed by '>' in the start tag of '" + qName + L"'");
                empty = true;
                break;
            }
            if (c == kEnd)
                fail(L"the start tag of '" + qName + L"' is not closed");
            if (!space)
                fail(L"white space must separate the attributes of '" + qName + L"'");
            std::wstring name = parseName(L"an attribute");
            parseEquals();
            std::int32_t quote = next();
            if (quote != '"' && quote != '\'')
                fail(L"the value of the attribute '" + name + L"' must be quoted");
            std::wstring value;
            for (std::int32_t v = next(); v != quote; v = next()) {
                if (v == kEnd)
                    fail(L"the value of the attribute '" + name + L"' is not closed");
                if (v == '<')
                    fail(L"'<' is not allowed in the value of the attribute '" + name + L"'");
                // Literal tabs and line ends become spaces, whereas the same characters written as
                // references are kept: a line break in the source gives ' ', "&#10;" gives '\n'.
                if (v == '&')
                    appendReference(value);
                else
                    value += static_cast<wchar_t>(v == '\t' || v == '\n' ? ' ' : v);
            }
            m_rawAttributes.emplace_back(std::move(name), std::move(value));
        }
        if (m_open.size() >= kMaxDepth)
            fail(L"elements are nested too deeply");

        // Taken before the tag's own declarations enter the scope, so that endElement removes
        // exactly those.
        std::size_t mark = m_scope.Mark();
        ZebXmlExpandedName name;
        std::wstring error = ZebXmlResolveStartTag(m_scope, qName, m_rawAttributes, name, m_attributeNames);
        if (!error.empty())
            fail(error);
        // One list serves all start tags and is refilled for each, so a handler can rely on it
        // only during its XmlStartElement call. Namespace declarations are left out of it.
        m_attributes.Clear();
        for (std::size_t i = 0; i < m_rawAttributes.size(); ++i) {
            if (m_attributeNames[i].ns == ZebXmlNamespaceXmlns)
                continue;
            m_attributes.Add(m_attributeNames[i].ns, m_attributeNames[i].local, m_rawAttributes[i].first,
                             m_rawAttributes[i].second);
        }

        // Read before the push: the start of an element belongs to the handler in charge of its
        // parent, or to the root handler when there is no parent.
        ZebXmlSaxHandler* handler = inCharge();
        m_open.push_back(Open{std::move(qName), std::move(name), mark, handler, handler, nullptr});
        Open& open = m_open.back();
        ZebXmlSaxHandler* taken =
            handler->XmlStartElement(m_context, open.name.ns.c_str(), open.name.local.c_str(), open.qName.c_str(), &m_attributes);
        // A returned handler takes over the content of this element only; null leaves the present
        // one in charge. The reference taken here lets the caller drop its own.
        if (taken != nullptr) {
            taken->AddRef();
            open.taken = taken;
            open.inCharge = taken;
        }
        // Taking the common path makes "<a/>" and "<a></a>" produce the same calls.
        if (empty)
            endElement();
    }

    void endElement()
    {
        // The last text belongs to this element's content, so it is delivered while the entry is
        // still on the stack. The pop comes last because open refers into m_open.
        flushText();
        Open& open = m_open.back();
        open.startHandler->XmlEndElement(m_context, open.name.ns.c_str(), open.name.local.c_str(), open.qName.c_str());
        m_scope.Restore(open.scopeMark);
        m_open.pop_back();
    }

    void parseEndTag()
    {
        skip("</");
        std::wstring qName = parseName(L"an end tag");
        skipSpace();
        expect('>', L"the end tag of '" + qName + L"' is not closed");
        // Raw names are compared, so "</b:x>" does not close "<a:x>" even with both prefixes bound
        // to one namespace.
        if (qName != m_open.back().qName)
            fail(L"the end tag '" + qName + L"' does not match the start tag '" + m_open.back().qName + L"'");
        endElement();
    }

    void parseContent()
    {
        // A root written as "<a/>" is already closed on return, and the loop does not run.
        parseStartTag();
        while (!m_open.empty()) {
            std::int32_t c = peek(0);
            if (c == kEnd)
                fail(L"the element '" + m_open.back().qName + L"' is not closed");
            if (c == '&') {
                next();
                // Goes into m_text directly, so an expanded '>' is not tested for "]]>" and '<' is
                // not taken as markup.
                appendReference(m_text);
                m_brackets = 0;
            } else if (c != '<') {
                appendText(next());
            } else if (peek(1) == '/') {
                flushText();
                parseEndTag();
            } else if (lookingAt("<!--")) {
                // Comments and processing instructions do not flush: "a<!--x-->b" reaches the
                // handler as "ab". They do end a run of ']'.
                parseComment();
                m_brackets = 0;
            } else if (lookingAt("<![CDATA[")) {
                parseCData();
            } else if (peek(1) == '?') {
                parseProcessingInstruction();
                m_brackets = 0;
            } else if (peek(1) == '!') {
                // Comes after the tests for comments and CDATA, so it catches whatever else starts
                // with "<!", a document type declaration included.
                fail(L"markup that is not allowed in content");
            } else {
                // This text belongs to the parent, so it has to go out before parseStartTag pushes
                // the child.
                flushText();
                parseStartTag();
            }
        }
    }

    ZebIoStream& m_stream;
    ZebXmlSaxHandler* m_root;
    ZebContext* m_context;

    std::vector<unsigned char> m_bytes;
    // The bytes from m_pos up to m_end are read but not yet decoded.
    std::size_t m_pos = 0;
    std::size_t m_end = 0;
    bool m_streamEnd = false;
    // Decoded but unconsumed characters, the next one at index 0; kEnd may be among them.
    std::int32_t m_ahead[kLookahead] = {};
    int m_aheadCount = 0;
    long long m_line = 1;
    long long m_column = 0;

    std::vector<Open> m_open;
    ZebXmlNamespaceScope m_scope;
    // Pending text of the content, filled by plain characters, references and CDATA alike until
    // flushText delivers it.
    std::wstring m_text;
    int m_brackets = 0;
    std::vector<std::pair<std::wstring, std::wstring>> m_rawAttributes;
    std::vector<ZebXmlExpandedName> m_attributeNames;
    ZebXmlAttributes m_attributes;
};

} // namespace

// The reader takes its own reference to the stream, so the caller may release theirs.
ZebXmlReader::ZebXmlReader(ZebIoStream* stream) : m_stream(stream) { stream->AddRef(); }

ZebXmlReader::~ZebXmlReader() = default;

ZebXmlReader* ZebXmlReader::Create(ZebIoStream* stream)
{
    if (stream == nullptr)
        ZebException::ThrowInvalidInput(L"ZebXmlReader::Create", L"stream");
    return new ZebXmlReader(stream);
}

void ZebXmlReader::Parse(ZebXmlSaxHandler* handler, ZebContext* context)
{
    if (handler == nullptr)
        ZebException::ThrowInvalidInput(L"ZebXmlReader::Parse", L"handler");
    // Handlers always get a context. One made here is let go on return, so a caller who wants to
    // see the recorded errors passes their own.
    ZebPtr<ZebContext> own;
    if (context == nullptr) {
        own = ZebContext::Create();
        context = own;
    }
    // Parser state is new for each call, but the stream is not rewound: a second Parse goes on
    // from wherever the first left it.
    Parser(*m_stream, handler, context).run();
}
