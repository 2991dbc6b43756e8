#ifndef VELL_WRITEIMAGEFILEINTERFACE_H
#define VELL_WRITEIMAGEFILEINTERFACE_H

#include "Vell/DataModel.h"
#include "Vell/FileSpecifier.h"
#include "Vell/FormatCodecPropertyInterface.h"

namespace Vell {

class FormatCodecPropertySetIterator;
class ImageFormatCodec;
class RowIteratorInterface;
class StringBuffer;
class WriteImageFileFrameInterface;

// A codec's writer, bound to one file or stream; deleting it closes the output. For each frame
// the caller makes a description, fills it, writes it with writeImageFileFrame and deletes it.
class WriteImageFileInterface {
public:
    virtual ~WriteImageFileInterface() = default;

    // A new description for the next frame, owned by the caller; null when no output is set.
    virtual WriteImageFileFrameInterface* newWriteImageFileFrameInterface() = 0;
    virtual ImageFormatCodec const* formatCodec() const = 0;
    // Opens the output file; false when it cannot be created.
    virtual bool setFileName(FileSpecifier const& file) = 0;
    virtual FileSpecifier const* fileName() const = 0;
    virtual int numFilesInClosureSet() = 0;
    virtual FileSpecifier getClosureSetMember(int index) = 0;
    // Writes one frame described by `frame` with the rows of `rows`; takes neither. A writer
    // checks that the iterator's numColumns() and numRows() equal the frame's dimensions (else it
    // writes nothing and does not begin the iterator), calls beginReadingRows(), reads rowBytes(),
    // takes every row with getRow and calls incrementRowPointer() between rows (not after the
    // last), and ends with doneReadingRows().
    virtual bool writeImageFileFrame(WriteImageFileFrameInterface* frame, RowIteratorInterface* rows) = 0;

protected:
    WriteImageFileInterface() = default;
    WriteImageFileInterface(WriteImageFileInterface const&) = default;
    WriteImageFileInterface& operator=(WriteImageFileInterface const&) = default;
};

// The description of a frame to write. Sizes are (rows, columns); bits are plain bit counts.
class WriteImageFileFrameInterface {
public:
    virtual ~WriteImageFileFrameInterface() = default;

    virtual void setDimensions(int rows, int columns) = 0;
    virtual void setDataModel(DataModelAttributes::DataModelType type) = 0;
    virtual void setBitsPerPixel(int bitsPerPixel) = 0;
    virtual void setBitsUsedPerPixel(int bits) = 0;
    virtual void setNumPaletteEntries(int count) = 0;
    // As many byte triplets as setNumPaletteEntries gave, taken over at once.
    virtual void setPaletteEntries(unsigned char* bytes) = 0;
    virtual FormatCodecPropertySetIterator* newPropertySetIterator() = 0;
    virtual FormatCodecPropertyInterface* getProperty(FormatCodecPropertyInterface::PropertyIdentifier id) = 0;
    virtual FormatCodecPropertyInterface* getProperty(StringBuffer const& name) = 0;
    // False for a null or unaccepted property; the caller keeps its object.
    virtual bool setProperty(FormatCodecPropertyInterface const* property) = 0;
    // Back to the codec's defaults.
    virtual void resetProperties() = 0;
    // Whether the description is complete enough to write.
    virtual bool requiredPropertiesSet() const = 0;

protected:
    WriteImageFileFrameInterface() = default;
    WriteImageFileFrameInterface(WriteImageFileFrameInterface const&) = default;
    WriteImageFileFrameInterface& operator=(WriteImageFileFrameInterface const&) = default;
};

} // namespace Vell

#endif
