// Readers of the plane index and the plane bytes of an MG3 image, one per planeset layout:
// interleaved, data first and raster blocks.
#include "mrsid/mg3_planeReader.h"

#include "mrsid/lt_ioStreamUtils.h"
#include "mrsid/mg3_planeStore.h"
#include "mrsid/mg3_planesetPacket.h"
#include "mrsid/mg3_subblockIter.h"

#include <cstring>
#include <new>

namespace DororoDire {

namespace {

// Code bytes of the long form: 5 bits, then 7 per byte, at most 8 bytes.
unsigned int const kLongCodeBytes = 8;
// Buffer size for the walks over a whole image's codes.
unsigned int const kReadAheadBytes = 262144;
// Buffer size for the short walks, which read the codes of one subblock or of part of a row.
unsigned int const kWalkBytes = 64;

// Decodes one length code from `next()`, which gives 2001 when the bytes run out.
template <typename Next>
LT_STATUS decodeCode(bool longForm, Next next, bool& present, bool& raw, unsigned long long& value,
                     unsigned int& codeBytes)
{
    unsigned char byte = 0;
    LT_STATUS status = next(byte);
    if (status != LT_STS_Success)
        return status;
    // The first byte holds the present flag, the raw flag, a continuation flag and the low five
    // bits of the value. The value is a byte length for a present plane and a count of planes for
    // an absent run. 0xA4 0x03 is a present plane that isn't raw, of 4 + (3 << 5) = 100 bytes.
    present = (byte & 0x80) != 0;
    raw = (byte & 0x40) != 0;
    bool more = (byte & 0x20) != 0;
    value = byte & 0x1F;
    codeBytes = 1;
    if (longForm) {
        for (unsigned int shift = 5; more; shift += 7) {
            // Tested before a ninth byte is read: a code whose eighth byte still asks for more is
            // refused. Eight bytes carry 5 + 7 * 7 = 54 bits, so the shift stays well inside the
            // 64-bit value.
            if (codeBytes == kLongCodeBytes)
                return LT_STS_MG3_MissingObject;
            if ((status = next(byte)) != LT_STS_Success)
                return status;
            value |= static_cast<unsigned long long>(byte & 0x7F) << shift;
            more = (byte & 0x80) != 0;
            ++codeBytes;
        }
    } else {
        for (unsigned int shift = 5; more && codeBytes < 4; shift += 7) {
            if ((status = next(byte)) != LT_STS_Success)
                return status;
            ++codeBytes;
            // The fourth byte of a short code has no continuation flag and gives all its eight
            // bits, so the longest short code carries 5 + 7 + 7 + 8 = 27 bits.
            if (codeBytes == 4) {
                value |= static_cast<unsigned long long>(byte) << shift;
                break;
            }
            value |= static_cast<unsigned long long>(byte & 0x7F) << shift;
            more = (byte & 0x80) != 0;
        }
    }
    // An absent run of no planes would never move the walk on.
    if (!present && value == 0)
        return LT_STS_MG3_ShortRead;
    return LT_STS_Success;
}

// Moves a descriptor on by n planes, carrying into bands and subblocks.
void advancePlanes(MG3PlaneDesc& desc, unsigned long long n, unsigned int bands, unsigned int planes)
{
    // Bands and planes must both be nonzero, as they are divisors here; makeReader refuses images
    // where they aren't.
    unsigned long long const inSubblock = static_cast<unsigned long long>(bands) * planes;
    unsigned long long const at = static_cast<unsigned long long>(desc.band) * planes + desc.plane;
    // Whole subblocks are taken out of n first, so the sum with the current place stays small.
    // With 3 bands of 8 planes, moving band 2, plane 6 (place 22) on by 30 gives 1 + 28 / 24 = 2
    // subblocks and a rest of 4, which is band 0, plane 4.
    unsigned long long const subblocks = n / inSubblock + (at + n % inSubblock) / inSubblock;
    unsigned long long const rest = (at + n % inSubblock) % inSubblock;
    unsigned long long const subblock = desc.subblock + subblocks;
    // Held one below the invalid subblock value, so a very long run neither wraps round to a small
    // subblock nor looks like the end mark.
    desc.subblock = subblock > 0xFFFFFFFEull ? 0xFFFFFFFEu : static_cast<unsigned int>(subblock);
    desc.band = static_cast<unsigned short>(rest / planes);
    desc.plane = static_cast<unsigned char>(rest % planes);
}

// A code from bytes known to hold a whole one (8 for the long form, 4 for the short). Codes of
// one and two bytes, nearly all of them, take the short way.
inline LT_STATUS decodeHeld(unsigned char const* bytes, bool longForm, bool& present, bool& raw,
                            unsigned long long& value, unsigned int& codeBytes)
{
    unsigned int const first = bytes[0];
    present = (first & 0x80) != 0;
    raw = (first & 0x40) != 0;
    // No continuation: the value is at most 31 and the second byte isn't looked at.
    if ((first & 0x20) == 0) {
        value = first & 0x1F;
        codeBytes = 1;
    } else if ((bytes[1] & 0x80) == 0) {
        // Twelve bits, so up to 4095. The test holds for both forms, since the second byte has a
        // continuation flag in the short one too.
        value = (first & 0x1F) | static_cast<unsigned long long>(bytes[1] & 0x7F) << 5;
        codeBytes = 2;
    } else {
        // Starts over at the first byte. The reader below has no end check, which is why the
        // caller must hold the longest possible code before coming here.
        unsigned char const* p = bytes;
        return decodeCode(
            longForm,
            [&p](unsigned char& byte) {
                byte = *p++;
                return LT_STS_Success;
            },
            present, raw, value, codeBytes);
    }
    // The same refusal of an empty absent run that decodeCode makes, needed because the two quick
    // branches don't go through it.
    return present || value != 0 ? LT_STS_Success : LT_STS_MG3_ShortRead;
}

// The walk of readAllPlaneLengths over every plane of the image in file order, a subblock at a
// time: the store hears of the first coded plane of each subblock's run, and the counts of coded
// and skipped planes are kept for the final check.
class PlaneWalk {
public:
    // m_ready is initialized by a call on m_iter, so m_iter has to stay declared before it.
    PlaneWalk(MG3ImageInfo const& info, MG3PlanesetOrder order)
        : m_ready(m_iter.init(info, order)), m_planes(info.getNumPlanes()),
          m_perSubblock(static_cast<unsigned long long>(info.getNumBands()) * info.getNumPlanes())
    {
        // When the iterator can't be set up, m_done keeps its initial true; callers must ask
        // ready() first, or a failed set-up would look like an empty image.
        if (m_ready) {
            m_iter.begin();
            m_done = m_iter.isEnd();
        }
    }

    bool ready() const { return m_ready; }
    bool done() const { return m_done; }

    LT_STATUS present(MG3FilePlaneStore& store, MG3PlaneOffset const& offset)
    {
        LT_STATUS status = LT_STS_Success;
        // A subblock is reported once, at its first coded plane. Its other planes are found later
        // by reading on from that offset.
        if (!m_recorded) {
            MG3PlaneDesc desc = m_iter.getDesc();
            // The iterator itself stays at the subblock's start, so band and plane come from the
            // running place: with 8 planes, place 19 is band 2, plane 3.
            desc.band = static_cast<unsigned short>(m_inSubblock / m_planes);
            desc.plane = static_cast<unsigned char>(m_inSubblock % m_planes);
            status = store.addData(desc, offset);
            m_recorded = true;
        }
        ++m_counted;
        if (++m_inSubblock == m_perSubblock)
            nextSubblocks();
        return status;
    }

    // One run may cross bands and several whole subblocks; those it covers completely are never
    // reported to the store.
    void absent(unsigned long long run)
    {
        // The full run is counted even where it reaches past the last subblock, which lets
        // checkTotals notice the excess.
        m_skipped += run;
        m_inSubblock += run;
        if (m_inSubblock >= m_perSubblock)
            nextSubblocks();
    }

    unsigned long long counted() const { return m_counted; }
    unsigned long long skipped() const { return m_skipped; }

private:
    void nextSubblocks()
    {
        // The iterator stays on plane 0 of band 0, so whole subblocks move it.
        m_iter += m_inSubblock / m_perSubblock * m_perSubblock;
        // With 24 planes to a subblock and a place of 50, the iterator has moved by 48 and the new
        // subblock starts at place 2, the two planes the run already took from it.
        m_inSubblock %= m_perSubblock;
        m_recorded = false;
        m_done = m_iter.isEnd();
    }

    MG3PlaneDescIter m_iter;
    bool m_ready;
    unsigned int m_planes;
    // Bands times planes. It divides in nextSubblocks, so it must not be zero.
    unsigned long long m_perSubblock;
    // Place inside the current subblock, counted in planes through all its bands; below
    // m_perSubblock between calls.
    unsigned long long m_inSubblock = 0;
    // Whether the store already has the current subblock's first coded plane.
    bool m_recorded = false;
    bool m_done = true;
    unsigned long long m_counted = 0;
    unsigned long long m_skipped = 0;
};

} // namespace

MG3PlaneReader::MG3PlaneReader(MG3ImageInfo const& info, MG3PlanesetPacket const& packet,
                               bool readsOptimizationValue, unsigned char keyIdWidth)
    : m_info(info), m_packet(packet), m_readsOptimizationValue(readsOptimizationValue), m_keyIdWidth(keyIdWidth)
{
}

// The stream is dereferenced here, so it must not be null; makeReader checks that. A position of
// -1 means unknown and is replaced by the stream's own position when needed, and m_limit is the
// end that reads are held to.
MG3FilePlaneReader::MG3FilePlaneReader(MG3ImageInfo const& info, MG3PlanesetPacket const& packet,
                                       LTIOStreamInf* stream, bool ownsStream, bool readsOptimizationValue,
                                       unsigned char keyIdWidth, bool keepOpen)
    : MG3PlaneReader(info, packet, readsOptimizationValue, keyIdWidth), m_stream(stream), m_ownsStream(ownsStream),
      m_keepOpen(keepOpen), m_reader(*stream), m_longCodes(packet.hasLongLengthCodes()), m_bufferSize(0),
      m_bufferPosition(0), m_bufferFill(0), m_position(-1), m_limit(packet.getPlanesEnd())
{
}

MG3FilePlaneReader::~MG3FilePlaneReader()
{
    if (m_ownsStream)
        LTIOStreamUtils::closeStream(m_stream);
}

namespace {

// Builds a reader of one class; with ownsStream the stream is the reader's whatever happens.
template <typename Reader>
Reader* makeReader(MG3ImageInfo const& info, MG3PlanesetPacket const& packet, LTIOStreamInf* stream, bool ownsStream,
                   bool readsOptimizationValue, unsigned char keyIdWidth, bool keepOpen)
{
    // Without a stream there is nothing to take over or to close.
    if (stream == nullptr)
        return nullptr;
    Reader* reader = nullptr;
    // Zero bands or planes would later divide by zero. The bound of 32 agrees with the 32 slots
    // for each band that the data-first reader clears in the caller's array.
    if (info.getNumBands() > 0 && info.getNumPlanes() > 0 && info.getNumPlanes() <= 32)
        reader = new (std::nothrow) Reader(info, packet, stream, ownsStream, readsOptimizationValue, keyIdWidth,
                                           keepOpen);
    // No reader exists to take the stream over, so an owned stream is closed here.
    if (reader == nullptr) {
        if (ownsStream)
            LTIOStreamUtils::closeStream(stream);
        return nullptr;
    }
    // From here the reader's destructor closes an owned stream, so closing it in this branch as
    // well would do it twice.
    if (reader->init() != LT_STS_Success) {
        delete reader;
        return nullptr;
    }
    return reader;
}

} // namespace

// The planeset style picks the class. Whatever the outcome, a stream passed with ownsStream is no
// longer the caller's, and null tells of any failure without a reason.
MG3FilePlaneReader* MG3FilePlaneReader::create(MG3ImageInfo const& info, MG3PlanesetPacket const& packet,
                                               LTIOStreamInf* stream, bool ownsStream, bool readsOptimizationValue,
                                               unsigned char keyIdWidth, bool keepOpen)
{
    switch (packet.getPlanesetStyle()) {
    case MG3_PLANESET_STYLE_INTERLEAVED:
        return MG3InterleavedPlaneReader::create2(info, packet, stream, ownsStream, readsOptimizationValue, keyIdWidth,
                                                  keepOpen);
    case MG3_PLANESET_STYLE_DATA_FIRST:
        return MG3DataFirstPlaneReader::create2(info, packet, stream, ownsStream, readsOptimizationValue, keyIdWidth,
                                                keepOpen);
    case MG3_PLANESET_STYLE_RASTER_BLOCKS:
        return MG3RasterBlockPlaneReader::create2(info, packet, stream, ownsStream, readsOptimizationValue,
                                                  keyIdWidth, keepOpen);
    default:
        // An unknown style keeps the same ownership rule as makeReader: the stream is closed
        // although no reader was built.
        if (ownsStream)
            LTIOStreamUtils::closeStream(stream);
        return nullptr;
    }
}

MG3InterleavedPlaneReader* MG3InterleavedPlaneReader::create2(MG3ImageInfo const& info,
                                                              MG3PlanesetPacket const& packet, LTIOStreamInf* stream,
                                                              bool ownsStream, bool readsOptimizationValue,
                                                              unsigned char keyIdWidth, bool keepOpen)
{
    return makeReader<MG3InterleavedPlaneReader>(info, packet, stream, ownsStream, readsOptimizationValue, keyIdWidth,
                                                 keepOpen);
}

MG3DataFirstPlaneReader* MG3DataFirstPlaneReader::create2(MG3ImageInfo const& info, MG3PlanesetPacket const& packet,
                                                          LTIOStreamInf* stream, bool ownsStream,
                                                          bool readsOptimizationValue, unsigned char keyIdWidth,
                                                          bool keepOpen)
{
    return makeReader<MG3DataFirstPlaneReader>(info, packet, stream, ownsStream, readsOptimizationValue, keyIdWidth,
                                               keepOpen);
}

MG3RasterBlockPlaneReader* MG3RasterBlockPlaneReader::create2(MG3ImageInfo const& info,
                                                              MG3PlanesetPacket const& packet, LTIOStreamInf* stream,
                                                              bool ownsStream, bool readsOptimizationValue,
                                                              unsigned char keyIdWidth, bool keepOpen)
{
    return makeReader<MG3RasterBlockPlaneReader>(info, packet, stream, ownsStream, readsOptimizationValue, keyIdWidth,
                                                 keepOpen);
}

// Nothing to prepare by default; MG3DataFirstPlaneReader replaces this to allocate its tables for
// one subblock.
LT_STATUS MG3FilePlaneReader::init() { return LT_STS_Success; }

// An already open stream is left as it is, at its present position.
LT_STATUS MG3FilePlaneReader::openStream() { return m_stream->isOpen() ? LT_STS_Success : m_stream->open(); }

LT_STATUS MG3FilePlaneReader::closeStream()
{
    // With keepOpen set this does nothing and succeeds, so callers can pair it with openStream in
    // either mode.
    if (m_keepOpen || !m_stream->isOpen())
        return LT_STS_Success;
    return m_stream->close();
}

// The reader takes ownership; a cache set earlier is released.
void MG3FilePlaneReader::setMSPTableCache(MG3MSPTableCache* cache) { m_cache.reset(cache); }

LT_STATUS MG3FilePlaneReader::seekTo(long long position)
{
    // The end of the data itself is a valid target, as a last plane may end there. A read from
    // that place is then stopped by the limit checks.
    if (position < 0 || position > m_limit)
        return LT_STS_MG3_InvalidPacket;
    if (m_stream->seek(position, LTIO_SEEK_DIR_BEG) != LT_STS_Success)
        return LT_STS_MG3_ShortRead;
    // Recorded only after the seek worked; later limit checks measure from m_position and not from
    // the stream.
    m_position = position;
    return LT_STS_Success;
}

LT_STATUS MG3FilePlaneReader::checkTotals(unsigned long long counted, unsigned long long skipped) const
{
    // With 24 planes to a subblock and 10 subblocks, coded and skipped planes must add up to 240.
    // A run that overshoots the last subblock makes the sum too large.
    unsigned long long const expected = planesPerSubblock() * m_info.getTotalSubblocks();
    return counted + skipped == expected ? LT_STS_Success : LT_STS_MG3_ShortRead;
}

LT_STATUS MG3FilePlaneReader::readPlaneData(MG3PlaneData& plane, unsigned long long size, bool raw)
{
    // The old buffer and flags go first, so that a failure below can't leave the plane marked as
    // holding data from an earlier read.
    plane.deleteBuffer();
    plane.flags =
        static_cast<unsigned char>(plane.flags & ~(MG3PlaneData::kDataPresent | MG3PlaneData::kLengthsPresent));
    // An unknown position is asked from the stream once, then kept up by counting the bytes read.
    if (m_position < 0 && (m_position = m_stream->tell()) < 0)
        return LT_STS_MG3_ShortRead;
    // The whole plane must lie inside the packet's data before anything is allocated.
    if (size > 0xFFFFFFFFull || size + planeHeaderBytes() > static_cast<unsigned long long>(m_limit - m_position))
        return LT_STS_MG3_InvalidPacket;
    // Room for the two-byte optimization value and a key id of up to four bytes, stored in that
    // order before the plane's data.
    unsigned char header[6];
    unsigned char* at = header;
    if (m_readsOptimizationValue) {
        if (m_stream->read(header, 2) != 2)
            return LT_STS_MG3_ShortRead;
        m_position += 2;
        plane.optimizationValue = static_cast<unsigned short>(header[0] << 8 | header[1]);
        plane.flags = static_cast<unsigned char>(plane.flags | MG3PlaneData::kLengthsPresent);
        at += 2;
    } else {
        plane.optimizationValue = 0;
    }
    // Checked before the key id is read, since a larger width would run over the header buffer.
    if (m_keyIdWidth != 0 && m_keyIdWidth != 1 && m_keyIdWidth != 2 && m_keyIdWidth != 4)
        return LT_STS_MG3_NotSupported;
    plane.keyId = 0;
    if (m_keyIdWidth > 0) {
        if (m_stream->read(at, m_keyIdWidth) != m_keyIdWidth)
            return LT_STS_MG3_ShortRead;
        m_position += m_keyIdWidth;
        // Big-endian: bytes 0x01 0x02 give key id 0x0102.
        for (unsigned int i = 0; i < m_keyIdWidth; ++i)
            plane.keyId = plane.keyId << 8 | at[i];
    }
    unsigned char const rawFlag = raw ? MG3PlaneData::kRaw : 0;
    plane.flags = static_cast<unsigned char>((plane.flags & ~MG3PlaneData::kRaw) | rawFlag | MG3PlaneData::kOwned);
    plane.size = 0;
    // A plane of length 0 is still present: it gets no buffer, and kDataPresent is set below all
    // the same.
    if (size > 0) {
        unsigned int const count = static_cast<unsigned int>(size);
        unsigned char* buffer = new (std::nothrow) unsigned char[count];
        if (buffer == nullptr)
            return LT_STS_MG3_OutOfMemory;
        // Handed to the plane before the read, so that the buffer isn't lost when the read comes
        // up short.
        plane.data = buffer;
        plane.size = count;
        unsigned int const got = m_stream->read(buffer, count);
        // Advanced by what was really read, even on a short read, to stay in step with the stream.
        m_position += got;
        if (got != count)
            return LT_STS_MG3_ShortRead;
    }
    // Set last, so the flag appears only on a plane whose bytes have all arrived.
    plane.flags = static_cast<unsigned char>(plane.flags | MG3PlaneData::kDataPresent);
    return LT_STS_Success;
}

// Reads byte by byte and so stops right behind the code. In the interleaved layout the plane's own
// bytes start there, and readPlaneData can go on without a seek.
LT_STATUS MG3FilePlaneReader::readCodeFromStream(bool& present, bool& raw, unsigned long long& length,
                                                 unsigned int& codeBytes)
{
    if (m_position < 0 && (m_position = m_stream->tell()) < 0)
        return LT_STS_MG3_ShortRead;
    auto const next = [this](unsigned char& byte) -> LT_STATUS {
        // Codes end with the packet's data.
        if (m_position >= m_limit)
            return LT_STS_MG3_ShortRead;
        if (m_stream->read(&byte, 1) != 1) {
            // The stream's own error is preferred; a plain end of data, which leaves none, becomes
            // a short read.
            LT_STATUS const last = m_stream->getLastError();
            return last != LT_STS_Success ? last : LT_STS_MG3_ShortRead;
        }
        ++m_position;
        return LT_STS_Success;
    };
    return decodeCode(m_longCodes, next, present, raw, length, codeBytes);
}

LT_STATUS MG3FilePlaneReader::readPlaneLength(bool& present, bool& raw, unsigned long long& length,
                                              unsigned int& codeBytes)
{
    // Without a buffer the code comes from the stream itself, so callers get the same codes
    // whether or not fillLengthBuffer was called.
    if (!m_buffer)
        return readCodeFromStream(present, raw, length, codeBytes);
    unsigned char const* const bytes = m_buffer.get();
    auto const next = [this, bytes](unsigned char& byte) -> LT_STATUS {
        // Running out is an error and not a cue to refill: callers have to call fillLengthBuffer
        // before each code.
        if (m_bufferPosition >= m_bufferFill)
            return LT_STS_MG3_ShortRead;
        byte = bytes[m_bufferPosition++];
        return LT_STS_Success;
    };
    return decodeCode(m_longCodes, next, present, raw, length, codeBytes);
}

// Keeps enough bytes buffered for one more code. The size n counts only on the first call; it then
// holds until flushLengthBuffer drops the buffer.
LT_STATUS MG3FilePlaneReader::fillLengthBuffer(unsigned int n)
{
    if (!m_buffer) {
        if (n == 0)
            return LT_STS_MG3_InvalidRequest;
        m_buffer.reset(new (std::nothrow) unsigned char[n]);
        if (!m_buffer)
            return LT_STS_MG3_OutOfMemory;
        m_bufferSize = n;
        // Empty, yet with the fill equal to the size, which the test below takes as a buffer that
        // may be refilled.
        m_bufferFill = m_bufferPosition = n;
        if (m_position < 0 && (m_position = m_stream->tell()) < 0)
            return LT_STS_MG3_ShortRead;
    }
    // More than 9 bytes hold any code, as the longest has 8. A fill below the size means that the
    // last read was cut short by the limit or the stream, so there is nothing more to fetch.
    if (m_bufferFill - m_bufferPosition > 9 || m_bufferFill != m_bufferSize)
        return LT_STS_Success;
    unsigned int const remaining = m_bufferFill - m_bufferPosition;
    // The unread rest moves to the front, so that a code lying across two reads is decoded in one
    // piece.
    std::memmove(m_buffer.get(), m_buffer.get() + m_bufferPosition, remaining);
    unsigned long long want = m_bufferSize - remaining;
    // Reading ahead stops at the packet's end, so bytes of whatever follows are never taken for
    // codes.
    unsigned long long const left = m_position < m_limit ? static_cast<unsigned long long>(m_limit - m_position) : 0;
    if (want > left)
        want = left;
    unsigned int const got =
        want > 0 ? m_stream->read(m_buffer.get() + remaining, static_cast<unsigned int>(want)) : 0;
    m_position += got;
    m_bufferPosition = 0;
    // A short read isn't reported here. It shows up in readPlaneLength, and only if a code really
    // needs the lacking bytes.
    m_bufferFill = remaining + got;
    return LT_STS_Success;
}

// Has to come before any direct read of the stream, which stands at the end of what was read
// ahead. With 64 bytes held and 10 used, it goes back by 54, to just behind the last decoded code.
LT_STATUS MG3FilePlaneReader::flushLengthBuffer()
{
    if (!m_buffer)
        return LT_STS_Success;
    unsigned int const back = m_bufferFill - m_bufferPosition;
    m_buffer.reset();
    m_bufferSize = m_bufferFill = m_bufferPosition = 0;
    LT_STATUS const status = m_stream->seek(-static_cast<long long>(back), LTIO_SEEK_DIR_CUR);
    // If the seek fails the place is unknown, and -1 makes the next reader ask the stream.
    m_position = status == LT_STS_Success ? m_position - back : -1;
    return status;
}

// ---------------------------------------------------------------------------------------------
// Interleaved: each code followed by its plane's bytes.

LT_STATUS MG3InterleavedPlaneReader::readAllPlaneLengths(MG3FilePlaneStore& store, long long position)
{
    LT_STATUS status = seekTo(position);
    if (status != LT_STS_Success)
        return status;
    PlaneWalk walk(m_info, m_packet.getPlanesetOrder());
    if (!walk.ready())
        return LT_STS_MG3_InvalidRequest;
    unsigned long long const header = planeHeaderBytes();
    // Codes come through the read-ahead buffer; a plane's bytes are skipped inside it when they
    // are there, else by a seek past them.
    if ((status = fillLengthBuffer(kReadAheadBytes)) != LT_STS_Success)
        return status;
    // The file position of the next code, counted apart from m_position, which runs ahead with the
    // buffer.
    long long p = position;
    while (!walk.done()) {
        if (m_bufferFill - m_bufferPosition <= 9 && (status = fillLengthBuffer(kReadAheadBytes)) != LT_STS_Success)
            break;
        bool present = false;
        bool raw = false;
        unsigned long long length = 0;
        unsigned int codeBytes = 0;
        if ((status = readPlaneLength(present, raw, length, codeBytes)) != LT_STS_Success)
            break;
        if (!present) {
            // An absent run has no plane header or bytes, so the next code follows at once.
            p += codeBytes;
            walk.absent(length);
            continue;
        }
        long long const planeAt = p + codeBytes;
        unsigned long long const room = static_cast<unsigned long long>(m_limit - planeAt);
        // Written as a subtraction so that a huge length can't overflow the sum of header and
        // length.
        if (header > room || length > room - header) {
            status = LT_STS_MG3_InvalidPacket;
            break;
        }
        if ((status = walk.present(store, MG3PlaneOffset{planeAt, p})) != LT_STS_Success)
            break;
        unsigned long long const skip = header + length;
        // A two-byte code at 100 with a two-byte header and 50 bytes of data puts the plane at 102
        // and the next code at 154.
        p = planeAt + static_cast<long long>(skip);
        if (skip <= m_bufferFill - m_bufferPosition) {
            m_bufferPosition += static_cast<unsigned int>(skip);
        } else {
            // Past the buffer: start it afresh behind the plane.
            if ((status = seekTo(p)) != LT_STS_Success)
                break;
            // Marks the buffer as used up but full, so the next round refills it from the new
            // position. A fill of 0 would read as the end of the data and stop all refilling.
            m_bufferFill = m_bufferPosition = m_bufferSize;
        }
    }
    // Done after errors too, so that the buffer is gone and the position matches the stream again;
    // the earlier error is the one returned.
    LT_STATUS const flushed = flushLengthBuffer();
    if (status != LT_STS_Success)
        return status;
    if (flushed != LT_STS_Success)
        return flushed;
    return checkTotals(walk.counted(), walk.skipped());
}

LT_STATUS MG3InterleavedPlaneReader::readPlanesFromSubblock(MG3PlaneOffset const& offset, MG3PlaneDesc const& desc,
                                                            MG3PlaneData* planes)
{
    if (desc.band >= m_info.getNumBands() || desc.plane >= m_info.getNumPlanes())
        return LT_STS_MG3_InvalidRequest;
    // desc must name the plane that the code at lengthPosition describes, as the store recorded
    // it; the code itself doesn't say which plane it belongs to.
    LT_STATUS status = seekTo(offset.lengthPosition);
    if (status != LT_STS_Success)
        return status;
    unsigned long long const end = planesPerSubblock();
    // Place in the subblock, band by band: with 8 planes, band 2, plane 3 is 19. slotOf turns it
    // into the index in the caller's array.
    unsigned long long i = static_cast<unsigned long long>(desc.band) * m_info.getNumPlanes() + desc.plane;
    while (i < end) {
        bool present = false;
        bool raw = false;
        unsigned long long length = 0;
        unsigned int codeBytes = 0;
        if ((status = readCodeFromStream(present, raw, length, codeBytes)) != LT_STS_Success)
            return status;
        if (present) {
            if ((status = readPlaneData(planes[slotOf(i)], length, raw)) != LT_STS_Success)
                return status;
            ++i;
        } else {
            // A run may go on into later subblocks. Adding at most end is enough to leave the loop
            // and keeps the sum from overflowing.
            i += length > end ? end : length;
        }
    }
    return LT_STS_Success;
}

LT_STATUS MG3InterleavedPlaneReader::advanceToSubblock(MG3PlaneDesc const&, long long, long long, unsigned int,
                                                       MG3PlaneDesc&, long long&, long long&)
{
    // Codes and plane bytes alternate here, so there is no separate series of codes to walk. The
    // output arguments stay untouched.
    return LT_STS_MG3_NotForLayout;
}

// ---------------------------------------------------------------------------------------------
// Data first: every plane's bytes, then every code.

LT_STATUS MG3DataFirstPlaneReader::init()
{
    // One entry for each plane of a single subblock. readPlanesFromSubblock uses the tables again
    // for every subblock, so they carry nothing from one call to the next.
    std::size_t const n = static_cast<std::size_t>(planesPerSubblock());
    m_lengths.reset(new (std::nothrow) unsigned int[n]);
    m_present.reset(new (std::nothrow) unsigned char[n]);
    m_raw.reset(new (std::nothrow) unsigned char[n]);
    return m_lengths && m_present && m_raw ? LT_STS_Success : LT_STS_MG3_OutOfMemory;
}

LT_STATUS MG3DataFirstPlaneReader::readSection(MG3FilePlaneStore& store, long long position, long long& codesEnd)
{
    LT_STATUS status = seekTo(position);
    if (status != LT_STS_Success)
        return status;
    unsigned char field[8];
    // The form of the codes also sets the width of the section's leading field.
    unsigned int const fieldBytes = m_longCodes ? 8 : 4;
    if (m_limit - position < fieldBytes || m_stream->read(field, fieldBytes) != fieldBytes)
        return LT_STS_MG3_ShortRead;
    m_position = position + fieldBytes;
    unsigned long long value = 0;
    for (unsigned int i = 0; i < fieldBytes; ++i)
        value = value << 8 | field[i];
    // L counts from 10 bytes before the section (the packet data's start); the short form's X
    // from the packet's first header byte.
    long long l = 0;
    if (m_longCodes) {
        // Refused before the cast, which would otherwise make it negative.
        if (value > 0x7FFFFFFFFFFFFFFFull)
            return LT_STS_MG3_InvalidPacket;
        l = static_cast<long long>(value);
    } else {
        // The short field includes the packet header. With a section at 1000 and a header of 20
        // bytes, a field of 130 gives 110, and the codes start at 1000 - 10 + 110 = 1100.
        l = static_cast<long long>(value) - m_packet.getPacketHeaderLength();
    }
    long long const dataStart = position + fieldBytes;
    // Codes after the plane bytes and inside the packet.
    if (l < 10 || l - 10 > m_limit - position || position - 10 + l < dataStart)
        return LT_STS_MG3_InvalidPacket;
    long long const codesStart = position - 10 + l;
    if ((status = seekTo(codesStart)) != LT_STS_Success)
        return status;

    PlaneWalk walk(m_info, m_packet.getPlanesetOrder());
    if (!walk.ready())
        return LT_STS_MG3_InvalidRequest;
    unsigned long long const header = planeHeaderBytes();
    // The longest code of this form; with that many bytes held, decodeHeld can't read past the
    // buffer.
    unsigned int const whole = m_longCodes ? kLongCodeBytes : 4;
    // Two positions advance together: codeAt through the codes actually read, d through the plane
    // bytes, whose places are just added up from the lengths. No plane byte is read in this walk.
    long long d = dataStart;
    long long codeAt = codesStart;
    if ((status = fillLengthBuffer(kReadAheadBytes)) != LT_STS_Success)
        return status;
    while (!walk.done()) {
        unsigned int held = m_bufferFill - m_bufferPosition;
        if (held <= 9) {
            if ((status = fillLengthBuffer(kReadAheadBytes)) != LT_STS_Success)
                break;
            held = m_bufferFill - m_bufferPosition;
        }
        bool present = false;
        bool raw = false;
        unsigned long long length = 0;
        unsigned int codeBytes = 0;
        // Most codes are decoded straight from the buffer; the last few bytes of the data go
        // through the checked reader.
        if (held >= whole) {
            status = decodeHeld(m_buffer.get() + m_bufferPosition, m_longCodes, present, raw, length, codeBytes);
            m_bufferPosition += codeBytes;
        } else {
            status = readPlaneLength(present, raw, length, codeBytes);
        }
        if (status != LT_STS_Success)
            break;
        if (present) {
            // The plane bytes end where the codes begin, so the limit is codesStart and not the
            // packet's end. The check keeps d from passing it, so the difference can't go
            // negative.
            unsigned long long const room = static_cast<unsigned long long>(codesStart - d);
            if (header > room || length > room - header) {
                status = LT_STS_MG3_InvalidPacket;
                break;
            }
            if ((status = walk.present(store, MG3PlaneOffset{d, codeAt})) != LT_STS_Success)
                break;
            d += static_cast<long long>(header + length);
        } else {
            walk.absent(length);
        }
        // Both kinds of code take up code bytes, while only a present plane moves d.
        codeAt += codeBytes;
    }
    LT_STATUS const flushed = flushLengthBuffer();
    if (status != LT_STS_Success)
        return status;
    if (flushed != LT_STS_Success)
        return flushed;
    // The first byte behind the section, where the raster block layout expects its next one.
    codesEnd = codeAt;
    return checkTotals(walk.counted(), walk.skipped());
}

LT_STATUS MG3DataFirstPlaneReader::readAllPlaneLengths(MG3FilePlaneStore& store, long long position)
{
    long long codesEnd = 0;
    // There is a single section, so its end isn't needed.
    return readSection(store, position, codesEnd);
}

LT_STATUS MG3DataFirstPlaneReader::readPlanesFromSubblock(MG3PlaneOffset const& offset, MG3PlaneDesc const& desc,
                                                          MG3PlaneData* planes)
{
    if (desc.band >= m_info.getNumBands() || desc.plane >= m_info.getNumPlanes())
        return LT_STS_MG3_InvalidRequest;
    LT_STATUS status = seekTo(offset.lengthPosition);
    if (status != LT_STS_Success)
        return status;
    std::size_t const end = static_cast<std::size_t>(planesPerSubblock());
    // The tables still hold the previous subblock's entries, and planes inside absent runs are
    // never written below.
    std::memset(m_lengths.get(), 0, end * sizeof(unsigned int));
    std::memset(m_present.get(), 0, end);
    std::memset(m_raw.get(), 0, end);
    clearPlanes(planes, static_cast<unsigned long long>(m_info.getNumBands()) * 32);

    std::size_t const start = static_cast<std::size_t>(desc.band) * m_info.getNumPlanes() + desc.plane;
    // The value end means that no coded plane was found; a real plane's place is always smaller.
    std::size_t last = end;
    for (std::size_t i = start; i < end;) {
        bool present = false;
        bool raw = false;
        unsigned long long length = 0;
        unsigned int codeBytes = 0;
        if ((status = fillLengthBuffer(kWalkBytes)) != LT_STS_Success ||
            (status = readPlaneLength(present, raw, length, codeBytes)) != LT_STS_Success) {
            flushLengthBuffer();
            return status;
        }
        if (present) {
            // The table keeps 32-bit lengths, so a longer one is refused and not cut off.
            if (length > 0xFFFFFFFFull) {
                flushLengthBuffer();
                return LT_STS_MG3_InvalidPacket;
            }
            m_lengths[i] = static_cast<unsigned int>(length);
            m_present[i] = 1;
            m_raw[i] = raw ? 1 : 0;
            last = i;
            ++i;
        } else {
            // A run reaching beyond this subblock is cut to what is left of it, which ends the
            // loop.
            i += length >= end - i ? end - i : static_cast<std::size_t>(length);
        }
    }
    // The codes lie apart from the plane bytes, so all of them are gathered first. The buffer must
    // be dropped before the second pass, which reads directly from the stream.
    if ((status = flushLengthBuffer()) != LT_STS_Success)
        return status;
    if (last == end)
        return LT_STS_Success;
    // planePosition belongs to the first coded plane. The others lie back to back behind it, so
    // reading them in code order needs no further seek.
    if ((status = seekTo(offset.planePosition)) != LT_STS_Success)
        return status;
    for (std::size_t i = start; i <= last; ++i) {
        if (m_present[i] == 0)
            continue;
        if ((status = readPlaneData(planes[slotOf(i)], m_lengths[i], m_raw[i] != 0)) != LT_STS_Success)
            return status;
    }
    return LT_STS_Success;
}

LT_STATUS MG3DataFirstPlaneReader::advanceToSubblock(MG3PlaneDesc const& fromDesc, long long lengthPosition,
                                                     long long planePosition, unsigned int targetSubblock,
                                                     MG3PlaneDesc& outDesc, long long& outLengthPosition,
                                                     long long& outPlanePosition)
{
    // Cleared first, as success with these zero values tells the caller that the walk met no coded
    // plane in the target subblock.
    outDesc = MG3PlaneDesc();
    outLengthPosition = 0;
    outPlanePosition = 0;
    if (!fromDesc.isValid(m_info))
        return LT_STS_MG3_InvalidRequest;
    LT_STATUS status = seekTo(lengthPosition);
    if (status != LT_STS_Success)
        return status;
    unsigned int const bands = m_info.getNumBands();
    unsigned int const planes = m_info.getNumPlanes();
    unsigned long long const columns = m_info.getSubblockCols(fromDesc.subband);
    // The walk stays in the starting subblock's row.
    unsigned long long const rowEnd = columns * (fromDesc.subblock / columns + 1);
    unsigned long long const header = planeHeaderBytes();
    MG3PlaneDesc current = fromDesc;
    long long lengthAt = lengthPosition;
    long long planeAt = planePosition;
    // A target before the starting subblock ends the walk at once, and a run can carry it past a
    // target without coded planes; both leave the outputs cleared.
    while (current.subblock <= targetSubblock && current.subblock < rowEnd) {
        bool present = false;
        bool raw = false;
        unsigned long long length = 0;
        unsigned int codeBytes = 0;
        if ((status = fillLengthBuffer(kWalkBytes)) != LT_STS_Success ||
            (status = readPlaneLength(present, raw, length, codeBytes)) != LT_STS_Success) {
            flushLengthBuffer();
            return status;
        }
        if (present) {
            // The target's first present code is its first coded plane.
            if (current.subblock == targetSubblock) {
                outDesc = current;
                outLengthPosition = lengthAt;
                outPlanePosition = planeAt;
                break;
            }
            // planeAt comes from the caller, so a value behind the limit has to give no room
            // instead of a huge unsigned number.
            unsigned long long const room = planeAt <= m_limit ? static_cast<unsigned long long>(m_limit - planeAt) : 0;
            if (header > room || length > room - header) {
                flushLengthBuffer();
                return LT_STS_MG3_InvalidPacket;
            }
            // Skipped planes are only added up; their bytes are neither read nor sought.
            planeAt += static_cast<long long>(header + length);
            advancePlanes(current, 1, bands, planes);
        } else {
            advancePlanes(current, length, bands, planes);
        }
        // Counted from the codes, as m_position already includes the bytes read ahead.
        lengthAt += codeBytes;
    }
    return flushLengthBuffer();
}

// ---------------------------------------------------------------------------------------------
// Raster blocks: a count, then that many data-first sections back to back.

LT_STATUS MG3RasterBlockPlaneReader::readAllPlaneLengths(MG3FilePlaneStore& store, long long position)
{
    LT_STATUS status = seekTo(position);
    if (status != LT_STS_Success)
        return status;
    unsigned char field[8];
    // The count has eight bytes whichever form the codes have.
    if (m_limit - position < 8 || m_stream->read(field, 8) != 8)
        return LT_STS_MG3_ShortRead;
    unsigned long long sections = 0;
    for (unsigned char byte : field)
        sections = sections << 8 | byte;
    long long at = position + 8;
    // Every section holds at least its length field and one code.
    unsigned long long const smallest = (m_longCodes ? 8 : 4) + 1;
    // Dividing the room avoids the overflow that multiplying a huge count could bring. With long
    // codes a section takes at least 9 bytes, so 90 bytes of room allow at most 10 sections.
    if (sections > static_cast<unsigned long long>(m_limit - at) / smallest)
        return LT_STS_MG3_InvalidPacket;
    for (unsigned long long k = 0; k < sections; ++k) {
        long long codesEnd = 0;
        if ((status = readSection(store, at, codesEnd)) != LT_STS_Success)
            return status;
        // The next section starts right behind this one's codes, so they can only be read in
        // order, and the first failure ends the loop.
        at = codesEnd;
    }
    return LT_STS_Success;
}

LT_STATUS MG3RasterBlockPlaneReader::advanceToSubblock(MG3PlaneDesc const&, long long, long long, unsigned int,
                                                       MG3PlaneDesc&, long long&, long long&)
{
    // Refused before anything is read, and the output arguments stay as the caller set them.
    return LT_STS_MG3_NotForLayout;
}

} // namespace DororoDire
