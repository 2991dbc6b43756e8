// The reader of a generation-3 MrSID file that holds several images (tiles): one image made by a
// mosaic of the tiles, each tile placed by its georeference.
#ifndef DORORODIRE_MG3COMPOSITEIMAGEREADER_H
#define DORORODIRE_MG3COMPOSITEIMAGEREADER_H

#include "mrsid/MrSIDImageReaderBase.h"
#include "mrsid/lt_fileSpec.h"
#include "mrsid/lt_ioStreamInf.h"
#include "mrsid/lt_status.h"
#include "mrsid/lti_imageStageManager.h"
#include "mrsid/lti_scene.h"

namespace DororoDire {

class MG2ImageReader;
class MG3Container;
class MG3SingleImageReader;

// Two-phase: construct, then initialize(). The reader is the stage manager of its mosaic: the
// mosaic opens a tile (an MG3SingleImageReader over the shared container, or an MG2ImageReader
// over the embedded image's own stream) only while a scene needs it, and each opened tile folds
// its levels, lock and optimizable state into the reader's figures. The tiles' georeference
// comes from the file's georeference packets (3, 0, tile) where they exist, with y growing
// downwards whatever sign the packet stores.
//
// A reader is used by one thread at a time; it starts no threads.
class MG3CompositeImageReader : public MrSIDImageReaderBase, public LTIImageStageManager {
public:
    // One tile: its image number, the upper-left of its georeference and its kind (1 an embedded
    // generation-2 image, 2 an MG3 image, 0 anything else).
    struct CompositeImageInfo {
        unsigned int imageNumber;
        double x;
        double y;
        unsigned int tileType;
    };

    // Null image numbers mean every image of the container, in the container's order. Each
    // throws LTUtilException(8) when its records cannot be allocated.
    // The reader opens the file itself and owns stream and container.
    MG3CompositeImageReader(LTFileSpec const& file, unsigned int const* imageNumbers, unsigned int count,
                            bool useWorldFile, MrSIDMemoryUsage memoryUsage, MrSIDStreamUsage streamUsage);
    // The caller's stream; the reader makes and owns the container. World files are read when a
    // world-file stream is given.
    MG3CompositeImageReader(LTIOStreamInf* stream, unsigned int const* imageNumbers, unsigned int count,
                            LTIOStreamInf* worldFileStream, MrSIDMemoryUsage memoryUsage,
                            MrSIDStreamUsage streamUsage);
    // The caller's container.
    MG3CompositeImageReader(MG3Container* container, unsigned int const* imageNumbers, unsigned int count,
                            LTIOStreamInf* worldFileStream, MrSIDMemoryUsage memoryUsage,
                            MrSIDStreamUsage streamUsage);
    ~MG3CompositeImageReader() override;
    MG3CompositeImageReader(MG3CompositeImageReader const&) = delete;
    MG3CompositeImageReader& operator=(MG3CompositeImageReader const&) = delete;

    // 50006 when the file cannot be opened, 50612 for an image of another kind than MG3 or
    // generation-2, 2009 for an image number the file lacks; the container's, mosaic's, tile
    // readers' and georeference's statuses.
    LT_STATUS initialize() override;
    LT_STATUS init();

    LT_STATUS getDimsAtMag(double mag, unsigned int& width, unsigned int& height) const override;
    long long getPhysicalFileSize() const override;
    LT_STATUS projectPointAtMag(double value, double mag, double& out) const override;
    LT_STATUS projectDimAtMag(double value, double mag, double& out) const override;
    // Recorded, and handed to every tile stage, open or opened later.
    void setInterruptDelegate(LTIInterruptDelegate* delegate) override;
    unsigned int getStripHeight() const override;
    LT_STATUS setStripHeight(unsigned int stripHeight) override;
    LT_STATUS decodeStrip(LTISceneBuffer& stripBuffer, LTIScene const& strip) override;
    LT_STATUS decodeBegin(LTIScene const& scene) override;
    LT_STATUS decodeEnd() override;
    // The largest among the tiles opened so far.
    unsigned char getNumLevels() const override;
    // Some tile opened so far is locked.
    bool isLocked() const override;
    LT_STATUS getVersion(unsigned char& major, unsigned char& minor, unsigned char& tweak,
                         char& letter) const override;
    // New readers over the shared container, the caller's; 8 when they cannot be allocated. The
    // generation-2 reader reads a stream of its own that it does not yet own.
    virtual LT_STATUS createMG2Reader(unsigned int imageNumber, MG2ImageReader*& reader);
    virtual LT_STATUS createMG3Reader(unsigned int imageNumber, MG3SingleImageReader*& reader);
    // Under the default memory usage, tiles whose full plane tables would take more than
    // 268,435,456 bytes together make the reader choose the low memory usage for every tile.
    virtual LT_STATUS updateMemoryModel();
    // The mosaic's tile `index`, initialised; 2 for an index past the tiles.
    LT_STATUS createImageStage(unsigned int index, LTIImageStage*& stage) override;
    // Deletes the stage (null is accepted); 0.
    LT_STATUS deleteImageStage(unsigned int index, LTIImageStage* stage) override;

    // True until a tile opens that is not an optimizable MG3 image.
    bool isOptimizable() const;
    bool hasMG2Data() const;
    // Over every tile; a tile's block size is its subblock size once it has been opened as an
    // MG3 image, 0 before and for generation-2 tiles. 0 without tiles.
    unsigned int getMinBlockSize() const;
    unsigned int getMaxBlockSize() const;
    unsigned int getNumTiles() const;
    // A new array the caller frees with delete[]: each tile in tile order with the upper-left of
    // its georeference as its stage had it. 8 when it cannot be allocated.
    LT_STATUS getTileInfo(CompositeImageInfo*& infos, unsigned int& count) const;
    // The tile's part of the scene in mosaic coordinates, then its reader scene; false when the
    // tile cannot be opened or has no part.
    using LTIImageReader::getReaderScene;
    bool getReaderScene(unsigned int index, LTIScene const& scene, LTIScene& mosaicScene,
                        LTIScene& readerScene) const;

    // Every image of the container in a new array the caller frees with delete[], sorted by image
    // number; an MG3 image's upper-left from its image source, an embedded image's from its
    // georeference packet (0, 0 without one).
    static LT_STATUS getCompositeImageInfo(MG3Container const& container, CompositeImageInfo*& infos,
                                           unsigned int& count);
    // The same over a temporary container that keeps the stream open.
    static LT_STATUS getCompositeImageInfo(LTIOStreamInf& stream, CompositeImageInfo*& infos, unsigned int& count);
    // The same over the file; 50613 when it cannot be opened.
    static LT_STATUS getCompositeImageInfo(LTFileSpec const& file, CompositeImageInfo*& infos, unsigned int& count);

private:
    struct Data;
    // Throws LTUtilException(8).
    static Data* newData(unsigned int const* imageNumbers, unsigned int count);

    Data* mData;
};

} // namespace DororoDire

#endif
