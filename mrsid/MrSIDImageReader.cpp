// The MrSID front reader.
#include "mrsid/MrSIDImageReader.h"

#include "mrsid/MG2ImageReader.h"
#include "mrsid/MG3CompositeImageReader.h"
#include "mrsid/MG3SingleImageReader.h"
#include "mrsid/lt_fileUtils.h"
#include "mrsid/lt_ioStreamUtils.h"
#include "mrsid/lt_utilException.h"
#include "mrsid/lt_utilStatusData.h"
#include "mrsid/lti_geoCoord.h"
#include "mrsid/mg3_container.h"

#include <algorithm>
#include <new>

namespace DororoDire {

// Fields in the order they are released: reader, container, file spec, then the stream if owned.
struct MrSIDImageReader::Data {
    // Null in a reader built from a file until createMG3Reader opens it; the generation-2 path
    // leaves it null and passes the file spec on instead.
    LTIOStreamInf* stream = nullptr;
    // Null in a reader built from a stream, so code that needs the file's name or its neighbours
    // tests it first.
    LTFileSpec* fileSpec = nullptr;
    // False for a stream handed in by the caller, which the destructor then leaves open.
    bool ownsStream = false;
    // Borrowed from the caller and not closed here.
    LTIOStreamInf* worldFileStream = nullptr;
    // Made for generation 3 only. The MG3 readers are built on this pointer, so it must live as
    // long as they do.
    MG3Container* container = nullptr;
    LTIImageReader* reader = nullptr;
    // 0 until a generation reader exists, then 2 for MG2ImageReader, 3 for MG3SingleImageReader
    // and 4 for MG3CompositeImageReader. The typed getters go by this number.
    int kind = 0;

    ~Data()
    {
        // Dependents go first: the reader was built on the container, and the container on the
        // stream.
        delete reader;
        delete container;
        delete fileSpec;
        if (ownsStream)
            LTIOStreamUtils::closeStream(stream);
    }
};

MrSIDImageReader::MrSIDImageReader(LTFileSpec const& file, bool useWorldFile, MrSIDMemoryUsage memoryUsage,
                                   MrSIDStreamUsage streamUsage)
    : MrSIDImageReaderBase(useWorldFile, memoryUsage, streamUsage), mData(new (std::nothrow) Data)
{
    if (mData == nullptr)
        throw LTUtilException(LT_STS_OutOfMemory);
    mData->fileSpec = new (std::nothrow) LTFileSpec(file);
    if (mData->fileSpec == nullptr) {
        // The destructor does not run for an object whose constructor throws, so the data has to
        // be freed here.
        delete mData;
        throw LTUtilException(LT_STS_OutOfMemory);
    }
    mData->ownsStream = true;
}

// A world file stream stands in for the useWorldFile flag: passing null turns world file use off.
MrSIDImageReader::MrSIDImageReader(LTIOStreamInf* stream, LTIOStreamInf* worldFileStream,
                                   MrSIDMemoryUsage memoryUsage, MrSIDStreamUsage streamUsage)
    : MrSIDImageReaderBase(worldFileStream != nullptr, memoryUsage, streamUsage), mData(new (std::nothrow) Data)
{
    if (mData == nullptr)
        throw LTUtilException(LT_STS_OutOfMemory);
    mData->stream = stream;
    mData->worldFileStream = worldFileStream;
}

MrSIDImageReader::~MrSIDImageReader()
{
    delete mData;
}

LT_STATUS MrSIDImageReader::initialize()
{
    LT_STATUS status = MrSIDImageReaderBase::initialize();
    if (status != LT_STS_Success)
        return status;
    unsigned char generation = 0;
    // The file overload opens and closes a stream of its own, so mData->stream is still null
    // afterwards. The stream overload rewinds on success, so the generation reader starts at byte
    // 0.
    status = mData->stream != nullptr ? getSidVersion(*mData->stream, generation)
                                      : getSidVersion(*mData->fileSpec, generation);
    if (status != LT_STS_Success)
        return status;
    // A successful sniff gives only 2 or 3. Both creators also initialize the reader they make,
    // which has to be done before its properties are taken over below.
    status = generation == 2 ? createMG2Reader() : createMG3Reader();
    if (status != LT_STS_Success)
        return status;
    // The creators are virtual, so an override can report success without having set a reader.
    if (mData->reader == nullptr)
        return LT_STS_MG3_NotSupported;
    status = setAllProperties(*mData->reader);
    // The file's name, for messages about it, whatever the generation reader took.
    if (status == LT_STS_Success && mData->fileSpec != nullptr && getName() == nullptr)
        status = setName(mData->fileSpec->n_str());
    return status;
}

LT_STATUS MrSIDImageReader::createMG2Reader()
{
    MG2ImageReader* reader = nullptr;
    try {
        reader = mData->stream != nullptr
                     ? new MG2ImageReader(mData->stream, mData->worldFileStream, getMemoryUsage(), getStreamUsage())
                     : new MG2ImageReader(*mData->fileSpec, getUseWorldFile(), getMemoryUsage(), getStreamUsage());
    } catch (LTUtilException const& e) {
        return e.getStatus();
    } catch (std::bad_alloc const&) {
        return LT_STS_OutOfMemory;
    }
    // Stored before initialize() so that the destructor frees the reader even when that fails. A
    // non-null reader is therefore no proof that it was initialized.
    mData->reader = reader;
    mData->kind = 2;
    return reader->initialize();
}

LT_STATUS MrSIDImageReader::createMG3Reader()
{
    if (mData->stream == nullptr) {
        // Files up to 2,147,483,646 bytes (and those whose size is unknown) use the 32-bit stream.
        long long const size = LTFileUtils::getFileSize(*mData->fileSpec);
        // 2,147,483,647 bytes is the smallest size that gets the 64-bit stream.
        mData->stream = size > 2147483646ll ? LTIOStreamUtils::openFile64StreamR(*mData->fileSpec)
                                            : LTIOStreamUtils::openFileStreamR(*mData->fileSpec);
        mData->ownsStream = true;
        if (mData->stream == nullptr) {
            // Attaches the file's name to the status, for the message made from it; the entry has
            // to be opened and closed around its data.
            LTUtilStatusData::pushBegin(LT_STS_MrSIDStreamOpen);
            LTUtilStatusData::pushFileSpec(*mData->fileSpec);
            LTUtilStatusData::pushEnd();
            return LT_STS_MrSIDStreamOpen;
        }
    }
    MG3FileSimpleContainer* container =
        new (std::nothrow) MG3FileSimpleContainer(*mData->stream, getStreamUsage() == MRSID_STREAM_USAGE_KEEPOPEN);
    if (container == nullptr)
        return LT_STS_OutOfMemory;
    // Handed to mData before it is initialized, so the early returns below do not leak it.
    mData->container = container;
    LT_STATUS status = container->initialize();
    if (status != LT_STS_Success)
        return status;

    // The world file beside the image, when the caller gave none.
    LTIOStreamInf* worldStream = mData->worldFileStream;
    // Tells a world stream opened here, which must be closed here, from the caller's, which must
    // not.
    bool ownsWorldStream = false;
    if (worldStream == nullptr && mData->fileSpec != nullptr && getUseWorldFile()) {
        char extension[8] = {};
        status = LTIGeoCoord::getWorldFileExtension(*mData->fileSpec, extension);
        if (status != LT_STS_Success)
            return status;
        // replaceSuffix changes the spec in place, so it works on a copy and the image's own spec
        // stays intact.
        LTFileSpec world(*mData->fileSpec);
        world.replaceSuffix(extension);
        if (LTFileUtils::fileExists(world)) {
            // A world file that exists but cannot be opened counts as absent: the stream stays
            // null and reading goes on without it.
            worldStream = LTIOStreamUtils::openFileStreamR(world);
            ownsWorldStream = worldStream != nullptr;
        }
    }
    // Each return below has to go through this, or a world stream opened above would leak. It does
    // nothing for the caller's stream or when there is none.
    auto closeWorld = [&]() -> LT_STATUS {
        return ownsWorldStream ? LTIOStreamUtils::closeStream(worldStream) : LT_STS_Success;
    };

    // A lone embedded generation-2 image has no MG3 header for the single-image reader: the
    // composite reader reads it like a mosaic of one tile.
    MrSIDImageReaderBase* reader = nullptr;
    // Composite is the default; only a container that is no mosaic and whose first image has tile
    // type 2 switches to the single-image reader.
    int kind = 4;
    unsigned int imageNumber = 0;
    if (!container->isMosaic()) {
        MG3CompositeImageReader::CompositeImageInfo* infos = nullptr;
        unsigned int count = 0;
        // The container's stream is open only while the image list is read. It is closed whether
        // or not that worked, and a close error counts only if nothing failed before it.
        status = container->openStream();
        if (status == LT_STS_Success)
            status = MG3CompositeImageReader::getCompositeImageInfo(*container, infos, count);
        LT_STATUS const closed = container->closeStream();
        if (status == LT_STS_Success)
            status = closed;
        // Has to come before infos[0] is looked at, since an empty list has no first element.
        if (status == LT_STS_Success && count == 0)
            status = LT_STS_MG3_NotSupported;
        if (status == LT_STS_Success && infos[0].tileType == 2) {
            kind = 3;
            // The number comes from the list instead of being taken as 0, so the single-image
            // reader opens the image that was actually found.
            imageNumber = infos[0].imageNumber;
        }
        // The list belongs to this method and is freed before the error return; deleting it while
        // still null does no harm.
        delete[] infos;
        if (status != LT_STS_Success) {
            closeWorld();
            return status;
        }
    }
    try {
        if (kind == 3)
            reader = new MG3SingleImageReader(container, imageNumber, worldStream, getMemoryUsage(), getStreamUsage());
        else
            reader = new MG3CompositeImageReader(container, nullptr, 0, worldStream, getMemoryUsage(), getStreamUsage());
    } catch (LTUtilException const& e) {
        closeWorld();
        return e.getStatus();
    } catch (std::bad_alloc const&) {
        // Falls through to the null check below, which closes the world stream and reports the
        // lack of memory.
        reader = nullptr;
    }
    if (reader == nullptr) {
        closeWorld();
        return LT_STS_OutOfMemory;
    }
    // As in createMG2Reader, ownership passes to mData before initialize() can fail.
    mData->reader = reader;
    mData->kind = kind;
    // The delegate set on this front reader has to reach the inner one before initialize() runs
    // there.
    reader->setPasswordDelegate(getPasswordDelegate());
    status = reader->initialize();
    // The world stream must stay open until the reader's initialize() has returned. If both fail,
    // the reader's status wins over the one from closing.
    LT_STATUS const closed = closeWorld();
    return status != LT_STS_Success ? status : closed;
}

// The kind check makes this null for files of the other generation as well as before a reader
// exists; the two getters below work the same way.
LTIImageReader* MrSIDImageReader::getMG2Reader() const { return mData->kind == 2 ? mData->reader : nullptr; }
LTIImageReader* MrSIDImageReader::getMG3SingleReader() const { return mData->kind == 3 ? mData->reader : nullptr; }
LTIImageReader* MrSIDImageReader::getMG3CompositeReader() const
{
    return mData->kind == 4 ? mData->reader : nullptr;
}
LTIOStreamInf* MrSIDImageReader::getStream() const { return mData->stream; }

// Without a generation reader (initialize failed) the forwards answer as an empty image would.
LT_STATUS MrSIDImageReader::getDimsAtMag(double mag, unsigned int& width, unsigned int& height) const
{
    return mData->reader != nullptr ? mData->reader->getDimsAtMag(mag, width, height) : LT_STS_MG3_NotSupported;
}

long long MrSIDImageReader::getPhysicalFileSize() const
{
    return mData->reader != nullptr ? mData->reader->getPhysicalFileSize() : 0;
}

LT_STATUS MrSIDImageReader::projectPointAtMag(double value, double mag, double& out) const
{
    return mData->reader != nullptr ? mData->reader->projectPointAtMag(value, mag, out) : LT_STS_MG3_NotSupported;
}

LT_STATUS MrSIDImageReader::projectDimAtMag(double value, double mag, double& out) const
{
    return mData->reader != nullptr ? mData->reader->projectDimAtMag(value, mag, out) : LT_STS_MG3_NotSupported;
}

void MrSIDImageReader::setProgressDelegate(LTIProgressDelegate* delegate)
{
    // The base keeps the delegate for this object, and the inner reader, which does the decoding,
    // gets it too.
    MrSIDImageReaderBase::setProgressDelegate(delegate);
    if (mData->reader != nullptr)
        mData->reader->setProgressDelegate(delegate);
}

void MrSIDImageReader::setInterruptDelegate(LTIInterruptDelegate* delegate)
{
    MrSIDImageReaderBase::setInterruptDelegate(delegate);
    if (mData->reader != nullptr)
        mData->reader->setInterruptDelegate(delegate);
}

unsigned int MrSIDImageReader::getStripHeight() const
{
    // Until an inner reader exists the base's own strip height answers; afterwards the inner
    // reader's value is the one that counts, for setting as well.
    return mData->reader != nullptr ? mData->reader->getStripHeight() : MrSIDImageReaderBase::getStripHeight();
}

LT_STATUS MrSIDImageReader::setStripHeight(unsigned int stripHeight)
{
    return mData->reader != nullptr ? mData->reader->setStripHeight(stripHeight)
                                    : MrSIDImageReaderBase::setStripHeight(stripHeight);
}

unsigned char MrSIDImageReader::getNumLevels() const
{
    // The reader is held as an LTIImageReader, while the level count belongs to
    // MrSIDImageReaderBase. Casting a null pointer gives null, so one test covers both a missing
    // reader and one of another type.
    auto const* base = dynamic_cast<MrSIDImageReaderBase const*>(mData->reader);
    return base != nullptr ? base->getNumLevels() : 0;
}

bool MrSIDImageReader::isLocked() const
{
    // Without a reader the answer is false, so it means something only after initialize() has
    // succeeded.
    auto const* base = dynamic_cast<MrSIDImageReaderBase const*>(mData->reader);
    return base != nullptr && base->isLocked();
}

LT_STATUS MrSIDImageReader::getVersion(unsigned char& major, unsigned char& minor, unsigned char& tweak,
                                       char& letter) const
{
    auto const* base = dynamic_cast<MrSIDImageReaderBase const*>(mData->reader);
    return base != nullptr ? base->getVersion(major, minor, tweak, letter) : LT_STS_MG3_NotSupported;
}

LT_STATUS MrSIDImageReader::decodeBegin(LTIScene const& scene)
{
    // Forwards to the public readBegin, not to decodeBegin, so the inner reader goes through its
    // own full read sequence. Strips and the end follow the same way, and the three calls must
    // keep that order.
    return mData->reader != nullptr ? mData->reader->readBegin(scene) : LT_STS_MG3_NotSupported;
}

LT_STATUS MrSIDImageReader::decodeStrip(LTISceneBuffer& stripBuffer, LTIScene const& strip)
{
    return mData->reader != nullptr ? mData->reader->readStrip(stripBuffer, strip) : LT_STS_MG3_NotSupported;
}

LT_STATUS MrSIDImageReader::decodeEnd()
{
    return mData->reader != nullptr ? mData->reader->readEnd() : LT_STS_MG3_NotSupported;
}

} // namespace DororoDire
