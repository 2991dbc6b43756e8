// The reader of the classical metadata block of MrSID files.
#ifndef DORORODIRE_LTI_METADATACLASSICALREADER_H
#define DORORODIRE_LTI_METADATACLASSICALREADER_H

#include "mrsid/lt_ioStreamInf.h"
#include "mrsid/lt_status.h"
#include "mrsid/lti_metadataDatabase.h"
#include "mrsid/lti_metadataReader.h"

namespace DororoDire {

// The block, all numbers big-endian: a signed 16-bit word of at most 1, a 16-bit word, then
// records until one with an empty name or one named "IMAGE::EOM". A record is a 32-bit word, a
// zero-terminated name, a 32-bit type code (1 u8, 2 u16, 3 u32, 5 ASCII, 6 f32, 7 f64, 8 s8,
// 9 s16, 10 s32), a signed 32-bit value count, a 32-bit number of dimensions (at most 10), the
// dimensions, and the values (ASCII: that many zero-terminated strings). A record replaces an
// earlier one of its name; "IMAGE::SOM" and "IMAGE::EOM" are never stored.
//
// A block that is short, malformed (a bad type, a negative count, a count other than the product
// of the dimensions, a name over 4,096 bytes, more than 10 dimensions) or cannot be held in
// memory gives 50505, leaving the records read before it in the database.
class LTIMetadataClassicalReader : public LTIMetadataReader {
public:
    // Owns neither; reads nothing yet.
    LTIMetadataClassicalReader(LTIMetadataDatabase& database, LTIOStreamInf& stream);
    ~LTIMetadataClassicalReader() override;

    // One block from the stream's position.
    LT_STATUS read() override;

    // The longest record name taken.
    static unsigned int const kMaxNameLength = 4096;

private:
    LTIOStreamInf& mStream;
};

} // namespace DororoDire

#endif
