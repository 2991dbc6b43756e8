// The GeoTIFF key directory: GeoKeyDirectoryTag 34735 with its parameters in 34736 and 34737,
// held as a list of keys and loaded from or saved into a TIFF directory.
#ifndef DORORODIRE_LTI_GEOTIFFDIRECTORY_H
#define DORORODIRE_LTI_GEOTIFFDIRECTORY_H

#include "mrsid/lt_status.h"
#include "mrsid/lti_ifd.h"

namespace DororoDire {

// Keys are kept in ascending id order, no id twice. A key is a SHORT (TIFF type 3), DOUBLE (12)
// or ASCII (2) key with count values in this machine's byte order; an ASCII key's count
// includes its terminating zero byte.
//
// Loading insists on a well-formed directory: 34735 SHORT with at least 4 values, 34736 DOUBLE,
// 34737 ASCII, every key inside its entry, no ASCII key of count 0, and the keys of one
// parameter entry together no longer than it (keys that overlap would otherwise copy one small
// entry any number of times). Otherwise 1, keeping the keys loaded before. A key stored in the
// directory itself holds one value. 8 when memory runs out.
class GeoTIFFDirectory {
public:
    class GeoKey {
    public:
        GeoKey();
        // Copies count values of the type from data when it is not null (else zeros). Throws
        // LTUtilException with 8 when they cannot be held.
        GeoKey(unsigned short id, unsigned short type, unsigned short count, void const* data);
        ~GeoKey();
        GeoKey(GeoKey const&) = delete;
        GeoKey& operator=(GeoKey const&) = delete;

        unsigned short id;
        unsigned short type;
        unsigned short count;
        GeoKey* next;
        // A new[] block of count x IFD::typeBytes(type) bytes, null when that is 0.
        unsigned char* data;
    };

    GeoTIFFDirectory();
    ~GeoTIFFDirectory();
    GeoTIFFDirectory(GeoTIFFDirectory const&) = delete;
    GeoTIFFDirectory& operator=(GeoTIFFDirectory const&) = delete;

    unsigned int getNumKeys() const { return mNumKeys; }
    // In id order; null past the end.
    GeoKey* getGeoKey(unsigned int index) const;
    GeoKey* findGeoKey(unsigned short id) const;
    // Takes the key (null: 2) and puts it in id order, a key of the same id destroyed and
    // replaced in its place.
    LT_STATUS addGeoKey(GeoKey* key);

    // The keys of entry 34735 (none when it is absent).
    LT_STATUS load(IFD const& ifd);
    // Entries 34735, 34736 (when there are DOUBLE keys) and 34737 (when there are ASCII keys),
    // replacing those of the directory; nothing without keys. 1 for a key of another type, or
    // parameters past the 16-bit offsets of the key directory, before anything is added.
    LT_STATUS save(IFD& ifd) const;

private:
    GeoKey* mHead;
    GeoKey* mTail;
    unsigned int mNumKeys;
};

} // namespace DororoDire

#endif
