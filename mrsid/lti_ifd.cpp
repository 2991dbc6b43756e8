// An in-memory TIFF image file directory, read from and written to a byte stream in either
// byte order, without a TIFF library.
#include "mrsid/lti_ifd.h"

#include "mrsid/lt_ioBlockRead.h"
#include "mrsid/lt_sortedKeyList.h"
#include "mrsid/lt_utilException.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace DororoDire {

namespace {

using EntryList = LTSortedKeyList<IFD::Entry, &IFD::Entry::tag>;

// The largest position a 32-bit TIFF offset field can name. Entry::read also uses it as the
// largest size of one entry's values.
unsigned int const kMaxOffset = 0xFFFFFFFFu;

// Swaps bytes pairwise from both ends inward, so 00 2A becomes 2A 00. A middle byte, if n is odd,
// stays put.
void reverse(unsigned char* p, unsigned int n)
{
    for (unsigned int i = 0; i < n / 2; ++i) {
        unsigned char const t = p[i];
        p[i] = p[n - 1 - i];
        p[n - 1 - i] = t;
    }
}

// The width of the pieces a type's values are swapped in; 0 for types swapped as bytes.
unsigned int swapWidth(unsigned short type)
{
    // The width differs from typeBytes for rationals: type 5 takes 8 bytes per value, but its
    // numerator and denominator are each turned around on their own. Reversing all 8 bytes would
    // also exchange the two halves.
    switch (type) {
    case 3:
    case 8:
        return 2;
    case 4:
    case 9:
    case 11:
    case 5: // the two 32-bit halves of a rational
    case 10:
        return 4;
    case 12:
        return 8;
    default:
        return 1;
    }
}

// Types outside 1 to 12 have no known value size, so their byte order cannot be changed on
// writing.
bool typeKnown(unsigned short type)
{
    return type >= 1 && type <= 12;
}

// Works in place. The loop stops before a piece that would run past the end, and with 0 bytes it
// does not touch the pointer, which may then be null.
void swapValues(void* data, unsigned short type, unsigned long long bytes)
{
    unsigned int const width = swapWidth(type);
    if (width < 2)
        return;
    auto* p = static_cast<unsigned char*>(data);
    for (unsigned long long i = 0; i + width <= bytes; i += width)
        reverse(p + i, width);
}

// The buffer holds 4 bytes, so size must not exceed 4. A short read leaves value as it was.
// Copying through bytes means value needs no particular alignment in the stream.
bool readIfdNumber(LTIOStreamInf& stream, void* value, unsigned int size, bool swap)
{
    unsigned char bytes[4];
    if (stream.read(bytes, size) != size)
        return false;
    if (swap)
        reverse(bytes, size);
    std::memcpy(value, bytes, size);
    return true;
}

bool writeIfdBytes(LTIOStreamInf& stream, void const* bytes, unsigned int size)
{
    return stream.write(static_cast<unsigned char const*>(bytes), size) == size;
}

// Swaps a copy, so the caller's number stays in this machine's order. As in readIfdNumber, size
// must not exceed 4.
bool writeIfdNumber(LTIOStreamInf& stream, void const* value, unsigned int size, bool swap)
{
    unsigned char bytes[4];
    std::memcpy(bytes, value, size);
    if (swap)
        reverse(bytes, size);
    return writeIfdBytes(stream, bytes, size);
}

// The stream's error for a failed seek, or `fallback` when it names none.
LT_STATUS seekFailure(LTIOStreamInf& stream, LT_STATUS fallback)
{
    LT_STATUS const status = stream.getLastError();
    return status != LT_STS_Success ? status : fallback;
}

// The position as a 32-bit offset; false when it is unknown or past 32 bits.
bool ifdPosition32(LTIOStreamInf& stream, unsigned int& offset)
{
    long long const position = stream.tell();
    if (position < 0 || position > static_cast<long long>(kMaxOffset))
        return false;
    offset = static_cast<unsigned int>(position);
    return true;
}

// Bytes from the position to the end, or -1 when the stream cannot say; the position is kept.
long long bytesToEnd(LTIOStreamInf& stream)
{
    long long const here = stream.tell();
    if (here < 0 || stream.seek(0, LTIO_SEEK_DIR_END) != LT_STS_Success)
        return -1;
    long long const end = stream.tell();
    if (stream.seek(here, LTIO_SEEK_DIR_BEG) != LT_STS_Success)
        return -1;
    return end < here ? -1 : end;
}

} // namespace

IFD::Entry::Entry() : tag(0), type(0), count(0), data(nullptr), dataOffset(0), next(nullptr) {}

IFD::Entry::Entry(unsigned short tag_, unsigned short type_, unsigned int count_, void const* data_)
    : tag(tag_), type(type_), count(0), data(nullptr), dataOffset(0), next(nullptr)
{
    // count stays 0 until the room exists. If grow fails, data is still null, so the throw leaves
    // nothing to free even though the destructor does not run for a half-built object.
    if (grow(count_) != LT_STS_Success)
        throw LTUtilException(LT_STS_OutOfMemory);
    count = count_;
    unsigned long long const size = getDataSize();
    if (size > 0) {
        if (data_ != nullptr)
            std::memcpy(data, data_, static_cast<std::size_t>(size));
        else
            std::memset(data, 0, static_cast<std::size_t>(size));
    }
}

IFD::Entry::~Entry()
{
    // data is released with free and resized with realloc, so code that puts its own block here
    // must take it from malloc, calloc or realloc, not from new[].
    std::free(data);
}

unsigned long long IFD::Entry::getDataSize() const
{
    // The product is taken in 64 bits: 4,294,967,295 values of 8 bytes give 34,359,738,360 rather
    // than a wrapped 32-bit number.
    return static_cast<unsigned long long>(count) * typeBytes(type);
}

// Uses the entry's current type, so the type must be set first. Room added beyond the old values
// is not cleared, and a smaller count cuts the block short.
LT_STATUS IFD::Entry::grow(unsigned int newCount)
{
    unsigned long long const size = static_cast<unsigned long long>(newCount) * typeBytes(type);
    if (size > SIZE_MAX)
        return LT_STS_OutOfMemory;
    // Freed by hand because the result of realloc with size 0 depends on the C library. This also
    // keeps the rule that data is null when there are no values.
    if (size == 0) {
        std::free(data);
        data = nullptr;
        return LT_STS_Success;
    }
    void* grown = std::realloc(data, static_cast<std::size_t>(size));
    if (grown == nullptr)
        return LT_STS_OutOfMemory;
    data = grown;
    return LT_STS_Success;
}

LT_STATUS IFD::Entry::readEntryAndData(LTIOStreamInf& stream, bool swap)
{
    return read(stream, swap, nullptr);
}

LT_STATUS IFD::Entry::read(LTIOStreamInf& stream, bool swap, unsigned long long* budget)
{
    // Every failure of this method gives the same status, whether the cause is the stream, the
    // size or the budget.
    LT_STATUS const bad = LT_STS_TiffDirRead;
    long long const start = stream.tell();
    if (start < 0)
        return bad;
    unsigned short newTag = 0, newType = 0;
    unsigned int newCount = 0;
    if (!readIfdNumber(stream, &newTag, 2, swap) || !readIfdNumber(stream, &newType, 2, swap) ||
        !readIfdNumber(stream, &newCount, 4, swap))
        return bad;
    // A type outside 1 to 12 has 0 bytes per value, so such an entry is kept with its tag, type
    // and count but no values.
    unsigned long long const size = static_cast<unsigned long long>(newCount) * typeBytes(newType);
    // With type 12, a count of 0x1FFFFFFF (0xFFFFFFF8 bytes) still passes, while 0x20000000
    // reaches 2^32 bytes and is refused.
    if (size > kMaxOffset)
        return bad;
    // Larger values lie elsewhere and the field holds their offset. Up to 4 bytes, for example two
    // 16-bit values, sit in the field itself, where the stream already stands, so no seek is
    // needed.
    if (size > 4) {
        // The budget is charged before anything is allocated, and it is shared by the entries of
        // one directory.
        if (budget != nullptr) {
            if (size > *budget)
                return bad;
            *budget -= size;
        }
        unsigned int offset = 0;
        if (!readIfdNumber(stream, &offset, 4, swap) || stream.seek(offset, LTIO_SEEK_DIR_BEG) != LT_STS_Success)
            return bad;
    }
    // From here on the old contents are being replaced. count is 0 until the values have arrived,
    // so an entry whose read failed does not claim values it lacks.
    tag = newTag;
    type = newType;
    count = 0;
    if (!LTIOReadBlockGrowing(stream, data, size))
        return bad;
    if (size == 0) {
        std::free(data);
        data = nullptr;
    }
    count = newCount;
    if (swap)
        swapValues(data, type, size);
    // Fewer than 4 inline bytes, or a jump to an offset, leave the stream somewhere other than the
    // next entry. Going to start + 12 lets IFD::read take the entries one after another.
    if (stream.seek(start + 12, LTIO_SEEK_DIR_BEG) != LT_STS_Success)
        return bad;
    return LT_STS_Success;
}

// Must run before writeEntry, which writes the dataOffset stored here. Values of up to 4 bytes are
// left for writeEntry and dataOffset is not changed.
LT_STATUS IFD::Entry::writeData(LTIOStreamInf& stream, bool swap) const
{
    unsigned long long const size = getDataSize();
    if (size <= 4)
        return LT_STS_Success;
    if (swap && !typeKnown(type))
        return LT_STS_Failure;
    unsigned int offset = 0;
    if (!ifdPosition32(stream, offset))
        return LT_STS_TiffDirWrite;
    dataOffset = offset;
    auto const* bytes = static_cast<unsigned char const*>(data);
    std::vector<unsigned char> swapped;
    // The swap is done on a copy, since the entry has to keep its values in this machine's order.
    // One-byte types are written straight from data.
    if (swap && swapWidth(type) > 1) {
        try {
            swapped.assign(bytes, bytes + size);
        } catch (std::bad_alloc const&) {
            return LT_STS_OutOfMemory;
        }
        swapValues(swapped.data(), type, size);
        bytes = swapped.data();
    }
    // The size may exceed 32 bits while the stream takes an unsigned int, so the values go out in
    // steps of at most 0x40000000 bytes.
    for (unsigned long long done = 0; done < size;) {
        unsigned long long const left = size - done;
        unsigned int const step = left > 0x40000000ull ? 0x40000000u : static_cast<unsigned int>(left);
        if (!writeIfdBytes(stream, bytes + done, step))
            return LT_STS_TiffDirWrite;
        done += step;
    }
    return LT_STS_Success;
}

LT_STATUS IFD::Entry::writeEntry(LTIOStreamInf& stream, bool swap) const
{
    unsigned long long const size = getDataSize();
    // An entry of an unknown type counts 0 bytes and so comes through here. In the machine's own
    // order it is written with a zero value field; in the other order it is refused.
    if (swap && size <= 4 && !typeKnown(type))
        return LT_STS_Failure;
    if (!writeIfdNumber(stream, &tag, 2, swap) || !writeIfdNumber(stream, &type, 2, swap) ||
        !writeIfdNumber(stream, &count, 4, swap))
        return LT_STS_TiffDirWrite;
    if (size > 4)
        return writeIfdNumber(stream, &dataOffset, 4, swap) ? LT_STS_Success : LT_STS_TiffDirWrite;
    // Values shorter than the field are placed at its start and the rest is zero. One 16-bit value
    // 1 in little-endian order gives 01 00 00 00.
    unsigned char field[4] = {0, 0, 0, 0};
    if (size > 0)
        std::memcpy(field, data, static_cast<std::size_t>(size));
    if (swap)
        swapValues(field, type, size);
    return writeIfdBytes(stream, field, 4) ? LT_STS_Success : LT_STS_TiffDirWrite;
}

IFD::IFD() : mHead(nullptr), mTail(nullptr), mNumEntries(0) {}

IFD::~IFD()
{
    // The directory owns its entries, so pointers got from getEntry or findEntry end with it.
    EntryList::clear(mHead, mTail);
}

unsigned int IFD::typeBytes(unsigned short type)
{
    switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:
        return 1;
    case 3:
    case 8:
        return 2;
    case 4:
    case 9:
    case 11:
        return 4;
    case 5:
    case 10:
    case 12:
        return 8;
    default:
        return 0;
    }
}

bool IFD::hostIsBigEndian()
{
    // A 16-bit 1 is stored as 01 00 on a little-endian machine and as 00 01 on a big-endian one,
    // so a first byte of 0 means big-endian.
    std::uint16_t const one = 1;
    unsigned char first = 0;
    std::memcpy(&first, &one, 1);
    return first == 0;
}

IFD::Entry* IFD::getEntry(unsigned int index) const
{
    return EntryList::at(mHead, index);
}

IFD::Entry* IFD::findEntry(unsigned short tag) const
{
    return EntryList::find(mHead, tag);
}

// The directory owns the entry after success. A pointer held to an earlier entry with the same tag
// dangles afterwards, and the number of entries then stays the same.
LT_STATUS IFD::addEntry(Entry* entry)
{
    if (entry == nullptr)
        return LT_STS_BadParam;
    if (EntryList::insert(mHead, mTail, entry))
        ++mNumEntries;
    return LT_STS_Success;
}

LT_STATUS IFD::read(LTIOStreamInf& stream, bool swap)
{
    unsigned short numEntries = 0;
    if (!readIfdNumber(stream, &numEntries, 2, swap))
        return LT_STS_TiffDirRead;
    // Entries may all point at the same bytes: together they may not take more than the stream
    // holds, or a small file could ask for any amount of memory.
    long long const end = bytesToEnd(stream);
    // When the stream cannot report its end, the budget is the largest 64-bit number and does not
    // limit anything.
    unsigned long long budget = end < 0 ? ~0ull : static_cast<unsigned long long>(end);
    std::vector<Entry*> batch;
    LT_STATUS status = LT_STS_Success;
    try {
        // Room is reserved up front so that push_back below cannot throw and lose an entry that
        // nothing owns yet.
        batch.reserve(numEntries);
    } catch (std::bad_alloc const&) {
        return LT_STS_OutOfMemory;
    }
    for (unsigned int i = 0; i < numEntries; ++i) {
        Entry* entry = new (std::nothrow) Entry();
        if (entry == nullptr) {
            status = LT_STS_OutOfMemory;
            break;
        }
        status = entry->read(stream, swap, &budget);
        if (status != LT_STS_Success) {
            delete entry;
            break;
        }
        batch.push_back(entry);
    }
    // Runs after a failed entry too, which is how the entries read before it are kept. The list
    // takes over the batch's pointers; only entries with new tags raise the count.
    mNumEntries += static_cast<unsigned int>(EntryList::merge(mHead, mTail, batch));
    return status;
}

LT_STATUS IFD::write(LTIOStreamInf& stream, bool swap, unsigned int& ifdOffset) const
{
    // The directory starts with a 16-bit count of its entries, so a larger number could not be
    // written.
    if (mNumEntries > 0xFFFFu)
        return LT_STS_Failure;
    // The first pass places the large values and fixes each dataOffset. The second writes the
    // entries that refer to them, so the two loops cannot be exchanged.
    for (Entry const* entry = mHead; entry != nullptr; entry = entry->next) {
        LT_STATUS const status = entry->writeData(stream, swap);
        if (status != LT_STS_Success)
            return status;
    }
    unsigned int offset = 0;
    if (!ifdPosition32(stream, offset))
        return LT_STS_TiffDirWrite;
    ifdOffset = offset;
    unsigned short const numEntries = static_cast<unsigned short>(mNumEntries);
    if (!writeIfdNumber(stream, &numEntries, 2, swap))
        return LT_STS_TiffDirWrite;
    for (Entry const* entry = mHead; entry != nullptr; entry = entry->next) {
        LT_STATUS const status = entry->writeEntry(stream, swap);
        if (status != LT_STS_Success)
            return status;
    }
    return LT_STS_Success;
}

LT_STATUS IFD::readFirstIFD(LTIOStreamInf& stream)
{
    unsigned char order[2];
    if (stream.read(order, 2) != 2)
        return LT_STS_TiffDirRead;
    bool fileBigEndian = false;
    if (order[0] == 'I' && order[1] == 'I')
        fileBigEndian = false;
    else if (order[0] == 'M' && order[1] == 'M')
        fileBigEndian = true;
    else
        return LT_STS_Failure;
    // Swapping is needed only when the two orders differ: "MM" on a little-endian machine swaps,
    // so the bytes 00 2A are read as 42.
    bool const swap = fileBigEndian != hostIsBigEndian();
    unsigned short magic = 0;
    if (!readIfdNumber(stream, &magic, 2, swap))
        return LT_STS_TiffDirRead;
    if (magic != 42)
        return LT_STS_Failure;
    unsigned int offset = 0;
    if (!readIfdNumber(stream, &offset, 4, swap))
        return LT_STS_TiffDirRead;
    if (stream.seek(offset, LTIO_SEEK_DIR_BEG) != LT_STS_Success)
        return seekFailure(stream, LT_STS_TiffDirRead);
    return read(stream, swap);
}

LT_STATUS IFD::writeFirstIFD(LTIOStreamInf& stream, bool bigEndian) const
{
    bool const swap = bigEndian != hostIsBigEndian();
    unsigned char const order[2] = {static_cast<unsigned char>(bigEndian ? 'M' : 'I'),
                                    static_cast<unsigned char>(bigEndian ? 'M' : 'I')};
    unsigned short const magic = 42;
    unsigned int const zero = 0;
    if (!writeIfdBytes(stream, order, 2) || !writeIfdNumber(stream, &magic, 2, swap))
        return LT_STS_TiffDirWrite;
    // The directory's position is unknown until the values are written, so a zero goes out first
    // and this position is kept for filling it in later.
    long long const offsetField = stream.tell();
    if (offsetField < 0 || !writeIfdNumber(stream, &zero, 4, swap))
        return LT_STS_TiffDirWrite;
    unsigned int ifdOffset = 0;
    // From position 0 with one entry of three doubles, the header takes bytes 0 to 7, the values 8
    // to 31, the entry count 32 and 33, the entry 34 to 45 and the closing zero 46 to 49.
    // ifdOffset is then 32.
    LT_STATUS const status = write(stream, swap, ifdOffset);
    if (status != LT_STS_Success)
        return status;
    // write leaves out the offset of a next directory; this zero ends the chain.
    if (!writeIfdNumber(stream, &zero, 4, swap))
        return LT_STS_TiffDirWrite;
    long long const end = stream.tell();
    if (end < 0)
        return LT_STS_TiffDirWrite;
    if (stream.seek(offsetField, LTIO_SEEK_DIR_BEG) != LT_STS_Success)
        return seekFailure(stream, LT_STS_TiffDirWrite);
    if (!writeIfdNumber(stream, &ifdOffset, 4, swap))
        return LT_STS_TiffDirWrite;
    // Returns to the end, so that whatever the caller writes next follows the TIFF instead of
    // overwriting its values.
    if (stream.seek(end, LTIO_SEEK_DIR_BEG) != LT_STS_Success)
        return seekFailure(stream, LT_STS_TiffDirWrite);
    return LT_STS_Success;
}

} // namespace DororoDire
