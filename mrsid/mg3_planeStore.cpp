// Where every subblock's first coded plane lies (the full and the partial position tables), the
// plane store that keeps them, and the clients through which a decoder reads a subblock's planes.
#include "mrsid/mg3_planeStore.h"

#include "mrsid/mg3_lock.h"
#include "mrsid/mg3_planesetPacket.h"

#include <algorithm>
#include <new>

namespace DororoDire {

namespace {

// Whether plane (band, plane) comes before (otherBand, otherPlane), band first.
bool before(unsigned int band, unsigned int plane, unsigned int otherBand, unsigned int otherPlane)
{
    // Ordering is by band and then by plane: (0, 5) comes before (1, 0), and (1, 3) before (1, 4).
    // Equal planes give false, so a request for exactly the recorded plane still counts as found.
    return band < otherBand || (band == otherBand && plane < otherPlane);
}

} // namespace

MG3MSPTable::~MG3MSPTable() = default;

// For callers that only need to know whether there is data: the full look-up runs and its
// descriptor and positions are dropped.
LT_STATUS MG3MSPTable::lookupMSP(MG3PlaneDesc const& desc, MG3FilePlaneReader& reader, bool& found)
{
    MG3PlaneDesc outDesc;
    long long planePosition = 0;
    long long lengthPosition = 0;
    return lookupMSP(desc, reader, found, outDesc, planePosition, lengthPosition);
}

// ---------------------------------------------------------------------------------------------
// Full table

MG3FullMSPTable::MG3FullMSPTable(MG3ImageInfo const& info, unsigned int numSubbands, unsigned int const* subblockCounts)
    : MG3MSPTable(info), m_numSubbands(numSubbands), m_subblockCounts(subblockCounts), m_numEntries(0),
      m_lastBlockUsed(kBlockEntries)
{
}

MG3FullMSPTable::~MG3FullMSPTable() = default;

// The table keeps the pointer to the counts, not a copy, so the array must outlive it. No slots
// are allocated here; addMSP makes them as subbands receive data.
MG3FullMSPTable* MG3FullMSPTable::create(MG3ImageInfo const& info, unsigned int numSubbands,
                                         unsigned int const* subblockCounts, unsigned short, unsigned char)
{
    if (subblockCounts == nullptr)
        return nullptr;
    return new (std::nothrow) MG3FullMSPTable(info, numSubbands, subblockCounts);
}

MG3FullMSPTable::Entry* MG3FullMSPTable::find(MG3PlaneDesc const& desc) const
{
    // The tests run in this order because the outer array is null until the first addMSP, and a
    // subband's slot array is null until that subband has an entry. A null result means no
    // recorded data.
    if (!m_table || desc.subband >= m_numSubbands || !m_table[desc.subband] ||
        desc.subblock >= m_subblockCounts[desc.subband])
        return nullptr;
    return m_table[desc.subband][desc.subblock];
}

// Slot arrays and entry blocks are made on demand, so a subband without data costs one null
// pointer. After a failed allocation, whatever was already built stays valid and the same add can
// be repeated.
LT_STATUS MG3FullMSPTable::addMSP(MG3PlaneDesc const& desc, MG3PlaneOffset const& offset)
{
    if (desc.subband >= m_numSubbands || desc.subblock >= m_subblockCounts[desc.subband])
        return LT_STS_MG3_InvalidRequest;
    if (!m_table) {
        m_table.reset(new (std::nothrow) std::unique_ptr<Entry*[]>[m_numSubbands]);
        if (!m_table)
            return LT_STS_MG3_OutOfMemory;
    }
    std::unique_ptr<Entry*[]>& slots = m_table[desc.subband];
    if (!slots) {
        // The trailing parentheses set the slots to null. Without them find and the duplicate test
        // below would read indeterminate pointers.
        slots.reset(new (std::nothrow) Entry*[m_subblockCounts[desc.subband]]());
        if (!slots)
            return LT_STS_MG3_OutOfMemory;
    }
    // The first position recorded for a subblock stays; a later add for it succeeds without
    // changing anything.
    if (slots[desc.subblock] != nullptr)
        return LT_STS_Success;
    // The counter starts at kBlockEntries, so the very first add also opens a block. With 1,024
    // entries per block, the 1,025th add opens the second one and takes its index 0. Growth of the
    // vector moves only the owning pointers, so the Entry addresses held in the slots stay valid.
    if (m_lastBlockUsed == kBlockEntries) {
        std::unique_ptr<Entry[]> block(new (std::nothrow) Entry[kBlockEntries]);
        if (!block)
            return LT_STS_MG3_OutOfMemory;
        // If the vector cannot grow, the local pointer still owns the block and frees it on
        // return. The counter is still kBlockEntries then, so the next add tries for a block
        // again.
        try {
            m_blocks.push_back(std::move(block));
        } catch (std::bad_alloc const&) {
            return LT_STS_MG3_OutOfMemory;
        }
        m_lastBlockUsed = 0;
    }
    Entry& entry = m_blocks.back()[m_lastBlockUsed++];
    entry.planePosition = offset.planePosition;
    entry.lengthPosition = offset.lengthPosition;
    entry.band = desc.band;
    entry.plane = desc.plane;
    ++m_numEntries;
    slots[desc.subblock] = &entry;
    return LT_STS_Success;
}

// The reader is not needed, as every position is in memory. When nothing is found the output
// arguments keep their old values, unlike in the partial table, which clears them.
LT_STATUS MG3FullMSPTable::lookupMSP(MG3PlaneDesc const& desc, MG3FilePlaneReader&, bool& found,
                                     MG3PlaneDesc& outDesc, long long& outPlanePosition, long long& outLengthPosition)
{
    Entry const* entry = find(desc);
    // With (1, 4) recorded, a request for (1, 6) is found and returns (1, 4), while a request for
    // (1, 3) is not found.
    found = entry != nullptr && !before(desc.band, desc.plane, entry->band, entry->plane);
    if (found) {
        outDesc = MG3PlaneDesc(desc.subband, desc.subblock, entry->band, entry->plane);
        outPlanePosition = entry->planePosition;
        outLengthPosition = entry->lengthPosition;
    }
    return LT_STS_Success;
}

unsigned long long MG3FullMSPTable::getMemoryUsage() const
{
    // Blocks count at full size even when the last one is partly used, and the vector counts by
    // capacity. sizeof does not evaluate m_blocks[0], so an empty vector is fine here.
    unsigned long long bytes = sizeof(*this) + m_blocks.capacity() * sizeof(m_blocks[0]) +
                               m_blocks.size() * static_cast<unsigned long long>(kBlockEntries) * sizeof(Entry);
    if (m_table) {
        bytes += m_numSubbands * sizeof(m_table[0]);
        for (unsigned int u = 0; u < m_numSubbands; ++u)
            if (m_table[u])
                bytes += static_cast<unsigned long long>(m_subblockCounts[u]) * sizeof(Entry*);
    }
    return bytes;
}

// ---------------------------------------------------------------------------------------------
// Partial table

MG3MSPTableCache::~MG3MSPTableCache() = default;

// The base class starts with m_valid false; until a walk sets it, the row, column and positions
// mean nothing.
MG3PartialMSPTableCache::MG3PartialMSPTableCache(MG3ImageInfo const& info)
    : m_info(info), m_row(0), m_column(0), m_lengthPosition(0), m_planePosition(0)
{
    m_desc.invalidate();
}

// Bit masks for a row's columns, lowest bit first: column 10 is byte 1, mask 4.
unsigned char const MG3PartialMSPTable::s_setMask[8] = {1, 2, 4, 8, 16, 32, 64, 128};

// m_memory starts with the object itself and grows with each allocation, so getMemoryUsage needs
// no traversal. New allocations must be added to it by hand.
MG3PartialMSPTable::MG3PartialMSPTable(MG3ImageInfo const& info)
    : MG3MSPTable(info), m_numSubbands(info.getNumSubbands()), m_memory(sizeof(*this))
{
}

MG3PartialMSPTable::~MG3PartialMSPTable() = default;

MG3PartialMSPTable* MG3PartialMSPTable::create(MG3ImageInfo const& info)
{
    std::unique_ptr<MG3PartialMSPTable> table(new (std::nothrow) MG3PartialMSPTable(info));
    if (!table)
        return nullptr;
    table->m_rows.reset(new (std::nothrow) std::unique_ptr<std::unique_ptr<RowEntry>[]>[table->m_numSubbands]);
    if (!table->m_rows)
        return nullptr;
    table->m_memory += table->m_numSubbands * sizeof(table->m_rows[0]);
    return table.release();
}

// The first subblock added in a row supplies the row's positions; later ones only set their bit.
// Since look-ups walk forward from that entry, the row's leftmost subblock with data has to be
// added first.
LT_STATUS MG3PartialMSPTable::addMSP(MG3PlaneDesc const& desc, MG3PlaneOffset const& offset)
{
    if (desc.subband >= m_numSubbands || desc.subblock >= m_info.getNumSubblocks(desc.subband))
        return LT_STS_MG3_InvalidRequest;
    std::unique_ptr<std::unique_ptr<RowEntry>[]>& rows = m_rows[desc.subband];
    unsigned int const rowCount = m_info.getSubblockRows(desc.subband);
    if (!rows) {
        rows.reset(new (std::nothrow) std::unique_ptr<RowEntry>[rowCount]);
        if (!rows)
            return LT_STS_MG3_OutOfMemory;
        m_memory += rowCount * sizeof(rows[0]);
    }
    unsigned short row = 0;
    unsigned short column = 0;
    m_info.getSubblockRowCol(desc.subband, desc.subblock, row, column);
    std::unique_ptr<RowEntry>& entry = rows[row];
    if (!entry) {
        // Rounded up to whole bytes: 17 columns need (17 + 7) / 8 = 3.
        unsigned int const bytes = (m_info.getSubblockCols(desc.subband) + 7u) / 8u;
        // The initializers follow RowEntry's field order, plane position before length position.
        // Both have the same type, so swapping them would compile unnoticed.
        entry.reset(new (std::nothrow) RowEntry{offset.planePosition, offset.lengthPosition, column, desc.band,
                                                desc.plane, nullptr});
        if (!entry)
            return LT_STS_MG3_OutOfMemory;
        entry->columns.reset(new (std::nothrow) unsigned char[bytes]());
        if (!entry->columns) {
            // An entry without its bitmap must not stay in the row, because later adds and
            // look-ups use columns without testing it.
            entry.reset();
            return LT_STS_MG3_OutOfMemory;
        }
        m_memory += sizeof(RowEntry) + bytes;
    }
    entry->columns[column / 8] = static_cast<unsigned char>(entry->columns[column / 8] | s_setMask[column % 8]);
    return LT_STS_Success;
}

// Answers from the bitmap when it can, then from the row's entry or the reader's cached place, and
// only then walks the length codes. The table itself is not changed; the remembered place belongs
// to the reader, so readers do not disturb each other's walks.
LT_STATUS MG3PartialMSPTable::lookupMSP(MG3PlaneDesc const& desc, MG3FilePlaneReader& reader, bool& found,
                                        MG3PlaneDesc& outDesc, long long& outPlanePosition,
                                        long long& outLengthPosition)
{
    // A null cache and one of another type both end up here as null, and a new one is then set on
    // the reader.
    auto* cache = dynamic_cast<MG3PartialMSPTableCache*>(reader.getMSPTableCache());
    if (cache == nullptr) {
        cache = new (std::nothrow) MG3PartialMSPTableCache(m_info);
        if (cache == nullptr)
            return LT_STS_MG3_OutOfMemory;
        reader.setMSPTableCache(cache);
    }
    // The outputs are cleared before the early returns; a subblock without data is a success with
    // found false.
    found = false;
    outDesc = MG3PlaneDesc();
    outPlanePosition = 0;
    outLengthPosition = 0;
    if (desc.subband >= m_numSubbands || !m_rows[desc.subband] ||
        desc.subblock >= m_info.getNumSubblocks(desc.subband))
        return LT_STS_Success;
    unsigned short row = 0;
    unsigned short column = 0;
    m_info.getSubblockRowCol(desc.subband, desc.subblock, row, column);
    // A missing row entry or a clear bit settles the question without reading the stream.
    RowEntry const* entry = m_rows[desc.subband][row].get();
    if (entry == nullptr || (entry->columns[column / 8] & s_setMask[column % 8]) == 0)
        return LT_STS_Success;

    // Subblocks are numbered along the row, so subtracting the column gives the row's first one.
    // For subblock 23 in column 3 that is 20, and an entry in column 1 makes the walk start at 21.
    unsigned int const rowFirst = desc.subblock - column;
    MG3PlaneDesc start(desc.subband, rowFirst + entry->column, entry->band, entry->plane);
    long long startLength = entry->lengthPosition;
    long long startPlane = entry->planePosition;
    // The cached place serves only in the same row and at or before the target. With column 5
    // cached, a request for column 7 walks on from 5, but one for column 3 starts again at the
    // row's entry.
    if (cache->m_valid && cache->m_desc.subband == desc.subband && cache->m_row == row && cache->m_column <= column) {
        start = cache->m_desc;
        startLength = cache->m_lengthPosition;
        startPlane = cache->m_planePosition;
    }
    // The start is already the wanted subblock, so no walk is needed and the cache stays as it is.
    if (start.subblock == desc.subblock) {
        found = !before(desc.band, desc.plane, start.band, start.plane);
        if (found) {
            outDesc = start;
            outPlanePosition = startPlane;
            outLengthPosition = startLength;
        }
        return LT_STS_Success;
    }

    MG3PlaneDesc walked;
    long long walkedLength = 0;
    long long walkedPlane = 0;
    // On failure the cache keeps its previous place and found stays false.
    LT_STATUS const status =
        reader.advanceToSubblock(start, startLength, startPlane, desc.subblock, walked, walkedLength, walkedPlane);
    if (status != LT_STS_Success)
        return status;
    // Two zero positions mean the walk reached no plane, and such a result must not replace the
    // cached place.
    if (walkedLength != 0 || walkedPlane != 0) {
        cache->m_desc = walked;
        // Row and column come from where the walk ended, which need not be the requested subblock.
        m_info.getSubblockRowCol(walked.subband, walked.subblock, cache->m_row, cache->m_column);
        cache->m_lengthPosition = walkedLength;
        cache->m_planePosition = walkedPlane;
        cache->m_valid = true;
    }
    found = (walkedLength != 0 || walkedPlane != 0) && walked.subblock == desc.subblock &&
            !before(desc.band, desc.plane, walked.band, walked.plane);
    if (found) {
        outDesc = walked;
        outPlanePosition = walkedPlane;
        outLengthPosition = walkedLength;
    }
    return LT_STS_Success;
}

unsigned long long MG3PartialMSPTable::getMemoryUsage() const { return m_memory; }

// ---------------------------------------------------------------------------------------------
// Stores

MG3PlaneStore::~MG3PlaneStore() = default;

MG3FilePlaneStore::MG3FilePlaneStore(MG3ImageInfo const& info, MG3MemoryModel memoryModel)
    : MG3PlaneStore(info), m_numSubbands(info.getNumSubbands()), m_numBands(info.getNumBands()),
      m_numPlanes(info.getNumPlanes()), m_hasLastAdded(false), m_memoryModel(memoryModel)
{
    m_lastAdded.invalidate();
}

MG3FilePlaneStore::~MG3FilePlaneStore() = default;

// The counts must be filled before the table is made, because the full table keeps a pointer to
// them. The reader then goes through the length codes from the start of the planes and hands
// positions back through addData.
LT_STATUS MG3FilePlaneStore::initialize(MG3FilePlaneReader& reader)
{
    m_subblockCounts.reset(new (std::nothrow) unsigned int[m_numSubbands]);
    if (!m_subblockCounts)
        return LT_STS_MG3_OutOfMemory;
    for (unsigned int u = 0; u < m_numSubbands; ++u)
        m_subblockCounts[u] = m_info.getNumSubblocks(u);
    if (m_memoryModel == MG3_MEMORY_MODEL_FULL)
        m_table.reset(MG3FullMSPTable::create(m_info, m_numSubbands, m_subblockCounts.get(), m_numBands, m_numPlanes));
    else if (m_memoryModel == MG3_MEMORY_MODEL_PARTIAL)
        m_table.reset(MG3PartialMSPTable::create(m_info));
    else
        return LT_STS_MG3_NotForLayout;
    if (!m_table)
        return LT_STS_MG3_OutOfMemory;
    // Forgets the last run, so that the first plane of this pass is not taken for its
    // continuation.
    m_hasLastAdded = false;
    m_lastAdded.invalidate();

    LT_STATUS status = reader.openStream();
    if (status != LT_STS_Success)
        return status;
    status = reader.readAllPlaneLengths(*this, reader.getPlanesetPacket().getPlanesStart());
    // The stream is closed even after a failed read. The read's status wins; the closing status is
    // returned only when reading succeeded.
    LT_STATUS const closed = reader.closeStream();
    return status != LT_STS_Success ? status : closed;
}

// Planes (0, 7) and (0, 6) of subblock 4 followed by one of subblock 5 give two addMSP calls, for
// the first and the third. A subblock that returns in a later run reaches the table again, which
// keeps its earlier position.
LT_STATUS MG3FilePlaneStore::addData(MG3PlaneDesc const& desc, MG3PlaneOffset const& offset)
{
    if (m_hasLastAdded && m_lastAdded.subband == desc.subband && m_lastAdded.subblock == desc.subblock)
        return LT_STS_Success;
    m_lastAdded = desc;
    m_hasLastAdded = true;
    return m_table ? m_table->addMSP(desc, offset) : LT_STS_MG3_InvalidRequest;
}

LT_STATUS MG3FilePlaneStore::hasSubblockData(MG3PlaneDesc const& desc, MG3FilePlaneReader& reader, bool& found)
{
    found = false;
    return m_table ? m_table->lookupMSP(desc, reader, found) : LT_STS_Success;
}

LT_STATUS MG3FilePlaneStore::getSubblockData(MG3PlaneDesc const& desc, MG3FilePlaneReader& reader, bool& found,
                                             MG3PlaneData* planes)
{
    // Clearing comes before any return, so no planes of a previous subblock remain in the array,
    // whatever the status. The array must hold m_numBands x 32 slots.
    clearPlanes(planes, static_cast<unsigned long long>(m_numBands) * 32);
    found = false;
    if (!m_table)
        return LT_STS_Success;
    MG3PlaneDesc first;
    long long planePosition = 0;
    long long lengthPosition = 0;
    LT_STATUS const status = m_table->lookupMSP(desc, reader, found, first, planePosition, lengthPosition);
    if (status != LT_STS_Success || !found)
        return status;
    // Reading begins at the plane the table returned, not at the requested one, since the
    // positions belong to that plane.
    return reader.readPlanesFromSubblock(MG3PlaneOffset{planePosition, lengthPosition}, first, planes);
}

// ---------------------------------------------------------------------------------------------
// Clients

MG3PlaneStoreClient::MG3PlaneStoreClient(MG3PlaneStore const& store, LTLock* lock)
    : m_store(store), m_info(store.getImageInfo()), m_lock(lock)
{
}

MG3PlaneStoreClient::~MG3PlaneStoreClient() = default;

// Locked planes come back still enciphered when unlock is false. If deciphering fails partway, the
// planes before the failing one are already deciphered and the later ones are not.
LT_STATUS MG3PlaneStoreClient::getSubblockData(unsigned char subband, unsigned int subblock, MG3PlaneData* planes,
                                               bool unlock)
{
    LT_STATUS status = getSubblockDataInternal(subband, subblock, planes);
    if (status != LT_STS_Success || !unlock || !m_info.isLocked())
        return status;
    for (unsigned int band = 0; band < m_info.getNumBands(); ++band) {
        for (unsigned int plane = 0; plane < 32; ++plane) {
            MG3PlaneData& data = planes[band * 32 + plane];
            // Slots left clear by the read, and planes of size zero, have no bytes to decipher.
            // Band 2, plane 5 is slot 2 * 32 + 5 = 69.
            if ((data.flags & MG3PlaneData::kDataPresent) == 0 || data.size == 0)
                continue;
            status = unlockPlane(MG3PlaneDesc(subband, subblock, static_cast<unsigned short>(band),
                                              static_cast<unsigned char>(plane)),
                                 data);
            if (status != LT_STS_Success)
                return status;
        }
    }
    return LT_STS_Success;
}

LT_STATUS MG3PlaneStoreClient::unlockPlane(MG3PlaneDesc const& desc, MG3PlaneData& plane)
{
    // The lock is passed as an argument, so a null one is handed on too instead of being called
    // through.
    return LTLock::MyUnlock(m_lock, desc, plane);
}

// The client deletes the reader, which must not be null, but only refers to the store, which must
// outlive it.
MG3FilePlaneStoreClient::MG3FilePlaneStoreClient(MG3FilePlaneStore& store, MG3FilePlaneReader* reader, LTLock* lock)
    : MG3PlaneStoreClient(store, lock), m_fileStore(store), m_reader(reader)
{
}

MG3FilePlaneStoreClient::~MG3FilePlaneStoreClient() = default;

LT_STATUS MG3FilePlaneStoreClient::getSubblockDataInternal(unsigned char subband, unsigned int subblock,
                                                           MG3PlaneData* planes)
{
    bool found = false;
    // The invalid band and plane ask for the first coded plane. The found result is dropped: a
    // subblock without data is a success with all planes cleared.
    return m_fileStore.getSubblockData(
        MG3PlaneDesc(subband, subblock, MG3PlaneDesc::m_invalid_component, MG3PlaneDesc::m_invalid_plane), *m_reader,
        found, planes);
}

bool MG3FilePlaneStoreClient::hasSubblocksInRange(unsigned char subband, unsigned int first, unsigned int last)
{
    if (subband >= m_info.getNumSubbands() || last < first)
        return false;
    // Subblocks past the subband's last have no data.
    unsigned long long const count = m_info.getNumSubblocks(subband);
    // An exclusive end, cut to the subband: with 100 subblocks, 90..150 checks 90 to 99, and a
    // range starting at 100 or later checks none and gives false.
    unsigned long long const end = last < count ? static_cast<unsigned long long>(last) + 1 : count;
    for (unsigned long long s = first; s < end; ++s) {
        bool found = false;
        MG3PlaneDesc const desc(subband, static_cast<unsigned int>(s), MG3PlaneDesc::m_invalid_component,
                                MG3PlaneDesc::m_invalid_plane);
        // A failed look-up counts as data, so false means that every look-up made succeeded and
        // found nothing. Going upwards also lets the partial table continue from its cached place
        // within a row.
        if (m_fileStore.hasSubblockData(desc, *m_reader, found) != LT_STS_Success || found)
            return true;
    }
    return false;
}

} // namespace DororoDire
