#ifndef VELL_FILESPECIFIER_H
#define VELL_FILESPECIFIER_H

#include "Vell/StringBuffer.h"

#include <cstdint>

namespace Vell {

// Names an image source: a string and how it is to be read.
class FileSpecifier {
public:
    enum Type : std::int32_t {
        kPath = 0,           // the path of one file
        kNone = 1,           // no file
        kFileReference = 2   // an XML file-reference document
    };

    FileSpecifier();
    FileSpecifier(StringBuffer const& string, Type type);
    FileSpecifier(FileSpecifier const& other);
    virtual ~FileSpecifier();

    virtual Type type() const;
    virtual StringBuffer const& string() const;
    virtual FileSpecifier& operator=(FileSpecifier const& other);
    virtual bool operator==(FileSpecifier const& other) const;
    virtual bool operator!=(FileSpecifier const& other) const;
    virtual void set(StringBuffer const& string, Type type);

private:
    StringBuffer mString;
    Type mType;
};

} // namespace Vell

#endif
