// Helpers shared by the DEM codec's classes: property names and their comparison, files.
#include "InternalFormats/DEM/DemLocal.h"

#include "InternalFormats/InternalFormatsResourceFinder.h"
#include "Vell/FileIdentity.h"
#include "VellFormats/Correlation/SideFileAccess.h"

#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include <unistd.h>

namespace {

// Maps DEM property ids to the resource numbers of their texts, compares names, and opens buffered
// streams. nameTextId is the base of the id functions: its 0 for an unknown id is what
// descriptionTextId and getPropertyName test, and isPropertyName builds on the latter. Texts are
// first copied into terminated strings, since strcoll and wcscmp read up to a zero.
int const kFirstNamedId = 1;
int const kLastNamedId = 31;

// A text as a zero-terminated narrow string, cut at its byte count.
std::string narrowText(Vell::StringBuffer const& text)
{
    auto const* bytes = reinterpret_cast<char const*>(text.data());
    if (bytes == nullptr || text.numDataBytes() <= 0)
        return std::string();
    return std::string(bytes, strnlen(bytes, static_cast<std::size_t>(text.numDataBytes())));
}

// A wide text likewise, of whole characters only.
std::wstring wideText(Vell::StringBuffer const& text)
{
    if (text.data() == nullptr || text.numDataBytes() <= 0)
        return std::wstring();
    // The division drops a trailing partial character: with a 4-byte wchar_t, 10 bytes give 2
    // characters.
    std::size_t const count = static_cast<std::size_t>(text.numDataBytes()) / sizeof(wchar_t);
    std::wstring out(count, L'\0');
    // Copied as bytes, so the source need not be aligned for wchar_t.
    std::memcpy(&out[0], text.data(), count * sizeof(wchar_t));
    std::size_t const end = out.find(L'\0');
    if (end != std::wstring::npos)
        out.resize(end);
    return out;
}

bool isNarrow(Vell::StringBuffer::CharacterType type)
{
    return type == Vell::StringBuffer::kSingleByte || type == Vell::StringBuffer::kMultiByte;
}

} // namespace

namespace DemLocal {

unsigned int nameTextId(int id)
{
    // Each id takes two numbers, name then description: id 1 has 19200 and 19201, id 23 has 19244
    // and 19245. This range cannot simply be extended, as id 24 would get 19246, the name
    // identifier in DemCorrelation.cpp.
    if (id >= kFirstNamedId && id <= 23)
        return 19200u + 2u * static_cast<unsigned int>(id - 1);
    // The second range starts afresh: id 24 gives 19300, id 31 gives 19314.
    if (id >= 24 && id <= kLastNamedId)
        return 19300u + 2u * static_cast<unsigned int>(id - 24);
    return 0;
}

unsigned int descriptionTextId(int id)
{
    unsigned int const name = nameTextId(id);
    return name == 0 ? 0 : name + 1;
}

bool getPropertyName(int id, Vell::StringBuffer& name)
{
    if (nameTextId(id) == 0)
        return false;
    InternalFormatsResourceFinder::formatLoadString(nameTextId(id), name);
    return true;
}

bool isPropertyName(int id, Vell::StringBuffer const& name)
{
    Vell::StringBuffer own;
    return getPropertyName(id, own) && isSameString(own, name);
}

bool isSameString(Vell::StringBuffer const& a, Vell::StringBuffer const& b)
{
    // Single-byte and multibyte texts may be mixed here; strcoll follows the collation locale of
    // the process.
    if (isNarrow(a.type()) && isNarrow(b.type()))
        return std::strcoll(narrowText(a).c_str(), narrowText(b).c_str()) == 0;
    if (a.type() == Vell::StringBuffer::kWide && b.type() == Vell::StringBuffer::kWide)
        return std::wcscmp(wideText(a).c_str(), wideText(b).c_str()) == 0;
    return false;
}

void setStreamBuffer(std::FILE* stream, std::unique_ptr<char[]>& buffer)
{
    // Frees what `buffer` held before, so that must no longer serve an open stream.
    buffer.reset(new (std::nothrow) char[kStreamBufferBytes]);
    // If setvbuf refuses the buffer, the stream does not use it and it can be freed at once.
    if (buffer != nullptr && std::setvbuf(stream, buffer.get(), _IOFBF, kStreamBufferBytes) != 0)
        buffer.reset();
}

std::FILE* openStream(Vell::FileSpecifier const& file, std::unique_ptr<char[]>* buffer)
{
    if (file.type() != Vell::FileSpecifier::kPath)
        return nullptr;
    std::FILE* stream = Vell::openRegularStream(Vell::singleByteText(file.string()));
    if (stream == nullptr)
        return nullptr;
    // Done before the first read, as setvbuf requires.
    if (buffer != nullptr)
        setStreamBuffer(stream, *buffer);
    return stream;
}

} // namespace DemLocal
