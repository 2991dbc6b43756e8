// The MG3 test encoder's lock: Security packet data and enciphered planes.
#include "MG3PlaneLocker.h"

#include "MG3LockRecords.h"
#include "SplitMix64.h"

#include "mrsid/MG3PlaneData.h"
#include "mrsid/lt_ioDynamicMemStream.h"
#include "mrsid/lt_keyProvider.h"
#include "mrsid/lt_keyProviderRegistry.h"
#include "mrsid/mg3_lock.h"
#include "mrsid/mg3_securityPacket.h"

#include <map>
#include <stdexcept>

using namespace DororoDire;

namespace MrSidTest {

namespace {

// Answers each key's name with its password, as a user asked key by key would.
class PasswordsByKeyName : public KeyProviderPwd {
public:
    explicit PasswordsByKeyName(std::map<std::string, std::string> passwords) : mPasswords(std::move(passwords)) {}
    // This form receives no key name, so there is no password to look up and it answers with an
    // empty string.
    std::string getTheKey(LOCK_DIR) override { return {}; }
    // A name missing from the map also yields an empty string rather than an exception.
    std::string getTheBinaryKey(std::string const& name, LOCK_DIR) override
    {
        auto const it = mPasswords.find(name);
        return it == mPasswords.end() ? std::string() : it->second;
    }

private:
    std::map<std::string, std::string> mPasswords;
};

// Registers the provider for passwords while it lives, then puts back the one it displaced.
class ProviderInPlace {
public:
    // The previous provider has to be fetched before the body registers the new one, or the
    // destructor would restore the wrong one. The caller hands the new provider over and does not
    // delete it.
    explicit ProviderInPlace(KeyProvider* provider)
        : mPrevious(KeyProviderRegistry::create(KeyProvider::LOCK_TYPE_PASSWORD)), mProvider(provider)
    {
        KeyProviderRegistry::add(KeyProviderPtr(provider));
    }
    // With nothing registered before, the provider is only taken out again. This also runs when an
    // exception leaves the scope, so a failed lock does not leave its passwords registered.
    ~ProviderInPlace()
    {
        if (mPrevious.isNull())
            KeyProviderRegistry::remove(mProvider);
        else
            KeyProviderRegistry::add(mPrevious);
    }
    // A copy would restore the registry a second time.
    ProviderInPlace(ProviderInPlace const&) = delete;
    ProviderInPlace& operator=(ProviderInPlace const&) = delete;

private:
    KeyProviderPtr mPrevious;
    KeyProvider const* mProvider;
};

// Keys are numbered 0 to lastKey, so lastKey = 3 means four keys; kind 1 has one key whatever
// lastKey says.
unsigned keyCount(LockOptions const& lock) { return lock.kind == 1 ? 1 : lock.lastKey + 1; }

// The caller owns the result. The casts keep only 8 bits, so 256 would turn into 0;
// checkLockOptions rejects such values beforehand. Every kind other than image and scale ends up
// as a scene lock.
LTLock* newLock(MG3ImageInfo const& info, LockOptions const& options)
{
    unsigned char const lastKey = static_cast<unsigned char>(options.lastKey);
    unsigned char const top = static_cast<unsigned char>(options.top);
    switch (options.kind) {
    case MG3_LOCK_TYPE_IMAGE:
        return new LTLockImage;
    case MG3_LOCK_TYPE_SCALE:
        return new LTLockScale(lastKey, top);
    default: {
        std::int32_t r[4];
        sceneRect(options, info.getWidth(), info.getHeight(), r);
        return new LTLockScene(lastKey, top, LTLockScene::Rect(r[0], r[1], r[2], r[3]), info);
    }
    }
}

// When there are fewer passwords than keys, the last one serves the remaining keys: two passwords
// for four keys are used as first, second, second, second. The list must not be empty, as size() -
// 1 would wrap.
std::map<std::string, std::string> passwordsByName(LTLock& lock, LockOptions const& options)
{
    std::map<std::string, std::string> byName;
    for (unsigned i = 0; i < lock.getNumKeys(); ++i)
        byName[lock.getKeyName(i)] = options.passwords[std::min<std::size_t>(i, options.passwords.size() - 1)];
    return byName;
}

// Takes the current position as the length, so it must be called right after the last write,
// before any seek.
std::vector<std::uint8_t> written(LTIODynamicMemStream& stream)
{
    std::vector<std::uint8_t> out(static_cast<std::size_t>(stream.tell()));
    if (stream.seek(0, LTIO_SEEK_DIR_BEG) != LT_STS_Success ||
        (!out.empty() && stream.read(out.data(), static_cast<unsigned>(out.size())) != out.size()))
        throw std::runtime_error("memory stream read");
    return out;
}

} // namespace

// The same seed and index give the same key, so a key can be computed again without being stored.
// Bytes range from 0 to 254.
std::vector<std::uint8_t> newContentKey(std::uint64_t seed, unsigned i)
{
    VellTest::SplitMix64 rng(seed * 0x2545F4914F6CDD1Dull + i + 1);
    std::vector<std::uint8_t> key(kNewContentKeyLength);
    for (std::uint8_t& b : key)
        b = static_cast<std::uint8_t>(rng.next() % 255);
    return key;
}

// Up to 254 keys fit one byte and 255 already take two: lastKey = 253 gives width 1, lastKey = 254
// gives width 2.
unsigned lockKeyIdWidth(LockOptions const& lock)
{
    if (lock.kind == 0)
        return 0;
    unsigned const keys = keyCount(lock);
    return keys < 0xFF ? 1 : keys < 0xFFFF ? 2 : 4;
}

// Corners are inclusive. A rectangle inverted on either axis stands for the whole image, so 100 x
// 76 gives 0, 0, 99, 75; equal corners are a single pixel.
void sceneRect(LockOptions const& lock, unsigned width, unsigned height, std::int32_t rect[4])
{
    bool const empty = lock.rect[2] < lock.rect[0] || lock.rect[3] < lock.rect[1];
    rect[0] = empty ? 0 : lock.rect[0];
    rect[1] = empty ? 0 : lock.rect[1];
    rect[2] = empty ? static_cast<std::int32_t>(width) - 1 : lock.rect[2];
    rect[3] = empty ? static_cast<std::int32_t>(height) - 1 : lock.rect[3];
}

// Kind 0 means no lock and passes with its other fields unread. The key id width matters only for
// scene locks.
void checkLockOptions(LockOptions const& lock, unsigned width, unsigned height, unsigned keyIdWidth)
{
    if (lock.kind == 0)
        return;
    if (lock.kind > 3)
        throw std::invalid_argument("lock kind " + std::to_string(lock.kind));
    if (lock.lastKey > 255 || lock.top > 255)
        throw std::invalid_argument("a lock's last key and top are 8 bits");
    if (lock.passwords.empty())
        throw std::invalid_argument("a lock needs a password");
    for (std::string const& p : lock.passwords)
        if (p.empty() || p.size() > 255)
            throw std::invalid_argument("a password of 1 to 255 bytes");
    if (lock.kind != 3)
        return;
    std::int32_t r[4];
    sceneRect(lock, width, height, r);
    // Only the upper-left corner is tested for negatives: a negative lower-right one becomes a
    // huge unsigned value and fails the size comparison.
    if (r[0] < 0 || r[1] < 0 || static_cast<unsigned>(r[2]) >= width || static_cast<unsigned>(r[3]) >= height)
        throw std::invalid_argument("the scene lies outside the image");
    // The planes carry the lock's ids: the all-ones value of a field as wide as the lock's ids,
    // or of a 4-byte one, is "not locked"; a 2-byte field under 1-byte ids would not say so.
    unsigned const needed = lockKeyIdWidth(lock);
    // Four keys need width 1, so 1 and 4 are accepted and 2 is refused.
    if (keyIdWidth != needed && keyIdWidth != 4)
        throw std::invalid_argument("a scene lock of " + std::to_string(keyCount(lock)) + " keys needs a key id width of " +
                                    std::to_string(needed) + " or 4");
}

// Both routes leave the packet's data in mPacketData, its major version in mMajor and a keyed lock
// in mLock for lockPlane. The options are expected to have passed checkLockOptions. The seed
// matters only for new records.
PlaneLocker::PlaneLocker(MG3ImageInfo const& info, LockOptions const& options, std::uint64_t seed)
{
    std::unique_ptr<LTLock> lock(newLock(info, options));
    std::map<std::string, std::string> const byName = passwordsByName(*lock, options);
    if (!options.newRecords) {
        // The library's own writer: keys from the provider, records through saveTo.
        mPacket.reset(new MG3SecurityPacket(MG3PacketType(MG3_PACKET_TYPE_SECURITY, 0, 0, info.getImageNumber(), 0, 0)));
        lock->setKeyProviderType(KeyProvider::LOCK_TYPE_PASSWORD);
        {
            // The provider has to be registered while setLock obtains the keys; the inner block
            // ends its registration straight afterwards.
            ProviderInPlace const provider(new PasswordsByKeyName(byName));
            if (!mPacket->setLock(lock.get()))
                throw std::runtime_error("the lock cannot get its keys");
        }
        // The unique_ptr lets go only once setLock has succeeded. On this route mOwnLock stays
        // empty and mLock is a plain pointer.
        mLock = lock.release();
        LTIODynamicMemStream stream;
        if (stream.initialize(256, 1.6f) != LT_STS_Success || stream.open() != LT_STS_Success)
            throw std::runtime_error("memory stream");
        LTIOStreamWriter<true> writer(stream);
        if (MG3SecurityPacketWriter(*mPacket).write(writer) != LT_STS_Success)
            throw std::runtime_error("security packet writer");
        mPacketData = written(stream);
        mMajor = 0;
        return;
    }

    // New records, which the library reads but never writes: each content key sealed with its
    // password's user key. The lock's keys take them by unsealing, as a reader's would.
    std::int32_t rect[4];
    // Filled for every kind, though securityPacketHead writes the rectangle only for a scene lock.
    sceneRect(options, info.getWidth(), info.getHeight(), rect);
    VellTest::LockBytes records;
    // Records are appended in key order, the order in which the loop below loads them.
    for (unsigned i = 0; i < lock->getNumKeys(); ++i)
        VellTest::appendNewKeyRecord(records, newContentKey(seed, i),
                                     VellTest::passwordUserKey(byName.at(lock->getKeyName(i)).c_str()));
    mPacketData = VellTest::securityPacketHead(static_cast<std::uint8_t>(options.kind),
                                               static_cast<std::uint8_t>(options.lastKey),
                                               static_cast<std::uint8_t>(options.top), rect);
    mPacketData.insert(mPacketData.end(), records.begin(), records.end());
    if (!lock->init(KeyProvider::LOCK_DIR_UNLOCK))
        throw std::runtime_error("the lock cannot be readied");
    LTIODynamicMemStream stream;
    // Only the key records go into the stream, without the packet head, because loadFrom has to
    // start at the first record.
    if (stream.initialize(256, 1.6f) != LT_STS_Success || stream.open() != LT_STS_Success ||
        stream.write(records.data(), static_cast<unsigned>(records.size())) != records.size() ||
        stream.seek(0, LTIO_SEEK_DIR_BEG) != LT_STS_Success)
        throw std::runtime_error("memory stream");
    LTIOStreamReader<true> reader(stream);
    ProviderInPlace const provider(new PasswordsByKeyName(byName));
    for (unsigned i = 0; i < lock->getNumKeys(); ++i) {
        LTMG3Key& key = lock->getKey(i);
        // Each loadFrom continues where the previous one stopped. Unsealing here also proves that
        // the records written above open with their passwords.
        if (!key.loadFrom(reader, false) || !key.tryToGetContentKey(lock->getKeyName(i).c_str()))
            throw std::runtime_error("key " + std::to_string(i) + " does not unseal");
    }
    // No packet object exists on this route, so the locker itself keeps the lock alive for mLock.
    mOwnLock = std::move(lock);
    mLock = mOwnLock.get();
    mMajor = 1;
}

PlaneLocker::~PlaneLocker() = default;

// Works in place on the caller's buffer, whose length stays the same. keyId goes in with the
// caller's value and is replaced only on success.
void PlaneLocker::lockPlane(MG3PlaneDesc const& plane, std::vector<std::uint8_t>& bytes, std::uint32_t& keyId)
{
    MG3PlaneData data;
    data.data = bytes.data();
    data.size = static_cast<unsigned>(bytes.size());
    data.keyId = keyId;
    LT_STATUS const status = LTLock::MyLock(mLock, plane, data);
    // The buffer belongs to the caller's vector, so it is detached before data is destroyed, and
    // before the throw as well.
    data.data = nullptr;
    if (status != LT_STS_Success)
        throw std::runtime_error("the lock refuses a plane: status " + std::to_string(status));
    keyId = data.keyId;
}

} // namespace MrSidTest
