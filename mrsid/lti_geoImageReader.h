// An image reader that may take its georeference from a world file.
#ifndef DORORODIRE_LTI_GEOIMAGEREADER_H
#define DORORODIRE_LTI_GEOIMAGEREADER_H

#include "mrsid/lt_fileSpec.h"
#include "mrsid/lt_ioStreamInf.h"
#include "mrsid/lt_status.h"
#include "mrsid/lti_imageReader.h"

namespace DororoDire {

// The base of the MrSID file readers.
class LTIGeoImageReader : public LTIImageReader {
public:
    ~LTIGeoImageReader() override;

    bool getUseWorldFile() const { return mUseWorldFile; }
    // Only when built to use world files: reads the stream when one is given, else the world
    // file beside imageFile (its suffix replaced, case ignored), into a copy of the current
    // georeference, which becomes the image's explicit one when found. Failures change nothing.
    LT_STATUS readWorldFile(LTFileSpec const* imageFile, LTIOStreamInf* worldFileStream, bool& found);
    LT_STATUS readWorldFile(LTFileSpec const& imageFile, bool& found);

protected:
    explicit LTIGeoImageReader(bool useWorldFile);

private:
    bool mUseWorldFile;
};

} // namespace DororoDire

#endif
