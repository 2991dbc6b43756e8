// The MG3 container: its image list, locked database lookups and embedded generation-2 images.
#include "mrsid/mg3_container.h"

#include "mrsid/lt_ioStreamUtils.h"
#include "mrsid/lt_ioSubStream.h"
#include "mrsid/lt_utilCriticalSection.h"
#include "mrsid/mg3_metadataReader.h"

#include <new>

namespace DororoDire {

MG3Container::~MG3Container()
{
    // The metadata reader is constructed on this container, so it goes first, while the database
    // and the lock still exist. Deleting null covers a container whose initialisation never ran or
    // stopped part way.
    delete mMetadataReader;
    delete mDatabase;
    delete mLock;
}

LT_STATUS MG3Container::initialize()
{
    if (mInitialized)
        return LT_STS_MG3_MissingObject;
    // Set before any work is done, so an attempt that fails also uses up the one initialisation,
    // and a second call cannot replace members made by the first.
    mInitialized = true;

    mLock = new (std::nothrow) LTUtilCriticalSection();
    if (mLock == nullptr)
        return LT_STS_MG3_OutOfMemory;
    LT_STATUS status = mLock->initialize();
    if (status != LT_STS_Success)
        return status;
    mDatabase = new (std::nothrow) MG3PacketDB();
    if (mDatabase == nullptr)
        return LT_STS_MG3_OutOfMemory;
    status = mDatabase->initialize();
    // The subclass's hook reads into mDatabase, so it runs only once the database exists and its
    // own initialisation has succeeded.
    if (status == LT_STS_Success)
        status = initializeLoadImage();
    if (status != LT_STS_Success)
        return status;

    // From the headers alone: no packet is loaded to learn an image's type.
    try {
        for (DBObjectProxy const* proxy : mDatabase->getRootProxies()) {
            auto const& type = static_cast<MG3PacketType const&>(proxy->getType());
            MG3ImageType imageType;
            if (type.getType() == MG3_PACKET_TYPE_HEADER)
                imageType = MG3_IMAGE_TYPE_MG3;
            else if (type.getType() == MG3_PACKET_TYPE_MG2IMAGE)
                imageType = MG3_IMAGE_TYPE_MG2;
            else
                continue;
            // The value stored is the place the next list entry will take, so it must be read
            // before emplace_back. For packets of images 5, 7 and 5 the map gets 5 at place 0 and
            // 7 at place 1; the third emplace inserts nothing and the list keeps two entries.
            if (mImageIndex.emplace(type.getImageNumber(), mImages.size()).second)
                mImages.emplace_back(type.getImageNumber(), imageType);
        }
    } catch (std::bad_alloc const&) {
        return LT_STS_MG3_OutOfMemory;
    }

    // The reader is given the container itself, so it is made last, when the database, the lock
    // and the image list are in place.
    mMetadataReader = new (std::nothrow) MG3MetadataReader(*this);
    if (mMetadataReader == nullptr)
        return LT_STS_MG3_OutOfMemory;
    return mMetadataReader->initialize();
}

LT_STATUS MG3Container::getImageDesc(unsigned int number, MG3ImageDesc& desc) const
{
    // An unknown number leaves desc as the caller passed it.
    auto const found = mImageIndex.find(number);
    if (found == mImageIndex.end())
        return LT_STS_MG3_InvalidRequest;
    desc = mImages[found->second];
    return LT_STS_Success;
}

bool MG3Container::hasMG2Data() const
{
    for (MG3ImageDesc const& image : mImages)
        if (image.getType() == MG3_IMAGE_TYPE_MG2)
            return true;
    return false;
}

MG3Version MG3Container::getSourceVersion() const
{
    return mDatabase != nullptr ? mDatabase->getVersion() : MG3Version();
}

template <typename F>
LT_STATUS MG3Container::locked(F&& f) const
{
    if (mDatabase == nullptr || mLock == nullptr)
        return LT_STS_MG3_MissingObject;
    LT_STATUS const entered = mLock->enter();
    // When the lock cannot be entered, f does not run and exit is not called for a lock that was
    // not taken.
    if (entered != LT_STS_Success)
        return entered;
    LT_STATUS const status = f();
    mLock->exit();
    return status;
}

LT_STATUS MG3Container::db_findSinglePacket(MG3PacketType const& type, MG3Packet*& packet) const
{
    // Cleared here because locked() can return before the lookup runs, and the caller must not be
    // left with a stale pointer.
    packet = nullptr;
    return locked([&]() { return mDatabase->findSinglePacket(type, packet); });
}

LT_STATUS MG3Container::db_findMultiplePackets(MG3PacketType const& type, std::vector<MG3Packet*>& list) const
{
    return locked([&]() { return mDatabase->findMultiplePackets(type, list); });
}

LT_STATUS MG3Container::db_copyDatabase(MG3PacketDB*& copy) const
{
    copy = new (std::nothrow) MG3PacketDB();
    if (copy == nullptr)
        return LT_STS_MG3_OutOfMemory;
    // The new database is not shared yet, so it is prepared outside the lock; only the reading of
    // mDatabase needs it.
    LT_STATUS const status = copy->initialize();
    if (status != LT_STS_Success)
        return status;
    MG3PacketDB* const target = copy;
    return locked([&]() { return target->copyDatabase(*mDatabase); });
}

// ---------------------------------------------------------------------------------------------
// MG3FileSimpleContainer

MG3FileSimpleContainer::MG3FileSimpleContainer(LTIOStreamInf& stream, bool keepOpen)
    : mStream(stream), mKeepOpen(keepOpen)
{
}

LT_STATUS MG3FileSimpleContainer::initialize()
{
    LT_STATUS status = openStream();
    if (status != LT_STS_Success)
        return status;
    // The base class calls back into initializeLoadImage() of this class, which needs the stream
    // opened above.
    status = MG3Container::initialize();
    if (status != LT_STS_Success)
        return status;
    // Taken before closeStream(), while the stream still has a position to ask for.
    mPositionAfterLoading = mStream.tell();
    if (mPositionAfterLoading < 0)
        return LT_STS_MG3_ShortRead;
    return closeStream();
}

LT_STATUS MG3FileSimpleContainer::initializeLoadImage()
{
    // A stream the caller had already opened may stand anywhere, so the scan is put at the start
    // explicitly.
    LT_STATUS const status = mStream.seek(0, LTIO_SEEK_DIR_BEG);
    if (status != LT_STS_Success)
        return status;
    LTIOStreamReader<true> reader(mStream);
    return db_getDatabase()->loadImage(reader);
}

LT_STATUS MG3FileSimpleContainer::openStream() const
{
    return mStream.isOpen() ? LT_STS_Success : mStream.open();
}

LT_STATUS MG3FileSimpleContainer::closeStream() const
{
    if (mKeepOpen || !mStream.isOpen())
        return LT_STS_Success;
    return mStream.close();
}

LTIOStreamInf* MG3FileSimpleContainer::cloneStream() const
{
    return LTIOStreamUtils::clone(mStream);
}

long long MG3FileSimpleContainer::getPhysicalFileSize() const
{
    // An open stream is measured and left open. A closed one is closed again afterwards, whatever
    // mKeepOpen says.
    if (mStream.isOpen())
        return LTIOStreamUtils::getEndPos(mStream);
    if (mStream.open() != LT_STS_Success)
        return 0;
    long long const end = LTIOStreamUtils::getEndPos(mStream);
    return mStream.close() == LT_STS_Success ? end : 0;
}

LT_STATUS MG3FileSimpleContainer::createMG2DataStream(unsigned int imageNumber, LTIOStreamInf*& stream) const
{
    stream = nullptr;
    MG3PacketType const key(MG3_PACKET_TYPE_MG2IMAGE, MG3MG2Packet::getDefaultSubType(),
                            MG3MG2Packet::getDefaultSubSubType(), imageNumber, MG3MG2Packet::getDefaultMajorVersion(),
                            MG3MG2Packet::getDefaultMinorVersion());
    // The database is filled from headers alone, so the lookup may still have to load the packet
    // from the stream.
    LT_STATUS status = openStream();
    if (status != LT_STS_Success)
        return status;
    MG3Packet* packet = nullptr;
    status = db_findSinglePacket(key, packet);
    // Closed before the lookup's status is examined, so a failed lookup releases the stream too.
    // When both fail, the lookup's status is the one returned.
    LT_STATUS const closed = closeStream();
    if (status != LT_STS_Success)
        return status;
    if (closed != LT_STS_Success)
        return closed;
    // The cast of a null packet is null as well, so no match, several matches and a packet of
    // another class end the same way. The packet stays the database's and is not deleted here.
    auto const* embedded = dynamic_cast<MG3MG2Packet const*>(packet);
    if (embedded == nullptr)
        return LT_STS_MG3_InvalidRequest;

    LTIOStreamInf* clone = cloneStream();
    if (clone == nullptr)
        return LT_STS_Failure;
    auto* sub = new (std::nothrow) LTIOSubStream();
    if (sub == nullptr) {
        delete clone;
        return LT_STS_MG3_OutOfMemory;
    }
    status = sub->initialize(clone, embedded->getStartOffset(), embedded->getEndOffset(), true);
    if (status != LT_STS_Success) {
        // A refused source is not taken.
        delete sub;
        delete clone;
        return status;
    }
    // An open clone stands where the container's stream stood; the image starts at 0.
    if (sub->isOpen() && (status = sub->seek(0, LTIO_SEEK_DIR_BEG)) != LT_STS_Success) {
        // Initialisation succeeded, so the clone now goes with the substream and must not be
        // deleted separately.
        delete sub;
        return status;
    }
    // Handed out only after every step has succeeded; all earlier returns leave the null set at
    // the top.
    stream = sub;
    return LT_STS_Success;
}

} // namespace DororoDire
