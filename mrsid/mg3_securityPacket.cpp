// The Security packet of a locked MG3 image.
#include "mrsid/mg3_securityPacket.h"

#include "mrsid/lt_ioStreamUtils.h"
#include "mrsid/mg3_lock.h"

#include <memory>
#include <new>

namespace DororoDire {

// Keeps a lock together with the exact bytes it was read from, and owns both. Reading first copies
// the packet's data to a temporary stream, then goes back and parses the same bytes into the codes
// and a lock that ends up ready to unlock. Those kept bytes are the source for copying and for
// writing; only a packet without them is written from its codes and lock. Code that uses the kept
// stream rewinds it afterwards, since the packet has just the one stream and one position in it.
MG3SecurityPacket::MG3SecurityPacket(MG3PacketType const& type)
    : MG3Packet(type), mCipher(CIPHER_BLOWFISH), mSha(SHA_SHA1), mLock(nullptr), mRawData(nullptr)
{
}

MG3SecurityPacket::~MG3SecurityPacket()
{
    delete mLock;
    delete mRawData;
}

DBObject* MG3SecurityPacket::createCopy() const
{
    if (mRawData == nullptr)
        return nullptr;
    long long const end = LTIOStreamUtils::getEndPos(*mRawData);
    if (end < 0 || mRawData->seek(0, LTIO_SEEK_DIR_BEG) != LT_STS_Success)
        return nullptr;
    // A lock is not cloned: the copy parses the raw bytes anew and so gets its own lock and its
    // own stream. It takes the same packet type, so the version picks the same key record format
    // again.
    std::unique_ptr<MG3SecurityPacket> copy;
    try {
        copy.reset(new MG3SecurityPacket(getPacketType()));
    } catch (LTUtilException const&) {
        return nullptr;
    } catch (std::bad_alloc const&) {
        return nullptr;
    }
    LTIOStreamReader<true> reader(*mRawData);
    LT_STATUS const status = MG3SecurityPacketReader(*copy).read(reader, end);
    // The rewind comes first in the condition, so it happens even when the parse failed.
    if (mRawData->seek(0, LTIO_SEEK_DIR_BEG) != LT_STS_Success || status != LT_STS_Success)
        return nullptr;
    return copy.release();
}

bool MG3SecurityPacket::operator==(MG3Packet const& other) const
{
    auto const* security = dynamic_cast<MG3SecurityPacket const*>(&other);
    return other.getPacketTypeEnum() == MG3_PACKET_TYPE_SECURITY && security != nullptr && *this == *security;
}

bool MG3SecurityPacket::operator==(MG3SecurityPacket const& other) const
{
    return mCipher == other.mCipher && mSha == other.mSha;
}

bool MG3SecurityPacket::setLock(LTLock* lock)
{
    // The new lock is readied before the old one is deleted, so on failure the packet keeps its
    // old lock and the caller still owns the new one.
    if (lock == nullptr || !lock->init(KeyProvider::LOCK_DIR_LOCK))
        return false;
    // Passing the lock already held must not delete it.
    if (lock != mLock) {
        delete mLock;
        mLock = lock;
    }
    return true;
}

void MG3SecurityPacket::setRawDataStream(LTIOStreamInf* stream)
{
    // Setting the stream already held changes nothing; otherwise it would be deleted and then
    // kept.
    if (stream != mRawData) {
        delete mRawData;
        mRawData = stream;
    }
}

LT_STATUS MG3SecurityPacketReader::read(LTIOStreamReader<true>& reader, long long dataLength)
{
    LTIOStreamInf& stream = reader.getStream();
    long long position = 0;
    unsigned int count = 0;
    LT_STATUS status = MG3PacketBytes::dataLength(stream, dataLength, position, count);
    if (status != LT_STS_Success)
        return status;
    long long const length = count;

    std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[count == 0 ? 1 : count]);
    if (bytes == nullptr)
        return LT_STS_MG3_OutOfMemory;
    if (stream.read(bytes.get(), count) != count)
        return LT_STS_MG3_ShortRead;
    // The bytes are gone through twice, once for the raw copy and once for parsing, so the stream
    // returns to the start of the data.
    if (stream.seek(position, LTIO_SEEK_DIR_BEG) != LT_STS_Success)
        return LT_STS_MG3_ShortRead;

    std::unique_ptr<LTIOStreamInf> raw(LTIOStreamUtils::openTempStream());
    if (raw == nullptr)
        return LT_STS_MG3_OutOfMemory;
    if (raw->write(bytes.get(), count) != count) {
        // A short write with no error recorded on the stream is reported as lack of memory.
        LT_STATUS const error = raw->getLastError();
        return error != LT_STS_Success ? error : LT_STS_MG3_OutOfMemory;
    }
    status = raw->seek(0, LTIO_SEEK_DIR_BEG);
    if (status != LT_STS_Success)
        return status;
    // The packet takes the stream, already rewound, before parsing starts. If the lock then proves
    // unknown or unreadable, the bytes are still there to write back.
    mPacket.setRawDataStream(raw.release());
    bytes.reset();

    // The lock reads the packet stream itself, which must not read past the packet.
    unsigned char cipher = 0;
    unsigned char sha = 0;
    unsigned char kind = 0;
    // The length is tested first, so that a packet of fewer than three bytes does not take its
    // codes from whatever follows it.
    if (length < 3 || reader.get_uint8(cipher) != LT_STS_Success || reader.get_uint8(sha) != LT_STS_Success ||
        reader.get_uint8(kind) != LT_STS_Success)
        return LT_STS_MG3_ShortRead;
    mPacket.setCipher(static_cast<MG3SecurityPacket::Cipher>(cipher));
    mPacket.setSha(static_cast<MG3SecurityPacket::Sha>(sha));

    std::unique_ptr<LTLock> lock(LTLockRegistry::create(static_cast<MG3LockType>(kind)));
    // The packet owns the lock only once setLock returns true. Until then the smart pointer does
    // and deletes it on failure; releasing it earlier would leak a refused lock.
    if (lock == nullptr || !mPacket.setLock(lock.get()))
        return LT_STS_MG3_InvalidPacket;
    LTLock* const taken = lock.release();
    if (!taken->loadFrom(reader, mPacket.getVersionMajor() == 0))
        return LT_STS_MG3_InvalidPacket;
    // The lock is not told the length, so its reading is checked afterwards: with data at 200 and
    // length 40, ending at 240 or before passes and 241 fails.
    if (stream.tell() > position + length)
        return LT_STS_MG3_InvalidPacket;
    // setLock readied the lock for locking; it is turned to unlocking only now that its record is
    // loaded.
    if (!taken->init(KeyProvider::LOCK_DIR_UNLOCK))
        return LT_STS_MG3_InvalidPacket;
    return LT_STS_Success;
}

LT_STATUS MG3SecurityPacketWriter::write(LTIOStreamWriter<true>& writer)
{
    LTIOStreamInf* const raw = mPacket.getRawDataStream();
    // Raw bytes take precedence over the codes and lock the packet holds.
    if (raw != nullptr) {
        long long const end = LTIOStreamUtils::getEndPos(*raw);
        // The read below takes a 32-bit count, so a longer stream is refused before its length is
        // narrowed.
        if (end < 0 || end > 0xFFFFFFFFll || raw->seek(0, LTIO_SEEK_DIR_BEG) != LT_STS_Success)
            return LT_STS_MG3_ShortRead;
        unsigned int const count = static_cast<unsigned int>(end);
        std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[count == 0 ? 1 : count]);
        if (bytes == nullptr)
            return LT_STS_MG3_OutOfMemory;
        unsigned int const got = raw->read(bytes.get(), count);
        // Rewound before the count is checked, so a short read also leaves the stream at its
        // start.
        LT_STATUS const status = raw->seek(0, LTIO_SEEK_DIR_BEG);
        if (got != count)
            return LT_STS_MG3_ShortRead;
        if (status != LT_STS_Success)
            return status;
        return writer.write(bytes.get(), count) == count ? LT_STS_Success : LT_STS_MG3_ShortWrite;
    }
    LTLock* const lock = mPacket.getLock();
    if (lock == nullptr)
        return LT_STS_MG3_ShortWrite;
    // The order matches what the reader expects: cipher, sha, kind, record. The first failure
    // stops the rest, but bytes already written stay in the output.
    if (writer.put_uint8(mPacket.getCipher()) != LT_STS_Success || writer.put_uint8(mPacket.getSha()) != LT_STS_Success ||
        writer.put_uint8(static_cast<unsigned char>(lock->getType())) != LT_STS_Success || !lock->saveTo(writer))
        return LT_STS_MG3_ShortWrite;
    return LT_STS_Success;
}

} // namespace DororoDire
