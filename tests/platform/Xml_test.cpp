// The platform's XML reader and writer: a document python wrote and read, cut and damaged copies
// of it, malformed documents, handler routing, objects that read and write themselves, and the
// writer's refusals.
#include "TestSupport.h"
#include "XmlEvents.h"
#include "ZebTestSupport.h"

#include "platform/ZebContext.h"
#include "platform/ZebXmlCharDataHandler.h"
#include "platform/ZebXmlDeserializable.h"
#include "platform/ZebXmlReader.h"
#include "platform/ZebXmlSerializable.h"
#include "platform/ZebXmlWriter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Binary mode keeps "\r\n" as it is in the file. A file that cannot be opened gives an empty
// string, so the tests check for that before relying on the content.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Splits at "\n" and drops it; a newline at the very end adds no empty last line. A file that
// cannot be read gives an empty list.
std::vector<std::string> readLines(const std::string& path)
{
    std::istringstream in(readFile(path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The fixture: written by tests/data/platform/make_xml_fixture.py with python's xml.etree.
std::string pythonDocument() { return readFile(VellTest::dataFile("platform/document.xml")); }

// Gives the exception the parse raised, or a null pointer if the document was read to its end; the
// events themselves are dropped.
ZebPtr<ZebException> parseFailure(const std::string& bytes)
{
    return VellTest::zebCaught([&] { XmlEvents::Parse(bytes); });
}

// The line a reader is on after the bytes: "\r\n" and a lone "\r" end a line like "\n".
long long linesIn(const std::string& bytes)
{
    // Counting starts at 1. In "<a>\r\n" the "\r" is skipped because "\n" follows, and the "\n"
    // makes it 2. If the bytes are cut between the two, the "\r" is last and counts itself, so the
    // result is 2 as well.
    long long line = 1;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\n' || (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n')))
            ++line;
    return line;
}

} // namespace

TEST(ZebXmlReader, ReadsPythonsDocumentAsPythonDoes)
{
    std::string document = pythonDocument();
    ASSERT_FALSE(document.empty());
    std::vector<std::string> expected = readLines(VellTest::dataFile("platform/document.events"));
    ASSERT_FALSE(expected.empty());
    // The document is parsed once with the flag off and once with it on, and both runs must give
    // the same events.
    for (bool delegating : {false, true}) {
        XmlEvents::Log log = XmlEvents::Parse(document, delegating);
        EXPECT_EQ(XmlEvents::Lines(log), expected) << "delegating " << delegating;
        ASSERT_FALSE(log.empty());
        // The event lines give names by namespace and leave out the prefix, so the names as
        // written are checked here.
        EXPECT_EQ(log.front().qName, L"a:Settings");
        EXPECT_EQ(log.front().attributes.at(1).qName, L"b:mode");
    }
}

TEST(ZebXmlWriter, WritesDocumentsThatReadBackToTheSameTree)
{
    XmlEvents::Log log = XmlEvents::Parse(pythonDocument());
    std::string written = XmlEvents::Write(log);
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(written.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0), 0u);
    // The comparison is by events, since the written text need not match python's byte for byte.
    EXPECT_EQ(XmlEvents::Lines(XmlEvents::Parse(written)), XmlEvents::Lines(log));
    // Reading the writer's own output and writing it again must give the same bytes.
    EXPECT_EQ(XmlEvents::Write(XmlEvents::Parse(written)), written);
}

TEST(ZebXmlReader, EveryCutOfADocumentRaisesNamingTheLineItEndsOn)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    std::string document = pythonDocument();
    // Once the root's end tag is complete the document is well-formed, so later cuts would not
    // raise. The loop therefore stops at the cut that lacks just the final ">"; its first cut is
    // the empty document.
    std::size_t rootEnd = document.rfind("</a:Settings>");
    ASSERT_NE(rootEnd, std::string::npos);
    rootEnd += std::string("</a:Settings>").size();
    for (std::size_t cut = 0; cut < rootEnd; ++cut) {
        std::string part = document.substr(0, cut);
        ZebPtr<ZebException> e = parseFailure(part);
        ASSERT_NE(e.Get(), nullptr) << "cut at " << cut;
        EXPECT_EQ(e->GetNumber(), 530);
        // The first argument is the line number as text. The reader notices the cut at the end of
        // its input, so the number must match a separate count over the bytes it was given.
        EXPECT_EQ(e->GetArgument(0).GetStd(), std::to_wstring(linesIn(part))) << "cut at " << cut;
    }
}

TEST(ZebXmlReader, DamagedBytesRaiseOrReadWithoutHarm)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    const std::string document = pythonDocument();
    // A fixed seed makes each run damage the same places, so a failing trial can be repeated.
    std::mt19937 random(24);
    std::uniform_int_distribution<std::size_t> at(0, document.size() - 1);
    // Any byte with its top bit flipped breaks the UTF-8 around it.
    for (int trial = 0; trial < 300; ++trial) {
        std::string damaged = document;
        // For example, "a" is 0x61 and becomes 0xE1, the start of a three-byte sequence whose
        // other bytes are not there. A byte inside a sequence becomes plain ASCII and leaves that
        // sequence incomplete.
        damaged[at(random)] ^= static_cast<char>(0x80);
        ZebPtr<ZebException> e = parseFailure(damaged);
        ASSERT_NE(e.Get(), nullptr) << trial;
        EXPECT_EQ(e->GetNumber(), 530);
    }
    // Other changes may leave a well-formed document; nothing else may happen.
    std::uniform_int_distribution<int> byte(0, 255);
    int raised = 0;
    for (int trial = 0; trial < 600; ++trial) {
        std::string damaged = document;
        // Changes one, two or three bytes in turn. The same place may be hit twice, or a byte
        // replaced by its own value, so a trial can also leave the document as it was.
        for (int n = 1 + trial % 3; n > 0; --n)
            damaged[at(random)] = static_cast<char>(byte(random));
        ZebPtr<ZebException> e = parseFailure(damaged);
        if (e.Get() != nullptr) {
            EXPECT_EQ(e->GetNumber(), 530);
            ++raised;
        }
    }
    // More than half of the 600 trials must raise; otherwise a reader that accepted everything
    // would pass the loop above.
    EXPECT_GT(raised, 300);
}

TEST(ZebXmlReader, MalformedDocumentsRaiseWithTheirLine)
{
    struct Case {
        const char* what;
        std::string text;
        long long line;
    } cases[] = {
        {"empty", "", 1},
        {"white space only", " \n ", 2},
        {"unclosed root", "<a>\n", 2},
        {"unclosed start tag", "<a", 1},
        {"mismatched end tag", "<a>\n\n<b>\n</a>", 4},
        {"end tag of another element", "<a></b>", 1},
        {"undefined entity", "<a>&nbsp;</a>", 1},
        {"entity without ';'", "<a>&lt</a>", 1},
        {"reference to NUL", "<a>&#0;</a>", 1},
        {"reference to a surrogate", "<a>&#xD800;</a>", 1},
        {"reference past U+10FFFF", "<a>&#x110000;</a>", 1},
        {"reference that overflows", "<a>&#99999999999999999999;</a>", 1},
        {"reference without digits", "<a>&#x;</a>", 1},
        {"document type with an entity", "<!DOCTYPE a [<!ENTITY x \"yyyy\">]>\n<a>&x;</a>", 1},
        {"duplicate attribute", "<a b='1' b='2'/>", 1},
        {"duplicate attribute by namespace", "<a xmlns:p='u' xmlns:q='u' p:b='1' q:b='2'/>", 1},
        {"unquoted attribute", "<a b=1/>", 1},
        {"'<' in an attribute", "<a b='<'/>", 1},
        {"attributes run together", "<a\n\nb='1'c='2'/>", 3},
        {"attribute without value", "<a b/>", 1},
        {"unbound element prefix", "<x:a/>", 1},
        {"unbound attribute prefix", "<a x:b='1'/>", 1},
        {"prefix bound to nothing", "<a xmlns:p=''/>", 1},
        {"declared xmlns prefix", "<a xmlns:xmlns='u'/>", 1},
        {"element with the xmlns prefix", "<xmlns:a/>", 1},
        {"two colons", "<a:b:c xmlns:a='u'/>", 1},
        {"xml prefix rebound", "<a xmlns:xml='u'/>", 1},
        {"name starting with a digit", "<1a/>", 1},
        {"']]>' in text", "<a>]]></a>", 1},
        {"'--' in a comment", "<a><!-- x -- y --></a>", 1},
        {"unclosed comment", "<a><!-- x", 1},
        {"unclosed CDATA", "<a><![CDATA[x</a>", 1},
        {"unclosed processing instruction", "<a><?pi x", 1},
        {"two roots", "<a/>\n<b/>", 2},
        {"text before the root", "text<a/>", 1},
        {"text after the root", "<a/>\ntext", 2},
        {"declaration later", "<a/><?xml version='1.0'?>", 1},
        {"declaration not first", " <?xml version='1.0'?><a/>", 1},
        {"other encoding", "<?xml version='1.0' encoding='ISO-8859-1'?><a/>", 1},
        {"other version", "<?xml version='2.0'?><a/>", 1},
        {"bad standalone", "<?xml version='1.0' standalone='maybe'?><a/>", 1},
        {"not UTF-8", "<a>\n\xff</a>", 2},
        {"overlong UTF-8", "<a>\xc0\xaf</a>", 1},
        {"UTF-8 cut at the end", "<a>\xe4\xb8", 1},
        {"control character", "<a>\x01</a>", 1},
        {"U+FFFE", "<a>\xef\xbf\xbe</a>", 1},
        {"'/' without '>'", "<a/ >", 1},
        {"CDATA outside the root", "<![CDATA[x]]><a/>", 1},
    };
    for (const Case& c : cases) {
        ZebPtr<ZebException> e = parseFailure(c.text);
        ASSERT_NE(e.Get(), nullptr) << c.what;
        EXPECT_EQ(e->GetNumber(), 530) << c.what;
        EXPECT_EQ(e->GetArgument(0).GetStd(), std::to_wstring(c.line)) << c.what;
        // The count of arguments must be the same for every case, so a handler of error 530 can
        // rely on it; the line is the first of them.
        EXPECT_EQ(e->GetArgumentCount(), 3) << c.what;
    }
}

TEST(ZebXmlReader, ReadsTheSmallForms)
{
    // In an attribute a line end or tab is read as a space, so "1\r\n2\t3" becomes "1 2 3", while
    // in text "\r\n" and a lone "\r" become "\n". Characters given as references escape this and
    // stay a newline and a tab. In the last case the empty comment separates "]]" from ">", which
    // makes the ">" legal, yet the text still comes out as one piece in the lines.
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"empty element", "<a/>", {"S a", "E a"}},
        {"byte order mark and declaration", "\xef\xbb\xbf<?xml version=\"1.0\" encoding=\"us-ascii\" standalone=\"yes\" ?><a/>",
         {"S a", "E a"}},
        {"line ends", "<a b='1\r\n2\t3'>x\r\ny\rz</a>", {"S a", "A b=1 2 3", "T x\\ny\\nz", "E a"}},
        {"references in attributes keep their characters", "<a b='&#10;&#9;&lt;&quot;'/>", {"S a", "A b=\\n\\t<\"", "E a"}},
        {"xml prefix", "<a xml:lang='en'/>", {"S a", "A {http://www.w3.org/XML/1998/namespace}lang=en", "E a"}},
        {"default namespace undone", "<a xmlns='u'><b xmlns=''/></a>", {"S {u}a", "S b", "E b", "E {u}a"}},
        {"comments and instructions around the root", "<!--c--><?p d?>\n<a/><!--e-->\n", {"S a", "E a"}},
        {"'>' and ']]' in text", "<a>]]&gt; ]> ]]<!---->></a>", {"S a", "T ]]> ]> ]]>", "E a"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines;
        // The exception is caught here so that a failing case can show its message and the
        // remaining cases still run.
        ZebPtr<ZebException> e = VellTest::zebCaught([&] { lines = XmlEvents::Lines(XmlEvents::Parse(c.text)); });
        EXPECT_EQ(e.Get(), nullptr) << c.what << ": " << (e.Get() != nullptr ? e->GetMessage().GetNarrow() : "");
        EXPECT_EQ(lines, c.lines) << c.what;
    }
}

namespace {

// Counts the pieces of text it gets.
class TextCounter : public ZebXmlSaxHandler, public ZebDisposable {
public:
    static TextCounter* Create() { return new TextCounter(); }
    // A long text may arrive in several calls, so the lengths are added up; the sum has to equal
    // the whole text however it was divided.
    void XmlCharacters(ZebContext*, const wchar_t*, int length) override
    {
        ++pieces;
        characters += static_cast<std::size_t>(length);
    }
    int pieces = 0;
    std::size_t characters = 0;

private:
    TextCounter() = default;
    ~TextCounter() override = default;
};

// Builds elements inside one another: a depth of 2 gives "<a><a></a></a>".
std::string nested(std::size_t depth)
{
    std::string text;
    for (std::size_t i = 0; i < depth; ++i)
        text += "<a>";
    for (std::size_t i = 0; i < depth; ++i)
        text += "</a>";
    return text;
}

} // namespace

TEST(ZebXmlReader, DeepNestingAndLongTextStayBounded)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    // A depth of 10000 is the deepest that is read, and each element gives a start and an end
    // event, which makes 20000. One level more must raise.
    EXPECT_EQ(XmlEvents::Parse(nested(10000)).size(), 20000u);
    ZebPtr<ZebException> deeper = parseFailure(nested(10001));
    ASSERT_NE(deeper.Get(), nullptr);
    EXPECT_EQ(deeper->GetNumber(), 530);
    // A document nested far beyond the limit must end in an ordinary exception, not in an
    // exhausted stack.
    EXPECT_NE(parseFailure(nested(1000000)).Get(), nullptr);

    std::string text = "<a>" + std::string(3000000, 'x') + "</a>";
    ZebPtr<ZebIoMemoryStream> stream(ZebIoMemoryStream::Create(text.data(), text.size()));
    ZebPtr<ZebXmlReader> reader(ZebXmlReader::Create(stream));
    ZebPtr<TextCounter> counter(TextCounter::Create());
    // The context may be null. More than one piece shows that the reader hands text on before it
    // has seen all of it, and the total shows that nothing is lost between pieces.
    reader->Parse(counter, nullptr);
    EXPECT_EQ(counter->characters, 3000000u);
    EXPECT_GT(counter->pieces, 1);
}

namespace {

// Writes each event it gets beside its own name to a shared trace, takes over the content of the
// elements listed for it, and throws a platform exception at the element "boom".
class Tracer : public ZebXmlSaxHandler, public ZebDisposable {
public:
    // The trace is kept by reference and shared by several tracers, which puts their events in one
    // common order; it must outlive all of them.
    static Tracer* Create(const std::string& name, std::vector<std::string>& trace) { return new Tracer(name, trace); }

    void XmlStartDocument(ZebContext*) override { m_trace.push_back(m_name + " start document"); }
    void XmlEndDocument(ZebContext*) override { m_trace.push_back(m_name + " end document"); }

    // Returning a handler puts it in charge of the element's content; returning null keeps this
    // one in charge. The pointer is lent: the reference behind it stays in the map.
    ZebXmlSaxHandler* XmlStartElement(ZebContext* context, const wchar_t*, const wchar_t* local, const wchar_t*,
                                      const ZebXmlAttributes*) override
    {
        std::string name = ZebStringP(local).GetNarrow();
        m_trace.push_back(m_name + " start " + name);
        // The parses traced here are started with a null context, so this checks that the reader
        // supplies one of its own to its handlers.
        EXPECT_NE(context, nullptr);
        // The event is recorded before the throw, so the trace shows how far the parse got.
        if (name == "boom")
            throw ZebException::Create(ZebException::NLSGetMessage(99, L"boom"));
        auto found = takes.find(name);
        return found != takes.end() ? found->second.Get() : nullptr;
    }

    bool XmlEndElement(ZebContext*, const wchar_t*, const wchar_t* local, const wchar_t*) override
    {
        m_trace.push_back(m_name + " end " + ZebStringP(local).GetNarrow());
        return true;
    }

    void XmlCharacters(ZebContext*, const wchar_t* text, int length) override
    {
        // The piece is taken by its length, not up to a terminator.
        m_trace.push_back(m_name + " text " + ZebStringP(text, length).GetNarrow());
    }

    // Element names and the handler that takes over their content. Each entry owns a reference,
    // which counts in the checks on GetRefCount.
    std::map<std::string, ZebPtr<Tracer>> takes;

private:
    Tracer(const std::string& name, std::vector<std::string>& trace) : m_name(name), m_trace(trace) {}
    ~Tracer() override = default;

    std::string m_name;
    std::vector<std::string>& m_trace;
};

// The stream and the reader are released when this returns or throws, so the counts read
// afterwards show what the parse itself left behind.
void parseWith(const std::string& text, ZebXmlSaxHandler* handler, ZebContext* context = nullptr)
{
    ZebPtr<ZebIoMemoryStream> stream(ZebIoMemoryStream::Create(text.data(), text.size()));
    ZebPtr<ZebXmlReader> reader(ZebXmlReader::Create(stream));
    reader->Parse(handler, context);
}

} // namespace

TEST(ZebXmlReader, AReturnedHandlerGetsTheContentAndTheStartHandlerTheEnd)
{
    std::vector<std::string> trace;
    ZebPtr<Tracer> root(Tracer::Create("root", trace));
    ZebPtr<Tracer> inner(Tracer::Create("inner", trace));
    // Share adds the map's own reference, so inner has two owners before the parse starts.
    root->takes["a"] = ZebPtr<Tracer>::Share(inner);
    // The start of "a" goes to root, which names inner; inner then gets the texts and the nested
    // "b", and the end of "a" goes back to root. No handler is listed for "c", so root gets "t4"
    // itself. Inner sees neither the start nor the end of the document.
    parseWith("<r><a>t1<b>t2</b>t3</a><c>t4</c></r>", root);
    EXPECT_EQ(trace, (std::vector<std::string>{
                         "root start document", "root start r", "root start a", "inner text t1", "inner start b",
                         "inner text t2", "inner end b", "inner text t3", "root end a", "root start c",
                         "root text t4", "root end c", "root end r", "root end document"}));
    // The reader gave back the reference it held while the handler was in charge.
    EXPECT_EQ(inner->GetRefCount(), 2);
    root->takes.clear();
    // With the map emptied, only the test's own pointer is left.
    EXPECT_EQ(inner->GetRefCount(), 1);

    // What a handler throws passes out unchanged, and everything the parse held is given back.
    trace.clear();
    root->takes["a"] = ZebPtr<Tracer>::Share(inner);
    // Inner is in charge when "boom" arrives, so the exception leaves while the reader is holding
    // on to it. The count must still return to 2 afterwards.
    EXPECT_ZEB_THROW(parseWith("<r><a><boom/></a></r>", root), 99);
    EXPECT_EQ(inner->GetRefCount(), 2);
    EXPECT_ZEB_THROW(parseWith("<r/>", nullptr), 12, L"ZebXmlReader::Parse", L"handler");
    EXPECT_ZEB_THROW(ZebXmlReader::Create(nullptr), 12, L"ZebXmlReader::Create", L"stream");
}

namespace {

// An object of the configuration's shape that reads and writes its one setting, "Name", and
// records an error in the context for an element "Bad".
class Settings : public ZebXmlSerializable, public ZebXmlDeserializable, public ZebDisposable {
public:
    static Settings* Create() { return new Settings(); }

    void _writeXml(ZebXmlWriter* writer, ZebXmlFlags* flags) override
    {
        // Kept so that the test can tell whether the caller's flags were passed on or others were
        // supplied.
        seenFlags = flags;
        writer->WriteStartElement(L"Settings");
        // Must come before any content, while the start tag is still open. As the default
        // namespace it also covers the nested "Name".
        writer->WriteAttribute(L"xmlns", L"urn:zeb:test");
        writer->WriteStartElement(L"Name");
        writer->WriteCharacters(name);
        writer->WriteEndElement();
        // Thrown while "Settings" is still open, so the document is half made at this point.
        if (failWriting)
            throw ZebException::Create(ZebException::NLSGetMessage(98, L"stop"));
        writer->WriteEndElement();
    }

    ZebXmlSaxHandler* XmlStartElement(ZebContext* context, const wchar_t*, const wchar_t* local, const wchar_t*,
                                      const ZebXmlAttributes*) override
    {
        // The reader and the flags can be had only while a read is running, so they are noted
        // during the call; the test finds both null afterwards.
        seenReader = GetXmlReader() != nullptr;
        seenFlags = GetDeserializationFlags();
        if (ZebStringP(local) == L"Bad") {
            ZebException* error = ZebException::Create(ZebException::NLSGetMessage(12, L"x", L"Settings", L"Bad"));
            context->AddError(error);
            // Gives up the creator's reference; the context holds its own and keeps the error for
            // the caller of ReadXml.
            error->Release();
        }
        // Null keeps this object in charge, so the elements inside "Settings" are reported here
        // too.
        if (ZebStringP(local) != L"Name")
            return nullptr;
        // Each "Name" gets a new collector, so text from an earlier read cannot leak in. The
        // member keeps it alive after this call, since the plain pointer returned carries no
        // reference for the reader.
        m_text = ZebXmlCharDataHandler::Create();
        return m_text.Get();
    }

    // The end of "Name" comes back to this object because it got the start, and by then the
    // collector has the whole text.
    bool XmlEndElement(ZebContext*, const wchar_t*, const wchar_t* local, const wchar_t*) override
    {
        if (ZebStringP(local) == L"Name" && m_text.Get() != nullptr)
            name = m_text->GetText();
        return false;
    }

    ZebStringP name;
    bool failWriting = false;
    bool seenReader = false;
    // Holds no reference, so it may point to flags that are gone once the call is over; the tests
    // compare it and do not follow it.
    ZebXmlFlags* seenFlags = nullptr;

private:
    Settings() = default;
    ~Settings() override = default;

    ZebPtr<ZebXmlCharDataHandler> m_text;
};

} // namespace

TEST(ZebXmlSerializable, WritesWholeDocumentsAndReadsThemBack)
{
    VellTest::TempDir dir;
    ZebStringP path(VellTest::wide(dir.file("settings.xml")));
    ZebPtr<Settings> written(Settings::Create());
    // Contains characters that need escaping and one beyond the 16-bit range, so the round trip
    // covers both the markup and the encoding.
    written->name = L"a & <b> \"c\" \U0001D11E";
    ZebPtr<ZebXmlFlags> flags(ZebXmlFlags::Create(5));
    written->WriteXml(path, flags);
    EXPECT_EQ(written->seenFlags, flags.Get());
    // Null flags are allowed: the object is then handed flags made for it, not a null pointer.
    written->WriteXml(path, nullptr);
    EXPECT_NE(written->seenFlags, nullptr);

    ZebPtr<Settings> read(Settings::Create());
    EXPECT_TRUE(read->ReadXml(path, flags));
    EXPECT_EQ(read->name, written->name);
    EXPECT_TRUE(read->seenReader);
    EXPECT_EQ(read->seenFlags, flags.Get());
    EXPECT_EQ(read->GetXmlReader(), nullptr);
    EXPECT_EQ(read->GetDeserializationFlags(), nullptr);
    // The context, unlike the reader and the flags, outlives the read, so that errors can be
    // looked at afterwards.
    EXPECT_EQ(read->GetSaxContext()->GetErrorCount(), 0);

    // A document that cannot be made leaves the file as it was.
    std::string before = readFile(dir.file("settings.xml"));
    written->failWriting = true;
    // The write fails after part of the document has been produced, and the file must still hold
    // the earlier document byte for byte.
    EXPECT_ZEB_THROW(written->WriteXml(path, nullptr), 98);
    EXPECT_EQ(readFile(dir.file("settings.xml")), before);
    // The cast picks the overload that takes a writer and not the one that takes a path.
    EXPECT_ZEB_THROW(written->WriteXml(static_cast<ZebXmlWriter*>(nullptr), nullptr), 12,
                     L"ZebXmlSerializable::WriteXml", L"writer");

    // Errors handlers record do not stop the read; they are kept in its context.
    ZebPtr<ZebIoFileStream> out(ZebIoFileStream::Create(path, L"w"));
    // This document has no namespace; the object goes by local names, so it reads it just the
    // same.
    const std::string bad = "<Settings><Bad/><Name>kept</Name></Settings>";
    out->Write(bad.data(), bad.size());
    out->Close();
    // The document was read to its end, as the name below shows; the result is false because an
    // error was recorded.
    EXPECT_FALSE(read->ReadXml(path, nullptr));
    EXPECT_EQ(read->name, L"kept");
    ASSERT_EQ(read->GetSaxContext()->GetErrorCount(), 1);
    EXPECT_EQ(VellTest::numberAndArguments(read->GetSaxContext()->GetError(0)),
              (std::vector<std::wstring>{L"12", L"Settings", L"Bad"}));

    // Files that cannot be opened or parsed raise what the stream and the reader raise.
    ZebPtr<ZebException> missing = VellTest::zebCaught([&] { read->ReadXml(path + L".none", nullptr); });
    ASSERT_NE(missing.Get(), nullptr);
    EXPECT_EQ(missing->GetNumber(), 443);
    // Opening for writing empties the file, so it holds nothing but the start tag written next,
    // which is 10 bytes long.
    out = ZebIoFileStream::Create(path, L"w");
    out->Write("<Settings>", 10);
    out->Close();
    ZebPtr<ZebException> cut = VellTest::zebCaught([&] { read->ReadXml(path, nullptr); });
    ASSERT_NE(cut.Get(), nullptr);
    EXPECT_EQ(cut->GetNumber(), 530);
    // The reader must be forgotten after a failed read too; a pointer left behind would refer to
    // an object that was used for that read alone.
    EXPECT_EQ(read->GetXmlReader(), nullptr);
}

TEST(ZebXmlWriter, RefusesWhatWouldNotBeWellFormed)
{
    // Each case needs to raise somewhere within its calls, not at a particular one. Number 531
    // stands for calls out of order and content XML does not allow, 12 for null arguments.
    struct Case {
        const char* what;
        std::function<void(ZebXmlWriter&)> write;
        int number;
    } cases[] = {
        {"attribute before any element", [](ZebXmlWriter& w) { w.WriteAttribute(L"a", L"1"); }, 531},
        {"attribute after content",
         [](ZebXmlWriter& w) {
             w.WriteStartElement(L"r");
             w.WriteCharacters(L"x");
             w.WriteAttribute(L"a", L"1");
         },
         531},
        {"text before the root", [](ZebXmlWriter& w) { w.WriteCharacters(L"x"); }, 531},
        {"end without an element", [](ZebXmlWriter& w) { w.WriteEndElement(); }, 531},
        {"second root",
         [](ZebXmlWriter& w) {
             w.WriteStartElement(L"r");
             w.WriteEndElement();
             w.WriteStartElement(L"s");
         },
         531},
        {"text after the root",
         [](ZebXmlWriter& w) {
             w.WriteStartElement(L"r");
             w.WriteEndElement();
             w.WriteCharacters(L"x");
         },
         531},
        {"document with an open element",
         [](ZebXmlWriter& w) {
             w.WriteStartElement(L"r");
             w.WriteStartElement(L"s");
             w.WriteEndElement();
             // "s" has been closed but "r" is still open, so the document cannot be ended.
             w.WriteEndDocument();
         },
         531},
        {"document without a root", [](ZebXmlWriter& w) { w.WriteEndDocument(); }, 531},
        {"element name", [](ZebXmlWriter& w) { w.WriteStartElement(L"1r"); }, 531},
        {"attribute name", [](ZebXmlWriter& w) {
             w.WriteStartElement(L"r");
             w.WriteAttribute(L"a b", L"1");
         },
         531},
        {"undeclared prefix",
         [](ZebXmlWriter& w) {
             w.WriteStartElement(L"p:r");
             // The prefix could still be declared by an attribute after the start, so the case
             // goes on to close the element, when no declaration can follow any more.
             w.WriteEndElement();
         },
         531},
        {"duplicate attribute",
         [](ZebXmlWriter& w) {
             w.WriteStartElement(L"r");
             w.WriteAttribute(L"a", L"1");
             w.WriteAttribute(L"a", L"2");
             // Even empty text ends the start tag, so the repeated name has to be noticed by this
             // call at the latest.
             w.WriteCharacters(L"");
         },
         531},
        {"control character in text",
         [](ZebXmlWriter& w) {
             w.WriteStartElement(L"r");
             w.WriteCharacters(L"a\x01");
         },
         531},
        {"U+FFFE in a value",
         [](ZebXmlWriter& w) {
             w.WriteStartElement(L"r");
             // U+FFFE can be encoded as UTF-8 but is not a character XML allows, so it must be
             // refused and not escaped.
             w.WriteAttribute(L"a", L"\xFFFE");
             w.WriteEndElement();
         },
         531},
        {"lone surrogate",
         [](ZebXmlWriter& w) {
             w.WriteStartElement(L"r");
             // One half of a surrogate pair stands for no character. Turning a string to UTF-8
             // replaces it, but the writer must refuse it.
             w.WriteCharacters(L"\xD800");
         },
         531},
        {"null name", [](ZebXmlWriter& w) { w.WriteStartElement(nullptr); }, 12},
        {"null value",
         [](ZebXmlWriter& w) {
             w.WriteStartElement(L"r");
             w.WriteAttribute(L"a", nullptr);
         },
         12},
        {"null text",
         [](ZebXmlWriter& w) {
             w.WriteStartElement(L"r");
             w.WriteCharacters(nullptr);
         },
         12},
    };
    for (const Case& c : cases) {
        // Every case gets a new stream and writer, because a refused call may leave the writer in
        // the middle of a document.
        ZebPtr<ZebIoMemoryStream> stream(ZebIoMemoryStream::Create());
        ZebPtr<ZebXmlWriter> writer(ZebXmlWriter::Create(stream));
        ZebPtr<ZebException> e = VellTest::zebCaught([&] { c.write(*writer); });
        ASSERT_NE(e.Get(), nullptr) << c.what;
        EXPECT_EQ(e->GetNumber(), c.number) << c.what;
    }
    EXPECT_ZEB_THROW(ZebXmlWriter::Create(nullptr), 12, L"ZebXmlWriter::Create", L"stream");
}

TEST(ZebXmlWriter, EscapesWhatAReaderWouldChange)
{
    ZebPtr<ZebIoMemoryStream> stream(ZebIoMemoryStream::Create());
    ZebPtr<ZebXmlWriter> writer(ZebXmlWriter::Create(stream));
    writer->WriteStartElement(L"r");
    // A reader turns a raw tab or line end in an attribute into a space, so they are written as
    // references. The value stands in double quotes, so a double quote is escaped while the
    // apostrophe can stay.
    writer->WriteAttribute(L"v", L"\t\n\r \"'&<>");
    // The ">" is escaped because "]]>" may not stand in text. The "\r" becomes a reference, since
    // a raw one would be read together with "\n" as a single line end; the "\n" can stay as it is.
    writer->WriteCharacters(L"]]> \r\n & <");
    writer->WriteStartElement(L"empty");
    // An element ended without content is written in the short form, "<empty/>".
    writer->WriteEndElement();
    writer->WriteEndElement();
    writer->WriteEndDocument();
    EXPECT_EQ(stream->GetBytes(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                  "<r v=\"&#9;&#10;&#13; &quot;'&amp;&lt;&gt;\">]]&gt; &#13;\n &amp; &lt;<empty/></r>\n");
    // Reading the bytes back must give the original characters, with the "\r" in both the
    // attribute and the text intact.
    EXPECT_EQ(XmlEvents::Lines(XmlEvents::Parse(stream->GetBytes())),
              (std::vector<std::string>{"S r", "A v=\\t\\n\\r \"'&<>", "T ]]> \\r\\n & <", "S empty", "E empty", "E r"}));
}
