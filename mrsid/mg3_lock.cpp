// The locks of MG3 images.
#include "mrsid/mg3_lock.h"

#include "mrsid/MG3PlaneData.h"
#include "mrsid/mg3_planeDesc.h"
#include "mrsid/MG3SubblockRectLocator.h"
#include "mrsid/lt_encryption.h"
#include "mrsid/lt_utilException.h"

#include <new>

namespace DororoDire {

// Picks the content key of each coded plane and enciphers or deciphers the plane's bytes in place
// with it. The base class runs the common path from key id to key to cipher, and asks the derived
// kinds for the id, the key count and their own stored fields. The keys borrow the one cipher the
// lock owns. loadFrom puts new keys in place of the old ones, so init has to follow it before
// MyUnlock can decipher; when writing, init comes before MyLock. saveTo and loadFrom must keep the
// same field order.
LTLock::LTLock()
    : mKeyProviderType(KeyProvider::LOCK_TYPE_NO_PROVIDER)
{
}

// Defined here, where Encryption is a complete type: the header just declares it, and unique_ptr
// cannot delete an incomplete type.
LTLock::~LTLock() = default;

std::string LTLock::getKeyName(unsigned int id)
{
    return "the portion locked with key " + std::to_string(id);
}

// Builds the set aside and swaps it in whole, so running out of memory leaves mKeys as it was.
bool LTLock::makeKeys()
{
    unsigned int const count = getNumKeys();
    std::vector<std::unique_ptr<LTMG3Key>> keys;
    try {
        keys.reserve(count);
        for (unsigned int i = 0; i < count; ++i)
            keys.emplace_back(new LTMG3Key);
    } catch (std::bad_alloc const&) {
        return false;
    }
    mKeys.swap(keys);
    return true;
}

LTMG3Key& LTLock::getKey(unsigned int i)
{
    if (mKeys.empty() && getNumKeys() > 0 && !makeKeys())
        throw LTUtilException(LT_STS_OutOfMemory);
    // The count can change after the keys were made, as when v_loadFrom reads a larger last key
    // and then fails, so the index is held to both the count and the vector.
    if (i >= getNumKeys() || i >= mKeys.size())
        throw LTUtilException(LT_STS_MG3_InvalidRequest);
    return *mKeys[i];
}

bool LTLock::init(KeyProvider::LOCK_DIR dir)
{
    if (mCipher == nullptr) {
        try {
            mCipher.reset(new Encryption);
        } catch (LTUtilException const&) {
            return false;
        } catch (std::bad_alloc const&) {
            return false;
        }
    }
    if (dir != KeyProvider::LOCK_DIR_LOCK && dir != KeyProvider::LOCK_DIR_UNLOCK)
        return false;
    try {
        // Each key gets the cipher and direction before its provider is asked. Unlocking asks no
        // provider here; MyUnlock does so at the first plane that needs the key.
        for (unsigned int i = 0; i < getNumKeys(); ++i) {
            LTMG3Key& key = getKey(i);
            if (!key.init(dir, mCipher.get()))
                return false;
            // Without a provider type a locking key keeps the random bytes from its init.
            // Otherwise the type is set first, because tryToGetContentKey picks the provider by
            // it.
            if (dir == KeyProvider::LOCK_DIR_LOCK && mKeyProviderType != KeyProvider::LOCK_TYPE_NO_PROVIDER) {
                key.setUserKeyProviderType(mKeyProviderType);
                if (!key.tryToGetContentKey(getKeyName(i).c_str()))
                    return false;
            }
        }
    } catch (LTUtilException const&) {
        return false;
    }
    return true;
}

bool LTLock::saveTo(LTIOStreamWriter<true>& writer)
{
    if (!v_saveTo(writer))
        return false;
    try {
        for (unsigned int i = 0; i < getNumKeys(); ++i) {
            if (!getKey(i).saveTo(writer))
                return false;
        }
    } catch (LTUtilException const&) {
        return false;
    }
    return true;
}

bool LTLock::loadFrom(LTIOStreamReader<true>& reader, bool oldFormat)
{
    // A lock cut short in its own fields would read its key records from the wrong bytes.
    if (!v_loadFrom(reader))
        return false;
    // v_loadFrom has just set the key count, so the keys are made after it: a scale lock whose
    // last key byte is 3 now expects four records. Content keys won before the load are dropped.
    mKeys.clear();
    if (!makeKeys())
        return false;
    for (std::unique_ptr<LTMG3Key> const& key : mKeys) {
        if (!key->loadFrom(reader, oldFormat))
            return false;
    }
    return true;
}

// A scene lock with last key 253 has 254 keys, whose ids fit one byte and leave 0xFF free; last
// key 254 makes 255 keys and takes two bytes. Moving a limit would change how ids already stored
// are read.
unsigned char LTLock::getNumKeyIdBytes() const
{
    unsigned int const keys = getNumKeys();
    if (keys == 0)
        return 0;
    if (keys < 0xFF)
        return 1;
    if (keys < 0xFFFF)
        return 2;
    return 4;
}

// NOT_LOCKED is 32 one bits, so a one- or two-byte field holds it as 0xFF or 0xFFFF and it must be
// widened again. Four bytes hold it whole.
unsigned int LTLock::decompressKeyId(unsigned int stored) const
{
    switch (getNumKeyIdBytes()) {
    case 0:
        return NOT_LOCKED;
    case 1:
        return stored == 0xFF ? NOT_LOCKED : stored;
    case 2:
        return stored == 0xFFFF ? NOT_LOCKED : stored;
    default:
        return stored;
    }
}

// With top 5, subbands 2 to 4 have level 1 and take key 4; subband 5 has level 2 but gets one
// back, so it takes key 4 too, and 6 to 8 take key 3. A level above top wraps in 8 bits: top 1 and
// subband 10 give 1 - 3 = 254, which leaves the plane unlocked when lastKey is below 254.
unsigned int LTLock::scaleKeyID(unsigned char subband, unsigned char lastKey, unsigned char top)
{
    unsigned char const level = static_cast<unsigned char>((subband + 3) / 4);
    unsigned char const k = static_cast<unsigned char>(top - level + (subband % 4 == 1 ? 1 : 0));
    return k <= lastKey ? k : NOT_LOCKED;
}

LT_STATUS LTLock::MyUnlock(LTLock* lock, MG3PlaneDesc const& plane, MG3PlaneData& data)
{
    if (lock == nullptr)
        return LT_STS_MG3_NoContentKey;
    // Nothing thrown by the lock, its keys, their provider or the cipher leaves the decode.
    try {
        // A scene lock read from a file has no locator and its getKeyID would call every plane
        // unlocked, so the id stored with the plane decides.
        unsigned int const id =
            lock->storeKeyIDWithPlane() ? lock->decompressKeyId(data.keyId) : lock->getKeyID(plane);
        if (id == NOT_LOCKED)
            return LT_STS_Success;
        // A damaged plane may name a key the lock does not have.
        if (id >= lock->getNumKeys())
            return LT_STS_MG3_NoContentKey;
        LTMG3Key& key = lock->getKey(id);
        // The provider is asked when a plane first needs the key; once won, the key serves later
        // planes without asking. This comes before the size test, so even an empty plane fails if
        // its key cannot be had.
        if (!key.haveContentKey() && !key.tryToGetContentKey(lock->getKeyName(id).c_str()))
            return LT_STS_MG3_NoContentKey;
        if (data.data != nullptr && data.size > 0)
            key.decryptContent(data.data, data.size);
        return LT_STS_Success;
    } catch (...) {
        return LT_STS_MG3_NoContentKey;
    }
}

LT_STATUS LTLock::MyLock(LTLock* lock, MG3PlaneDesc const& plane, MG3PlaneData& data)
{
    if (lock == nullptr)
        return LT_STS_MG3_NoContentKey;
    // Without a locator getKeyID returns NOT_LOCKED, and the planes would be written in clear with
    // a success status.
    if (!lock->canPlacePlanes())
        return LT_STS_MG3_InvalidRequest;
    try {
        unsigned int const id = lock->getKeyID(plane);
        // Stored before the early return below, so that an unlocked plane carries the not-locked
        // mark rather than whatever keyId held.
        if (lock->storeKeyIDWithPlane())
            data.keyId = lock->compressKeyId(id);
        if (id == NOT_LOCKED)
            return LT_STS_Success;
        if (id >= lock->getNumKeys())
            return LT_STS_MG3_NoContentKey;
        // No provider is asked here: init has already settled the content keys for locking.
        if (data.data != nullptr && data.size > 0)
            lock->getKey(id).encryptContent(data.data, data.size);
        return LT_STS_Success;
    } catch (...) {
        return LT_STS_MG3_NoContentKey;
    }
}

unsigned int LTLockImage::getKeyID(MG3PlaneDesc const&)
{
    return 0;
}

std::string LTLockImage::getKeyName(unsigned int)
{
    return "this image";
}

bool LTLockImage::v_saveTo(LTIOStreamWriter<true>&) const
{
    return true;
}

bool LTLockImage::v_loadFrom(LTIOStreamReader<true>&)
{
    return true;
}

LTLockScale::LTLockScale(unsigned char lastKey, unsigned char top)
    : mLastKey(lastKey), mTop(top)
{
}

unsigned int LTLockScale::getKeyID(MG3PlaneDesc const& plane)
{
    return scaleKeyID(plane.subband, mLastKey, mTop);
}

std::string LTLockScale::getKeyName(unsigned int id)
{
    return "scale " + std::to_string(id);
}

bool LTLockScale::v_saveTo(LTIOStreamWriter<true>& writer) const
{
    return writer.put_uint8(mLastKey) == LT_STS_Success && writer.put_uint8(mTop) == LT_STS_Success;
}

bool LTLockScale::v_loadFrom(LTIOStreamReader<true>& reader)
{
    return reader.get_uint8(mLastKey) == LT_STS_Success && reader.get_uint8(mTop) == LT_STS_Success;
}

LTLockScene::LTLockScene()
    : mLastKey(0), mTop(0)
{
}

LTLockScene::LTLockScene(unsigned char lastKey, unsigned char top, Rect const& rect, MG3ImageInfo const& info)
    : mLastKey(lastKey), mTop(top), mRect(rect)
{
    // A constructor has no status to return; if this fails mLocator stays null, and MyLock then
    // answers LT_STS_MG3_InvalidRequest.
    createPlaneLocator(info);
}

LTLockScene::~LTLockScene() = default;

bool LTLockScene::createPlaneLocator(MG3ImageInfo const& info)
{
    try {
        std::unique_ptr<MG3SubblockRectLocator> locator(new MG3SubblockRectLocator(info));
        if (locator->setScene(mRect, 0, info.getNumLevels() - info.getScaleOffset()) != LT_STS_Success)
            return false;
        // Kept only once setScene has succeeded, since a non-null mLocator is what canPlacePlanes
        // takes as ready.
        mLocator = std::move(locator);
    } catch (LTUtilException const&) {
        return false;
    } catch (std::bad_alloc const&) {
        return false;
    }
    return true;
}

unsigned int LTLockScene::getKeyID(MG3PlaneDesc const& plane)
{
    unsigned int const id = scaleKeyID(plane.subband, mLastKey, mTop);
    // The scale rule runs first, so the locator is asked just about planes that have a key.
    if (id == NOT_LOCKED || mLocator == nullptr || !mLocator->subblockSupportsScene(plane))
        return NOT_LOCKED;
    return id;
}

std::string LTLockScene::getKeyName(unsigned int id)
{
    return "scale " + std::to_string(id);
}

// Two bytes and four 32-bit corners, 18 bytes in all, in the order v_loadFrom reads them. The
// first gives the number of key records that follow.
bool LTLockScene::v_saveTo(LTIOStreamWriter<true>& writer) const
{
    return writer.put_uint8(mLastKey) == LT_STS_Success && writer.put_uint8(mTop) == LT_STS_Success &&
           writer.put_int32(mRect.x0) == LT_STS_Success && writer.put_int32(mRect.y0) == LT_STS_Success &&
           writer.put_int32(mRect.x1) == LT_STS_Success && writer.put_int32(mRect.y1) == LT_STS_Success;
}

bool LTLockScene::v_loadFrom(LTIOStreamReader<true>& reader)
{
    // The rectangle read need not be the one the locator was built for.
    mLocator.reset();
    return reader.get_uint8(mLastKey) == LT_STS_Success && reader.get_uint8(mTop) == LT_STS_Success &&
           reader.get_int32(mRect.x0) == LT_STS_Success && reader.get_int32(mRect.y0) == LT_STS_Success &&
           reader.get_int32(mRect.x1) == LT_STS_Success && reader.get_int32(mRect.y1) == LT_STS_Success;
}

// The fields start at 0 because loadFrom fills them in. Null stands both for an unknown kind and
// for failed memory.
LTLock* LTLockRegistry::create(MG3LockType type)
{
    switch (type) {
    case MG3_LOCK_TYPE_IMAGE:
        return new (std::nothrow) LTLockImage;
    case MG3_LOCK_TYPE_SCALE:
        return new (std::nothrow) LTLockScale(0, 0);
    case MG3_LOCK_TYPE_SCENE:
        return new (std::nothrow) LTLockScene;
    default:
        return nullptr;
    }
}

} // namespace DororoDire
