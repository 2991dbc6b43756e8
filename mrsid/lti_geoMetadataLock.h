// The section in which the MrSID support calls GDAL and libgeotiff: the geo-metadata mutex held
// and the calling thread's numbers in the "C" conventions.
#ifndef DORORODIRE_LTI_GEOMETADATALOCK_H
#define DORORODIRE_LTI_GEOMETADATALOCK_H

#include "mrsid/lt_status.h"

namespace DororoDire {

// Locks LTIGeoMetadataUtils::mutex() (not recursive: a thread that holds it gets 3021 instead
// of hanging), then gives the calling thread a locale whose LC_NUMERIC is "C" and whose other
// categories are the thread's own; the destructor puts the thread's locale back and unlocks.
// Other threads keep their locales: the switch is the thread's, never the process's.
//
// status(): 0, the lock's failure, 8 when the thread's locale cannot be copied, or 3100 when the
// "C" numeric locale cannot be made; on any failure nothing stays locked or switched. With
// `strictLocale` false a locale that cannot be switched is no failure: the section then runs
// in the thread's locale.
class LTIGeoMetadataLock {
public:
    explicit LTIGeoMetadataLock(bool strictLocale = true);
    ~LTIGeoMetadataLock();
    LTIGeoMetadataLock(LTIGeoMetadataLock const&) = delete;
    LTIGeoMetadataLock& operator=(LTIGeoMetadataLock const&) = delete;

    LT_STATUS status() const { return mStatus; }

private:
    LT_STATUS mStatus;
    bool mLocked;
    void* mSaved;
    void* mNumericC;
};

} // namespace DororoDire

#endif
