// The locks of MG3 images: which content key, if any, enciphers each coded plane.
#ifndef DORORODIRE_MG3_LOCK_H
#define DORORODIRE_MG3_LOCK_H

#include "mrsid/lt_ioStreamReader.h"
#include "mrsid/lt_ioStreamWriter.h"
#include "mrsid/lt_keyProvider.h"
#include "mrsid/lti_geometry.h"
#include "mrsid/mg3_key.h"

#include <memory>
#include <string>
#include <vector>

namespace DororoDire {

class Encryption;
class MG3ImageInfo;
class MG3SubblockRectLocator;
class MG3PlaneDesc;
struct MG3PlaneData;

enum MG3LockType : unsigned int {
    MG3_LOCK_TYPE_IMAGE = 1,
    MG3_LOCK_TYPE_SCALE = 2,
    MG3_LOCK_TYPE_SCENE = 3,
};

// A lock owns its keys and one cipher that they share: every use of a key sets the key in the
// cipher first, so a lock serves one thread at a time. Keys win their content key from the key
// provider the first time a plane needs it and keep it for the life of the lock.
class LTLock {
public:
    // The key id of a plane that no key enciphers.
    static unsigned int const NOT_LOCKED = 0xFFFFFFFFu;

    LTLock();
    LTLock(LTLock const&) = delete;
    LTLock& operator=(LTLock const&) = delete;
    virtual ~LTLock();

    virtual unsigned int getKeyID(MG3PlaneDesc const& plane) = 0;
    virtual MG3LockType getType() const = 0;
    virtual unsigned int getNumKeys() const = 0;
    // What a key provider shows the user.
    virtual std::string getKeyName(unsigned int id);
    // Whether each plane carries its key id (read back through decompressKeyId).
    virtual bool storeKeyIDWithPlane() const { return false; }
    virtual bool v_saveTo(LTIOStreamWriter<true>& writer) const = 0;
    virtual bool v_loadFrom(LTIOStreamReader<true>& reader) = 0;

    // Key i below getNumKeys(), the keys made on first use. Throws LTUtilException: 2009 for
    // an id out of range, 8 when the keys cannot be made.
    LTMG3Key& getKey(unsigned int i);

    // The provider type a locking writer asks for keys; 5, the initial value, asks none.
    void setKeyProviderType(KeyProvider::LOCK_TYPE type) { mKeyProviderType = type; }
    KeyProvider::LOCK_TYPE getKeyProviderType() const { return mKeyProviderType; }

    // Readies every key for locking (1, when a provider type is set, each key's user key is
    // obtained now) or unlocking (2). False for another direction or a key that cannot be had.
    bool init(KeyProvider::LOCK_DIR dir);
    // The kind's fields, then one record per key; false at the first failure.
    bool saveTo(LTIOStreamWriter<true>& writer);
    bool loadFrom(LTIOStreamReader<true>& reader, bool oldFormat);

    // The width of the key id each plane carries: 0 without keys, 1 for 1 .. 254 keys, 2 for
    // 255 .. 65,534, 4 for more. The all-ones value of a 1- or 2-byte field means not locked.
    unsigned char getNumKeyIdBytes() const;
    unsigned int compressKeyId(unsigned int id) const { return id; }
    unsigned int decompressKeyId(unsigned int stored) const;

    // Deciphers the plane in place with its key. 2011 without a lock, for a key id the lock does
    // not have, or when the key's content key cannot be had; nothing is thrown.
    static LT_STATUS MyUnlock(LTLock* lock, MG3PlaneDesc const& plane, MG3PlaneData& data);
    // Stores the plane's key id where the lock keeps ids with planes and enciphers the plane.
    // 2011 without a lock or when the plane's key cannot be used; 2009 for a scene lock that
    // cannot place planes (one read from a file).
    static LT_STATUS MyLock(LTLock* lock, MG3PlaneDesc const& plane, MG3PlaneData& data);

protected:
    // The scale rule of scale and scene locks: the key of a plane of subband s is
    // top - level(s), counted in 8 bits, where a level's LL band belongs to the next coarser
    // level; none above lastKey.
    static unsigned int scaleKeyID(unsigned char subband, unsigned char lastKey, unsigned char top);
    // Whether getKeyID can place planes; scene locks read from a file cannot.
    virtual bool canPlacePlanes() const { return true; }

private:
    bool makeKeys();

    std::vector<std::unique_ptr<LTMG3Key>> mKeys;
    KeyProvider::LOCK_TYPE mKeyProviderType;
    std::unique_ptr<Encryption> mCipher;
};

// One key for every plane.
class LTLockImage : public LTLock {
public:
    unsigned int getKeyID(MG3PlaneDesc const& plane) override;
    MG3LockType getType() const override { return MG3_LOCK_TYPE_IMAGE; }
    unsigned int getNumKeys() const override { return 1; }
    std::string getKeyName(unsigned int id) override;
    bool v_saveTo(LTIOStreamWriter<true>& writer) const override;
    bool v_loadFrom(LTIOStreamReader<true>& reader) override;
};

// One key per scale, keys 0 .. lastKey.
class LTLockScale : public LTLock {
public:
    LTLockScale(unsigned char lastKey = 0, unsigned char top = 0);

    unsigned int getKeyID(MG3PlaneDesc const& plane) override;
    MG3LockType getType() const override { return MG3_LOCK_TYPE_SCALE; }
    unsigned int getNumKeys() const override { return mLastKey + 1u; }
    std::string getKeyName(unsigned int id) override;
    bool v_saveTo(LTIOStreamWriter<true>& writer) const override;
    bool v_loadFrom(LTIOStreamReader<true>& reader) override;

    unsigned char getLastKey() const { return mLastKey; }
    unsigned char getTop() const { return mTop; }

private:
    unsigned char mLastKey;
    unsigned char mTop;
};

// One key per scale for the planes that reach a rectangle of the image; the planes carry their
// key ids, so a lock read from a file needs no image geometry.
class LTLockScene : public LTLock {
public:
    typedef LTIGeomRect<int, true> Rect;

    LTLockScene();
    // Places planes through a locator over the rectangle from scale 0 to the image's coarsest.
    LTLockScene(unsigned char lastKey, unsigned char top, Rect const& rect, MG3ImageInfo const& info);
    ~LTLockScene() override;

    unsigned int getKeyID(MG3PlaneDesc const& plane) override;
    MG3LockType getType() const override { return MG3_LOCK_TYPE_SCENE; }
    unsigned int getNumKeys() const override { return mLastKey + 1u; }
    std::string getKeyName(unsigned int id) override;
    bool storeKeyIDWithPlane() const override { return true; }
    bool v_saveTo(LTIOStreamWriter<true>& writer) const override;
    bool v_loadFrom(LTIOStreamReader<true>& reader) override;

    unsigned char getLastKey() const { return mLastKey; }
    unsigned char getTop() const { return mTop; }
    Rect const& getRect() const { return mRect; }

protected:
    bool canPlacePlanes() const override { return mLocator != nullptr; }

private:
    bool createPlaneLocator(MG3ImageInfo const& info);

    unsigned char mLastKey;
    unsigned char mTop;
    Rect mRect;
    std::unique_ptr<MG3SubblockRectLocator> mLocator;
};

class LTLockRegistry {
public:
    // A new lock of the kind (the caller owns it): image, scale with both fields 0, or scene
    // without a locator; null for any other kind.
    static LTLock* create(MG3LockType type);
};

} // namespace DororoDire

#endif
