// The planes of one MG3 image: its Planeset and Security packets, how much of the plane index
// stays in memory, the plane store, and the store clients that decoder stages read through.
#include "mrsid/mg3_planeSource.h"

#include "mrsid/lt_ioStreamUtils.h"
#include "mrsid/lt_utilException.h"
#include "mrsid/mg3_headerPacket.h"
#include "mrsid/mg3_securityPacket.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace DororoDire {

namespace {

// Matches every subtype and version of the kind but ties the search to one image, so a caller that
// cares about the version has to check the packet it gets back, as initializeMemoryModel does for
// the Planeset packet.
MG3PacketType anyOf(MG3PacketTypeEnum kind, unsigned int imageNumber)
{
    return MG3PacketType(kind, MG3PacketType::ANY_SUBTYPE, MG3PacketType::ANY_SUBSUBTYPE, imageNumber,
                         MG3PacketType::ANY_MAJOR_VERSION, MG3PacketType::ANY_MINOR_VERSION);
}

// Beyond this estimate the default model keeps the partial table.
long long const kFullTableLimit = 0xFFFFFFF;

} // namespace

// The packet pointers stay null until initialize finds them; the packets are not deleted here.
MG3PlaneSource::MG3PlaneSource(MG3ImageSource const& imageSource)
    : m_imageSource(imageSource), m_planeStore(nullptr), m_planesetPacket(nullptr), m_securityPacket(nullptr)
{
}

MG3PlaneSource::~MG3PlaneSource() = default;

// Looks up the packets first and copies the image info last, so a failed lookup leaves m_imageInfo
// unset, which createReader tests before it builds anything.
LT_STATUS MG3PlaneSource::initialize()
{
    MG3Container const& container = m_imageSource.getContainer();
    unsigned int const image = m_imageSource.getImageNumber();
    MG3Packet* packet = nullptr;
    LT_STATUS status = container.db_findSinglePacket(anyOf(MG3_PACKET_TYPE_PLANESET, image), packet);
    if (status != LT_STS_Success)
        return status;
    m_planesetPacket = dynamic_cast<MG3PlanesetPacket*>(packet);
    if (m_planesetPacket == nullptr)
        return LT_STS_MG3_MissingObject;

    packet = nullptr;
    status = container.db_findSinglePacket(anyOf(MG3_PACKET_TYPE_SECURITY, image), packet);
    if (status != LT_STS_Success)
        return status;
    // A failed cast is accepted here, unlike for the Planeset packet: the pointer stays null and
    // createPlaneStoreClient then passes on no lock.
    m_securityPacket = dynamic_cast<MG3SecurityPacket*>(packet);

    MG3ImageInfo const* info = m_imageSource.getImageInfo();
    if (info == nullptr)
        return LT_STS_MG3_MissingObject;
    try {
        // A copy of its own, because the order and style set below come from the Planeset packet
        // and the image source's info is const. Readers keep a reference to this copy, so it has
        // to outlive them.
        m_imageInfo.reset(new MG3ImageInfo(*info));
    } catch (LTUtilException const&) {
        return LT_STS_MG3_OutOfMemory;
    } catch (std::bad_alloc const&) {
        return LT_STS_MG3_OutOfMemory;
    }
    m_imageInfo->setPlanesetOrder(m_planesetPacket->getPlanesetOrder());
    m_imageInfo->setPlanesetStyle(m_planesetPacket->getPlanesetStyle());
    return LT_STS_Success;
}

MG3FileSimplePlaneSource::MG3FileSimplePlaneSource(MG3FileSimpleImageSource const& imageSource,
                                                   MG3MemoryModel memoryModel)
    : MG3PlaneSource(imageSource), m_fileImageSource(imageSource), m_memoryModel(memoryModel)
{
}

MG3FileSimplePlaneSource::~MG3FileSimplePlaneSource() = default;

// Settles things in a fixed order: packets and image info, then the memory model, then the store
// built with that model, and last a temporary reader that fills the store.
LT_STATUS MG3FileSimplePlaneSource::initialize()
{
    MG3FileSimpleContainer const& container = m_fileImageSource.getFileContainer();
    LT_STATUS status = container.openStream();
    if (status != LT_STS_Success)
        return status;
    status = MG3PlaneSource::initialize();
    // Closes before the status is examined, so the container's stream does not stay open when the
    // base step fails; that step's error takes precedence over one from closing.
    LT_STATUS const closed = container.closeStream();
    if (status != LT_STS_Success)
        return status;
    if (closed != LT_STS_Success)
        return closed;

    LTIOStreamInf* stream = container.cloneStream();
    if (stream == nullptr)
        return LT_STS_MG3_NoPosition;
    initializeMemoryModel();
    m_store.reset(new (std::nothrow) MG3FilePlaneStore(*m_imageInfo, m_memoryModel));
    if (!m_store) {
        // No reader has taken the clone yet, so it must be released here. Once create is called
        // the stream belongs to the reader, even when create returns null.
        LTIOStreamUtils::closeStream(stream);
        return LT_STS_MG3_OutOfMemory;
    }
    // The base class gets a plain pointer for access, while m_store keeps ownership.
    m_planeStore = m_store.get();
    // The reader takes the stream, and is done with it once the lengths are read.
    std::unique_ptr<MG3FilePlaneReader> reader(MG3FilePlaneReader::create(
        *m_imageInfo, *m_planesetPacket, stream, true, m_imageInfo->isOptimizable(), m_imageInfo->getKeyIdWidth(),
        container.getKeepOpen()));
    if (!reader)
        return LT_STS_MG3_OutOfMemory;
    return m_store->initialize(*reader);
}

LT_STATUS MG3FileSimplePlaneSource::initializeMemoryModel()
{
    // The environment overrides the model given to the constructor; an unset variable or unmatched
    // text leaves that model in place. The comparison is case-sensitive.
    if (char const* value = std::getenv("LT_MG3_MEMORY_MODEL")) {
        // Compared by prefix: "partia" is enough for the partial table.
        if (std::strncmp(value, "partial", 6) == 0)
            m_memoryModel = MG3_MEMORY_MODEL_PARTIAL;
        else if (std::strncmp(value, "full", 4) == 0)
            m_memoryModel = MG3_MEMORY_MODEL_FULL;
        else if (std::strncmp(value, "default", 7) == 0)
            m_memoryModel = MG3_MEMORY_MODEL_DEFAULT;
    }
    // Runs after the override, so "default" from the environment is also resolved by the estimate.
    // An estimate equal to the limit still gets the full table.
    if (m_memoryModel == MG3_MEMORY_MODEL_DEFAULT)
        m_memoryModel = getMemoryUsageForFullTable(*m_imageInfo, *m_planesetPacket) > kFullTableLimit
                            ? MG3_MEMORY_MODEL_PARTIAL
                            : MG3_MEMORY_MODEL_FULL;
    // Only rows of data-first planesets in pipe order can be walked.
    if (m_memoryModel == MG3_MEMORY_MODEL_PARTIAL &&
        (m_planesetPacket->getPlanesetOrder() != MG3_PLANESET_ORDER_PIPE ||
         m_planesetPacket->getPlanesetStyle() != MG3_PLANESET_STYLE_DATA_FIRST ||
         m_planesetPacket->getVersionMajor() != 0))
        m_memoryModel = MG3_MEMORY_MODEL_FULL;
    return LT_STS_Success;
}

long long MG3FileSimplePlaneSource::getMemoryUsageForFullTable(MG3ImageInfo const& info,
                                                               MG3PlanesetPacket const& packet)
{
    // With no bands the divisor becomes 1, which avoids dividing by zero, and the entries term is
    // 0.
    long double const bands = info.getNumBands() > 0 ? info.getNumBands() : 1;
    long double const entries = static_cast<long double>(info.getNumPlanes()) *
                                static_cast<long double>(info.getTotalSubblocks()) * info.getNumBands();
    // The factor is the double 3.4, as a C constant is, widened.
    long double const factor = 3.4;
    // For a packet value of 1000001, 4 bands, 8 planes and 100 subblocks: 3400003.4 / 4 =
    // 850000.85, plus 3200 entries * 8 = 25600, gives 875600.85; cut to 875600 and with 11814
    // added, the result is 887414.
    long double const estimate = static_cast<long double>(packet.getPlanesetValue()) * factor / bands + entries * 8.0L;
    // Saturates rather than overflow the conversion.
    long double const limit = 9.2e18L;
    // The cap lies far enough below the largest 64-bit value that adding 11814 cannot overflow.
    return (estimate < limit ? static_cast<long long>(estimate) : static_cast<long long>(limit)) + 11814;
}

// Gives the estimate straight from a container, with no plane source set up, using the Header
// packet's own image info. The output is written only on success.
LT_STATUS MG3FileSimplePlaneSource::getMemoryUsageForFullTable(MG3Container const& container,
                                                               unsigned int imageNumber, long long& bytes)
{
    MG3Packet* packet = nullptr;
    LT_STATUS status = container.db_findSinglePacket(anyOf(MG3_PACKET_TYPE_HEADER, imageNumber), packet);
    if (status != LT_STS_Success)
        return status;
    auto const* header = dynamic_cast<MG3HeaderPacket*>(packet);
    if (header == nullptr || header->getImageInfo() == nullptr)
        return LT_STS_MG3_MissingObject;
    packet = nullptr;
    status = container.db_findSinglePacket(anyOf(MG3_PACKET_TYPE_PLANESET, imageNumber), packet);
    if (status != LT_STS_Success)
        return status;
    auto const* planeset = dynamic_cast<MG3PlanesetPacket*>(packet);
    if (planeset == nullptr)
        return LT_STS_MG3_MissingObject;
    bytes = getMemoryUsageForFullTable(*header->getImageInfo(), *planeset);
    return LT_STS_Success;
}

// Each reader gets its own cloned stream, and the caller owns the reader. It refers to this
// object's image info and Planeset packet, so it must not be used after they are gone.
MG3FilePlaneReader* MG3FileSimplePlaneSource::createReader() const
{
    if (!m_imageInfo || m_planesetPacket == nullptr)
        return nullptr;
    MG3FileSimpleContainer const& container = m_fileImageSource.getFileContainer();
    LTIOStreamInf* stream = container.cloneStream();
    if (stream == nullptr)
        return nullptr;
    return MG3FilePlaneReader::create(*m_imageInfo, *m_planesetPacket, stream, true, m_imageInfo->isOptimizable(),
                                      m_imageInfo->getKeyIdWidth(), container.getKeepOpen());
}

MG3PlaneStoreClient* MG3FileSimplePlaneSource::createPlaneStoreClient() const
{
    if (!m_store)
        return nullptr;
    MG3FilePlaneReader* reader = createReader();
    if (reader == nullptr)
        return nullptr;
    // The image's lock comes with its Security packet; without one the image is not locked.
    LTLock* lock = m_securityPacket != nullptr ? m_securityPacket->getLock() : nullptr;
    auto* client = new (std::nothrow) MG3FilePlaneStoreClient(*m_store, reader, lock);
    // With no client made, nothing else holds the reader, and deleting it also releases its
    // stream.
    if (client == nullptr)
        delete reader;
    return client;
}

} // namespace DororoDire
