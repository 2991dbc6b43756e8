// The one reader that outside code opens for a MrSID file of either generation: it sniffs the
// generation, builds the generation's reader and forwards to it.
#ifndef DORORODIRE_MRSIDIMAGEREADER_H
#define DORORODIRE_MRSIDIMAGEREADER_H

#include "mrsid/MrSIDImageReaderBase.h"

namespace DororoDire {

class MG3Container;

// Built without touching the file; initialize() must follow and succeed before anything else but
// destruction. Generation-2 files are read by an MG2ImageReader, generation-3 files of one MG3
// image by an MG3SingleImageReader and those of several images (or of one embedded generation-2
// image) by an MG3CompositeImageReader; an MG3 file without images gives 2014.
class MrSIDImageReader : public MrSIDImageReaderBase {
public:
    // Copies the file spec; the stream is opened when needed. Throws LTUtilException(8).
    MrSIDImageReader(LTFileSpec const& file, bool useWorldFile, MrSIDMemoryUsage memoryUsage,
                     MrSIDStreamUsage streamUsage);
    // Reads the caller's stream, which stays the caller's. Throws LTUtilException(8).
    MrSIDImageReader(LTIOStreamInf* stream, LTIOStreamInf* worldFileStream, MrSIDMemoryUsage memoryUsage,
                     MrSIDStreamUsage streamUsage);
    ~MrSIDImageReader() override;
    MrSIDImageReader(MrSIDImageReader const&) = delete;
    MrSIDImageReader& operator=(MrSIDImageReader const&) = delete;

    LT_STATUS initialize() override;

    LT_STATUS getDimsAtMag(double mag, unsigned int& width, unsigned int& height) const override;
    long long getPhysicalFileSize() const override;
    LT_STATUS projectPointAtMag(double value, double mag, double& out) const override;
    LT_STATUS projectDimAtMag(double value, double mag, double& out) const override;
    void setProgressDelegate(LTIProgressDelegate* delegate) override;
    void setInterruptDelegate(LTIInterruptDelegate* delegate) override;
    unsigned int getStripHeight() const override;
    LT_STATUS setStripHeight(unsigned int stripHeight) override;
    unsigned char getNumLevels() const override;
    bool isLocked() const override;
    LT_STATUS getVersion(unsigned char& major, unsigned char& minor, unsigned char& tweak,
                         char& letter) const override;

    virtual LT_STATUS createMG2Reader();
    virtual LT_STATUS createMG3Reader();

    LTIImageReader* getMG2Reader() const;
    LTIImageReader* getMG3SingleReader() const;
    LTIImageReader* getMG3CompositeReader() const;
    // The file stream once sniffed or opened; null before.
    LTIOStreamInf* getStream() const;

    LT_STATUS decodeBegin(LTIScene const& scene) override;
    LT_STATUS decodeStrip(LTISceneBuffer& stripBuffer, LTIScene const& strip) override;
    LT_STATUS decodeEnd() override;

private:
    struct Data;
    Data* mData;
};

} // namespace DororoDire

#endif
