// The image stage that reads a generation-2 MrSID image: its stream, metadata, database and
// description, and the strip decoder behind the password lock.
#ifndef DORORODIRE_MG2IMAGEREADER_H
#define DORORODIRE_MG2IMAGEREADER_H

#include "mrsid/MrSIDImageReaderBase.h"
#include "mrsid/lt_fileSpec.h"
#include "mrsid/lt_ioStreamInf.h"
#include "mrsid/lt_status.h"
#include "mrsid/lti_delegates.h"
#include "mrsid/lti_geometry.h"
#include "mrsid/lti_scene.h"

namespace DororoDire {

class Encryption;
class MG2DBInfo;
class MG2Decoder;

// Built without touching the stream; initialize() reads the header, the metadata block and the
// block tables and describes the image, closing the stream again unless the stream usage keeps
// it open. A locked image is unlocked at the first decodeBegin through the key provider
// registered for its lock type; until then nothing is decoded. Images whose rows the colour
// conversion cannot write are refused at initialize: band counts other than 1, 3 and 4 or a
// colour scheme of another sample count (50601), sample types other than unsigned 8 and 16 bits
// and float, and float with four bands (50602).
//
// A reader serves one thread at a time; it starts no threads.
class MG2ImageReader : public MrSIDImageReaderBase {
public:
    // No stream: initialize gives 50613.
    MG2ImageReader(MrSIDMemoryUsage memoryUsage, MrSIDStreamUsage streamUsage);
    // Opens (and owns) a stream on the file at initialize.
    MG2ImageReader(LTFileSpec const& file, bool useWorldFile, MrSIDMemoryUsage memoryUsage,
                   MrSIDStreamUsage streamUsage);
    // The caller's stream, not owned unless setStreamOwnership says so. A world-file stream, when
    // given, is read at initialize for the georeference.
    MG2ImageReader(LTIOStreamInf* stream, LTIOStreamInf* worldFileStream, MrSIDMemoryUsage memoryUsage,
                   MrSIDStreamUsage streamUsage);
    ~MG2ImageReader() override;
    MG2ImageReader(MG2ImageReader const&) = delete;
    MG2ImageReader& operator=(MG2ImageReader const&) = delete;

    LT_STATUS initialize() override;

    LT_STATUS getDimsAtMag(double mag, unsigned int& width, unsigned int& height) const override;
    long long getPhysicalFileSize() const override;
    // floor(value + 0.5) (outside the int range: -2^31) projected to the magnification's level.
    LT_STATUS projectPointAtMag(double value, double mag, double& out) const override;
    LT_STATUS projectDimAtMag(double value, double mag, double& out) const override;
    unsigned int getStripHeight() const override { return mStripHeight; }
    LT_STATUS setStripHeight(unsigned int stripHeight) override;
    // The levels below full resolution: the stored levels less the virtual scale, at least 0.
    unsigned char getNumLevels() const override;
    bool isLocked() const override { return mLocked; }
    LT_STATUS getVersion(unsigned char& major, unsigned char& minor, unsigned char& revision,
                         char& letter) const override;

    void setStreamOwnership(bool owns) { mOwnsStream = owns; }
    // The image's stream: the caller's, or once initialize opened it, the reader's own.
    LTIOStreamInf* getStream() const { return mStream; }
    bool isDithered() const { return mDithered; }
    // The scene as a rectangle of stored coordinates and the stored scale; 8117 when it lies
    // outside the image.
    LT_STATUS getSupport(LTIScene const& scene, LTIGeomRect<int, true>& rect, int& scale) const;

    LT_STATUS decodeBegin(LTIScene const& scene) override;
    LT_STATUS decodeStrip(LTISceneBuffer& stripBuffer, LTIScene const& strip) override;
    LT_STATUS decodeEnd() override;

protected:
    LT_STATUS loadMetadata();
    LT_STATUS init();
    LT_STATUS checkIfLocked(LTIMetadataDatabase const& metadata);
    // Unlocks a locked image, then makes the decoder; nothing to do once there is one.
    LT_STATUS createDecoder();

private:
    // Asks whatever interrupt delegate the stage holds when the decoder asks, so that the decoder,
    // which is kept across reads, never holds on to one the caller has replaced.
    class CurrentInterrupt : public LTIInterruptDelegate {
    public:
        explicit CurrentInterrupt(LTIImageStage const& stage) : mStage(stage) {}
        LT_STATUS checkInterrupt() override;

    private:
        LTIImageStage const& mStage;
    };

    LT_STATUS openOwnedStream();
    LT_STATUS buildDatabase();
    LT_STATUS describePixels();

    MG2DBInfo* mDB;
    Encryption* mCipher;
    bool mDithered;
    bool mLocked;
    MG2Decoder* mDecoder;
    unsigned int mStripHeight;
    LTFileSpec* mFileSpec;
    LTIOStreamInf* mStream;
    bool mOwnsStream;
    LTIOStreamInf* mWorldFileStream;
    CurrentInterrupt mInterrupt;
};

} // namespace DororoDire

#endif
