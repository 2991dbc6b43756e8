// Helpers shared by the DEM codec's classes: property names and their comparison, files.
#ifndef VELL_INTERNALFORMATS_DEM_DEMLOCAL_H
#define VELL_INTERNALFORMATS_DEM_DEMLOCAL_H

#include "Vell/FileSpecifier.h"
#include "Vell/FormatCodecPropertyInterface.h"
#include "Vell/FormatCodecPropertySet.h"
#include "Vell/StringBuffer.h"

#include <cstddef>
#include <cstdio>
#include <memory>

namespace DemLocal {

// The name of DEM property id 1 to 31 into `name`; false, leaving it, for any other id.
bool getPropertyName(int id, Vell::StringBuffer& name);
// Whether `id` has a name and it is `name` (isSameString).
bool isPropertyName(int id, Vell::StringBuffer const& name);
// The codec's name comparison: by strcoll for two single-byte or multibyte texts, by wcscmp for
// two wide ones; any other pair differs. Each text is read no further than its byte count.
bool isSameString(Vell::StringBuffer const& a, Vell::StringBuffer const& b);

// Resource identifiers of the name and description of DEM property id 1 to 31; 0 otherwise.
unsigned int nameTextId(int id);
unsigned int descriptionTextId(int id);

// A stream reading the regular file a plain path names; null for anything else (pipes and
// devices included, which would block or never end). The caller closes it. With `buffer`, which
// must outlive the stream, it reads through a buffer of kStreamBufferBytes made there.
std::FILE* openStream(Vell::FileSpecifier const& file, std::unique_ptr<char[]>* buffer = nullptr);

// Profiles are read front to back: fewer, larger reads than stdio's own buffer makes (the size
// setvbuf is given without a buffer is not used).
std::size_t const kStreamBufferBytes = 32 * 1024;

// Gives `stream` a buffer of kStreamBufferBytes, made in `buffer`, which must outlive it; before
// any other use of the stream. Without memory the stream keeps stdio's own.
void setStreamBuffer(std::FILE* stream, std::unique_ptr<char[]>& buffer);

// A copy of the first property of `set` that `matches`, or null; the set is deleted.
template <class Match>
Vell::FormatCodecPropertyInterface* firstCopy(Vell::FormatCodecPropertySetIterator* set, Match matches)
{
    std::unique_ptr<Vell::FormatCodecPropertySetIterator> owned(set);
    if (owned == nullptr)
        return nullptr;
    for (owned->start(); !owned->endOfList(); owned->step()) {
        Vell::FormatCodecPropertyInterface const* property = owned->openProperty();
        if (property != nullptr && matches(*property))
            return property->clone();
    }
    return nullptr;
}

} // namespace DemLocal

#endif
