// The MG3 composite (mosaic) reader.
#include "mrsid/MG3CompositeImageReader.h"

#include "mrsid/MG2ImageReader.h"
#include "mrsid/MG3SingleImageReader.h"
#include "mrsid/lt_fileUtils.h"
#include "mrsid/lt_ioStreamUtils.h"
#include "mrsid/lt_utilException.h"
#include "mrsid/lt_utilStatusData.h"
#include "mrsid/lti_geoCoord.h"
#include "mrsid/lti_mosaicFilter.h"
#include "mrsid/mg3_container.h"
#include "mrsid/mg3_georefData.h"
#include "mrsid/mg3_imageSource.h"
#include "mrsid/mg3_metadataReader.h"
#include "mrsid/mg3_planeSource.h"
#include "mrsid/mg3_types.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

namespace DororoDire {

namespace {

// These values also leave the class as the tile type in CompositeImageInfo, so renumbering them
// changes what callers see.
enum : unsigned int { kTileOther = 0, kTileMG2 = 1, kTileMG3 = 2 };

// Above this many bytes of full plane tables in all, every MG3 tile takes the partial table.
long long const kFullTablesLimit = 0x10000000;

// Types other than MG2 and MG3 map to kTileOther, which init() and createImageStage() refuse but
// getCompositeImageInfo() passes on to its caller.
unsigned int tileTypeOf(MG3ImageType type)
{
    return type == MG3_IMAGE_TYPE_MG3 ? kTileMG3 : type == MG3_IMAGE_TYPE_MG2 ? kTileMG2 : kTileOther;
}

// Opens the file container's stream for a span of work and closes it again after, unless it was
// open before; other containers need neither.
class StreamUse {
public:
    // The cast gives null for any other kind of container, and both open() and close() then
    // succeed without doing anything.
    explicit StreamUse(MG3Container const& container)
        : mFile(dynamic_cast<MG3FileSimpleContainer const*>(&container))
    {
    }
    LT_STATUS open()
    {
        if (mFile == nullptr || mFile->getStream().isOpen())
            return LT_STS_Success;
        // Set before the stream is opened, so that close() also calls closeStream() after an open
        // that failed. It stays false when the stream was already open, which leaves that stream
        // open for whoever opened it.
        mOpened = true;
        return mFile->openStream();
    }
    LT_STATUS close()
    {
        // There is no destructor to do this, so a user of the class has to reach close() itself. A
        // second call does nothing, because the flag is cleared first.
        if (!mOpened)
            return LT_STS_Success;
        mOpened = false;
        return mFile->closeStream();
    }

private:
    MG3FileSimpleContainer const* mFile;
    bool mOpened = false;
};

} // namespace

// What the reader holds between calls. The tiles are fixed by init(); each tile's block size,
// coordinates and stage are filled in when createImageStage() opens it, and levels, locked and
// optimizable gather over the tiles opened so far. The pointers are freed by release(), not by a
// destructor, so deleting a Data alone frees none of them.
struct MG3CompositeImageReader::Data {
    struct Tile {
        unsigned int imageNumber = 0;
        unsigned int type = kTileOther;
        // Stays 0 for an MG2 tile and for an MG3 tile that has not been opened yet.
        unsigned int blockSize = 0;
        LTIGeoCoord geoCoord;
        // While the mosaic holds it open, so that a delegate set later reaches it.
        LTIImageStage* stage = nullptr;
    };

    MG3Container* container = nullptr;
    bool ownsContainer = false;
    std::vector<Tile> tiles;
    // Tells an empty list given by the caller from no list at all: with a null list init() takes
    // every image in the container, while a non-null list with a count of 0 leaves no tiles.
    bool tilesGiven = false;
    LTIMosaicFilter* mosaic = nullptr;
    LTFileSpec* fileSpec = nullptr;
    LTIOStreamInf* stream = nullptr;
    bool ownsStream = false;
    LTIOStreamInf* worldFileStream = nullptr;
    bool locked = false;
    unsigned char levels = 0;
    bool optimizable = false;
    LTIInterruptDelegate* interrupt = nullptr;

    Data(unsigned int const* imageNumbers, unsigned int count)
    {
        if (imageNumbers == nullptr)
            return;
        tiles.resize(count);
        for (unsigned int i = 0; i < count; ++i)
            tiles[i].imageNumber = imageNumbers[i];
        tilesGiven = true;
    }

    // The mosaic first: it hands its open stages back while the tiles and container still exist.
    void release()
    {
        delete mosaic;
        mosaic = nullptr;
        // The container goes before the stream, since a container made by initialize() was built
        // on that stream. Objects passed in by the caller are left alone, as their flags are
        // false.
        if (ownsContainer)
            delete container;
        container = nullptr;
        delete fileSpec;
        fileSpec = nullptr;
        if (ownsStream)
            LTIOStreamUtils::closeStream(stream);
    }
};

// Runs in the constructors' initialiser lists, so an allocation failure reaches the caller as an
// LTUtilException like the other constructor errors.
MG3CompositeImageReader::Data* MG3CompositeImageReader::newData(unsigned int const* imageNumbers, unsigned int count)
{
    try {
        return new Data(imageNumbers, count);
    } catch (std::bad_alloc const&) {
        throw LTUtilException(LT_STS_OutOfMemory);
    }
}

MG3CompositeImageReader::MG3CompositeImageReader(LTFileSpec const& file, unsigned int const* imageNumbers,
                                                 unsigned int count, bool useWorldFile, MrSIDMemoryUsage memoryUsage,
                                                 MrSIDStreamUsage streamUsage)
    : MrSIDImageReaderBase(useWorldFile, memoryUsage, streamUsage), mData(newData(imageNumbers, count))
{
    mData->fileSpec = new (std::nothrow) LTFileSpec(file);
    if (mData->fileSpec == nullptr) {
        // The destructor does not run for a constructor that throws, so the data is deleted by
        // hand. Nothing else has been allocated yet, which makes release() unnecessary.
        delete mData;
        throw LTUtilException(LT_STS_OutOfMemory);
    }
    mData->ownsStream = true;
    mData->ownsContainer = true;
}

MG3CompositeImageReader::MG3CompositeImageReader(LTIOStreamInf* stream, unsigned int const* imageNumbers,
                                                 unsigned int count, LTIOStreamInf* worldFileStream,
                                                 MrSIDMemoryUsage memoryUsage, MrSIDStreamUsage streamUsage)
    : MrSIDImageReaderBase(worldFileStream != nullptr, memoryUsage, streamUsage),
      mData(newData(imageNumbers, count))
{
    mData->stream = stream;
    mData->worldFileStream = worldFileStream;
    // Ownership here is of the container that initialize() will build; the stream stays the
    // caller's, because ownsStream keeps its default of false.
    mData->ownsContainer = true;
}

MG3CompositeImageReader::MG3CompositeImageReader(MG3Container* container, unsigned int const* imageNumbers,
                                                 unsigned int count, LTIOStreamInf* worldFileStream,
                                                 MrSIDMemoryUsage memoryUsage, MrSIDStreamUsage streamUsage)
    : MrSIDImageReaderBase(worldFileStream != nullptr, memoryUsage, streamUsage),
      mData(newData(imageNumbers, count))
{
    // Both the container and its stream remain the caller's, and initialize() skips the steps that
    // would create them.
    mData->container = container;
    mData->worldFileStream = worldFileStream;
}

MG3CompositeImageReader::~MG3CompositeImageReader()
{
    mData->release();
    delete mData;
}

// Builds whatever the constructor was not given, in the order the parts depend on each other:
// stream from file, container from stream, then tiles and mosaic in init().
LT_STATUS MG3CompositeImageReader::initialize()
{
    LT_STATUS status = MrSIDImageReaderBase::initialize();
    if (status != LT_STS_Success)
        return status;
    if (mData->container == nullptr && mData->stream == nullptr && mData->fileSpec == nullptr)
        return LT_STS_MG3_MissingObject;
    if (mData->ownsStream && mData->stream == nullptr) {
        mData->stream = LTIOStreamUtils::openFile64StreamR(*mData->fileSpec);
        if (mData->stream == nullptr)
            return LT_STS_WorldFileRead;
    }
    if (mData->container == nullptr) {
        MG3FileSimpleContainer* container = new (std::nothrow)
            MG3FileSimpleContainer(*mData->stream, getStreamUsage() == MRSID_STREAM_USAGE_KEEPOPEN);
        if (container == nullptr)
            return LT_STS_OutOfMemory;
        // Stored before it is initialised, so that release() frees it even when initialisation
        // fails.
        mData->container = container;
        mData->ownsContainer = true;
        status = container->initialize();
        if (status != LT_STS_Success)
            return status;
    }
    status = init();
    if (status != LT_STS_Success) {
        // After a failure no stream opened for this reader should stay open. A container or stream
        // owned by the caller is not touched.
        if (mData->ownsContainer) {
            if (auto* file = dynamic_cast<MG3FileSimpleContainer*>(mData->container))
                file->closeStream();
        }
        if (mData->ownsStream && mData->stream != nullptr && mData->stream->isOpen())
            mData->stream->close();
    }
    return status;
}

LT_STATUS MG3CompositeImageReader::init()
{
    MG3Container& container = *mData->container;
    if (!mData->tilesGiven) {
        try {
            std::vector<MG3ImageDesc> const& list = container.getImageList();
            mData->tiles.resize(list.size());
            for (std::size_t i = 0; i < list.size(); ++i)
                mData->tiles[i].imageNumber = list[i].getNumber();
        } catch (std::bad_alloc const&) {
            return LT_STS_OutOfMemory;
        }
        mData->tilesGiven = true;
    }
    setNumImages(static_cast<unsigned int>(mData->tiles.size()));
    // Starts true and can only be turned off: an MG3 tile that is not optimizable clears it, and
    // so does any MG2 tile.
    mData->optimizable = true;
    // Has to come before the mosaic exists, because createMG3Reader() and createMG2Reader() hand
    // the memory usage chosen here to each tile's reader.
    LT_STATUS status = updateMemoryModel();
    if (status != LT_STS_Success)
        return status;
    for (Data::Tile& tile : mData->tiles) {
        MG3ImageDesc desc;
        status = container.getImageDesc(tile.imageNumber, desc);
        if (status != LT_STS_Success)
            return status;
        // The types are settled for all tiles up front; createImageStage() picks the reader by
        // them. One unsupported image fails the whole mosaic.
        tile.type = tileTypeOf(desc.getType());
        if (tile.type == kTileOther)
            return LT_STS_MrSIDBadImageType;
    }

    // The mosaic gets this reader as the source of its stages, which it obtains through
    // createImageStage() and gives back through deleteImageStage().
    mData->mosaic = new (std::nothrow) LTIMosaicFilter(this, nullptr, true, true, false);
    if (mData->mosaic == nullptr)
        return LT_STS_OutOfMemory;
    status = mData->mosaic->initialize();
    if (status != LT_STS_Success)
        return status;
    mData->mosaic->setUsingFuzzyNoData(true);

    status = setAllProperties(*mData->mosaic);
    if (status == LT_STS_Success)
        status = setStripHeight(64);
    if (status != LT_STS_Success)
        return status;
    bool found = false;
    status = readWorldFile(mData->fileSpec, mData->worldFileStream, found);
    // The stream is needed for this one read, so the pointer is dropped whether or not the read
    // succeeded.
    mData->worldFileStream = nullptr;
    if (status != LT_STS_Success)
        return status;
    return updateGeoMetadata();
}

LT_STATUS MG3CompositeImageReader::updateMemoryModel()
{
    MG3Container const& container = *mData->container;
    StreamUse use(container);
    LT_STATUS status = use.open();
    if (status != LT_STS_Success)
        return status;
    long long total = 0;
    // Only the default setting is open to change; with any other choice total stays 0 and the
    // caller's setting stands.
    if (getMemoryUsage() == MRSID_MEMORY_USAGE_DEFAULT) {
        for (Data::Tile const& tile : mData->tiles) {
            MG3ImageDesc desc;
            status = container.getImageDesc(tile.imageNumber, desc);
            // Errors leave the loop instead of the method, so that the stream is still closed
            // below.
            if (status != LT_STS_Success)
                break;
            if (desc.getType() == MG3_IMAGE_TYPE_MG2)
                continue;
            if (desc.getType() != MG3_IMAGE_TYPE_MG3) {
                status = LT_STS_MrSIDBadImageType;
                break;
            }
            long long bytes = 0;
            status = MG3FileSimplePlaneSource::getMemoryUsageForFullTable(container, tile.imageNumber, bytes);
            if (status != LT_STS_Success)
                break;
            // Each estimate is below 2^63; the sum only has to pass the limit.
            total = std::min(total + bytes, kFullTablesLimit + 1);
        }
    }
    LT_STATUS const closed = use.close();
    // An error from the tiles is reported ahead of one from closing the stream.
    if (status != LT_STS_Success)
        return status;
    if (closed != LT_STS_Success)
        return closed;
    // A total of exactly 268435456 bytes still keeps the full tables.
    if (total > kFullTablesLimit)
        setMemoryUsage(MRSID_MEMORY_USAGE_LOW);
    return LT_STS_Success;
}

// Turns the constructor's exceptions into a status, and reader stays null on failure. The new
// reader works on the shared container, which must therefore outlive it.
LT_STATUS MG3CompositeImageReader::createMG3Reader(unsigned int imageNumber, MG3SingleImageReader*& reader)
{
    reader = nullptr;
    try {
        reader = new MG3SingleImageReader(mData->container, imageNumber, nullptr, getMemoryUsage(), getStreamUsage());
    } catch (LTUtilException const& e) {
        return e.getStatus();
    } catch (std::bad_alloc const&) {
        return LT_STS_OutOfMemory;
    }
    return LT_STS_Success;
}

LT_STATUS MG3CompositeImageReader::createMG2Reader(unsigned int imageNumber, MG2ImageReader*& reader)
{
    reader = nullptr;
    auto const* file = dynamic_cast<MG3FileSimpleContainer const*>(mData->container);
    // The data stream of an embedded MG2 image can only be had from a file container.
    if (file == nullptr)
        return LT_STS_MG3_MissingObject;
    LTIOStreamInf* stream = nullptr;
    LT_STATUS const status = file->createMG2DataStream(imageNumber, stream);
    if (status != LT_STS_Success)
        return status;
    try {
        reader = new MG2ImageReader(stream, nullptr, getMemoryUsage(), getStreamUsage());
    } catch (LTUtilException const& e) {
        // The reader never came into being, so the stream is still ours to delete. On success the
        // caller must pass the stream's ownership to the reader, as createImageStage() does.
        delete stream;
        return e.getStatus();
    } catch (std::bad_alloc const&) {
        delete stream;
        return LT_STS_OutOfMemory;
    }
    return LT_STS_Success;
}

// Opens one tile for the mosaic: builds the reader for its type, initialises it, folds its
// properties into the shared data and places it by its georeference packet. The unique_ptr owns
// the reader until the last step, so every early return destroys it and leaves stage null.
LT_STATUS MG3CompositeImageReader::createImageStage(unsigned int index, LTIImageStage*& stage)
{
    stage = nullptr;
    if (index >= mData->tiles.size())
        return LT_STS_BadParam;
    Data::Tile& tile = mData->tiles[index];
    std::unique_ptr<MrSIDImageReaderBase> reader;
    LT_STATUS status = LT_STS_Success;
    if (tile.type == kTileMG3) {
        MG3SingleImageReader* made = nullptr;
        status = createMG3Reader(tile.imageNumber, made);
        reader.reset(made);
        if (status != LT_STS_Success)
            return status;
        // Both delegates are set before initialize(), so they are already in place while it runs.
        made->setPasswordDelegate(getPasswordDelegate());
        made->setInterruptDelegate(mData->interrupt);
        status = made->initialize();
        if (status != LT_STS_Success)
            return status;
        tile.blockSize = made->getBlockSize();
        mData->optimizable = mData->optimizable && made->isOptimizable();
    } else if (tile.type == kTileMG2) {
        MG2ImageReader* made = nullptr;
        status = createMG2Reader(tile.imageNumber, made);
        reader.reset(made);
        if (status != LT_STS_Success)
            return status;
        // The embedded image's stream goes with its reader, whether or not it initialises.
        made->setStreamOwnership(true);
        made->setPasswordDelegate(getPasswordDelegate());
        made->setInterruptDelegate(mData->interrupt);
        status = made->initialize();
        if (status != LT_STS_Success)
            return status;
        mData->optimizable = false;
    } else {
        return LT_STS_MrSIDBadImageType;
    }
    // The mosaic offers as many levels as its deepest tile: tiles with 5 and 3 levels give 5.
    // Neither this nor the lock flag is taken back when a tile is closed.
    mData->levels = std::max(mData->levels, reader->getNumLevels());
    mData->locked = mData->locked || reader->isLocked();

    MG3MetadataReader const* metadata = mData->container->getMetadataReader();
    if (metadata != nullptr) {
        bool found = false;
        MG3GeorefData georef;
        status = metadata->extractGeorefData(tile.imageNumber, found, georef, MG3Type::toMG3(reader->getColorSpace()));
        if (status != LT_STS_Success)
            return status;
        if (found && georef.hasGeoData()) {
            double xUL = 0, yUL = 0, xLR = 0, yLR = 0, xRes = 0, yRes = 0;
            // The upper left corner and the resolutions are enough to place the tile, so the lower
            // right corner is read but not used. A yRes of 30 and one of -30 both end up as -30.
            georef.getGeoData(xUL, yUL, xLR, yLR, xRes, yRes);
            // Rows grow downwards in every tile, as the MG3 tile's own reader has it, whatever
            // sign the packet stores: the mosaic places the tiles from the top down. The packet
            // holds no coordinate system: the one the tile's metadata gave is kept.
            status = reader->overrideGeoCoord(
                LTIGeoCoord(xUL, yUL, xRes, -std::fabs(yRes), 0.0, 0.0, reader->getGeoCoord().getWKT()));
            if (status != LT_STS_Success)
                return status;
        }
    }
    // Copied after any override, so getTileInfo() reports the position the mosaic uses, even once
    // the stage is closed.
    tile.geoCoord = reader->getGeoCoord();
    tile.stage = reader.get();
    // From here the caller owns the stage; tile.stage is only a borrowed pointer that
    // deleteImageStage() clears.
    stage = reader.release();
    return LT_STS_Success;
}

LT_STATUS MG3CompositeImageReader::deleteImageStage(unsigned int index, LTIImageStage* stage)
{
    // The pointer is compared so that only the stage on record is forgotten; if the tile has since
    // been opened again, its newer stage stays known. The delete below happens either way, even
    // for an index out of range.
    if (index < mData->tiles.size() && mData->tiles[index].stage == stage)
        mData->tiles[index].stage = nullptr;
    delete stage;
    return LT_STS_Success;
}

void MG3CompositeImageReader::setInterruptDelegate(LTIInterruptDelegate* delegate)
{
    MrSIDImageReaderBase::setInterruptDelegate(delegate);
    // Kept for tiles opened later, which get it in createImageStage(); the loop below reaches
    // those already open.
    mData->interrupt = delegate;
    for (Data::Tile& tile : mData->tiles)
        if (tile.stage != nullptr)
            tile.stage->setInterruptDelegate(delegate);
}

// The magnification queries are answered by the mosaic, so they give LT_STS_MG3_MissingObject
// until init() has created it.
LT_STATUS MG3CompositeImageReader::getDimsAtMag(double mag, unsigned int& width, unsigned int& height) const
{
    return mData->mosaic != nullptr ? mData->mosaic->getDimsAtMag(mag, width, height) : LT_STS_MG3_MissingObject;
}

long long MG3CompositeImageReader::getPhysicalFileSize() const
{
    // The file is asked first, then the stream, then the container; -1 means the size could not be
    // found.
    if (mData->fileSpec != nullptr)
        return LTFileUtils::getFileSize(*mData->fileSpec);
    if (mData->stream != nullptr) {
        bool const wasOpen = mData->stream->isOpen();
        if (!wasOpen && mData->stream->open() != LT_STS_Success)
            return -1;
        long long const size = LTIOStreamUtils::getEndPos(*mData->stream);
        // Leaves the stream open or closed as it was found.
        if (!wasOpen)
            mData->stream->close();
        return size;
    }
    // A reader over a caller's container still knows the file behind it.
    auto const* file = dynamic_cast<MG3FileSimpleContainer const*>(mData->container);
    return file != nullptr ? file->getPhysicalFileSize() : -1;
}

LT_STATUS MG3CompositeImageReader::projectPointAtMag(double value, double mag, double& out) const
{
    return mData->mosaic != nullptr ? mData->mosaic->projectPointAtMag(value, mag, out) : LT_STS_MG3_MissingObject;
}

LT_STATUS MG3CompositeImageReader::projectDimAtMag(double value, double mag, double& out) const
{
    return mData->mosaic != nullptr ? mData->mosaic->projectDimAtMag(value, mag, out) : LT_STS_MG3_MissingObject;
}

unsigned int MG3CompositeImageReader::getStripHeight() const
{
    // Names the LTIImageReader version outright and so passes over any override in between;
    // setStripHeight() below stores the value through the same class.
    return LTIImageReader::getStripHeight();
}

LT_STATUS MG3CompositeImageReader::setStripHeight(unsigned int stripHeight)
{
    LT_STATUS const status = LTIImageReader::setStripHeight(stripHeight);
    if (status != LT_STS_Success)
        return status;
    // Before the mosaic exists the height is only stored in this reader.
    return mData->mosaic != nullptr ? mData->mosaic->setStripHeight(stripHeight) : LT_STS_Success;
}

// Decoding is handed to the mosaic, whose readBegin, readStrip and readEnd match these three calls
// and must run in that order.
LT_STATUS MG3CompositeImageReader::decodeBegin(LTIScene const& scene)
{
    return mData->mosaic != nullptr ? mData->mosaic->readBegin(scene) : LT_STS_MG3_MissingObject;
}

LT_STATUS MG3CompositeImageReader::decodeStrip(LTISceneBuffer& stripBuffer, LTIScene const& strip)
{
    return mData->mosaic != nullptr ? mData->mosaic->readStrip(stripBuffer, strip) : LT_STS_MG3_MissingObject;
}

LT_STATUS MG3CompositeImageReader::decodeEnd()
{
    return mData->mosaic != nullptr ? mData->mosaic->readEnd() : LT_STS_MG3_MissingObject;
}

bool MG3CompositeImageReader::getReaderScene(unsigned int index, LTIScene const& scene, LTIScene& mosaicScene,
                                             LTIScene& readerScene) const
{
    // Without a mosaic the result is false and the two output scenes are left as they were.
    return mData->mosaic != nullptr && mData->mosaic->getReaderScene(index, scene, mosaicScene, readerScene);
}

unsigned char MG3CompositeImageReader::getNumLevels() const { return mData->levels; }

bool MG3CompositeImageReader::isLocked() const { return mData->locked; }
bool MG3CompositeImageReader::isOptimizable() const { return mData->optimizable; }
bool MG3CompositeImageReader::hasMG2Data() const { return mData->container != nullptr && mData->container->hasMG2Data(); }
unsigned int MG3CompositeImageReader::getNumTiles() const { return static_cast<unsigned int>(mData->tiles.size()); }

LT_STATUS MG3CompositeImageReader::getVersion(unsigned char& major, unsigned char& minor, unsigned char& tweak,
                                              char& letter) const
{
    if (mData->container == nullptr)
        return LT_STS_MG3_MissingObject;
    MG3Version const version = mData->container->getSourceVersion();
    major = version.getMajor();
    minor = version.getMinor();
    tweak = version.getTweak();
    letter = version.getLetter();
    return LT_STS_Success;
}

// Tiles with no block size count as 0, so one MG2 tile makes the minimum 0: sizes 64 and 0 give 0
// here and 64 from getMaxBlockSize().
unsigned int MG3CompositeImageReader::getMinBlockSize() const
{
    if (mData->tiles.empty())
        return 0;
    unsigned int size = mData->tiles.front().blockSize;
    for (Data::Tile const& tile : mData->tiles)
        size = std::min(size, tile.blockSize);
    return size;
}

unsigned int MG3CompositeImageReader::getMaxBlockSize() const
{
    unsigned int size = 0;
    for (Data::Tile const& tile : mData->tiles)
        size = std::max(size, tile.blockSize);
    return size;
}

// Lists the tiles in mosaic order, not sorted. The array comes from new[] and passes to the
// caller; with no tiles infos is null and the call still succeeds.
LT_STATUS MG3CompositeImageReader::getTileInfo(CompositeImageInfo*& infos, unsigned int& count) const
{
    infos = nullptr;
    count = 0;
    if (mData->tiles.empty())
        return LT_STS_Success;
    infos = new (std::nothrow) CompositeImageInfo[mData->tiles.size()];
    if (infos == nullptr)
        return LT_STS_OutOfMemory;
    for (Data::Tile const& tile : mData->tiles)
        infos[count++] = CompositeImageInfo{tile.imageNumber, tile.geoCoord.getX(), tile.geoCoord.getY(), tile.type};
    return LT_STS_Success;
}

// Describes a container's images without building a mosaic or any tile reader. The outputs stay
// null and 0 until everything has succeeded, and then the caller owns an array from new[] ordered
// by image number.
LT_STATUS MG3CompositeImageReader::getCompositeImageInfo(MG3Container const& container, CompositeImageInfo*& infos,
                                                         unsigned int& count)
{
    infos = nullptr;
    count = 0;
    std::vector<MG3ImageDesc> const& list = container.getImageList();
    if (list.empty())
        return LT_STS_Success;
    std::unique_ptr<CompositeImageInfo[]> out(new (std::nothrow) CompositeImageInfo[list.size()]);
    if (!out)
        return LT_STS_OutOfMemory;
    MG3MetadataReader const* metadata = container.getMetadataReader();
    StreamUse use(container);
    LT_STATUS status = use.open();
    // A failed open() skips the loop through the status test, and the first failing image ends it;
    // either way control reaches use.close() below.
    for (std::size_t i = 0; i < list.size() && status == LT_STS_Success; ++i) {
        CompositeImageInfo& info = out[i];
        info = CompositeImageInfo{list[i].getNumber(), 0.0, 0.0, tileTypeOf(list[i].getType())};
        if (info.tileType == kTileMG3) {
            MG3ImageSource source(container, info.imageNumber);
            status = source.initialize();
            // Read even when initialize() failed, which does no harm to the result, since the
            // whole array is then dropped.
            info.x = source.getGeoXUL();
            info.y = source.getGeoYUL();
        } else if (metadata != nullptr) {
            // An embedded image has no header for an image source; its georeference packet
            // alone places it.
            bool found = false;
            MG3GeorefData georef;
            status = metadata->extractGeorefData(info.imageNumber, found, georef, MG3_COLORSPACE_INVALID);
            if (status == LT_STS_Success && found && georef.hasGeoData()) {
                double xLR = 0, yLR = 0, xRes = 0, yRes = 0;
                georef.getGeoData(info.x, info.y, xLR, yLR, xRes, yRes);
            }
        }
    }
    LT_STATUS const closed = use.close();
    if (status != LT_STS_Success)
        return status;
    if (closed != LT_STS_Success)
        return closed;
    // The sort is stable, so entries with the same image number keep their order from the
    // container.
    std::stable_sort(out.get(), out.get() + list.size(), [](CompositeImageInfo const& a, CompositeImageInfo const& b) {
        return a.imageNumber < b.imageNumber;
    });
    count = static_cast<unsigned int>(list.size());
    infos = out.release();
    return LT_STS_Success;
}

LT_STATUS MG3CompositeImageReader::getCompositeImageInfo(LTIOStreamInf& stream, CompositeImageInfo*& infos,
                                                         unsigned int& count)
{
    infos = nullptr;
    count = 0;
    // This container lives only for the call. The entries hold plain numbers and do not point into
    // it.
    MG3FileSimpleContainer container(stream, true);
    LT_STATUS const status = container.initialize();
    if (status != LT_STS_Success)
        return status;
    return getCompositeImageInfo(container, infos, count);
}

LT_STATUS MG3CompositeImageReader::getCompositeImageInfo(LTFileSpec const& file, CompositeImageInfo*& infos,
                                                         unsigned int& count)
{
    infos = nullptr;
    count = 0;
    LTIOStreamInf* stream = LTIOStreamUtils::openFile64StreamR(file);
    if (stream == nullptr) {
        // Records the file's name along with the status, so the error can say which file would not
        // open.
        LTUtilStatusData::pushBegin(LT_STS_MrSIDStreamOpen);
        LTUtilStatusData::pushFileSpec(file);
        LTUtilStatusData::pushEnd();
        return LT_STS_MrSIDStreamOpen;
    }
    LT_STATUS const status = getCompositeImageInfo(*stream, infos, count);
    // The container built on this stream is already gone by now, as it was local to the call
    // above.
    LTIOStreamUtils::closeStream(stream);
    return status;
}

} // namespace DororoDire
