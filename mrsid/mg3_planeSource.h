// The planes of one MG3 image: its Planeset and Security packets, how much of the plane index
// stays in memory, the plane store, and the store clients that decoder stages read through.
#ifndef DORORODIRE_MG3_PLANESOURCE_H
#define DORORODIRE_MG3_PLANESOURCE_H

#include "mrsid/mg3_imageInfo.h"
#include "mrsid/mg3_imageSource.h"
#include "mrsid/mg3_planeStore.h"
#include "mrsid/mg3_planesetPacket.h"

#include <memory>

namespace DororoDire {

class MG3SecurityPacket;

class MG3PlaneSource {
public:
    explicit MG3PlaneSource(MG3ImageSource const& imageSource);
    MG3PlaneSource(MG3PlaneSource const&) = delete;
    MG3PlaneSource& operator=(MG3PlaneSource const&) = delete;
    virtual ~MG3PlaneSource();

    // Finds the image's Planeset packet (2010 when it has none) and its Security packet (none:
    // an unlocked image), and copies the image info with the planeset's order and style (2012).
    virtual LT_STATUS initialize();
    // A client with a plane reader of its own; null when one cannot be made.
    virtual MG3PlaneStoreClient* createPlaneStoreClient() const = 0;

    MG3ImageInfo const* getImageInfo() const { return m_imageInfo.get(); }
    MG3ImageSource const& getImageSource() const { return m_imageSource; }
    MG3Container const& getContainer() const { return m_imageSource.getContainer(); }
    MG3Version getSourceVersion() const { return m_imageSource.getSourceVersion(); }
    MG3PlanesetPacket const* getPlanesetPacket() const { return m_planesetPacket; }
    MG3SecurityPacket const* getSecurityPacket() const { return m_securityPacket; }
    MG3PlaneStore* getPlaneStore() const { return m_planeStore; }

protected:
    MG3ImageSource const& m_imageSource;
    // The derived class's store.
    MG3PlaneStore* m_planeStore;
    MG3PlanesetPacket* m_planesetPacket;
    MG3SecurityPacket* m_securityPacket;
    std::unique_ptr<MG3ImageInfo> m_imageInfo;
};

// The planes of an image in a file: the store's position table is read once, through a clone of
// the container's stream; each client reads through a clone of its own.
class MG3FileSimplePlaneSource : public MG3PlaneSource {
public:
    MG3FileSimplePlaneSource(MG3FileSimpleImageSource const& imageSource, MG3MemoryModel memoryModel);
    ~MG3FileSimplePlaneSource() override;

    // 2004 when the container's stream cannot be cloned, 2012 no memory; stream, packet search
    // and plane reading statuses pass.
    LT_STATUS initialize() override;
    // The model: the constructor's, unless "LT_MG3_MEMORY_MODEL" begins with "partia", "full" or
    // "default"; the default one takes the full table while its estimate stays within
    // 0xFFFFFFF bytes; the partial table only for data-first planesets in pipe order. Always 0.
    LT_STATUS initializeMemoryModel();
    MG3PlaneStoreClient* createPlaneStoreClient() const override;

    MG3MemoryModel getMemoryModel() const { return m_memoryModel; }
    MG3FilePlaneStore* getFilePlaneStore() const { return m_store.get(); }
    MG3FileSimpleImageSource const& getFileSimpleImageSource() const { return m_fileImageSource; }
    long long getPhysicalFileSize() const { return m_fileImageSource.getPhysicalFileSize(); }

    // Bytes a full table is expected to take: value x 3.4 / bands + planes x subblocks x bands x
    // 8, plus 11,814 (saturating).
    static long long getMemoryUsageForFullTable(MG3ImageInfo const& info, MG3PlanesetPacket const& packet);
    // The same for an image of a container, from its Header and Planeset packets (2010 without
    // either).
    static LT_STATUS getMemoryUsageForFullTable(MG3Container const& container, unsigned int imageNumber,
                                                long long& bytes);

private:
    // A plane reader over a new clone of the container's stream; null when either fails.
    MG3FilePlaneReader* createReader() const;

    MG3FileSimpleImageSource const& m_fileImageSource;
    std::unique_ptr<MG3FilePlaneStore> m_store;
    MG3MemoryModel m_memoryModel;
};

} // namespace DororoDire

#endif
