// Locks of MG3 images on crafted planes: which key enciphers each plane, key-id widths, the lock
// records, and locking then unlocking planes through the key providers.

#include "LockTestSupport.h"
#include "MG3LockRecords.h"

#include "mrsid/MG3PlaneData.h"
#include "mrsid/mg3_planeDesc.h"
#include "mrsid/MrSIDPasswordDelegate.h"
#include "mrsid/lt_encryption.h"
#include "mrsid/mg3_imageInfo.h"
#include "mrsid/mg3_lock.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace MG3Lock_test {

using namespace DororoDire;
using namespace LockTest;
using VellTest::passwordUserKey;

namespace {

// The id of a plane under no key. Such a plane still locks and unlocks with status 0, its bytes
// unchanged; it is not an error value.
unsigned int const NONE = LTLock::NOT_LOCKED;

// Packs a plane's place into 64 bits: subband from bit 56, subblock from bit 24, band from bit 8,
// plane in the low byte. planeOf(13, 99, 2, 7) gives 0x0D00000063000207. Subband and subblock are
// widened before the shift, since shifting a 32-bit value by 56 is undefined; a plane above 255 or
// a band above 65535 would spill into the field above it.
MG3PlaneDesc planeOf(unsigned subband, unsigned subblock = 0, unsigned band = 0, unsigned plane = 0)
{
    return MG3PlaneDesc((static_cast<unsigned long long>(subband) << 56) |
                        (static_cast<unsigned long long>(subblock) << 24) | (band << 8) | plane);
}

// 256 x 256, three levels, subblocks of 32: the finest level's subbands 9 .. 12 are 128 x 128,
// four subblocks a side.
MG3ImageInfo sceneInfo()
{
    return MG3ImageInfo(0, 256, 256, 3, 1, 8, 32, static_cast<MG3DataType>(5), 0, 255, static_cast<MG3ColorSpace>(1),
                        static_cast<MG3ColorSpace>(1), MG3_COLORTRANSFORM_IDENTITY, MG3_WAVELET_TYPE_DEFAULT,
                        MG3_SUBBLOCK_TYPE_DEFAULT, 0, static_cast<MG3BacType>(1), MG3_BOUNDARY_CONDITION_DEFAULT,
                        true, 1, false, MG3_PLANESET_ORDER_PIPE, MG3_PLANESET_STYLE_INTERLEAVED);
}

// A lock with any number of keys, for the widths that the kinds cannot reach.
class CountedLock : public LTLockImage {
public:
    explicit CountedLock(unsigned int keys) : mKeys(keys) {}
    unsigned int getNumKeys() const override { return mKeys; }
    bool storeKeyIDWithPlane() const override { return true; }

private:
    unsigned int mKeys;
};

// Binary keys by the name a lock asks with.
class NamedKeyProvider : public KeyProvider {
public:
    // Answers by the name passed to getBinaryKey, so a test can give each key of a lock its own
    // bytes and count the requests. The plain getKey has nothing to offer and returns an empty
    // string.
    explicit NamedKeyProvider(std::map<std::string, Bytes> keys) : mKeys(std::move(keys)) {}
    std::string getKey(LOCK_DIR) override { return {}; }
    EncryptSupportSizeAwareBuffer<unsigned char> getBinaryKey(std::string const& name, LOCK_DIR) override
    {
        ++asked[name];
        // An unknown name is inserted with an empty key, so the caller gets a buffer allocated
        // with size 0 rather than an exception.
        Bytes const& key = mKeys[name];
        EncryptSupportSizeAwareBuffer<unsigned char> buffer;
        std::copy(key.begin(), key.end(), buffer.allocate(static_cast<unsigned>(key.size())));
        return buffer;
    }
    LOCK_TYPE getLockType() const override { return LOCK_TYPE_PASSWORD; }
    void notifyKeyIncorrect() override { ++incorrect; }

    std::map<std::string, int> asked;
    int incorrect = 0;

private:
    std::map<std::string, Bytes> mKeys;
};

// A scene lock's own fields, with the empty rectangle.
Bytes sceneFields(unsigned char lastKey, unsigned char top)
{
    // The first three bytes of the packet head are dropped because a lock's own record starts at
    // its fields. Key records are appended to the result before it goes to loaded().
    Bytes const head = VellTest::securityPacketHead(3, lastKey, top);
    return Bytes(head.begin() + 3, head.end());
}

// A plane's bytes, as a store hands them out.
struct Plane {
    // The parameter is moved into the member of the same name, so the body must go through
    // this->bytes; the bare name would be the moved-from vector. The data pointer aims into that
    // member, which lets a test see in bytes what locking did in place. An empty plane gets a null
    // pointer and size 0.
    explicit Plane(Bytes bytes, unsigned int keyId = 0) : bytes(std::move(bytes))
    {
        data.data = this->bytes.empty() ? nullptr : this->bytes.data();
        data.size = static_cast<unsigned int>(this->bytes.size());
        data.keyId = keyId;
    }
    // A copy would carry a data pointer into the original's bytes. Deleting it also leaves the
    // type without a move, which is why lists of planes hold them by unique_ptr.
    Plane(Plane const&) = delete;

    Bytes bytes;
    MG3PlaneData data;
};

Bytes planeBytes(unsigned seed, size_t length = 37)
{
    // Reproducible filler, so a test can rebuild the plain bytes from the seed instead of keeping
    // them. Seed 1 gives 72, 85, 98 and so on, modulo 256. As 71 is odd, seeds that differ modulo
    // 256 differ in every byte.
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<unsigned char>(seed * 71 + i * 13 + 1);
    return bytes;
}

Bytes enciphered(Bytes bytes, Bytes const& key)
{
    // A new cipher for each call, so the result depends on the key and these bytes alone. Planes
    // compared with it must therefore have been enciphered from a fresh start too, not as a
    // continuation of the plane before.
    Encryption cipher;
    cipher.setKey(key.data(), key.size());
    cipher.encrypt(bytes.data(), bytes.size());
    return bytes;
}

Bytes saved(LTLock& lock)
{
    auto stream = memoryStream();
    LTIOStreamWriter<true> writer(*stream);
    EXPECT_TRUE(lock.saveTo(writer));
    return streamContents(*stream);
}

// A lock of the kind read from its record and readied for unlocking, as the security packet does.
std::unique_ptr<LTLock> loaded(MG3LockType kind, Bytes const& record, bool oldFormat = true)
{
    std::unique_ptr<LTLock> lock(LTLockRegistry::create(kind));
    auto stream = memoryStream(record);
    LTIOStreamReader<true> reader(*stream);
    // The order matters: the record has to be read before the lock is readied. An unknown kind, a
    // record that does not load and a failed init all end in null, so callers check the pointer
    // before using the lock.
    if (lock == nullptr || !lock->loadFrom(reader, oldFormat) || !lock->init(KeyProvider::LOCK_DIR_UNLOCK))
        return nullptr;
    return lock;
}

} // namespace

TEST(MG3Lock, RegistryMakesTheThreeKinds)
{
    struct Case {
        unsigned kind;
        bool made;
        unsigned keys;
        bool idsWithPlanes;
    };
    // Only 1, 2 and 3 name a kind; the neighbours 0 and 4 and the largest byte value must give
    // null. A fresh lock has no provider type, so the tests that lock planes set one before init.
    for (Case const c : {Case{1, true, 1, false}, Case{2, true, 1, false}, Case{3, true, 1, true}, Case{0, false, 0, false},
                         Case{4, false, 0, false}, Case{255, false, 0, false}}) {
        std::unique_ptr<LTLock> lock(LTLockRegistry::create(static_cast<MG3LockType>(c.kind)));
        ASSERT_EQ(lock != nullptr, c.made) << c.kind;
        if (lock == nullptr)
            continue;
        EXPECT_EQ(lock->getType(), static_cast<MG3LockType>(c.kind));
        EXPECT_EQ(lock->getNumKeys(), c.keys);
        EXPECT_EQ(lock->storeKeyIDWithPlane(), c.idsWithPlanes);
        EXPECT_EQ(lock->getKeyProviderType(), KeyProvider::LOCK_TYPE_NO_PROVIDER);
    }
    LTLockScene scene;
    // With inclusive bounds this covers no pixel: one axis runs from 0 to -1, the other from 1 to
    // 0.
    EXPECT_EQ(scene.getRect(), LTLockScene::Rect(0, 1, -1, 0));
}

TEST(MG3Lock, ScaleRuleAndKeyNames)
{
    LTLockImage image;
    EXPECT_EQ(image.getKeyID(planeOf(0)), 0u);
    EXPECT_EQ(image.getKeyID(planeOf(13, 99, 2, 7)), 0u);
    EXPECT_EQ(image.getKeyName(0), "this image");

    // Last key 2, top 5: the level of subband s is (s + 3) / 4, and a level's LL counts one
    // level coarser.
    LTLockScale scale(2, 5);
    struct Case {
        unsigned subband;
        unsigned id;
    };
    // The id is top minus level, valid from 0 to the last key. Subband 14 is level 17 / 4 = 4, so
    // 5 - 4 = 1. Subband 13 is also level 4 but is its LL, counts as level 3 and gets 2. Subband
    // 22 is level 6, and 5 - 6 falls outside the keys.
    for (Case const c : {Case{0, NONE}, Case{1, NONE}, Case{2, NONE}, Case{9, NONE},
                         Case{10, 2}, Case{12, 2}, Case{13, 2}, Case{14, 1}, Case{16, 1}, Case{17, 1}, Case{18, 0},
                         Case{20, 0}, Case{21, 0}, Case{22, NONE}, Case{255, NONE}}) {
        // Subblock, band and plane are arbitrary here, as a scale lock decides by subband alone.
        EXPECT_EQ(scale.getKeyID(planeOf(c.subband, 3, 1, 2)), c.id) << "subband " << c.subband;
    }
    EXPECT_EQ(scale.getKeyName(2), "scale 2");
    // Keys are numbered from 0, so last key 2 means three keys.
    EXPECT_EQ(scale.getNumKeys(), 3u);

    // The rule wraps in 8 bits: top 0 puts subband 4 at key 255, which only a 256-key lock has.
    EXPECT_EQ(LTLockScale(254, 0).getKeyID(planeOf(4)), NONE);
    // Subband 4 is level 1, and 0 - 1 is 255 in 8 bits. That is past a last key of 254 but equal
    // to one of 255.
    EXPECT_EQ(LTLockScale(255, 0).getKeyID(planeOf(4)), 255u);
    CountedLock counted(3);
    EXPECT_EQ(counted.getKeyName(7), "this image");
    // The qualified call goes past the override inherited from LTLockImage to reach the base
    // class's wording.
    EXPECT_EQ(static_cast<LTLock&>(counted).LTLock::getKeyName(7), "the portion locked with key 7");
}

TEST(MG3Lock, KeyIdWidthsAndNotLockedValues)
{
    struct Case {
        unsigned keys;
        unsigned width;
        unsigned stored;
        unsigned id;
    };
    // The all-ones value of a width is reserved for planes that are not locked, so the width grows
    // before a key count reaches it: 254 keys take 1 byte, 255 take 2, 65535 take 4. Thus 255
    // means not locked among 3 keys but is an ordinary id among 255. No range check happens here:
    // with 3 keys a stored 254 comes back as 254.
    Case const cases[] = {
        {0, 0, 0, NONE},          {0, 0, 7, NONE},          {1, 1, 0, 0},
        {3, 1, 255, NONE},        {3, 1, 254, 254},         {254, 1, 255, NONE},
        {255, 2, 255, 255},       {256, 2, 65535, NONE},    {300, 2, 65534, 65534},
        {65534, 2, 65535, NONE},  {65535, 4, 65535, 65535}, {70000, 4, 0xFFFFFFFFu, NONE},
    };
    for (Case const& c : cases) {
        CountedLock lock(c.keys);
        EXPECT_EQ(lock.getNumKeyIdBytes(), c.width) << c.keys;
        EXPECT_EQ(lock.decompressKeyId(c.stored), c.id) << c.keys << " keys, stored " << c.stored;
        EXPECT_EQ(lock.compressKeyId(c.stored), c.stored);
    }
    // The kinds reach widths 1 and 2: a scene lock of 256 keys stores 2-byte ids.
    std::unique_ptr<LTLock> scene = loaded(MG3_LOCK_TYPE_SCENE, [] {
        // Last key 255 calls for 256 key records, or the lock would not load. Their content is of
        // no interest, since no plane is unlocked with them.
        Bytes record = sceneFields(255, 0);
        for (int i = 0; i < 256; ++i)
            VellTest::appendOldKeyRecord(record, {1, 2, 3});
        return record;
    }());
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->getNumKeys(), 256u);
    EXPECT_EQ(scene->getNumKeyIdBytes(), 2u);
}

TEST(MG3Lock, RecordsOfEachKindRoundTrip)
{
    Bytes const userKey = passwordUserKey("pw");
    Bytes keys3;
    for (int i = 0; i < 3; ++i)
        VellTest::appendOldKeyRecord(keys3, userKey);
    Bytes key1;
    VellTest::appendOldKeyRecord(key1, userKey);
    struct Case {
        MG3LockType kind;
        Bytes fields;
        Bytes keys;
        unsigned numKeys;
    };
    Case const cases[] = {
        {MG3_LOCK_TYPE_IMAGE, {}, key1, 1},
        {MG3_LOCK_TYPE_SCALE, {2, 5}, keys3, 3},
        {MG3_LOCK_TYPE_SCENE, fromHex("0207") + fromHex("00000010fffffff0000001000000007f"), keys3, 3},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.kind);
        std::unique_ptr<LTLock> lock = loaded(c.kind, c.fields + c.keys);
        ASSERT_NE(lock, nullptr);
        EXPECT_EQ(lock->getNumKeys(), c.numKeys);
        // Reading an old record does not yield a content key; that has to wait for a password.
        EXPECT_FALSE(lock->getKey(0).haveContentKey());
        // Saved again, the kind's fields come back; the keys write what a locking writer knows
        // (the packet keeps the bytes it read for rewriting).
        Bytes const out = saved(*lock);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + c.fields.size()), c.fields);
        // An old key record takes 26 bytes, so the scale lock's output is 2 + 3 * 26 = 80 bytes.
        // Only the fields are compared byte for byte, because the keys of a lock that was just
        // read are not written back as they were.
        EXPECT_EQ(out.size(), c.fields.size() + c.numKeys * 26);
        // Records cut anywhere do not load.
        Bytes const record = c.fields + c.keys;
        // Steps of 5 put cuts in the fields as well as in the key records, starting from an empty
        // record. The bound keeps each cut short of the full length.
        for (size_t cut = 0; cut < record.size(); cut += 5)
            EXPECT_EQ(loaded(c.kind, Bytes(record.begin(), record.begin() + cut)), nullptr) << cut;
    }
    std::unique_ptr<LTLock> scene = loaded(MG3_LOCK_TYPE_SCENE, cases[2].fields + keys3);
    auto const& sceneLock = static_cast<LTLockScene const&>(*scene);
    // The fields read as last key 02, top 07, then four big-endian signed 32-bit numbers: 00000010
    // is 16, fffffff0 is -16, 00000100 is 256 and 0000007f is 127.
    EXPECT_EQ(sceneLock.getLastKey(), 2u);
    EXPECT_EQ(sceneLock.getTop(), 7u);
    EXPECT_EQ(sceneLock.getRect(), LTLockScene::Rect(16, -16, 256, 127));
}

TEST(MG3Lock, ImageLockLocksWithThePasswordAndUnlocksWithItOnly)
{
    // Locking: the writer's lock asks for its key when readied.
    LTLockImage locking;
    locking.setKeyProviderType(KeyProvider::LOCK_TYPE_PASSWORD);
    Bytes record;
    Plane a(planeBytes(1));
    Plane b(planeBytes(2, 8));
    Plane empty(Bytes{});
    {
        // The delegate lives only as long as init, so the MyLock calls below have to work with the
        // key that init fetched. Its end also leaves no provider for the first unlock attempt.
        MrSIDSimplePasswordDelegate delegate("correct horse");
        delegate.registerProvider();
        ASSERT_TRUE(locking.init(KeyProvider::LOCK_DIR_LOCK));
    }
    // The empty plane, with its null data pointer, must succeed like the others.
    for (Plane* plane : {&a, &b, &empty})
        EXPECT_EQ(LTLock::MyLock(&locking, planeOf(3, 1), plane->data), 0u);
    Bytes const userKey = passwordUserKey("correct horse");
    // Both planes are checked against a cipher started afresh with the same key, which shows that
    // the second does not continue the first's key stream or state.
    EXPECT_EQ(a.bytes, enciphered(planeBytes(1), userKey));
    EXPECT_EQ(b.bytes, enciphered(planeBytes(2, 8), userKey));
    Bytes expectedRecord;
    VellTest::appendOldKeyRecord(expectedRecord, userKey);
    record = saved(locking);
    EXPECT_EQ(record, expectedRecord);

    // Readying for unlocking succeeds with no key at hand; the key is requested when a plane is
    // unlocked.
    std::unique_ptr<LTLock> lock = loaded(MG3_LOCK_TYPE_IMAGE, record);
    ASSERT_NE(lock, nullptr);
    // No provider: 2011, the plane untouched.
    EXPECT_EQ(LTLock::MyUnlock(lock.get(), planeOf(3, 1), a.data), 2011u);
    EXPECT_EQ(a.bytes, enciphered(planeBytes(1), userKey));
    {
        // A wrong password: 2011 for each plane, each one reported once.
        CountingDelegate wrong("wrong horse");
        wrong.registerProvider();
        EXPECT_EQ(LTLock::MyUnlock(lock.get(), planeOf(3, 1), a.data), 2011u);
        EXPECT_EQ(LTLock::MyUnlock(lock.get(), planeOf(4, 0), b.data), 2011u);
        EXPECT_EQ(wrong.incorrect, 2);
        // A wrong password is not remembered, so the second plane asks again. That is what lets
        // the right one succeed on this same lock afterwards.
        EXPECT_EQ(wrong.asked, 2);
    }
    MrSIDSimplePasswordDelegate right("correct horse");
    right.registerProvider();
    EXPECT_EQ(LTLock::MyUnlock(lock.get(), planeOf(3, 1), a.data), 0u);
    EXPECT_EQ(LTLock::MyUnlock(lock.get(), planeOf(4, 0), b.data), 0u);
    EXPECT_EQ(LTLock::MyUnlock(lock.get(), planeOf(4, 0), empty.data), 0u);
    EXPECT_EQ(a.bytes, planeBytes(1));
    EXPECT_EQ(b.bytes, planeBytes(2, 8));
    // Without a lock there is no key to use, and the result is the same status as for a missing
    // password.
    EXPECT_EQ(LTLock::MyUnlock(nullptr, planeOf(0), a.data), 2011u);
}

TEST(MG3Lock, EmptyPasswordsAreNotAskedForAgain)
{
    Bytes record;
    VellTest::appendOldKeyRecord(record, passwordUserKey("pw"));
    std::unique_ptr<LTLock> lock = loaded(MG3_LOCK_TYPE_IMAGE, record);
    ASSERT_NE(lock, nullptr);
    CountingDelegate none("");
    none.registerProvider();
    Plane plane(planeBytes(3));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(LTLock::MyUnlock(lock.get(), planeOf(1), plane.data), 2011u);
    // The first attempt asks, and its empty answer is kept for the other two. Giving no password
    // is not a wrong password, so nothing is reported as incorrect.
    EXPECT_EQ(none.asked, 1);
    EXPECT_EQ(none.incorrect, 0);
}

TEST(MG3Lock, ScaleLockUsesOneKeyPerScale)
{
    std::map<std::string, Bytes> const keys = {
        {"scale 0", fromHex("00112233445566778899aabbccddeeff00112233")},
        {"scale 1", fromHex("102132435465768798a9bacbdcedfe0f10213243")},
        {"scale 2", fromHex("2031425364758697a8b9cadbecfd0e1f20314253")},
    };
    LTLockScale locking(2, 5);
    locking.setKeyProviderType(KeyProvider::LOCK_TYPE_PASSWORD);
    {
        auto* provider = new NamedKeyProvider(keys);
        RegisteredProvider registration(provider);
        ASSERT_TRUE(locking.init(KeyProvider::LOCK_DIR_LOCK));
        // Locking fetches every key up front, each under the name from getKeyName, before any
        // plane is seen. The raw pointer is read while the registration is still in scope.
        EXPECT_EQ(provider->asked, (std::map<std::string, int>{{"scale 0", 1}, {"scale 1", 1}, {"scale 2", 1}}));
    }
    struct Case {
        unsigned subband;
        char const* key;
    };
    // Subbands on both sides of each change of key: 13 is the LL of level 4 and so belongs with
    // level 3 under key 2, while 14, a detail subband of that level, takes key 1. Subbands 0 and
    // 22 lie beyond either end of the keys.
    Case const cases[] = {{0, nullptr}, {13, "scale 2"}, {14, "scale 1"}, {18, "scale 0"}, {22, nullptr}};
    std::vector<std::unique_ptr<Plane>> planes;
    for (Case const& c : cases) {
        planes.emplace_back(new Plane(planeBytes(c.subband)));
        EXPECT_EQ(LTLock::MyLock(&locking, planeOf(c.subband), planes.back()->data), 0u);
        // A plane that no key covers is still a success for MyLock, with its bytes left plain.
        Bytes const expected = c.key == nullptr ? planeBytes(c.subband) : enciphered(planeBytes(c.subband), keys.at(c.key));
        EXPECT_EQ(planes.back()->bytes, expected) << "subband " << c.subband;
        EXPECT_EQ(planes.back()->data.keyId, 0u); // scale locks keep no ids with planes
    }

    std::unique_ptr<LTLock> lock = loaded(MG3_LOCK_TYPE_SCALE, saved(locking));
    ASSERT_NE(lock, nullptr);
    auto* provider = new NamedKeyProvider(keys);
    RegisteredProvider registration(provider);
    for (size_t i = 0; i < planes.size(); ++i) {
        EXPECT_EQ(LTLock::MyUnlock(lock.get(), planeOf(cases[i].subband), planes[i]->data), 0u);
        EXPECT_EQ(planes[i]->bytes, planeBytes(cases[i].subband));
    }
    // Each key was asked for once, by its name; planes no key covers asked nothing.
    EXPECT_EQ(provider->asked, (std::map<std::string, int>{{"scale 0", 1}, {"scale 1", 1}, {"scale 2", 1}}));
}

TEST(MG3Lock, SceneLockStoresKeyIdsWithThePlanes)
{
    // Scale keys 0 .. 2 with top 3 over the upper-left 64 x 64 pixels.
    MG3ImageInfo const info = sceneInfo();
    // The rectangle's bounds are inclusive, so 0 to 63 is 64 pixels. The image info supplies the
    // geometry that relates a subblock to those pixels.
    LTLockScene locking(2, 3, LTLockScene::Rect(0, 0, 63, 63), info);
    locking.setKeyProviderType(KeyProvider::LOCK_TYPE_PASSWORD);
    {
        MrSIDSimplePasswordDelegate delegate("scene");
        delegate.registerProvider();
        ASSERT_TRUE(locking.init(KeyProvider::LOCK_DIR_LOCK));
    }
    EXPECT_EQ(locking.getNumKeyIdBytes(), 1u);
    struct Case {
        unsigned subband;
        unsigned subblock;
        unsigned id;
        char const* what;
    };
    // The finest subbands have half the image's resolution, so 64 pixels fall on coefficients 0 to
    // 31. Subblock 5 starts at 32 and is locked only because the scene reaches that far; subblock
    // 15 starts at row and column 96. The ids follow the scale rule: subband 8 is level 2, and 3 -
    // 2 = 1.
    Case const cases[] = {
        {12, 0, 0, "finest HH, first subblock: inside"},
        {12, 5, 0, "finest HH, row 1 column 1: the scene reaches coefficient 32"},
        {12, 15, NONE, "finest HH, last subblock: outside the rectangle"},
        {9, 0, 1, "finest LL counts one level coarser"},
        {8, 0, 1, "middle HH"},
        {5, 0, 2, "middle LL"},
        {4, 0, 2, "coarsest HH"},
        {1, 0, NONE, "coarsest LL is above the top"},
        {0, 0, NONE, "subband 0"},
    };
    Bytes const userKey = passwordUserKey("scene");
    std::vector<std::unique_ptr<Plane>> planes;
    for (Case const& c : cases) {
        // The key id starts as 77, which no case expects, so a plane whose id MyLock failed to set
        // would show, an unlocked one included.
        planes.emplace_back(new Plane(planeBytes(c.subband * 16 + c.subblock), 77));
        EXPECT_EQ(LTLock::MyLock(&locking, planeOf(c.subband, c.subblock), planes.back()->data), 0u) << c.what;
        EXPECT_EQ(planes.back()->data.keyId, c.id) << c.what;
        Bytes const plain = planeBytes(c.subband * 16 + c.subblock);
        // One password serves all three keys, so the bytes tell only whether a plane was locked;
        // which key it was filed under shows in the key id alone.
        EXPECT_EQ(planes.back()->bytes, c.id == NONE ? plain : enciphered(plain, userKey)) << c.what;
    }

    // Read back, the lock has no geometry: the ids carried by the planes decide.
    std::unique_ptr<LTLock> lock = loaded(MG3_LOCK_TYPE_SCENE, saved(locking));
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(static_cast<LTLockScene&>(*lock).getRect(), LTLockScene::Rect(0, 0, 63, 63));
    MrSIDSimplePasswordDelegate delegate("scene");
    delegate.registerProvider();
    for (size_t i = 0; i < planes.size(); ++i) {
        // Subband 0 is passed for every plane on purpose. By the scale rule it has no key, so
        // deciphering can succeed only through the id that the plane carries.
        EXPECT_EQ(LTLock::MyUnlock(lock.get(), planeOf(0), planes[i]->data), 0u) << cases[i].what;
        EXPECT_EQ(planes[i]->bytes, planeBytes(cases[i].subband * 16 + cases[i].subblock)) << cases[i].what;
    }
    // A lock read from a file cannot place planes, so it locks none.
    Plane plane(planeBytes(9));
    // The earlier lock did encipher a plane at this very place; this one refuses with a status of
    // its own and leaves the bytes plain.
    EXPECT_EQ(LTLock::MyLock(lock.get(), planeOf(12, 0), plane.data), 2009u);
    EXPECT_EQ(plane.bytes, planeBytes(9));
}

// Over an image whose level 0 is the coded image's level 1, the scene lock keeps the finest
// level's LL under its scale key where the scene reads it, since a decode of that level adds it
// in, and leaves the finest detail subbands, which no decode of the image reads, alone.
TEST(MG3Lock, SceneLockOfAReducedImageLocksTheLLItAddsIn)
{
    MG3ImageInfo info = sceneInfo();
    info.setScaleOffset(1);
    info.setVirtual(true);
    info.setSupport(MG3ImageInfo::Rect(0, 0, 127, 127));
    // The reduced image is 128 x 128, so this is the same quarter-width corner as 0 to 63 at full
    // size. The finest LL has that same 128 x 128 grid: the scene covers its coefficients 0 to 31,
    // which is subblock 0, while subblock 1 starts at 32 and stays unlocked.
    LTLockScene lock(2, 3, LTLockScene::Rect(0, 0, 31, 31), info);
    struct Case {
        unsigned subband;
        unsigned subblock;
        unsigned id;
    } const cases[] = {
        {9, 0, 1}, {9, 1, NONE}, {9, 15, NONE}, {12, 0, NONE}, {10, 0, NONE}, {8, 0, 1}, {5, 0, 2}, {4, 0, 2},
    };
    // Ids follow from the rectangle and the geometry alone, so the lock is asked without keys or
    // init.
    for (Case const& c : cases)
        EXPECT_EQ(lock.getKeyID(planeOf(c.subband, c.subblock)), c.id) << c.subband << " " << c.subblock;
}

TEST(MG3Lock, DamagedKeyIdsAndFailingProvidersEndInStatuses)
{
    // The rectangle is empty, which does not matter here: unlocking goes by the id in each plane.
    Bytes record = sceneFields(2, 3);
    for (int i = 0; i < 3; ++i)
        VellTest::appendOldKeyRecord(record, passwordUserKey("pw"));
    std::unique_ptr<LTLock> lock = loaded(MG3_LOCK_TYPE_SCENE, record);
    ASSERT_NE(lock, nullptr);
    MrSIDSimplePasswordDelegate delegate("pw");
    delegate.registerProvider();
    struct Case {
        unsigned keyId;
        LT_STATUS status;
    };
    // Three keys mean 1-byte ids with 0 to 2 in use. 250 and 3 name no key and fail, 255 is the
    // not-locked value and succeeds without deciphering, and 0xFFFFFF00 is neither a key nor that
    // value.
    for (Case const c : {Case{250, 2011}, Case{3, 2011}, Case{255, 0}, Case{2, 0}, Case{0xFFFFFF00u, 2011}}) {
        Plane plane(enciphered(planeBytes(c.keyId), passwordUserKey("pw")), c.keyId);
        EXPECT_EQ(LTLock::MyUnlock(lock.get(), planeOf(0), plane.data), c.status) << c.keyId;
    }
    // Whatever a provider throws stays inside: 2011.
    std::unique_ptr<LTLock> image = loaded(MG3_LOCK_TYPE_IMAGE, Bytes(record.end() - 26, record.end()));
    ASSERT_NE(image, nullptr);
    for (LT_STATUS thrown : {4100u, 8u, 4012u}) {
        auto* provider = new ScriptedKeyProvider({passwordUserKey("pw")});
        provider->throwStatus = thrown;
        RegisteredProvider registration(provider);
        Plane plane(planeBytes(1));
        EXPECT_EQ(LTLock::MyUnlock(image.get(), planeOf(0), plane.data), 2011u);
        // The failure comes before any deciphering, so the plane keeps its bytes.
        EXPECT_EQ(plane.bytes, planeBytes(1));
    }
}

TEST(MG3Lock, NewFormatRecordsUnlockWithTheirSealedKeys)
{
    // As a file locked elsewhere holds them: a scale lock with last key 1, key 0 sealed with the
    // password, key 1 stored open (provider type 5).
    Bytes const key0 = fromHex("0f1e2d3c4b5a69788796a5b4c3d2e1f0");
    Bytes const key1 = fromHex("aabbccddeeff00112233445566778899aabbccddeeff0011");
    // Last key 1 and top 2, followed by one record for each of the two keys.
    Bytes record = {1, 2};
    VellTest::appendNewKeyRecord(record, key0, passwordUserKey("sealed"));
    VellTest::appendNewKeyRecord(record, key1, {}, 5);
    std::unique_ptr<LTLock> lock = loaded(MG3_LOCK_TYPE_SCALE, record, false);
    ASSERT_NE(lock, nullptr);
    // The sealed key stays closed until a password opens it, while the open one is usable as soon
    // as the record is read.
    EXPECT_FALSE(lock->getKey(0).haveContentKey());
    EXPECT_TRUE(lock->getKey(1).haveContentKey());

    // Subband 5 is scale 1 (top 2): no password needed.
    Plane open(enciphered(planeBytes(5), key1));
    EXPECT_EQ(LTLock::MyUnlock(lock.get(), planeOf(5), open.data), 0u);
    EXPECT_EQ(open.bytes, planeBytes(5));
    // Subband 6 is scale 0 under the sealed key.
    Plane sealed(enciphered(planeBytes(6), key0));
    // With no provider the attempt fails and leaves the plane enciphered. The failure does not
    // stick, so the same lock and plane succeed once the delegate is registered.
    EXPECT_EQ(LTLock::MyUnlock(lock.get(), planeOf(6), sealed.data), 2011u);
    MrSIDSimplePasswordDelegate delegate("sealed");
    delegate.registerProvider();
    EXPECT_EQ(LTLock::MyUnlock(lock.get(), planeOf(6), sealed.data), 0u);
    EXPECT_EQ(sealed.bytes, planeBytes(6));
}

} // namespace MG3Lock_test
