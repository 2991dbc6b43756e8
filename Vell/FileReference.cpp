// The session's file-reference documents:
// <storage version="1.00"><image><component><data><file path=".." frame=".."/>...
#include "Vell/FileSpecifier.h"
#include "Vell/StringBuffer.h"
#include "Vell/VELLException.h"
#include "Vell/VELLSession.h"
#include "Vell/ezxml.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace Vell {

namespace {

// A parsed reference document and the working text the parser writes into; both live together.
class ReferenceDocument {
public:
    // Converts the reference text to a private copy and parses it in place. Null or empty text, or
    // text the parser rejects, leaves mRoot null, so image() returns null and callers need no
    // separate error check.
    explicit ReferenceDocument(FileSpecifier const& reference)
    {
        StringBuffer::convertString(reference.string(), mText, StringBuffer::kAnsi);
        int bytes = mText.numDataBytes();
        if (mText.data() == nullptr || bytes <= 0)
            return;
        // The parser overwrites the last byte with a terminator; make sure that byte is one.
        if (mText.data()[bytes - 1] != 0) {
            StringBuffer terminated(bytes + 1, mText.type());
            std::memcpy(terminated.data(), mText.data(), static_cast<std::size_t>(bytes));
            mText = terminated;
            ++bytes;
        }
        std::size_t length = static_cast<std::size_t>(bytes);
        if (mText.type() == StringBuffer::kWide)
            length /= 2;
        mRoot = ezxml_parse_str(reinterpret_cast<char*>(mText.data()), length);
    }
    // ezxml_free accepts null, so a document that never parsed is destroyed the same way. The tree
    // goes before mText, which its names and values point into.
    ~ReferenceDocument() { ezxml_free(mRoot); }
    // Both copying forms are deleted because two holders of one mRoot would free the same tree
    // twice.
    ReferenceDocument(ReferenceDocument const&) = delete;
    ReferenceDocument& operator=(ReferenceDocument const&) = delete;

    // First image element under the root, or null. The root's own name is not checked.
    ezxml_t image() const { return mRoot != nullptr ? ezxml_get(mRoot, "image", 0, nullptr) : nullptr; }
    ezxml_t root() const { return mRoot; }

private:
    StringBuffer mText;
    ezxml_t mRoot = nullptr;
};

// ezxml_toxml returns malloc memory, so it must be released with free rather than delete.
struct XmlTextDeleter {
    void operator()(char* text) const { std::free(text); }
};

} // namespace

// The count includes components lacking a data or file element, so extractFileReference can still
// return false for an index below it. Other specifier types and unparsable text count as 0.
int VELLSession::numComponentsInReference(FileSpecifier const& reference) const
{
    if (reference.type() != FileSpecifier::kFileReference)
        return 0;
    ReferenceDocument document(reference);
    ezxml_t image = document.image();
    if (image == nullptr)
        return 0;
    int count = 0;
    // next links only siblings of the same name, so other children of the image are passed over.
    for (ezxml_t component = ezxml_child(image, "component"); component != nullptr; component = component->next)
        ++count;
    return count;
}

// Returned false, file is untouched, but frame may already be 0.
bool VELLSession::extractFileReference(FileSpecifier const& reference, int index, FileSpecifier& file,
                                       int& frame) const
{
    // A negative index would end the ezxml_get path below at the component itself, returning that
    // instead of its file element.
    if (reference.type() != FileSpecifier::kFileReference || index < 0)
        return false;
    ReferenceDocument document(reference);
    if (document.image() == nullptr)
        return false;
    // The -1 ends the argument list and yields the first file element. Index 1 therefore walks to
    // the second component, its first data, then that file.
    ezxml_t entry = ezxml_get(document.root(), "image", 0, "component", index, "data", 0, "file", -1);
    if (entry == nullptr)
        return false;
    frame = 0;
    char const* path = ezxml_attr(entry, "path");
    if (path == nullptr)
        return false;
    // A missing or non-numeric frame attribute gives frame 0.
    if (char const* frameText = ezxml_attr(entry, "frame"))
        frame = std::atoi(frameText);

    // The extra byte carries the terminating zero. The path text belongs to the parsed document,
    // which must outlive this use.
    StringBuffer single(static_cast<int>(std::strlen(path) + 1), reinterpret_cast<unsigned char const*>(path),
                        StringBuffer::kAnsi);
    StringBuffer wide;
    StringBuffer::convertString(single, wide, StringBuffer::kWide);
    StringBuffer system;
    StringBuffer::convertString(wide, system, StringBuffer::kMultiByte);
    file.set(system, FileSpecifier::kPath);
    return true;
}

// Adds one component and rewrites the whole document into reference. That assignment comes last,
// so the exceptions thrown here leave the old reference as it was.
void VELLSession::addFileReference(FileSpecifier const& file, int frame, FileSpecifier& reference) const
{
    std::unique_ptr<ReferenceDocument> parsed;
    ezxml_t root = nullptr;
    ezxml_t image = nullptr;
    // Four bytes or fewer start a new document; five or more must parse and contain an image
    // element.
    if (reference.string().numDataBytes() < 5) {
        root = ezxml_new("storage");
        if (root == nullptr)
            throw new VELLException(AsciiStringBuffer("VELLSession::addFileReference: no memory"));
        ezxml_set_attr(root, "version", "1.00");
        image = ezxml_add_child(root, "image", 0);
    } else {
        parsed = std::make_unique<ReferenceDocument>(reference);
        image = parsed->image();
        if (image == nullptr)
            throw new VELLException(AsciiStringBuffer("VELLSession::addFileReference: not a file-reference document"));
        root = parsed->root();
    }
    // The document released below frees a new root; a parsed one goes with its working text.
    struct NewRoot {
        ezxml_t root;
        ~NewRoot() { ezxml_free(root); }
    } newRoot{parsed == nullptr ? root : nullptr};

    StringBuffer path;
    StringBuffer::convertString(file.string(), path, StringBuffer::kAnsi);
    std::string pathText;
    if (path.data() != nullptr && path.numDataBytes() > 0)
        pathText.assign(reinterpret_cast<char const*>(path.data()),
                        strnlen(reinterpret_cast<char const*>(path.data()), static_cast<std::size_t>(path.numDataBytes())));
    char frameText[51];
    std::snprintf(frameText, sizeof frameText, "%d", frame);

    // Placing the child at the end of the image's text puts it after existing components, so in a
    // document holding two it gets index 2.
    ezxml_t component = ezxml_add_child(image, "component", std::strlen(image->txt));
    ezxml_t data = component != nullptr ? ezxml_add_child(component, "data", 0) : nullptr;
    ezxml_t entry = data != nullptr ? ezxml_add_child(data, "file", 0) : nullptr;
    if (entry == nullptr)
        throw new VELLException(AsciiStringBuffer("VELLSession::addFileReference: no memory"));
    // The attributes are handed over as copies the document owns.
    auto setOwned = [entry](char const* name, char const* value) {
        char* ownedName = strdup(name);
        char* ownedValue = strdup(value);
        // The flag makes ezxml free the name and value with the element. ezxml_set_attr clears it,
        // so it is set again for each attribute.
        ezxml_set_flag(entry, EZXML_DUP);
        if (ownedName == nullptr || ownedValue == nullptr || ezxml_set_attr(entry, ownedName, ownedValue) == nullptr) {
            entry->flags = static_cast<std::int16_t>(entry->flags & ~EZXML_DUP);
            std::free(ownedName);
            std::free(ownedValue);
            throw new VELLException(AsciiStringBuffer("VELLSession::addFileReference: no memory"));
        }
    };
    setOwned("path", pathText.c_str());
    setOwned("frame", frameText);

    std::unique_ptr<char, XmlTextDeleter> text(ezxml_toxml(root));
    if (text == nullptr)
        throw new VELLException(AsciiStringBuffer("VELLSession::addFileReference: no memory"));
    // The terminator is counted in, so a later parse finds the zero byte it needs at the end.
    StringBuffer written(static_cast<int>(std::strlen(text.get()) + 1), reinterpret_cast<unsigned char const*>(text.get()),
                         StringBuffer::kAnsi);
    reference.set(written, FileSpecifier::kFileReference);
}

} // namespace Vell
