// The section in which the MrSID support calls GDAL and libgeotiff: the geo-metadata mutex held
// and the calling thread's numbers in the "C" conventions.
#include "mrsid/lti_geoMetadataLock.h"

#include "mrsid/lt_utilMutex.h"
#include "mrsid/lti_geoMetadataUtils.h"

#include <locale.h>

namespace DororoDire {

LTIGeoMetadataLock::LTIGeoMetadataLock(bool strictLocale)
    : mStatus(LT_STS_Success), mLocked(false), mSaved(nullptr), mNumericC(nullptr)
{
    mStatus = LTIGeoMetadataUtils::mutex()->lock();
    if (mStatus != LT_STS_Success)
        return;
    mLocked = true;
    locale_t const current = ::uselocale(static_cast<locale_t>(nullptr));
    locale_t const copy = ::duplocale(current);
    if (copy == static_cast<locale_t>(nullptr)) {
        if (strictLocale) {
            mStatus = LT_STS_OutOfMemory;
            LTIGeoMetadataUtils::mutex()->unlock();
            mLocked = false;
        }
        return;
    }
    // newlocale consumes the copy on success only.
    locale_t const numericC = ::newlocale(LC_NUMERIC_MASK, "C", copy);
    if (numericC == static_cast<locale_t>(nullptr)) {
        ::freelocale(copy);
        if (strictLocale) {
            mStatus = LT_STS_UTIL_LocaleFailed;
            LTIGeoMetadataUtils::mutex()->unlock();
            mLocked = false;
        }
        return;
    }
    mSaved = current;
    mNumericC = numericC;
    ::uselocale(numericC);
}

LTIGeoMetadataLock::~LTIGeoMetadataLock()
{
    if (mNumericC != nullptr) {
        ::uselocale(static_cast<locale_t>(mSaved));
        ::freelocale(static_cast<locale_t>(mNumericC));
    }
    if (mLocked)
        LTIGeoMetadataUtils::mutex()->unlock();
}

} // namespace DororoDire
