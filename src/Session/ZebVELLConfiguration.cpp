// The front's settings and their configuration file.
#include "src/Session/ZebVELLConfiguration.h"

#include "platform/ZebContext.h"
#include "platform/ZebException.h"
#include "platform/ZebIoFileStream.h"
#include "platform/ZebXmlReader.h"
#include "platform/ZebXmlWriter.h"
#include "src/Session/ZebVELLApplication.h"
#include "src/Session/ZebVELLGlobals.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

// Moves settings between a ZebVELLConfiguration and its XML file. Read and Write each make a
// short-lived store around the configuration and let the platform's reader or writer drive it. On
// reading, XmlStartElement gives a setting's element a handler for its text, and XmlEndElement
// passes that text to apply, which sets the value at once. On writing, _writeXml checks the
// enumerated values and then emits the elements. Both directions share these tables of texts,
// whose positions match the numbers of the configuration's enumerations, so reordering either side
// alone would change what a file means.
const wchar_t* const kDelayLoadTexts[] = {ZebVELLGlobals::Disable, ZebVELLGlobals::Enable,
                                          ZebVELLGlobals::TreatAsDirectLoad};
const wchar_t* const kStrategyTexts[] = {ZebVELLGlobals::NoCache, ZebVELLGlobals::FIFO, ZebVELLGlobals::Memory};
const wchar_t* const kKeepOpenTexts[] = {ZebVELLGlobals::Never, ZebVELLGlobals::Always, ZebVELLGlobals::MultiResOnly};

// The index of the text among the three, ignoring case; -1 when it is none of them.
int choiceOf(const ZebStringP& text, const wchar_t* const (&choices)[3])
{
    for (int i = 0; i < 3; ++i)
        if (text.CompareNoCase(choices[i]) == 0)
            return i;
    return -1;
}

// Leading white space, a sign and digits; whatever follows is ignored, and values beyond an int
// are held at its limits.
int leadingNumber(const ZebStringP& text)
{
    // Text without leading digits, an empty element included, gives 0, so a number setting is then
    // set to 0 rather than left alone. "12abc" gives 12.
    std::string narrow = text.GetNarrow();
    errno = 0;
    long long value = std::strtoll(narrow.c_str(), nullptr, 10);
    // strtoll itself stops at the limits of long long, so even longer digit strings end up here:
    // "5000000000" becomes 2147483647.
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

// Names are matched with their case, unlike the values. The list must stay in step with apply: a
// name missing here gets no handler for its text, and one missing there has its text read and
// dropped.
bool isSetting(const wchar_t* name)
{
    static const wchar_t* const kNames[] = {
        ZebVELLGlobals::DelayLoadBehaviour, ZebVELLGlobals::ImageCacheStrategy, ZebVELLGlobals::DisableDirectLoad,
        ZebVELLGlobals::ImageCacheTimeout,  ZebVELLGlobals::ImageCacheSize,     ZebVELLGlobals::KeepImageFilesOpen,
        ZebVELLGlobals::SwapFileDirectories, ZebVELLGlobals::TileMemoryLimit,   ZebVELLGlobals::GrayInsteadBitonal};
    for (const wchar_t* known : kNames)
        if (std::wcscmp(name, known) == 0)
            return true;
    return false;
}

// Handlers report to the parse's context instead of stopping it.
void reportInvalidInput(ZebContext* context, const wchar_t* operation)
{
    ZebPtr<ZebException> error(ZebException::Create(ZebException::NLSGetMessage(
        12, L"ZEB_1_INVALID_INPUT_ON_CLASS_FUNCTION", operation, L"context/name")));
    if (context != nullptr)
        context->AddError(error);
}

const wchar_t* enumText(int value, const wchar_t* const (&choices)[3], const wchar_t* setting)
{
    // The setters take whatever value is cast to the enumeration, so the range is checked before
    // it indexes the table; 3 raises the error instead of reading past the end.
    if (value < 0 || value > 2)
        ZebException::ThrowInvalidInput(L"ZebVELLConfigXmlStore::_writeXml", setting);
    return choices[value];
}

void writeElement(ZebXmlWriter* writer, const wchar_t* name, const wchar_t* text)
{
    writer->WriteStartElement(name);
    writer->WriteCharacters(text);
    writer->WriteEndElement();
}

void writeNumber(ZebXmlWriter* writer, const wchar_t* name, int value)
{
    ZebStringP text;
    text.Format(L"%d", value);
    writeElement(writer, name, text);
}

} // namespace

// The list exists from the start, so GetSwapFileDirectories can add a reference without testing
// for null.
ZebVELLConfiguration::ZebVELLConfiguration() : m_swapFileDirectories(ZebStringCollection::Create()) {}

ZebVELLConfiguration::~ZebVELLConfiguration() = default;

ZebVELLConfiguration* ZebVELLConfiguration::Create() { return new ZebVELLConfiguration(); }

ZebStringCollection* ZebVELLConfiguration::GetSwapFileDirectories()
{
    // This reference is the caller's to release; apply and _writeXml do so through a ZebPtr.
    // Without it their release would use up the configuration's own.
    m_swapFileDirectories->AddRef();
    return m_swapFileDirectories;
}

void ZebVELLConfiguration::Read()
{
    ZebStringP path(ZebVELLApplication::GetConfigurationFileName());
    ZebPtr<ZebVELLConfigXmlStore> store(new ZebVELLConfigXmlStore(this));
    // Opened outside the try block, so a failure to open the file reaches the host unchanged.
    ZebPtr<ZebIoFileStream> stream(ZebIoFileStream::Create(path, L"r"));
    ZebPtr<ZebXmlReader> reader(ZebXmlReader::Create(stream));
    try {
        store->ReadXml(reader, nullptr);
    } catch (ZebException* e) {
        // Holds the exception while its message is read and releases it once the new one replaces
        // it. For other numbers Detach gives the reference up again, so the rethrown exception
        // stays alive.
        ZebPtr<ZebException> caught(e);
        // The reader names the line; the host needs the file too.
        if (e->GetNumber() != 530)
            throw caught.Detach();
        throw ZebException::Create(ZebException::NLSGetMessage(530, L"%1$ls: %2$ls", path, e->GetMessage()));
    }
}

void ZebVELLConfiguration::Write()
{
    ZebPtr<ZebVELLConfigXmlStore> store(new ZebVELLConfigXmlStore(this));
    // The temporary string lives until WriteXml returns, so the path stays valid for the whole
    // call.
    store->WriteXml(ZebStringP(ZebVELLApplication::GetConfigurationFileName()), nullptr);
}

// Shares the configuration instead of taking it over: Read and Write pass their own object, whose
// reference belongs to someone else and must survive the store.
ZebVELLConfigXmlStore::ZebVELLConfigXmlStore(ZebVELLConfiguration* configuration)
    : m_configuration(ZebPtr<ZebVELLConfiguration>::Share(configuration))
{
}

ZebVELLConfigXmlStore::~ZebVELLConfigXmlStore() = default;

void ZebVELLConfigXmlStore::_writeXml(ZebXmlWriter* writer, ZebXmlFlags* flags)
{
    if (writer == nullptr || flags == nullptr)
        ZebException::ThrowInvalidInput(L"ZebVELLConfigXmlStore::_writeXml", L"xmlWriter/flags");
    ZebVELLConfiguration* c = m_configuration;
    // Every text is worked out before anything is written, so a bad value writes nothing.
    const wchar_t* delayLoad = enumText(c->GetDelayLoadBehavior(), kDelayLoadTexts, ZebVELLGlobals::DelayLoadBehaviour);
    const wchar_t* strategy = enumText(c->GetImageCacheStrategy(), kStrategyTexts, ZebVELLGlobals::ImageCacheStrategy);
    const wchar_t* keepOpen = enumText(c->GetKeepImageFilesOpen(), kKeepOpenTexts, ZebVELLGlobals::KeepImageFilesOpen);
    ZebPtr<ZebStringCollection> directories(c->GetSwapFileDirectories());
    // Two directories "/a" and "/b" become the single text "/a;/b", which apply splits at the same
    // delimiter.
    ZebStringP joined = directories->ToString(ZebVELLGlobals::SwapFileDirectoriesDelimiter);

    writer->WriteStartElement(ZebVELLGlobals::VellSessionConfiguration);
    // Attributes have to follow the start tag directly, before the first child element is written.
    writer->WriteAttribute(ZebVELLGlobals::XMLNS_Name, ZebVELLGlobals::XMLNS_Value);
    writer->WriteAttribute(ZebVELLGlobals::XMLNS_XS_Name, ZebVELLGlobals::XMLNS_XS_Value);
    writer->WriteAttribute(ZebVELLGlobals::XMLNS_XSI_Name, ZebVELLGlobals::XMLNS_XSI_Value);
    writer->WriteAttribute(ZebVELLGlobals::XSI_SCHEMALOCATION_Name, ZebVELLGlobals::XSI_SCHEMALOCATION_Value);
    // The order of the elements does not matter for reading back, since apply goes by name.
    writeElement(writer, ZebVELLGlobals::DelayLoadBehaviour, delayLoad);
    writeElement(writer, ZebVELLGlobals::ImageCacheStrategy, strategy);
    writeElement(writer, ZebVELLGlobals::DisableDirectLoad,
                 c->GetDisableDirectLoad() ? ZebVELLGlobals::True : ZebVELLGlobals::False);
    writeNumber(writer, ZebVELLGlobals::ImageCacheTimeout, c->GetImageCacheTimeout());
    writeNumber(writer, ZebVELLGlobals::ImageCacheSize, c->GetImageCacheSize());
    writeElement(writer, ZebVELLGlobals::KeepImageFilesOpen, keepOpen);
    writeElement(writer, ZebVELLGlobals::SwapFileDirectories, joined);
    writeNumber(writer, ZebVELLGlobals::TileMemoryLimit, c->GetTileMemoryLimit());
    writer->WriteEndElement();
}

ZebXmlSaxHandler* ZebVELLConfigXmlStore::XmlStartElement(ZebContext* context, const wchar_t*, const wchar_t* localName,
                                                         const wchar_t*, const ZebXmlAttributes*)
{
    if (context == nullptr || localName == nullptr) {
        reportInvalidInput(context, L"ZebVELLConfigXmlStore::XmlStartElement");
        return nullptr;
    }
    // The root element ends here too: it gets no text handler, and the settings inside it are
    // still offered to this method.
    if (!isSetting(localName))
        return nullptr;
    // A new handler for each setting, so text gathered for an earlier element cannot run into this
    // one. The store keeps its reference because XmlEndElement needs the text later.
    m_handler = ZebXmlCharDataHandler::Create();
    return m_handler;
}

bool ZebVELLConfigXmlStore::XmlEndElement(ZebContext* context, const wchar_t*, const wchar_t* localName, const wchar_t*)
{
    if (context == nullptr || localName == nullptr) {
        reportInvalidInput(context, L"ZebVELLConfigXmlStore::XmlEndElement");
        return false;
    }
    // Null until the first setting starts. Afterwards the handler stays set, so the end of another
    // element, such as the root, may still reach apply with old text; its name matches no setting
    // there and nothing changes.
    if (m_handler.Get() == nullptr)
        return false;
    try {
        apply(localName, m_handler->GetText());
    } catch (ZebException* e) {
        // A failure to apply one setting is recorded in the context rather than thrown through the
        // parser.
        ZebPtr<ZebException> error(e);
        context->AddError(error);
    }
    return false;
}

void ZebVELLConfigXmlStore::apply(const wchar_t* name, const ZebStringP& text)
{
    ZebVELLConfiguration* c = m_configuration;
    auto is = [name](const wchar_t* setting) { return std::wcscmp(name, setting) == 0; };
    if (is(ZebVELLGlobals::DelayLoadBehaviour)) {
        int choice = choiceOf(text, kDelayLoadTexts);
        // An unknown text gives -1, which must not be cast to the enumeration. "fifo" as the cache
        // strategy gives 1, which is FIFO.
        if (choice >= 0)
            c->SetDelayLoadBehavior(static_cast<ZebVELLConfiguration::ZebVELLDelayLoadBehaviour>(choice));
    } else if (is(ZebVELLGlobals::ImageCacheStrategy)) {
        int choice = choiceOf(text, kStrategyTexts);
        if (choice >= 0)
            c->SetImageCacheStrategy(static_cast<ZebVELLConfiguration::ZebVELLImageCacheStrategy>(choice));
    } else if (is(ZebVELLGlobals::KeepImageFilesOpen)) {
        int choice = choiceOf(text, kKeepOpenTexts);
        if (choice >= 0)
            c->SetKeepImageFilesOpen(static_cast<ZebVELLConfiguration::ZebVELLKeepImageFilesOpen>(choice));
    } else if (is(ZebVELLGlobals::DisableDirectLoad) || is(ZebVELLGlobals::GrayInsteadBitonal)) {
        bool value;
        // Just the two words count: "1" or "yes" returns early and keeps the present value.
        if (text.CompareNoCase(ZebVELLGlobals::True) == 0)
            value = true;
        else if (text.CompareNoCase(ZebVELLGlobals::False) == 0)
            value = false;
        else
            return;
        if (is(ZebVELLGlobals::DisableDirectLoad))
            c->SetDisableDirectLoad(value);
        else
            c->SetGrayInsteadBitonal(value);
    } else if (is(ZebVELLGlobals::ImageCacheTimeout)) {
        // Negative numbers pass through as they are: "-5" is stored as -5.
        c->SetImageCacheTimeout(leadingNumber(text));
    } else if (is(ZebVELLGlobals::ImageCacheSize)) {
        c->SetImageCacheSize(leadingNumber(text));
    } else if (is(ZebVELLGlobals::TileMemoryLimit)) {
        c->SetTileMemoryLimit(leadingNumber(text));
    } else if (is(ZebVELLGlobals::SwapFileDirectories)) {
        // The pieces are made before the old list is emptied, so a failure while splitting leaves
        // the directories as they were.
        ZebPtr<ZebStringCollection> pieces(
            ZebStringCollection::Create(text, ZebVELLGlobals::SwapFileDirectoriesDelimiter, false));
        ZebPtr<ZebStringCollection> list(c->GetSwapFileDirectories());
        // The list is refilled in place, not exchanged, so anyone already holding it sees the new
        // directories. A second such element in a file replaces the first one's directories.
        list->RemoveAll();
        list->Append(pieces);
    }
}
