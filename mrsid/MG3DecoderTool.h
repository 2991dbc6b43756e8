// The image stage that decodes one MG3 wavelet image: its properties from the image source, its
// strips from the pipelined wavelet decoder over the coefficient source.
#ifndef DORORODIRE_MG3DECODERTOOL_H
#define DORORODIRE_MG3DECODERTOOL_H

#include "mrsid/MG3DecodeBase.h"
#include "mrsid/MG3PipelinedWaveletDecoder.h"
#include "mrsid/lt_ioStreamInf.h"
#include "mrsid/lt_status.h"
#include "mrsid/lti_geometry.h"
#include "mrsid/lti_imageReader.h"

#include <memory>

namespace DororoDire {

class MG3FileSimplePlaneSource;
class MG3ImageInfo;
class MG3ImageSource;
class MG3PlaneSource;
class MG3PlaneStoreClient;

// Decodes one scene at a time: decodeBegin, decodeStrip for every strip in order, decodeEnd. The
// coefficient source outlives decodes; its cache is dropped at the end of each.
class MG3DecoderTool : public LTIImageReader {
public:
    typedef LTIGeomRect<int, true> Rect;

    explicit MG3DecoderTool(MG3PlaneSource const& planeSource);
    ~MG3DecoderTool() override;
    MG3DecoderTool(MG3DecoderTool const&) = delete;
    MG3DecoderTool& operator=(MG3DecoderTool const&) = delete;

    // 50019 for a colour space and 50001 for a sample type without an imaging-model form.
    LT_STATUS initialize() override;
    LT_STATUS getDimsAtMag(double mag, unsigned int& width, unsigned int& height) const override;
    // 2020 when the projection leaves the int32 range.
    LT_STATUS projectPointAtMag(double value, double mag, double& out) const override;
    LT_STATUS projectDimAtMag(double value, double mag, double& out) const override;

    // 2009 for a scene past the coarsest level, at a magnification above 1, empty or outside the
    // image, or at a level where the image is 2 pixels wide or high or less; 2014 for a sample
    // type the strip decoder cannot write; 2020; the coefficient source's statuses.
    LT_STATUS decodeBegin(LTIScene const& scene) override;
    LT_STATUS decodeStrip(LTISceneBuffer& stripBuffer, LTIScene const& strip) override;
    LT_STATUS decodeEnd() override;

    // Reads `rect` at `level` through the stage's own read and writes it band-interleaved by
    // pixel to the stream.
    LT_STATUS decodeToStream(LTIOStreamInf& stream, Rect const& rect, int level);

    MG3ImageInfo const& getImageInfo() const;
    LT_STATUS getDimsAtLevel(int level, unsigned int& width, unsigned int& height) const;
    LT_STATUS projectToScale(Rect const& rect, int level, Rect& out) const;

protected:
    // Takes the client; the subclass makes it in its initialize.
    void setPlaneStoreClient(MG3PlaneStoreClient* client);
    MG3PlaneStoreClient* getPlaneStoreClient() const { return m_client.get(); }

private:
    LT_STATUS imageInit();
    LT_STATUS initializeGeometry();
    LT_STATUS computeGeometries(int& width, int& height, int& stride);
    LT_STATUS createWaveletDecoder(int levels, int imageLevels, int height, int width, unsigned short bands,
                                   int stride, Rect const& rect, int decodeLevel);
    LT_STATUS beginDecodeInternal();
    LT_STATUS decodeStripInternal(Rect& rect, char*& data, std::size_t& size);
    LT_STATUS decodeStripInternal2(LTISceneBuffer& buffer);
    LT_STATUS endDecodeInternal();
    void destroyWaveletDecoder();

    MG3PlaneSource const& m_planeSource;
    std::unique_ptr<MG3PlaneStoreClient> m_client;
    unsigned char m_numLevels;
    Rect m_support;
    bool m_haveDecoder;
    std::unique_ptr<PipelinedWaveletDecoder> m_decoder;
    std::unique_ptr<DecodeBase> m_source;
    Rect m_decodeRect;      // at the decode level
    Rect m_sceneRect;       // the scene, at its level
    int m_sceneLevel;
    int m_decodeLevel;
    Rect m_movedScene;      // the scene moved by the projected support's origin
    Rect m_relative;        // the decode rectangle relative to the scene's upper-left corner
    int m_stripHeight;
    int m_numStrips;
    int m_stripCounter;
};

// The decoder stage of an image in a file: the plane source's client, opened around each step.
class MG3FileSimpleDecoderTool : public MG3DecoderTool {
public:
    explicit MG3FileSimpleDecoderTool(MG3FileSimplePlaneSource const& planeSource);
    ~MG3FileSimpleDecoderTool() override;

    // 2004 when the plane source cannot make a client.
    LT_STATUS initialize() override;
    long long getPhysicalFileSize() const override;
    LT_STATUS decodeBegin(LTIScene const& scene) override;
    LT_STATUS decodeStrip(LTISceneBuffer& stripBuffer, LTIScene const& strip) override;

    LT_STATUS openStream();
    LT_STATUS closeStream();

private:
    MG3FileSimplePlaneSource const& m_filePlaneSource;
};

} // namespace DororoDire

#endif
