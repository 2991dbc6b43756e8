// One opened MG3 file: its packet database, the images it holds and its metadata reader, with
// the file variant that opens and closes its stream around each use.
#ifndef DORORODIRE_MG3_CONTAINER_H
#define DORORODIRE_MG3_CONTAINER_H

#include "mrsid/lt_ioStreamInf.h"
#include "mrsid/lt_status.h"
#include "mrsid/mg3_packetDB.h"

#include <unordered_map>
#include <vector>

namespace DororoDire {

class LTUtilCriticalSection;
class MG3MetadataReader;

// 2 an MG3 wavelet image, 3 an embedded generation-2 image.
enum MG3ImageType : unsigned int {
    MG3_IMAGE_TYPE_INVALID = 0,
    MG3_IMAGE_TYPE_MG3 = 2,
    MG3_IMAGE_TYPE_MG2 = 3,
};

class MG3ImageDesc {
public:
    MG3ImageDesc() = default;
    MG3ImageDesc(unsigned int number, MG3ImageType type) : mNumber(number), mType(type) {}

    unsigned int getNumber() const { return mNumber; }
    MG3ImageType getType() const { return mType; }
    void setType(MG3ImageType type) { mType = type; }
    bool operator==(MG3ImageDesc const& other) const { return mNumber == other.mNumber && mType == other.mType; }
    bool operator!=(MG3ImageDesc const& other) const { return !(*this == other); }

private:
    unsigned int mNumber = 0;
    MG3ImageType mType = MG3_IMAGE_TYPE_INVALID;
};

// Built once by initialize(), then shared. Every database lookup and copy made through the db_
// operations holds the container's critical section, because loading a packet moves the one
// stream they share; initialisation itself is not locked and must finish before sharing.
class MG3Container {
public:
    MG3Container(MG3Container const&) = delete;
    MG3Container& operator=(MG3Container const&) = delete;
    virtual ~MG3Container();

    // Loads every packet header (and the metadata packets), then lists the images in the order
    // their first Header or MG2Image packet appears: the first of the two decides an image's
    // type. 2010 when called again, 2012 no memory, else the database's or the metadata's status.
    virtual LT_STATUS initialize();

    std::vector<MG3ImageDesc> const& getImageList() const { return mImages; }
    // 2009 when the list has no image of that number.
    LT_STATUS getImageDesc(unsigned int number, MG3ImageDesc& desc) const;
    bool hasMG2Data() const;
    bool isMosaic() const { return mImages.size() > 1; }
    // The file's identifier; the default version before initialisation.
    MG3Version getSourceVersion() const;

    MG3MetadataReader* getMetadataReader() const { return mMetadataReader; }
    MG3PacketDB* db_getDatabase() const { return mDatabase; }
    // The packet (null unless exactly one matches); it stays the database's. 2010 before
    // initialisation.
    LT_STATUS db_findSinglePacket(MG3PacketType const& type, MG3Packet*& packet) const;
    LT_STATUS db_findMultiplePackets(MG3PacketType const& type, std::vector<MG3Packet*>& list) const;
    // A new database with the same packets and version, the caller's even when the copy fails.
    LT_STATUS db_copyDatabase(MG3PacketDB*& copy) const;

protected:
    MG3Container() = default;
    // Fills the database from the source.
    virtual LT_STATUS initializeLoadImage() = 0;

private:
    // Runs f while holding the lock.
    template <typename F>
    LT_STATUS locked(F&& f) const;

    MG3PacketDB* mDatabase = nullptr;
    bool mInitialized = false;
    std::vector<MG3ImageDesc> mImages;
    // Image number to its place in mImages: a mosaic may hold very many images.
    std::unordered_map<unsigned int, std::size_t> mImageIndex;
    LTUtilCriticalSection* mLock = nullptr;
    MG3MetadataReader* mMetadataReader = nullptr;
};

// A container over one stream, which stays the caller's. Unless keep open is set, the stream is
// opened for each use (initialisation, embedded-image requests, image sources) and closed again.
class MG3FileSimpleContainer : public MG3Container {
public:
    MG3FileSimpleContainer(LTIOStreamInf& stream, bool keepOpen);

    // The database is read from the stream's start. A failure of the container's own
    // initialisation leaves the stream open; 2001 when the position after it is unknown.
    LT_STATUS initialize() override;

    // 0 when already open, else the stream's open status.
    LT_STATUS openStream() const;
    // Nothing (0) with keep open set or a closed stream, else the stream's close status.
    LT_STATUS closeStream() const;
    // A new stream on the same source that the caller owns; null on failure.
    LTIOStreamInf* cloneStream() const;
    // The stream's end, opening and closing it when it is closed; 0 when that fails, -1 when the
    // end cannot be found.
    long long getPhysicalFileSize() const;
    // A new stream, the caller's, that shows the embedded generation-2 image of that number as a
    // file of its own, over a clone of the container's stream. 2009 when the file has no such
    // image, 1 when the stream cannot be cloned, 2012 no memory; open and lookup statuses pass.
    LT_STATUS createMG2DataStream(unsigned int imageNumber, LTIOStreamInf*& stream) const;

    LTIOStreamInf& getStream() const { return mStream; }
    bool getKeepOpen() const { return mKeepOpen; }
    long long getPositionAfterLoading() const { return mPositionAfterLoading; }

protected:
    LT_STATUS initializeLoadImage() override;

private:
    LTIOStreamInf& mStream;
    long long mPositionAfterLoading = 0;
    bool mKeepOpen;
};

} // namespace DororoDire

#endif
