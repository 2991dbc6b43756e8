#ifndef VELL_READIMAGEFILEINTERFACE_H
#define VELL_READIMAGEFILEINTERFACE_H

#include "Vell/DataModel.h"
#include "Vell/FileSpecifier.h"
#include "Vell/FormatCodecPropertyInterface.h"
#include "Vell/Orientation.h"

#include <cstdint>

namespace Vell {

class FormatCodecPropertySetIterator;
class ImageFormatCodec;
class ReadImageFileFrameInterface;
class RowIteratorInterface;
class Size;
class StringBuffer;

// An image file opened for reading by its codec. Frames it hands out are the caller's and must
// be deleted before the read file.
class ReadImageFileInterface {
public:
    virtual ~ReadImageFileInterface() = default;

    // The codec that opened the file.
    virtual ImageFormatCodec const* formatCodec() const = 0;
    // The file it reads, kept inside the read file.
    virtual FileSpecifier const* fileName() const = 0;
    // How many files make up the image (1 for a single file).
    virtual int numFilesInClosureSet() const = 0;
    virtual FileSpecifier getClosureSetMember(int index) const = 0;
    virtual int numFrames() const = 0;
    // A new frame object for frame `index` (0-based), or null.
    virtual ReadImageFileFrameInterface* getFrame(int index) = 0;

protected:
    ReadImageFileInterface() = default;
    ReadImageFileInterface(ReadImageFileInterface const&) = default;
    ReadImageFileInterface& operator=(ReadImageFileInterface const&) = default;
};

// One image of a read file. Sizes cross as (rows, columns); palettes as packed byte triplets in
// the byte order of RgbColor, without alpha.
class ReadImageFileFrameInterface {
public:
    // Ways of reading a frame. Every frame reads sequential rows; the others are discovered as
    // well by casting the frame (tiles, sub-sampling) or its iterator (sub-region, sub-sampling).
    enum AccessMethod : std::int32_t {
        kSequentialRows = 0,
        kDirectTiles = 1,   // the frame is a DirectTileReadInterface
        kSubRegion = 2,     // its iterators are SubRegionRowIteratorInterfaces
        kSubSampling = 3    // SubSamplingRowIteratorInterfaces, and the frame a SubSamplingInterface
    };

    virtual ~ReadImageFileFrameInterface() = default;

    virtual bool isSupportedAccessMethod(AccessMethod method) const = 0;
    virtual int index() const = 0;
    // Height and width in pixels.
    virtual void dimensions(int& rows, int& columns) const = 0;
    virtual DataModelAttributes::DataModelType dataModel() const = 0;
    virtual DataModelAttributes::BitsPerPixel bitsPerPixel() const = 0;
    virtual int bitsUsedPerPixel() const = 0;
    virtual DataModelAttributes::DataType dataType() const = 0;
    virtual DataModelAttributes::BitFields bitFields() const = 0;
    // The order of the stored rows; the image body reorients when it is not the plain one.
    virtual Orientation dataOrientation() = 0;
    // 0 when the frame has no palette.
    virtual int numPaletteEntries() = 0;
    // Writes `count` entries as byte triplets (3 x count bytes).
    virtual void getPaletteEntries(int count, unsigned char* bytes) = 0;
    // A new iterator over the whole frame at full resolution, owned by the caller.
    virtual RowIteratorInterface* getRowIterator() = 0;
    // Whether the frame is stored in tiles; the arguments are not used.
    virtual bool canProvideTileSize(int edge, int* provided) const = 0;
    // The frame's properties, side-file georeference included; the caller deletes the set.
    virtual FormatCodecPropertySetIterator* newPropertySetIterator() = 0;
    // A copy of the first property with that identifier (or name), or null; the caller deletes it.
    virtual FormatCodecPropertyInterface* getProperty(FormatCodecPropertyInterface::PropertyIdentifier id) = 0;
    virtual FormatCodecPropertyInterface* getProperty(StringBuffer const& name) = 0;

protected:
    ReadImageFileFrameInterface() = default;
    ReadImageFileFrameInterface(ReadImageFileFrameInterface const&) = default;
    ReadImageFileFrameInterface& operator=(ReadImageFileFrameInterface const&) = default;
};

// Mix-in of frames that hand out whole stored tiles.
class DirectTileReadInterface {
public:
    virtual ~DirectTileReadInterface() = default;

    // The edge in pixels of the square tiles the frame can hand out; 0 when it cannot.
    virtual int getTileSize(int requestedEdge) = 0;
    // One whole tile of edge x edge pixels in the frame's data model, rows of
    // DataModel::bytesPerRow(edge, bitsPerPixel) bytes, tile (0, 0) at the top left. False when
    // the tile cannot be read.
    virtual bool getTileData(unsigned int tileRow, unsigned int tileColumn, unsigned char* buffer) = 0;

protected:
    DirectTileReadInterface() = default;
    DirectTileReadInterface(DirectTileReadInterface const&) = default;
    DirectTileReadInterface& operator=(DirectTileReadInterface const&) = default;
};

// Mix-in of frames that deliver reduced resolutions.
class SubSamplingInterface {
public:
    virtual ~SubSamplingInterface() = default;

    // `region` is the wanted area at full resolution, `wanted` the size the caller would like.
    // When `wanted` is smaller than `region` both ways, `below` and `above` get the nearest
    // sizes the frame produces at or below and at or above it; otherwise both get `region`.
    virtual bool getAvailableResolution(Size const& region, Size const& wanted, Size& below, Size& above) = 0;

protected:
    SubSamplingInterface() = default;
    SubSamplingInterface(SubSamplingInterface const&) = default;
    SubSamplingInterface& operator=(SubSamplingInterface const&) = default;
};

} // namespace Vell

#endif
