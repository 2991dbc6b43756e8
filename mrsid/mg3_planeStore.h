// Where every subblock's first coded plane lies (the full and the partial position tables), the
// plane store that keeps them, and the clients through which a decoder reads a subblock's planes.
#ifndef DORORODIRE_MG3_PLANESTORE_H
#define DORORODIRE_MG3_PLANESTORE_H

#include "mrsid/MG3PlaneData.h"
#include "mrsid/mg3_imageInfo.h"
#include "mrsid/mg3_planeDesc.h"
#include "mrsid/mg3_planeReader.h"

#include <memory>
#include <vector>

namespace DororoDire {

class LTLock;

// How much of the plane index stays in memory.
enum MG3MemoryModel : unsigned int {
    MG3_MEMORY_MODEL_FULL = 2,
    MG3_MEMORY_MODEL_PARTIAL = 3,
    MG3_MEMORY_MODEL_DEFAULT = 4,
};

// Positions of first coded planes ("MSP" entries), looked up by subblock. A descriptor whose band
// and plane are invalid asks for the subblock's first coded plane.
class MG3MSPTable {
public:
    explicit MG3MSPTable(MG3ImageInfo const& info) : m_info(info) {}
    virtual ~MG3MSPTable();
    MG3MSPTable(MG3MSPTable const&) = delete;
    MG3MSPTable& operator=(MG3MSPTable const&) = delete;

    virtual LT_STATUS addMSP(MG3PlaneDesc const& desc, MG3PlaneOffset const& offset) = 0;
    // found: the subblock has a recorded plane that is not after desc's band and plane; outDesc
    // names it and the positions are its.
    virtual LT_STATUS lookupMSP(MG3PlaneDesc const& desc, MG3FilePlaneReader& reader, bool& found,
                                MG3PlaneDesc& outDesc, long long& outPlanePosition, long long& outLengthPosition) = 0;
    LT_STATUS lookupMSP(MG3PlaneDesc const& desc, MG3FilePlaneReader& reader, bool& found);

    // Bytes the table holds, for the estimates in the reports.
    virtual unsigned long long getMemoryUsage() const = 0;

protected:
    MG3ImageInfo const& m_info;
};

// An entry for every subblock with data, taken from blocks of 1,024. The counts are the store's.
class MG3FullMSPTable : public MG3MSPTable {
public:
    static MG3FullMSPTable* create(MG3ImageInfo const& info, unsigned int numSubbands,
                                   unsigned int const* subblockCounts, unsigned short numBands,
                                   unsigned char numPlanes);
    ~MG3FullMSPTable() override;

    LT_STATUS addMSP(MG3PlaneDesc const& desc, MG3PlaneOffset const& offset) override;
    LT_STATUS lookupMSP(MG3PlaneDesc const& desc, MG3FilePlaneReader& reader, bool& found, MG3PlaneDesc& outDesc,
                        long long& outPlanePosition, long long& outLengthPosition) override;
    using MG3MSPTable::lookupMSP;
    unsigned long long getMemoryUsage() const override;

    unsigned int getNumEntries() const { return m_numEntries; }

private:
    struct Entry {
        long long planePosition;
        long long lengthPosition;
        unsigned short band;
        unsigned char plane;
    };
    static unsigned int const kBlockEntries = 1024;

    MG3FullMSPTable(MG3ImageInfo const& info, unsigned int numSubbands, unsigned int const* subblockCounts);
    Entry* find(MG3PlaneDesc const& desc) const;

    unsigned int m_numSubbands;
    unsigned int const* m_subblockCounts;
    std::unique_ptr<std::unique_ptr<Entry*[]>[]> m_table;
    unsigned int m_numEntries;
    std::vector<std::unique_ptr<Entry[]>> m_blocks;
    unsigned int m_lastBlockUsed;
};

// Per plane reader: the last subblock the partial table walked to.
class MG3MSPTableCache {
public:
    MG3MSPTableCache() : m_valid(false) {}
    virtual ~MG3MSPTableCache();
    bool m_valid;
};

class MG3PartialMSPTableCache : public MG3MSPTableCache {
public:
    explicit MG3PartialMSPTableCache(MG3ImageInfo const& info);

    MG3ImageInfo const& m_info;
    MG3PlaneDesc m_desc;
    unsigned short m_row;
    unsigned short m_column;
    long long m_lengthPosition;
    long long m_planePosition;
};

// One entry per subblock row and a bit per subblock; the rest is found by walking the length
// codes of the row forward (data-first planesets only).
class MG3PartialMSPTable : public MG3MSPTable {
public:
    static MG3PartialMSPTable* create(MG3ImageInfo const& info);
    ~MG3PartialMSPTable() override;

    LT_STATUS addMSP(MG3PlaneDesc const& desc, MG3PlaneOffset const& offset) override;
    LT_STATUS lookupMSP(MG3PlaneDesc const& desc, MG3FilePlaneReader& reader, bool& found, MG3PlaneDesc& outDesc,
                        long long& outPlanePosition, long long& outLengthPosition) override;
    using MG3MSPTable::lookupMSP;
    unsigned long long getMemoryUsage() const override;

    static unsigned char const s_setMask[8];

private:
    struct RowEntry {
        long long planePosition;
        long long lengthPosition;
        unsigned short column;
        unsigned short band;
        unsigned char plane;
        std::unique_ptr<unsigned char[]> columns;
    };

    explicit MG3PartialMSPTable(MG3ImageInfo const& info);

    unsigned int m_numSubbands;
    std::unique_ptr<std::unique_ptr<std::unique_ptr<RowEntry>[]>[]> m_rows;
    unsigned long long m_memory;
};

class MG3PlaneStore {
public:
    explicit MG3PlaneStore(MG3ImageInfo const& info) : m_info(info) {}
    virtual ~MG3PlaneStore();
    MG3PlaneStore(MG3PlaneStore const&) = delete;
    MG3PlaneStore& operator=(MG3PlaneStore const&) = delete;

    MG3ImageInfo const& getImageInfo() const { return m_info; }

protected:
    MG3ImageInfo const& m_info;
};

// Filled once by initialize, then only read (by any number of clients, each with its reader).
class MG3FilePlaneStore : public MG3PlaneStore {
public:
    MG3FilePlaneStore(MG3ImageInfo const& info, MG3MemoryModel memoryModel);
    ~MG3FilePlaneStore() override;

    // Reads every length code with the reader. 2015 for a model other than full or partial,
    // 2012 when memory runs out, else the reader's statuses.
    LT_STATUS initialize(MG3FilePlaneReader& reader);
    // From the readers: the first coded plane of each run of one subblock's planes is kept.
    LT_STATUS addData(MG3PlaneDesc const& desc, MG3PlaneOffset const& offset);
    LT_STATUS hasSubblockData(MG3PlaneDesc const& desc, MG3FilePlaneReader& reader, bool& found);
    // Clears the bands x 32 planes, then reads the subblock's planes when it has any.
    LT_STATUS getSubblockData(MG3PlaneDesc const& desc, MG3FilePlaneReader& reader, bool& found,
                              MG3PlaneData* planes);

    MG3MemoryModel getMemoryModel() const { return m_memoryModel; }
    MG3MSPTable const* getTable() const { return m_table.get(); }

private:
    std::unique_ptr<MG3MSPTable> m_table;
    unsigned int m_numSubbands;
    unsigned short m_numBands;
    unsigned char m_numPlanes;
    std::unique_ptr<unsigned int[]> m_subblockCounts;
    MG3PlaneDesc m_lastAdded;
    bool m_hasLastAdded;
    MG3MemoryModel m_memoryModel;
};

// What a decoder stage asks for planes. Plane arrays have bands x 32 slots (plane p of band b in
// slot b * 32 + p).
class MG3PlaneStoreClient {
public:
    MG3PlaneStoreClient(MG3PlaneStore const& store, LTLock* lock);
    virtual ~MG3PlaneStoreClient();
    MG3PlaneStoreClient(MG3PlaneStoreClient const&) = delete;
    MG3PlaneStoreClient& operator=(MG3PlaneStoreClient const&) = delete;

    virtual bool hasSubblocksInRange(unsigned char subband, unsigned int first, unsigned int last) = 0;
    virtual bool havePlanesBeenUpdated() { return false; }

    // The subblock's planes; with unlock, those of a locked image come back deciphered, and
    // without the image's lock a locked image gives 2011.
    LT_STATUS getSubblockData(unsigned char subband, unsigned int subblock, MG3PlaneData* planes, bool unlock);

    MG3ImageInfo const& getImageInfo() const { return m_info; }
    LTLock* getLock() const { return m_lock; }

protected:
    virtual LT_STATUS getSubblockDataInternal(unsigned char subband, unsigned int subblock,
                                              MG3PlaneData* planes) = 0;
    // Deciphers one plane in place through the image's lock.
    LT_STATUS unlockPlane(MG3PlaneDesc const& desc, MG3PlaneData& plane);

    MG3PlaneStore const& m_store;
    MG3ImageInfo const& m_info;
    LTLock* m_lock;
};

class MG3FilePlaneStoreClient : public MG3PlaneStoreClient {
public:
    // Takes the reader.
    MG3FilePlaneStoreClient(MG3FilePlaneStore& store, MG3FilePlaneReader* reader, LTLock* lock);
    ~MG3FilePlaneStoreClient() override;

    // True as soon as one subblock of first..last has data or its look-up fails.
    bool hasSubblocksInRange(unsigned char subband, unsigned int first, unsigned int last) override;

    LT_STATUS openStream() { return m_reader->openStream(); }
    LT_STATUS closeStream() { return m_reader->closeStream(); }
    MG3FilePlaneReader& getReader() const { return *m_reader; }

protected:
    LT_STATUS getSubblockDataInternal(unsigned char subband, unsigned int subblock, MG3PlaneData* planes) override;

private:
    MG3FilePlaneStore& m_fileStore;
    std::unique_ptr<MG3FilePlaneReader> m_reader;
};

} // namespace DororoDire

#endif
