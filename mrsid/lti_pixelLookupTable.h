// A colour lookup table: the layout of one entry and a band-major table of entries.
#ifndef DORORODIRE_LTI_PIXELLOOKUPTABLE_H
#define DORORODIRE_LTI_PIXELLOOKUPTABLE_H

#include "mrsid/lti_pixel.h"

#include <memory>

namespace DororoDire {

// The value of band b for entry i is element i + b x tableSize. Tables exist for the layout data
// types Uint8, Sint8, Uint16, Sint16 and Float32; for any other type there is none. The table
// keeps the type and band count it was made for: after the layout is assigned another type or
// band count it acts as a table of an unsupported type until setTableEntries makes a new one.
// An entry index at or past the table size throws LTUtilException with 2, allocation failures
// with 8.
class LTIPixelLookupTable : public LTIPixel {
public:
    // A zero-filled table.
    LTIPixelLookupTable(LTIPixel const& entryLayout, unsigned int tableSize);
    LTIPixelLookupTable(LTIPixelLookupTable const& other);
    ~LTIPixelLookupTable() override;
    // Assigning a pixel changes the layout only.
    using LTIPixel::operator=;
    LTIPixelLookupTable& operator=(LTIPixelLookupTable const&) = delete;

    unsigned int getTableSize() const { return mTableSize; }
    // The band-major table in the layout's type; null when there is none.
    void const* getTableEntries() const;
    // A new table copied from numBands x tableSize values of the layout's type; null gives zeros.
    void setTableEntries(void const* entries);
    // Band b of `value`, read as the layout's type, into element index + b x tableSize. `value`
    // needs at least the layout's bands.
    void setTableEntry(unsigned int index, LTIPixel const& value);
    // A new pixel (the caller deletes it): the layout with the entry's values, or a plain copy of
    // the layout when there is no table.
    LTIPixel* getTableEntry(unsigned int index) const;

private:
    void init(void const* entries);
    bool hasTable() const;

    unsigned int mTableSize;
    std::unique_ptr<unsigned char[]> mTable;
    LTIDataType mTableType;
    unsigned short mTableBands;
};

} // namespace DororoDire

#endif
