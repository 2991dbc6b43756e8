// What the MrSID readers of both generations share: usage settings, generation sniffing and the
// colour table, dynamic range, default pixels and georeference taken from an image's metadata.
#ifndef DORORODIRE_MRSIDIMAGEREADERBASE_H
#define DORORODIRE_MRSIDIMAGEREADERBASE_H

#include "mrsid/lt_fileSpec.h"
#include "mrsid/lt_ioStreamInf.h"
#include "mrsid/lt_status.h"
#include "mrsid/lti_geoImageReader.h"
#include "mrsid/lti_metadataDatabase.h"
#include "mrsid/lti_pixel.h"
#include "mrsid/lti_pixelLookupTable.h"

namespace DororoDire {

enum MrSIDMemoryUsage : unsigned int {
    MRSID_MEMORY_USAGE_INVALID = 0,
    MRSID_MEMORY_USAGE_DEFAULT = 1,
    MRSID_MEMORY_USAGE_LOW = 2,
    MRSID_MEMORY_USAGE_MEDIUM = 3,
    MRSID_MEMORY_USAGE_HIGH = 4,
};

// 2 keeps an MG3 container's file stream open between uses.
enum MrSIDStreamUsage : unsigned int {
    MRSID_STREAM_USAGE_INVALID = 0,
    MRSID_STREAM_USAGE_DEFAULT = 1,
    MRSID_STREAM_USAGE_KEEPOPEN = 2,
    MRSID_STREAM_USAGE_CREATE = 3,
};

class MrSIDPasswordDelegate;
class MrSIDSimplePasswordDelegate;

class MrSIDImageReaderBase : public LTIGeoImageReader {
public:
    ~MrSIDImageReaderBase() override;

    LT_STATUS initialize() override;
    virtual unsigned char getNumLevels() const = 0;
    virtual bool isLocked() const = 0;
    virtual LT_STATUS getVersion(unsigned char& major, unsigned char& minor, unsigned char& tweak,
                                 char& letter) const = 0;

    // 2 for the generation bytes 1 and 2, 3 for 3; 50607 for anything else (version 0). The
    // stream is read at its position and left at offset 0; a short read gives its last error.
    static LT_STATUS getSidVersion(LTIOStreamInf& stream, unsigned char& version);
    // 50607 when the file cannot be opened.
    static LT_STATUS getSidVersion(LTFileSpec const& file, unsigned char& version);

    // Tag 104 as a table the caller owns (null without the tag): a two-dimensional UINT8, UINT16
    // or FLOAT32 record of [bands][entries], bands 1 or 3, band after band. 50605 for a record that
    // is not an array, 50602 for other types or shapes, 8 when the table cannot be made.
    static LT_STATUS setupClutFromMetadata(LTIMetadataDatabase const& db, LTIPixelLookupTable*& table);
    // Both pixels the caller's; null where the metadata holds no value (50503 is no failure).
    static LT_STATUS setupDefaultPixelFromMetadata(LTIMetadataDatabase& db, LTIPixel const& prototype,
                                                   LTIPixel*& background, LTIPixel*& noData);
    // Found when the metadata has both the window and the level tags.
    LT_STATUS setupDynamicRangeFromMetadata(bool& found, double& min, double& max);
    // The georeference the metadata holds, when it has one, becomes the image's; without a WKT
    // of its own it takes the first that the GeoTIFF, DOQ or IMG records yield.
    LT_STATUS updateGeoCoordFromMetadata();
    // The image's georeference into its metadata.
    LT_STATUS updateGeoMetadata();

    MrSIDMemoryUsage getMemoryUsage() const { return mMemoryUsage; }
    MrSIDStreamUsage getStreamUsage() const { return mStreamUsage; }
    // Not owned. A delegate becomes the process's source of passwords for locked images (its
    // provider is registered) until another registers or it is destroyed; null registers nothing.
    void setPasswordDelegate(MrSIDPasswordDelegate* delegate);
    MrSIDPasswordDelegate* getPasswordDelegate() const { return mPasswordDelegate; }
    // A fixed password through a delegate the reader owns until it is destroyed or given another
    // password. One of more than 255 bytes unlocks nothing. Throws LTUtilException(8).
    void setPassword(char const* password);

protected:
    MrSIDImageReaderBase(bool useWorldFile, MrSIDMemoryUsage memoryUsage, MrSIDStreamUsage streamUsage);
    // For a reader that chooses a lighter setting for the readers it makes.
    void setMemoryUsage(MrSIDMemoryUsage memoryUsage) { mMemoryUsage = memoryUsage; }

private:
    MrSIDMemoryUsage mMemoryUsage;
    MrSIDStreamUsage mStreamUsage;
    MrSIDPasswordDelegate* mPasswordDelegate = nullptr;
    MrSIDSimplePasswordDelegate* mOwnedDelegate = nullptr;
};

} // namespace DororoDire

#endif
