#ifndef VELL_FINDFILEINTERFACE_H
#define VELL_FINDFILEINTERFACE_H

#include "Vell/FileSpecifier.h"
#include "Vell/StringBuffer.h"

namespace Vell {

class ImageFormatCodec;

// Installed by a host to locate the companion files of an image (side files and the like).
class FindFileInterface {
public:
    virtual ~FindFileInterface() = default;

    // Locates a file by name; the library itself never asks for this.
    virtual bool findFile(FileSpecifier const& wanted, FileSpecifier& found) = 0;

    // Fills `companion` with the file of the given extension (".tfw", ".res") that belongs to
    // `image`, on behalf of `codec`.
    virtual bool findCompanionFile(ImageFormatCodec const* codec, FileSpecifier const& image,
                                   StringBuffer const& extension, FileSpecifier& companion) = 0;
};

// Declared for hosts; the library neither implements nor calls it.
class FileHandleInterface {
public:
    virtual ~FileHandleInterface() = default;
};

} // namespace Vell

#endif
