// The byte layout of generation-2 MrSID files: file, subband and block headers and band data.
#include "mrsid/mg2_fileLayout.h"

#include "mrsid/lt_ioByteOrder.h"
#include "mrsid/lt_ioStreamUtils.h"
#include "mrsid/lt_utilException.h"
#include "mrsid/mg2_cipher.h"
#include "mrsid/mg2_db.h"

#include <climits>
#include <cstring>
#include <new>

namespace DororoDire {

namespace {

using BE = LTIOByteOrder<true>;

// Reads and writes the headers of a file and the tables in front of its coded records, each class
// covering one stretch of bytes. The file header holds an offset for each subband, a subband
// header the number of its blocks, a block header one data offset per band, and the band data a
// Huffman table and the offsets of its records. Nothing here seeks to a structure, so the caller
// must place the stream before each call. Short transfers come back as statuses. read and write of
// a class must keep the same field order, or files written here can't be read back.
bool readBytes(LTIOStreamInf& stream, unsigned char* data, unsigned int count)
{
    return stream.read(data, count) == count;
}

// `value` changes only when all its bytes have arrived. The width in the file is sizeof(T), so
// changing a member's type changes the format.
template <typename T>
bool readNumber(LTIOStreamInf& stream, T& value)
{
    unsigned char bytes[sizeof(T)];
    if (!readBytes(stream, bytes, sizeof(T)))
        return false;
    value = BE::load<T>(bytes);
    return true;
}

bool writeBytes(LTIOStreamInf& stream, unsigned char const* data, unsigned int count)
{
    return stream.write(data, count) == count;
}

// Bytes are laid out by BE, the same codec readNumber uses, and not by copying the host's memory.
template <typename T>
bool writeNumber(LTIOStreamInf& stream, T value)
{
    unsigned char bytes[sizeof(T)];
    BE::store(value, bytes);
    return writeBytes(stream, bytes, sizeof(T));
}

// Markers are a 0xFF byte followed by a code byte that tells the sections apart.
bool isMarker(unsigned char const* bytes, unsigned char second) { return bytes[0] == 0xFF && bytes[1] == second; }

// Corners are inclusive: 640 x 480 gives 0, 0, 639, 479.
LTIGeomRect<int, true> wholeImage(unsigned int width, unsigned int height)
{
    return LTIGeomRect<int, true>(0, 0, static_cast<int>(width) - 1, static_cast<int>(height) - 1);
}

} // namespace


// Leaves the offset table empty, so every getSubbandOffset gives 0 until read has filled it.
MG2FileHeader::MG2FileHeader()
    : mVersion{1, 0, 1}, mNumBands(0), mNumLevels(0), mWidth(0), mHeight(0), mMetadataOffset(0),
      mHasVirtualSupport(false), mVirtualSupport(), mVirtualScale(0), mDataPosition(0)
{
}

// Makes a header ready to be filled in and written. The table has three offsets per level and one
// more, 16 for 5 levels, all 0 until setSubbandOffset is called.
MG2FileHeader::MG2FileHeader(unsigned int numBands, unsigned int numLevels, unsigned int width, unsigned int height)
    : mVersion{1, 0, 1}, mNumBands(numBands), mNumLevels(numLevels), mWidth(width), mHeight(height),
      mSubbandOffsets(3ull * numLevels + 1, 0u), mMetadataOffset(0), mHasVirtualSupport(false),
      mVirtualSupport(wholeImage(width, height)), mVirtualScale(0), mDataPosition(0)
{
}

// Parses the fixed fields, the offset table and then the optional sections. Fields are stored as
// they arrive, so after a failure the object is a mix of old and new values and must not be used.
LT_STATUS MG2FileHeader::read(LTIOStreamInf& stream)
{
    unsigned char magic[4];
    if (!readBytes(stream, magic, 4))
        return LT_STS_MG2_ShortRead;
    if (std::memcmp(magic, "msid", 4) != 0)
        return LT_STS_MG2_NotMG2;
    if (!readBytes(stream, mVersion, 3))
        return LT_STS_MG2_ShortRead;
    // Checked before anything else is parsed, so that a version checkVersion refuses is reported
    // as such and not as bad content.
    if (LT_STATUS const status = MG2DBInfo::checkVersion(mVersion))
        return status;
    if (!readNumber(stream, mNumBands) || !readNumber(stream, mNumLevels) || !readNumber(stream, mWidth) ||
        !readNumber(stream, mHeight))
        return LT_STS_MG2_ShortRead;
    // These limits hold for the rest of the decoder: four bands fit its fixed arrays of four,
    // sizes fit int coordinates, and 31 levels keep the table below at 94 entries or fewer.
    if (mNumBands < 1 || mNumBands > 4 || mNumLevels > 31 || mWidth == 0 || mHeight == 0 ||
        mWidth > static_cast<unsigned int>(INT_MAX) || mHeight > static_cast<unsigned int>(INT_MAX))
        return LT_STS_MG2_BadContent;

    try {
        mSubbandOffsets.assign(3ull * mNumLevels + 1, 0u);
    } catch (std::bad_alloc const&) {
        return LT_STS_OutOfMemory;
    }
    for (unsigned int& offset : mSubbandOffsets)
        if (!readNumber(stream, offset))
            return LT_STS_MG2_ShortRead;

    // Reset because the object may have been read into before, and both sections that set these
    // are optional.
    mMetadataOffset = 0;
    mDataPosition = 0;
    unsigned char marker[2];
    if (!readBytes(stream, marker, 2))
        return LT_STS_MG2_ShortRead;
    // `marker` works as a lookahead: each section found reads the next marker in its place, and
    // one not found leaves it for the following test. The sections are therefore recognised only
    // in the order 0xD0, 0xD2, 0xD3.
    if (isMarker(marker, 0xD0)) {
        if (!readNumber(stream, mMetadataOffset) || !readBytes(stream, marker, 2))
            return LT_STS_MG2_ShortRead;
    }
    if (isMarker(marker, 0xD2)) {
        int fields[5];
        for (int& field : fields)
            if (!readNumber(stream, field))
                return LT_STS_MG2_ShortRead;
        // Equal corners pass, being one column or row; only reversed ones are refused.
        if (fields[2] < fields[0] || fields[3] < fields[1] || fields[4] < -31 || fields[4] > 31)
            return LT_STS_MG2_BadContent;
        mHasVirtualSupport = true;
        mVirtualSupport = LTIGeomRect<int, true>(fields[0], fields[1], fields[2], fields[3]);
        mVirtualScale = fields[4];
        if (!readBytes(stream, marker, 2))
            return LT_STS_MG2_ShortRead;
    } else {
        mHasVirtualSupport = false;
        // Without the section the support is the whole image at scale 0, so callers needn't treat
        // the two cases apart.
        mVirtualSupport = wholeImage(mWidth, mHeight);
        mVirtualScale = 0;
    }
    // The position is that of the first byte after the marker. Any other marker still counts as
    // success and leaves mDataPosition at 0.
    if (isMarker(marker, 0xD3))
        mDataPosition = stream.tell();
    return LT_STS_Success;
}

LT_STATUS MG2FileHeader::write(LTIOStreamInf& stream) const
{
    bool ok = writeBytes(stream, reinterpret_cast<unsigned char const*>("msid"), 4) && writeBytes(stream, mVersion, 3) &&
              writeNumber(stream, mNumBands) && writeNumber(stream, mNumLevels) && writeNumber(stream, mWidth) &&
              writeNumber(stream, mHeight);
    // `ok` is tested first in every step, so after one failed write nothing more goes out.
    for (unsigned int offset : mSubbandOffsets)
        ok = ok && writeNumber(stream, offset);
    // An offset of 0 stands for no metadata, and the section is then left out; read gives 0 for
    // such a file.
    if (ok && mMetadataOffset != 0) {
        unsigned char const marker[2] = {0xFF, 0xD0};
        ok = writeBytes(stream, marker, 2) && writeNumber(stream, mMetadataOffset);
    }
    if (ok && mHasVirtualSupport) {
        unsigned char const marker[2] = {0xFF, 0xD2};
        ok = writeBytes(stream, marker, 2) && writeNumber(stream, mVirtualSupport.x0) &&
             writeNumber(stream, mVirtualSupport.y0) && writeNumber(stream, mVirtualSupport.x1) &&
             writeNumber(stream, mVirtualSupport.y1) && writeNumber(stream, mVirtualScale);
    }
    return ok ? LT_STS_Success : LT_STS_MG2_ShortWrite;
}

// An index past the table is ignored and the table doesn't grow; its size follows from the number
// of levels.
void MG2FileHeader::setSubbandOffset(unsigned int index, unsigned int offset)
{
    if (index < mSubbandOffsets.size())
        mSubbandOffsets[index] = offset;
}

// Makes write add the 0xD2 section, and sets the version to 1, 1, 0 in place of the constructors'
// 1, 0, 1. The values aren't checked here, while read refuses reversed corners and scales beyond
// 31 either way, so the caller must keep to those limits.
void MG2FileHeader::setVirtualSupport(LTIGeomRect<int, true> const& support, int scale)
{
    mHasVirtualSupport = true;
    mVirtualSupport = support;
    mVirtualScale = scale;
    mVersion[0] = 1;
    mVersion[1] = 1;
    mVersion[2] = 0;
}

// 0 means either an index out of range or an offset not yet set; the two can't be told apart.
unsigned int MG2FileHeader::getSubbandOffset(unsigned int index) const
{
    return index < mSubbandOffsets.size() ? mSubbandOffsets[index] : 0u;
}



MG2SubbandHeader::MG2SubbandHeader() : mNumBlocks(0), mDitherOffsets{0, 0} {}

// `twoOffsetBytes` must point to at least two bytes; they are copied.
MG2SubbandHeader::MG2SubbandHeader(unsigned int numBlocks, unsigned char const* twoOffsetBytes)
    : mNumBlocks(numBlocks), mDitherOffsets{twoOffsetBytes[0], twoOffsetBytes[1]}
{
}

// Takes the marker, the two dither bytes and the block count, and leaves the stream at the first
// block header.
LT_STATUS MG2SubbandHeader::read(LTIOStreamInf& stream)
{
    unsigned char marker[2];
    if (!readBytes(stream, marker, 2))
        return LT_STS_MG2_ShortRead;
    if (!isMarker(marker, 0xAC))
        return LT_STS_MG2_BadContent;
    if (!readBytes(stream, mDitherOffsets, 2) || !readNumber(stream, mNumBlocks))
        return LT_STS_MG2_ShortRead;
    return LT_STS_Success;
}

LT_STATUS MG2SubbandHeader::write(LTIOStreamInf& stream) const
{
    unsigned char const marker[2] = {0xFF, 0xAC};
    bool const ok = writeBytes(stream, marker, 2) && writeBytes(stream, mDitherOffsets, 2) &&
                    writeNumber(stream, mNumBlocks);
    return ok ? LT_STS_Success : LT_STS_MG2_ShortWrite;
}

// Measured from the start of the subband header. The 8 is that header's own size: 2 bytes of
// marker, 2 of dither offsets and 4 of block count. getBlockHeaderSize must agree with what
// MG2BlockHeader::write puts out, or every block after the first is missed.
unsigned long long MG2SubbandHeader::getBlockOffset(unsigned int numBands, unsigned int index)
{
    return 8ull + index * getBlockHeaderSize(numBands);
}

// Takes up the space of `count` block headers with 0xFF bytes, from the stream's current position.
LT_STATUS MG2SubbandHeader::writeFakeBlocks(unsigned int numBands, unsigned int count, LTIOStreamInf& stream)
{
    unsigned char fill[256];
    std::memset(fill, 0xFF, sizeof fill);
    unsigned long long left = count * getBlockHeaderSize(numBands);
    while (left > 0) {
        // Whole buffers go out until the rest is smaller: 560 bytes are written as 256, 256 and
        // 48.
        unsigned int const n = left < sizeof fill ? static_cast<unsigned int>(left) : static_cast<unsigned int>(sizeof fill);
        if (!writeBytes(stream, fill, n))
            return LT_STS_MG2_ShortRead;
        left -= n;
    }
    return LT_STS_Success;
}


// The band count given here fixes how many offsets read takes, so it must be that of the file.
MG2BlockHeader::MG2BlockHeader(unsigned int numBands) : mRect(), mOffsets(numBands, 0u) {}

MG2BlockHeader::MG2BlockHeader(unsigned int numBands, LTIGeomRect<int, true> const& rect)
    : mRect(rect), mOffsets(numBands, 0u)
{
}

// The offsets come first, one per band, and then the four corners. With three bands that is 12 +
// 16 = 28 bytes.
LT_STATUS MG2BlockHeader::read(LTIOStreamInf& stream)
{
    for (unsigned int& offset : mOffsets)
        if (!readNumber(stream, offset))
            return LT_STS_MG2_ShortRead;
    if (!readNumber(stream, mRect.x0) || !readNumber(stream, mRect.y0) || !readNumber(stream, mRect.x1) ||
        !readNumber(stream, mRect.y1))
        return LT_STS_MG2_ShortRead;
    return LT_STS_Success;
}

LT_STATUS MG2BlockHeader::write(LTIOStreamInf& stream) const
{
    bool ok = true;
    for (unsigned int offset : mOffsets)
        ok = ok && writeNumber(stream, offset);
    ok = ok && writeNumber(stream, mRect.x0) && writeNumber(stream, mRect.y0) && writeNumber(stream, mRect.x1) &&
         writeNumber(stream, mRect.y1);
    return ok ? LT_STS_Success : LT_STS_MG2_ShortWrite;
}

void MG2BlockHeader::setDataOffset(unsigned int band, unsigned int offset)
{
    if (band < mOffsets.size())
        mOffsets[band] = offset;
}

unsigned int MG2BlockHeader::getDataOffset(unsigned int band) const
{
    return band < mOffsets.size() ? mOffsets[band] : 0u;
}


MG2BandData::MG2BandData() : mRecordWidth(0), mRecordHeight(0), mBinWidth(0.0f), mBits{} {}

// The record table is sized from the two dimensions and filled with 0. The Huffman table starts
// empty, so setHuffman has to come before write.
MG2BandData::MG2BandData(LTIGeomDim<int> const& blockDims, LTIGeomDim<int> const& recordDims, float binWidth)
    : mRecordWidth(recordDims.width), mRecordHeight(recordDims.height), mBinWidth(binWidth),
      mRecordOffsets(static_cast<std::size_t>(countRecords(blockDims, recordDims)), 0u), mBits{}
{
}

// Both directions are rounded up, since records at the right and bottom edges may be partial: a
// 100 x 64 block with 64 x 64 records has 2 x 1. Dimensions of 0 or less give 0, which also avoids
// a division by zero.
unsigned long long MG2BandData::countRecords(LTIGeomDim<int> const& blockDims, LTIGeomDim<int> const& recordDims)
{
    if (blockDims.width <= 0 || blockDims.height <= 0 || recordDims.width <= 0 || recordDims.height <= 0)
        return 0;
    long long const w = recordDims.width;
    long long const h = recordDims.height;
    return static_cast<unsigned long long>((blockDims.width + w - 1) / w) *
           static_cast<unsigned long long>((blockDims.height + h - 1) / h);
}

LT_STATUS MG2BandData::read(LTIOStreamInf& stream, LTIGeomDim<int> const& blockDims, Encryption const* cipher)
{
    // With no closer limit known, the end of the stream bounds the record offsets.
    long long const end = LTIOStreamUtils::getEndPos(stream);
    if (end < 0)
        return LT_STS_MG2_StreamFailed;
    return read(stream, blockDims, cipher, end);
}

// `bandEnd` is a position in the stream, like the record offsets it limits. Running out of memory
// and failures thrown by the layers below come back as statuses.
LT_STATUS MG2BandData::read(LTIOStreamInf& stream, LTIGeomDim<int> const& blockDims, Encryption const* cipher,
                            long long bandEnd)
{
    try {
        return readBody(stream, blockDims, cipher, bandEnd);
    } catch (std::bad_alloc const&) {
        return LT_STS_OutOfMemory;
    } catch (LTUtilException const& e) {
        return e.getStatus();
    }
}

LT_STATUS MG2BandData::readBody(LTIOStreamInf& stream, LTIGeomDim<int> const& blockDims, Encryption const* cipher,
                                long long bandEnd)
{
    unsigned char marker[2];
    if (!readBytes(stream, marker, 2))
        return LT_STS_MG2_ShortRead;
    if (!isMarker(marker, 0xAA))
        return LT_STS_MG2_BadContent;
    if (!readBytes(stream, mBits, 16))
        return LT_STS_MG2_ShortRead;
    // Must come before the sum below, which needs the plain counts. The 16 counts and the symbols
    // are deciphered by separate calls, just as write enciphers them.
    mg2Decipher(cipher, mBits, 16);
    unsigned int symbols = 0;
    // Sixteen byte counts add up to at most 4080, so the symbol table stays small whatever the
    // file says.
    for (unsigned char count : mBits)
        symbols += count;
    mHuffval.assign(symbols, 0);
    if (symbols > 0) {
        if (!readBytes(stream, mHuffval.data(), symbols))
            return LT_STS_MG2_ShortRead;
        mg2Decipher(cipher, mHuffval.data(), symbols);
    }
    if (!readNumber(stream, mBinWidth) || !readNumber(stream, mRecordWidth) || !readNumber(stream, mRecordHeight))
        return LT_STS_MG2_ShortRead;
    if (blockDims.width <= 0 || blockDims.height <= 0 || mRecordWidth <= 0 || mRecordHeight <= 0)
        return LT_STS_MG2_BadContent;

    // The count isn't stored; it follows from the block's size and the record size just read, so a
    // wrong `blockDims` misplaces everything after this point.
    unsigned long long const records = countRecords(blockDims, LTIGeomDim<int>(mRecordWidth, mRecordHeight));
    long long const tableStart = stream.tell();
    if (tableStart < 0)
        return LT_STS_MG2_StreamFailed;
    // Done before the table is allocated, so that a huge count can't ask for memory the file
    // couldn't fill. Dividing the room by 4 avoids overflow in records * 4: with 1000 bytes left,
    // at most 250 records pass.
    if (bandEnd < tableStart || records > static_cast<unsigned long long>(bandEnd - tableStart) / 4)
        return LT_STS_MG2_BadContent;
    long long const tableEnd = tableStart + static_cast<long long>(records * 4);

    mRecordOffsets.assign(static_cast<std::size_t>(records), 0u);
    // The table is read in pieces so that a short stream is found before the whole is moved.
    unsigned char chunk[4096];
    std::size_t next = 0;
    // Starting from the table's end makes the first offset point behind the table and not into it.
    long long previous = tableEnd;
    while (next < mRecordOffsets.size()) {
        // A piece holds at most 1024 offsets, so 2500 are read as 1024, 1024 and 452.
        std::size_t const n = mRecordOffsets.size() - next < sizeof chunk / 4 ? mRecordOffsets.size() - next : sizeof chunk / 4;
        if (!readBytes(stream, chunk, static_cast<unsigned int>(n * 4)))
            return LT_STS_MG2_ShortRead;
        for (std::size_t i = 0; i < n; ++i) {
            unsigned int const offset = BE::load<unsigned int>(chunk + 4 * i);
            // Offsets may repeat but not go back, and none may lie beyond bandEnd. The distance
            // between neighbours is thus zero or more.
            if (offset < previous || offset > bandEnd)
                return LT_STS_MG2_BadContent;
            previous = offset;
            mRecordOffsets[next + i] = offset;
        }
        next += n;
    }
    return LT_STS_Success;
}

LT_STATUS MG2BandData::write(LTIOStreamInf& stream, Encryption const* cipher) const
{
    // The tables are enciphered in a copy, so the object keeps its plain ones and can be written
    // again.
    std::vector<unsigned char> tables(mBits, mBits + 16);
    tables.insert(tables.end(), mHuffval.begin(), mHuffval.end());
    try {
        mg2Encipher(cipher, tables.data(), 16);
        // Skipped for an empty table, as in readBody, so that both sides make the same cipher
        // calls. The numbers and record offsets after the tables are written unenciphered.
        if (!mHuffval.empty())
            mg2Encipher(cipher, tables.data() + 16, static_cast<unsigned long>(mHuffval.size()));
    } catch (LTUtilException const& e) {
        return e.getStatus();
    }
    unsigned char const marker[2] = {0xFF, 0xAA};
    bool ok = writeBytes(stream, marker, 2) &&
              writeBytes(stream, tables.data(), static_cast<unsigned int>(tables.size())) &&
              writeNumber(stream, mBinWidth) && writeNumber(stream, mRecordWidth) && writeNumber(stream, mRecordHeight);
    for (unsigned int offset : mRecordOffsets)
        ok = ok && writeNumber(stream, offset);
    return ok ? LT_STS_Success : LT_STS_MG2_ShortWrite;
}

// The order isn't checked here, but readBody refuses a table whose offsets decrease, so records
// must be given rising positions by index.
void MG2BandData::setRecordOffset(unsigned int index, unsigned int offset)
{
    if (index < mRecordOffsets.size())
        mRecordOffsets[index] = offset;
}

// `bits16` must have 16 counts and `huffval` as many symbols as they add up to: counts of 0, 2, 3
// and then zeros need 5. `huffval` must not point into this object's own table, which assign
// overwrites.
void MG2BandData::setHuffman(unsigned char const* bits16, unsigned char const* huffval)
{
    std::memcpy(mBits, bits16, 16);
    unsigned int symbols = 0;
    for (unsigned char count : mBits)
        symbols += count;
    mHuffval.assign(huffval, huffval + symbols);
}

} // namespace DororoDire
