// The bytes of one coded bit plane of an MG3 subblock, as the plane store hands them out.
#ifndef DORORODIRE_MG3PLANEDATA_H
#define DORORODIRE_MG3PLANEDATA_H

#include "mrsid/lt_ioStreamReader.h"
#include "mrsid/lt_ioStreamWriter.h"
#include "mrsid/lt_status.h"

namespace DororoDire {

// A plain record: copies share the buffer, and whoever holds the owning copy frees it with
// deleteBuffer. Plane arrays have 32 slots per band (slot band * 32 + plane).
struct MG3PlaneData {
    enum : unsigned char {
        kLengthsPresent = 0x80,
        kDataPresent = 0x40,
        kOwned = 0x04,
        kRaw = 0x02,
    };

    // Frees the old buffer first. A buffer of size 0 is no data: an owned one is freed at once.
    void set(unsigned char* buffer, bool owned, unsigned int size, unsigned short optimizationValue, bool raw);
    // Frees an owned buffer and forgets the pointer; the flags stay.
    void deleteBuffer();
    // Takes its own copy of other's bytes; 2012 when they cannot be allocated.
    LT_STATUS performDeepCopy(MG3PlaneData const& other);
    // The number of data bytes whose lowest bit is 1.
    unsigned int checksum() const;

    // The plane record: flag byte, then with lengths the size (base 128, least significant group
    // first) and the optimization value, the key id in keyIdWidth bytes (1, 2 or 4; others
    // none), and with data the bytes. 2002 on a short write.
    LT_STATUS write(LTIOStreamWriter<true>& writer, bool writeLengths, bool writeData, unsigned char keyIdWidth) const;
    // 2001 on a short read, 2010 for a size code of more than 8 bytes, 2005 for a size beyond 32
    // bits, 2012 when the data cannot be allocated.
    LT_STATUS read(LTIOStreamReader<true>& reader, bool& lengthsPresent, bool& dataPresent,
                   unsigned char keyIdWidth);

    unsigned char* data = nullptr;
    unsigned int size = 0;
    unsigned int keyId = 0;
    unsigned short optimizationValue = 0;
    unsigned char flags = 0;
};

// Clears a subblock's plane array: buffers freed, no lengths, no data.
void clearPlanes(MG3PlaneData* planes, unsigned long long count);

} // namespace DororoDire

#endif
