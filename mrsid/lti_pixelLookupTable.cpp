// A colour lookup table.
#include "mrsid/lti_pixelLookupTable.h"

#include "mrsid/lt_utilException.h"
#include "mrsid/lti_utils.h"

#include <cstring>
#include <new>

namespace DororoDire {

namespace {

// Stores a block of entries beside the pixel layout it inherits and hands single entries in and
// out as pixels. Both constructors and setTableEntries build the block through init, which also
// notes the data type and band count it was built for. The accessors then ask hasTable whether
// those notes still match the layout, so assigning another layout hides the block without freeing
// it. Types rejected here get no block at all.
bool tableTypeSupported(LTIDataType dataType)
{
    switch (dataType) {
    case LTIDataType::Uint8:
    case LTIDataType::Sint8:
    case LTIDataType::Uint16:
    case LTIDataType::Sint16:
    case LTIDataType::Float32:
        return true;
    default:
        return false;
    }
}

} // namespace

LTIPixelLookupTable::LTIPixelLookupTable(LTIPixel const& entryLayout, unsigned int tableSize)
    : LTIPixel(entryLayout), mTableSize(tableSize), mTableType(LTIDataType::Invalid), mTableBands(0)
{
    init(nullptr);
}

LTIPixelLookupTable::LTIPixelLookupTable(LTIPixelLookupTable const& other)
    : LTIPixel(other), mTableSize(other.mTableSize), mTableType(LTIDataType::Invalid), mTableBands(0)
{
    // A source whose table no longer fits its layout yields null here, so the copy starts with a
    // zero-filled table for the current layout.
    init(other.getTableEntries());
}

LTIPixelLookupTable::~LTIPixelLookupTable() = default;

void LTIPixelLookupTable::init(void const* entries)
{
    // Dropping the old block first means an unsupported type or a failed allocation leaves no
    // table.
    mTable.reset();
    mTableType = getDataType();
    mTableBands = getNumBands();
    if (!tableTypeSupported(mTableType))
        return;
    // At most 65535 bands x 2^32 entries x 4 bytes: no overflow in 64 bits.
    unsigned long long const bytes =
        static_cast<unsigned long long>(mTableBands) * mTableSize * LTIUtils::getNumBytes(mTableType);
    // Zero bands or a zero table size still give a non-null block, so hasTable holds for an empty
    // table.
    mTable.reset(new (std::nothrow) unsigned char[bytes]);
    if (!mTable)
        throw LTUtilException(LT_STS_OutOfMemory);
    if (entries != nullptr)
        std::memcpy(mTable.get(), entries, bytes);
    else
        std::memset(mTable.get(), 0, bytes);
}

bool LTIPixelLookupTable::hasTable() const
{
    return mTable && mTableType == getDataType() && mTableBands == getNumBands();
}

void const* LTIPixelLookupTable::getTableEntries() const
{
    return hasTable() ? mTable.get() : nullptr;
}

void LTIPixelLookupTable::setTableEntries(void const* entries)
{
    init(entries);
}

void LTIPixelLookupTable::setTableEntry(unsigned int index, LTIPixel const& value)
{
    // Checked before hasTable, so a bad index throws even without a table; surplus bands of value
    // are ignored.
    if (index >= mTableSize || value.getNumBands() < getNumBands())
        throw LTUtilException(LT_STS_BadParam);
    if (!hasTable())
        return;
    unsigned int const width = LTIUtils::getNumBytes(mTableType);
    for (unsigned short b = 0; b < mTableBands; ++b) {
        // With 256 entries, index 5 and band 2 give element 5 + 512 = 517, byte 1034 for Uint16.
        unsigned long long const element = index + static_cast<unsigned long long>(b) * mTableSize;
        // The typed getter of the layout's type reads the first `width` bytes of the value.
        std::memcpy(mTable.get() + element * width, value.getSample(b).getValueAddr(), width);
    }
}

LTIPixel* LTIPixelLookupTable::getTableEntry(unsigned int index) const
{
    if (index >= mTableSize)
        throw LTUtilException(LT_STS_BadParam);
    // The cast picks the base copy constructor, so the result carries the layout without the
    // table.
    auto* entry = new (std::nothrow) LTIPixel(static_cast<LTIPixel const&>(*this));
    if (entry == nullptr)
        throw LTUtilException(LT_STS_OutOfMemory);
    if (hasTable()) {
        unsigned int const width = LTIUtils::getNumBytes(mTableType);
        for (unsigned short b = 0; b < mTableBands; ++b) {
            unsigned long long const element = index + static_cast<unsigned long long>(b) * mTableSize;
            entry->setSampleValueAddr(b, mTable.get() + element * width);
        }
    }
    return entry;
}

} // namespace DororoDire
