// The bytes of one coded bit plane of an MG3 subblock, as the plane store hands them out.
#include "mrsid/MG3PlaneData.h"

#include "mrsid/lt_ioStreamUtils.h"

#include <cstring>
#include <new>

namespace DororoDire {

namespace {

// Holds, copies and serialises one plane record: its flags, size, optimization value, key id and
// bytes. The ownership flag decides whether a buffer is freed, and it stays in memory: write
// strips it and read ignores it in the stream. A record starts with a flag byte that governs which
// of the length fields and data follow, with a key id of caller-chosen width between them. Since
// read merges the new flags into the old ones, lengths and data can arrive in separate passes, the
// later one relying on the size already stored.
unsigned int keyIdBytes(unsigned char width) { return width == 1 || width == 2 || width == 4 ? width : 0; }

} // namespace

// Stores the pointer without copying. An owned buffer must come from new[] and must not be the one
// this record already owns, because that is freed first. The key id is left as it was.
void MG3PlaneData::set(unsigned char* buffer, bool owned, unsigned int count, unsigned short optimization, bool raw)
{
    deleteBuffer();
    flags = static_cast<unsigned char>(kLengthsPresent | (buffer != nullptr && count > 0 ? kDataPresent : 0) |
                                       (owned ? kOwned : 0) | (raw ? kRaw : 0));
    if (count > 0) {
        data = buffer;
    } else {
        data = nullptr;
        // With a count of 0 no pointer is kept, so an owned buffer has to be freed here or it
        // would leak.
        if (owned)
            delete[] buffer;
    }
    size = count;
    optimizationValue = optimization;
}

// Resets the pointer but leaves size and flags alone; callers update those themselves.
void MG3PlaneData::deleteBuffer()
{
    // Ownership alone decides: a record whose data flag was cleared still frees its bytes.
    if (data != nullptr && (flags & kOwned) != 0)
        delete[] data;
    data = nullptr;
}

// The copy is allocated before the old buffer is released, so running out of memory leaves this
// record unchanged. The result owns its bytes even if the other record merely borrowed them.
LT_STATUS MG3PlaneData::performDeepCopy(MG3PlaneData const& other)
{
    if (&other == this)
        return LT_STS_Success;
    unsigned char* copy = nullptr;
    if (other.data != nullptr) {
        copy = new (std::nothrow) unsigned char[other.size > 0 ? other.size : 1];
        if (copy == nullptr)
            return LT_STS_MG3_OutOfMemory;
        std::memcpy(copy, other.data, other.size);
    }
    deleteBuffer();
    data = copy;
    size = other.size;
    keyId = other.keyId;
    optimizationValue = other.optimizationValue;
    flags = static_cast<unsigned char>(other.flags | kOwned);
    return LT_STS_Success;
}

// Counts the bytes whose lowest bit is set: 03 04 05 gives 2. Without data the result is 0.
unsigned int MG3PlaneData::checksum() const
{
    unsigned int count = 0;
    if (data != nullptr)
        for (unsigned int i = 0; i < size; ++i)
            count += data[i] & 1u;
    return count;
}

LT_STATUS MG3PlaneData::write(LTIOStreamWriter<true>& writer, bool writeLengths, bool writeData,
                              unsigned char keyIdWidth) const
{
    unsigned char flag = static_cast<unsigned char>(flags & ~kOwned);
    if (!writeData)
        flag = static_cast<unsigned char>(flag & ~kDataPresent);
    if (!writeLengths)
        flag = static_cast<unsigned char>(flag & ~kLengthsPresent);
    // When neither part is written, the remaining flags are dropped too and the record is a single
    // zero byte.
    if ((flag & (kDataPresent | kLengthsPresent)) == 0)
        flag = 0;
    if (writer.put_uint8(flag) != LT_STS_Success)
        return LT_STS_MG3_ShortWrite;
    if (flag == 0)
        return LT_STS_Success;
    if ((flag & kLengthsPresent) != 0) {
        unsigned int rest = size;
        // Seven bits per byte, lowest group first, with the top bit marking that more follow: 300
        // becomes AC 02. The do loop makes a size of 0 still take one byte.
        do {
            unsigned char const byte = static_cast<unsigned char>((rest & 0x7F) | (rest > 0x7F ? 0x80 : 0));
            rest >>= 7;
            if (writer.put_uint8(byte) != LT_STS_Success) {
                LT_STATUS const last = writer.getStream().getLastError();
                return last != LT_STS_Success ? last : LT_STS_MG3_ShortWrite;
            }
        } while (rest != 0);
        if (writer.put_uint16(optimizationValue) != LT_STS_Success)
            return LT_STS_MG3_ShortWrite;
    }
    unsigned int const idBytes = keyIdBytes(keyIdWidth);
    // The key id goes out most significant byte first: 0x1234 at width 2 is written as 12 34.
    // Widths other than 1, 2 and 4 write nothing.
    for (unsigned int i = idBytes; i-- > 0;)
        if (writer.put_uint8(static_cast<unsigned char>(keyId >> (8 * i))) != LT_STS_Success)
            return LT_STS_MG3_ShortWrite;
    if ((flag & kDataPresent) != 0 && size > 0) {
        if (data == nullptr)
            return LT_STS_MG3_InvalidRequest;
        if (writer.write(data, size) != size)
            return LT_STS_MG3_ShortWrite;
    }
    return LT_STS_Success;
}

LT_STATUS MG3PlaneData::read(LTIOStreamReader<true>& reader, bool& lengthsPresent, bool& dataPresent,
                             unsigned char keyIdWidth)
{
    unsigned char flag = 0;
    if (reader.get_uint8(flag) != LT_STS_Success)
        return LT_STS_MG3_ShortRead;
    // Ownership is this record's business, never the file's.
    flag = static_cast<unsigned char>(flag & ~kOwned);
    // Bits from earlier reads survive, so the two output flags describe the whole record, while
    // the parsing below follows the byte just read.
    flags = static_cast<unsigned char>(flags | flag);
    lengthsPresent = (flags & kLengthsPresent) != 0;
    dataPresent = (flags & kDataPresent) != 0;
    if (!lengthsPresent && !dataPresent)
        return LT_STS_Success;
    if ((flag & kLengthsPresent) != 0) {
        unsigned long long value = 0;
        for (unsigned int i = 0;; ++i) {
            // Eight bytes carry at most 56 bits, so the shift stays within the 64-bit value; the
            // check against 32 bits comes after the loop.
            if (i == 8)
                return LT_STS_MG3_MissingObject;
            unsigned char byte = 0;
            if (reader.get_uint8(byte) != LT_STS_Success)
                return LT_STS_MG3_ShortRead;
            value |= static_cast<unsigned long long>(byte & 0x7F) << (7 * i);
            if ((byte & 0x80) == 0)
                break;
        }
        if (value > 0xFFFFFFFFull)
            return LT_STS_MG3_InvalidPacket;
        size = static_cast<unsigned int>(value);
        if (reader.get_uint16(optimizationValue) != LT_STS_Success)
            return LT_STS_MG3_ShortRead;
    }
    unsigned int const idBytes = keyIdBytes(keyIdWidth);
    if (idBytes > 0) {
        unsigned char id[4];
        if (reader.read(id, idBytes) != idBytes)
            return LT_STS_MG3_ShortRead;
        keyId = 0;
        for (unsigned int i = 0; i < idBytes; ++i)
            keyId = keyId << 8 | id[i];
    }
    if ((flag & kDataPresent) != 0) {
        // An empty plane is valid: the old buffer goes and the data pointer stays null.
        if (size == 0) {
            deleteBuffer();
            flags = static_cast<unsigned char>(flags | kOwned);
            return LT_STS_Success;
        }
        // A size the stream cannot hold is a short read, found before allocating it.
        LTIOStreamInf& stream = reader.getStream();
        long long const here = stream.tell();
        // If the position or the end cannot be determined, the check is skipped and a short read
        // shows up only when the bytes are fetched.
        long long const end = here >= 0 ? LTIOStreamUtils::getEndPos(stream) : -1;
        if (here >= 0 && end >= 0 && static_cast<unsigned long long>(end - here) < size)
            return LT_STS_MG3_ShortRead;
        unsigned char* buffer = new (std::nothrow) unsigned char[size];
        if (buffer == nullptr)
            return LT_STS_MG3_OutOfMemory;
        // The old buffer must go before kOwned is set, or a borrowed one would be deleted. The new
        // buffer is attached before reading, so after a short read the record still owns it and
        // can free it.
        deleteBuffer();
        data = buffer;
        flags = static_cast<unsigned char>(flags | kOwned);
        if (reader.read(buffer, size) != size)
            return LT_STS_MG3_ShortRead;
    }
    return LT_STS_Success;
}

// Size, key id and optimization value survive; clearing both presence bits keeps a later read from
// reporting parts left over from before.
void clearPlanes(MG3PlaneData* planes, unsigned long long count)
{
    for (unsigned long long i = 0; i < count; ++i) {
        planes[i].deleteBuffer();
        planes[i].flags = static_cast<unsigned char>(planes[i].flags & ~(MG3PlaneData::kDataPresent |
                                                                        MG3PlaneData::kLengthsPresent));
    }
}

} // namespace DororoDire
