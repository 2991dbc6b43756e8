// Readers of the plane index and the plane bytes of an MG3 image, one per planeset layout:
// interleaved, data first and raster blocks.
#ifndef DORORODIRE_MG3_PLANEREADER_H
#define DORORODIRE_MG3_PLANEREADER_H

#include "mrsid/MG3PlaneData.h"
#include "mrsid/lt_ioStreamInf.h"
#include "mrsid/lt_ioStreamReader.h"
#include "mrsid/mg3_imageInfo.h"
#include "mrsid/mg3_planeDesc.h"

#include <memory>

namespace DororoDire {

class MG3FilePlaneStore;
class MG3MSPTableCache;
class MG3PlanesetPacket;

// Where a coded plane lies: its bytes (optimization value, key id, data) and its length code.
struct MG3PlaneOffset {
    long long planePosition;
    long long lengthPosition;
};

class MG3PlaneReader {
public:
    MG3PlaneReader(MG3ImageInfo const& info, MG3PlanesetPacket const& packet, bool readsOptimizationValue,
                   unsigned char keyIdWidth);

    MG3ImageInfo const& getImageInfo() const { return m_info; }
    MG3PlanesetPacket const& getPlanesetPacket() const { return m_packet; }
    bool isOptimizable() const { return m_readsOptimizationValue; }
    unsigned char getKeyIdWidth() const { return m_keyIdWidth; }

protected:
    MG3ImageInfo const& m_info;
    MG3PlanesetPacket const& m_packet;
    bool m_readsOptimizationValue;
    unsigned char m_keyIdWidth;
};

// Plane arrays handed to readPlanesFromSubblock have 32 slots per band: plane p of band b in slot
// b * 32 + p; the file counts planes with the image's number of planes (at most 32).
//
// Every position and length is 64-bit and bounded by the Planeset packet's data: a length code,
// plane or section that points outside it gives 2005 before anything is allocated or sought;
// codes that run out before the walk is done give 2001.
class MG3FilePlaneReader : public MG3PlaneReader {
public:
    // A reader for the packet's style (0, 2 or 3); null for any other style, for an image
    // without bands or planes or with more than 32 planes, or when memory runs out. With
    // ownsStream the stream is the reader's even when none is made: it is then closed and deleted.
    static MG3FilePlaneReader* create(MG3ImageInfo const& info, MG3PlanesetPacket const& packet,
                                      LTIOStreamInf* stream, bool ownsStream, bool readsOptimizationValue,
                                      unsigned char keyIdWidth, bool keepOpen);
    virtual ~MG3FilePlaneReader();
    MG3FilePlaneReader(MG3FilePlaneReader const&) = delete;
    MG3FilePlaneReader& operator=(MG3FilePlaneReader const&) = delete;

    // Planes from the subblock's plane at `desc` on, into its 32-slot-per-band array.
    virtual LT_STATUS readPlanesFromSubblock(MG3PlaneOffset const& offset, MG3PlaneDesc const& desc,
                                             MG3PlaneData* planes) = 0;
    // Every length code once: the first coded plane of every subblock goes to the store.
    virtual LT_STATUS readAllPlaneLengths(MG3FilePlaneStore& store, long long position) = 0;
    // From a coded plane's codes forward, within its subblock row, to the first coded plane of
    // `targetSubblock`; the outputs stay 0 when the walk does not reach one. 2015 for layouts
    // without it.
    virtual LT_STATUS advanceToSubblock(MG3PlaneDesc const& fromDesc, long long lengthPosition,
                                        long long planePosition, unsigned int targetSubblock, MG3PlaneDesc& outDesc,
                                        long long& outLengthPosition, long long& outPlanePosition) = 0;

    LT_STATUS openStream();
    LT_STATUS closeStream();
    LTIOStreamInf* getStream() const { return m_stream; }

    MG3MSPTableCache* getMSPTableCache() const { return m_cache.get(); }
    // Takes the cache, deleting the one held before.
    void setMSPTableCache(MG3MSPTableCache* cache);

    // One plane's bytes from the stream's position: optimization value, key id, size data bytes.
    LT_STATUS readPlaneData(MG3PlaneData& plane, unsigned long long size, bool raw);
    // One length code, from the code buffer when there is one.
    LT_STATUS readPlaneLength(bool& present, bool& raw, unsigned long long& length, unsigned int& codeBytes);
    // Keeps at least 10 code bytes ahead while the data lasts; allocates an n-byte buffer first.
    LT_STATUS fillLengthBuffer(unsigned int n);
    // Frees the buffer and puts the stream back just after the last code used.
    LT_STATUS flushLengthBuffer();

    // Built through create; init sets up what a layout needs (2012 when memory runs out).
    MG3FilePlaneReader(MG3ImageInfo const& info, MG3PlanesetPacket const& packet, LTIOStreamInf* stream,
                       bool ownsStream, bool readsOptimizationValue, unsigned char keyIdWidth, bool keepOpen);
    virtual LT_STATUS init();

protected:

    // Bytes in front of each plane's data.
    unsigned int planeHeaderBytes() const { return m_keyIdWidth + (m_readsOptimizationValue ? 2u : 0u); }
    unsigned long long planesPerSubblock() const
    {
        return static_cast<unsigned long long>(m_info.getNumBands()) * m_info.getNumPlanes();
    }
    // The array slot of plane i of a subblock in file order (band * planes + plane).
    unsigned int slotOf(unsigned long long i) const
    {
        return static_cast<unsigned int>(i / m_info.getNumPlanes() * 32 + i % m_info.getNumPlanes());
    }
    // 2005 outside the packet's data, else the seek's status (2001 when it fails).
    LT_STATUS seekTo(long long position);
    // Code bytes one at a time from the stream, for the interleaved layout.
    LT_STATUS readCodeFromStream(bool& present, bool& raw, unsigned long long& length, unsigned int& codeBytes);
    // 2001 when counted and skipped planes differ from the image's.
    LT_STATUS checkTotals(unsigned long long counted, unsigned long long skipped) const;

    LTIOStreamInf* m_stream;
    bool m_ownsStream;
    bool m_keepOpen;
    LTIOStreamReader<true> m_reader;
    bool m_longCodes;
    std::unique_ptr<MG3MSPTableCache> m_cache;
    std::unique_ptr<unsigned char[]> m_buffer;
    unsigned int m_bufferSize;
    unsigned int m_bufferPosition;
    unsigned int m_bufferFill;
    // The stream's position as the reader left it, and the end of the packet's data.
    long long m_position;
    long long m_limit;
};

class MG3InterleavedPlaneReader : public MG3FilePlaneReader {
public:
    static MG3InterleavedPlaneReader* create2(MG3ImageInfo const& info, MG3PlanesetPacket const& packet,
                                              LTIOStreamInf* stream, bool ownsStream, bool readsOptimizationValue,
                                              unsigned char keyIdWidth, bool keepOpen);

    LT_STATUS readPlanesFromSubblock(MG3PlaneOffset const& offset, MG3PlaneDesc const& desc,
                                     MG3PlaneData* planes) override;
    LT_STATUS readAllPlaneLengths(MG3FilePlaneStore& store, long long position) override;
    LT_STATUS advanceToSubblock(MG3PlaneDesc const&, long long, long long, unsigned int, MG3PlaneDesc&, long long&,
                                long long&) override;

    using MG3FilePlaneReader::MG3FilePlaneReader;
};

class MG3DataFirstPlaneReader : public MG3FilePlaneReader {
public:
    static MG3DataFirstPlaneReader* create2(MG3ImageInfo const& info, MG3PlanesetPacket const& packet,
                                            LTIOStreamInf* stream, bool ownsStream, bool readsOptimizationValue,
                                            unsigned char keyIdWidth, bool keepOpen);

    LT_STATUS readPlanesFromSubblock(MG3PlaneOffset const& offset, MG3PlaneDesc const& desc,
                                     MG3PlaneData* planes) override;
    LT_STATUS readAllPlaneLengths(MG3FilePlaneStore& store, long long position) override;
    LT_STATUS advanceToSubblock(MG3PlaneDesc const& fromDesc, long long lengthPosition, long long planePosition,
                                unsigned int targetSubblock, MG3PlaneDesc& outDesc, long long& outLengthPosition,
                                long long& outPlanePosition) override;

    using MG3FilePlaneReader::MG3FilePlaneReader;
    // The three per-subblock arrays; 2012 when they cannot be allocated.
    LT_STATUS init() override;

protected:
    // One data-first section at `position`; its codes end where the next section may begin.
    LT_STATUS readSection(MG3FilePlaneStore& store, long long position, long long& codesEnd);

    std::unique_ptr<unsigned int[]> m_lengths;
    std::unique_ptr<unsigned char[]> m_present;
    std::unique_ptr<unsigned char[]> m_raw;
};

class MG3RasterBlockPlaneReader : public MG3DataFirstPlaneReader {
public:
    static MG3RasterBlockPlaneReader* create2(MG3ImageInfo const& info, MG3PlanesetPacket const& packet,
                                              LTIOStreamInf* stream, bool ownsStream, bool readsOptimizationValue,
                                              unsigned char keyIdWidth, bool keepOpen);

    LT_STATUS readAllPlaneLengths(MG3FilePlaneStore& store, long long position) override;
    LT_STATUS advanceToSubblock(MG3PlaneDesc const&, long long, long long, unsigned int, MG3PlaneDesc&, long long&,
                                long long&) override;

    using MG3DataFirstPlaneReader::MG3DataFirstPlaneReader;
};

} // namespace DororoDire

#endif
