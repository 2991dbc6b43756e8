// The reader of one wavelet image of a generation-3 MrSID file: container, image source and
// image properties at initialisation, the decoder stage made on the first decode.
#ifndef DORORODIRE_MG3SINGLEIMAGEREADER_H
#define DORORODIRE_MG3SINGLEIMAGEREADER_H

#include "mrsid/MrSIDImageReaderBase.h"
#include "mrsid/lt_fileSpec.h"
#include "mrsid/lt_ioStreamInf.h"
#include "mrsid/lt_status.h"

namespace DororoDire {

class MG3Container;
class MG3FileSimpleDecoderTool;
class MG3FileSimpleImageSource;
class MG3FileSimplePlaneSource;
class MG3ImageInfo;

// Two-phase: construct, then initialize(). A reader is used by one thread at a time.
class MG3SingleImageReader : public MrSIDImageReaderBase {
public:
    // The reader opens the file itself and owns its stream and container. Throws
    // LTUtilException(8) when the file spec cannot be copied.
    MG3SingleImageReader(LTFileSpec const& file, unsigned int imageNumber, bool useWorldFile,
                         MrSIDMemoryUsage memoryUsage, MrSIDStreamUsage streamUsage);
    // The caller's stream; the reader makes and owns the container. World files are read when a
    // world-file stream is given.
    MG3SingleImageReader(LTIOStreamInf* stream, unsigned int imageNumber, LTIOStreamInf* worldFileStream,
                         MrSIDMemoryUsage memoryUsage, MrSIDStreamUsage streamUsage);
    // The caller's container.
    MG3SingleImageReader(MG3Container* container, unsigned int imageNumber, LTIOStreamInf* worldFileStream,
                         MrSIDMemoryUsage memoryUsage, MrSIDStreamUsage streamUsage);
    // Nothing to read from: initialize() answers 2010.
    MG3SingleImageReader(unsigned int imageNumber, MrSIDMemoryUsage memoryUsage, MrSIDStreamUsage streamUsage);
    ~MG3SingleImageReader() override;
    MG3SingleImageReader(MG3SingleImageReader const&) = delete;
    MG3SingleImageReader& operator=(MG3SingleImageReader const&) = delete;

    // 50613 when the file cannot be opened, 2010 without a file, stream or container, 8 out of
    // memory, 50601 / 50602 for a colour space or sample type the imaging model lacks; the
    // container's, image source's, metadata's and georeference's statuses.
    LT_STATUS initialize() override;

    LT_STATUS getDimsAtMag(double mag, unsigned int& width, unsigned int& height) const override;
    long long getPhysicalFileSize() const override;
    LT_STATUS projectPointAtMag(double value, double mag, double& out) const override;
    LT_STATUS projectDimAtMag(double value, double mag, double& out) const override;
    unsigned int getStripHeight() const override;
    LT_STATUS setStripHeight(unsigned int stripHeight) override;
    LT_STATUS decodeStrip(LTISceneBuffer& stripBuffer, LTIScene const& strip) override;
    LT_STATUS decodeBegin(LTIScene const& scene) override;
    LT_STATUS decodeEnd() override;
    unsigned char getNumLevels() const override;
    bool isLocked() const override;
    LT_STATUS getVersion(unsigned char& major, unsigned char& minor, unsigned char& tweak,
                         char& letter) const override;

    virtual LT_STATUS createImageSource();
    // The plane source (which reads every plane length) and the decoder stage; nothing when they
    // exist. 50603 for a memory usage without a memory model.
    virtual LT_STATUS createDecoder();

    bool isOptimizable() const;
    unsigned short getBlockSize() const;
    bool hasMG2Data() const;
    bool isMosaic() const;
    LT_STATUS loadMetadata();

    MG3ImageInfo const* getMG3ImageInfo() const;
    MG3Container* getMG3Container() const { return m_container; }
    MG3FileSimpleImageSource* getMG3ImageSource() const { return m_imageSource; }
    MG3FileSimplePlaneSource* getMG3PlaneSource() const { return m_planeSource; }

private:
    LT_STATUS init();

    MG3Container* m_container;
    bool m_ownsContainer;
    MG3FileSimpleImageSource* m_imageSource;
    MG3FileSimplePlaneSource* m_planeSource;
    MG3FileSimpleDecoderTool* m_decoder;
    unsigned int m_imageNumber;
    LTFileSpec* m_fileSpec;
    LTIOStreamInf* m_stream;
    bool m_ownsStream;
    LTIOStreamInf* m_worldFileStream;
};

} // namespace DororoDire

#endif
