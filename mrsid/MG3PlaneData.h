// The bytes of one coded bit plane of an MG3 subblock, as the plane store hands them out.
#ifndef DORORODIRE_MG3PLANEDATA_H
#define DORORODIRE_MG3PLANEDATA_H

namespace DororoDire {

// The decoder reads the data, the size and the flags only.
struct MG3PlaneData {
    enum : unsigned char {
        kLengthsPresent = 0x80,
        kDataPresent = 0x40,
        kOwned = 0x04,
        kRaw = 0x02,
    };

    unsigned char* data = nullptr;
    unsigned int size = 0;
    unsigned int keyId = 0;
    unsigned short optimizationValue = 0;
    unsigned char flags = 0;
};

} // namespace DororoDire

#endif
