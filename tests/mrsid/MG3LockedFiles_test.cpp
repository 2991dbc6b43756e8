// Locked MG3 files from the test encoder read through the front reader: image, scale and scene
// locks with old and new key records and every key id width decode to the unlocked file's
// samples with the right password only; a wrong one is reported once per attempt and an empty
// one ends the asking; every locked plane is the unlocked one enciphered with its key (checked
// at development time with pycryptodome by mg3_lock_planes.py, whose digests are pinned here);
// and a scale lock opens exactly the levels whose keys the user has.

#include "LockTestSupport.h"
#include "MG3CodedImage.h"
#include "MG3PlaneLocker.h"
#include "MG3TestEncoder.h"
#include "TestSupport.h"

#include "mrsid/MG3PlaneData.h"
#include "mrsid/MG3SingleImageReader.h"
#include "mrsid/MrSIDImageReader.h"
#include "mrsid/lt_math.h"
#include "mrsid/mg3_lock.h"
#include "mrsid/lti_scene.h"
#include "mrsid/lti_sceneBuffer.h"
#include "mrsid/mg3_planeSource.h"
#include "mrsid/mg3_planeStore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace MG3LockedFiles_test {

using namespace DororoDire;
using namespace MrSidTest;
using LockTest::Bytes;

namespace {

// Takes the password provider out of the registry for the life of the object.
class NoPasswordProvider {
public:
    NoPasswordProvider() : mPrevious(KeyProviderRegistry::create(KeyProvider::LOCK_TYPE_PASSWORD))
    {
        if (!mPrevious.isNull())
            KeyProviderRegistry::remove(&mPrevious[0]);
    }
    ~NoPasswordProvider()
    {
        if (!mPrevious.isNull())
            KeyProviderRegistry::add(mPrevious);
    }
    NoPasswordProvider(NoPasswordProvider const&) = delete;
    NoPasswordProvider& operator=(NoPasswordProvider const&) = delete;

private:
    KeyProviderPtr mPrevious;
};

// A user who knows the passwords of some keys, asked key by key; unknown keys get no password.
class PasswordsByName : public KeyProviderPwd {
public:
    explicit PasswordsByName(std::map<std::string, std::string> known) : mKnown(std::move(known)) {}
    std::string getTheKey(LOCK_DIR) override { return {}; }
    std::string getTheBinaryKey(std::string const& name, LOCK_DIR) override
    {
        asked.insert(name);
        auto const it = mKnown.find(name);
        return it == mKnown.end() ? std::string() : it->second;
    }
    void notifyKeyIncorrect() override { ++incorrect; }

    std::set<std::string> asked;
    int incorrect = 0;

private:
    std::map<std::string, std::string> mKnown;
};

SourceImage grayImage(unsigned width, unsigned height, std::uint64_t seed)
{
    CodedImageOptions o;
    o.width = width;
    o.height = height;
    o.seed = seed;
    SourceImage s;
    s.width = width;
    s.height = height;
    s.bands = randomSamples(o);
    return s;
}

struct Fixture {
    EncodedImage image;
    std::string locked, plain;
};

// The image coded once and written twice: with the lock and without it.
Fixture writeFixture(VellTest::TempDir const& dir, std::string const& name, SourceImage const& source,
                     EncoderOptions const& options)
{
    Fixture f{encodeImage(source, options), dir.file(name + ".sid"), dir.file(name + "-plain.sid")};
    writeSidFile(f.image, f.locked);
    EncodedImage plain = f.image;
    plain.options.lock = LockOptions();
    plain.options.keyIdWidth = 0;
    writeSidFile(plain, f.plain);
    return f;
}

std::unique_ptr<MrSIDImageReader> openSid(std::string const& path)
{
    std::unique_ptr<MrSIDImageReader> reader(
        new MrSIDImageReader(LTFileSpec(path.c_str()), false, MRSID_MEMORY_USAGE_DEFAULT, MRSID_STREAM_USAGE_CREATE));
    LT_STATUS const status = reader->initialize();
    EXPECT_EQ(0u, status) << path;
    return status == 0 ? std::move(reader) : nullptr;
}

// The whole image at `level`, every band's samples in turn.
LT_STATUS readLevel(MrSIDImageReader& reader, int level, std::vector<int>& out)
{
    unsigned width = 0;
    unsigned height = 0;
    LT_STATUS status = reader.getDimsAtMag(LTMath::levelToMag(level), width, height);
    if (status != LT_STS_Success)
        return status;
    LTIScene const scene(0, 0, width, height, LTMath::levelToMag(level));
    LTISceneBuffer buffer(reader.getPixelProps(), width, height, nullptr);
    status = reader.read(scene, buffer);
    if (status != LT_STS_Success)
        return status;
    out.clear();
    for (unsigned short b = 0; b < reader.getPixelProps().getNumBands(); ++b) {
        auto const* data = static_cast<unsigned char const*>(buffer.getWindowBandData(b));
        for (unsigned r = 0; r < height; ++r)
            out.insert(out.end(), data + std::size_t(r) * buffer.getTotalNumCols(),
                       data + std::size_t(r) * buffer.getTotalNumCols() + width);
    }
    return LT_STS_Success;
}

std::vector<int> plainLevel(Fixture const& f, int level)
{
    std::unique_ptr<MrSIDImageReader> reader = openSid(f.plain);
    std::vector<int> out;
    EXPECT_TRUE(reader && readLevel(*reader, level, out) == 0) << f.plain;
    return out;
}

// Every coded plane of the file as stored (not deciphered), by subband, subblock, band and
// plane, with the key id stored in front of it.
struct StoredPlanes {
    std::map<std::vector<unsigned>, Bytes> bytes;
    std::map<std::vector<unsigned>, unsigned> keyIds;
};

StoredPlanes storedPlanes(std::string const& path)
{
    StoredPlanes out;
    std::unique_ptr<MrSIDImageReader> reader = openSid(path);
    auto* single = reader ? dynamic_cast<MG3SingleImageReader*>(reader->getMG3SingleReader()) : nullptr;
    EXPECT_TRUE(single != nullptr && single->createDecoder() == 0) << path;
    if (single == nullptr || single->getMG3PlaneSource() == nullptr)
        return out;
    std::unique_ptr<MG3PlaneStoreClient> client(single->getMG3PlaneSource()->createPlaneStoreClient());
    auto* file = dynamic_cast<MG3FilePlaneStoreClient*>(client.get());
    EXPECT_TRUE(file != nullptr && file->openStream() == 0) << path;
    MG3ImageInfo const& info = client->getImageInfo();
    std::vector<MG3PlaneData> planes(std::size_t(info.getNumBands()) * 32);
    for (unsigned u = 0; u < info.getNumSubbands(); ++u)
        for (unsigned b = 0; b < info.getNumSubblocks(u); ++b) {
            EXPECT_EQ(client->getSubblockData(static_cast<unsigned char>(u), b, planes.data(), false), 0u);
            for (unsigned band = 0; band < info.getNumBands(); ++band)
                for (unsigned p = 0; p < info.getNumPlanes(); ++p) {
                    MG3PlaneData const& plane = planes[band * 32 + p];
                    if (plane.data == nullptr || plane.size == 0)
                        continue;
                    out.bytes[{u, b, band, p}] = Bytes(plane.data, plane.data + plane.size);
                    out.keyIds[{u, b, band, p}] = plane.keyId;
                }
            clearPlanes(planes.data(), planes.size());
        }
    return out;
}

Bytes enciphered(Bytes const& key, Bytes plain)
{
    Encryption cipher;
    cipher.setKey(key.data(), key.size());
    cipher.encrypt(plain.data(), plain.size());
    return plain;
}

EncoderOptions lockedOptions(unsigned kind, bool newRecords, unsigned keyIdWidth, unsigned lastKey = 0, unsigned top = 0)
{
    EncoderOptions o;
    o.levels = 3;
    o.subblockSize = 16;
    o.llShare = 0.3;
    o.planesetOrder = 5;
    o.keyIdWidth = keyIdWidth;
    o.lock.kind = kind;
    o.lock.newRecords = newRecords;
    o.lock.lastKey = lastKey;
    o.lock.top = top;
    o.lock.passwords = {"right password"};
    return o;
}

} // namespace

// Through the front reader: no password gives 2011; a wrong one 2011, reported once per read;
// the right one the unlocked file's samples; an empty one is not asked for again.
TEST(MG3LockedFiles, OnlyTheRightPasswordDecodesTheImage)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    struct Case {
        char const* what;
        EncoderOptions options;
    };
    auto scene = [](bool newRecords, unsigned width, unsigned lastKey, unsigned top) {
        EncoderOptions o = lockedOptions(3, newRecords, width, lastKey, top);
        std::int32_t const rect[4] = {20, 10, 90, 60};
        std::copy(rect, rect + 4, o.lock.rect);
        return o;
    };
    EncoderOptions scale = lockedOptions(2, false, 2, 2, 5);
    scale.levels = 5;
    EncoderOptions scaleNew = lockedOptions(2, true, 4, 2, 5);
    scaleNew.levels = 5;
    EncoderOptions yiq = lockedOptions(1, true, 0);
    yiq.colorTransform = kColorYIQ;
    yiq.planesetStyle = 0;
    Case const cases[] = {
        {"image lock, old records, 1-byte key ids", lockedOptions(1, false, 1)},
        {"image lock, new records, RGB through YIQ, interleaved", yiq},
        {"scale lock, last key 2, top 5, old records, 2-byte key ids", scale},
        {"scale lock, last key 2, top 5, new records, 4-byte key ids", scaleNew},
        {"scene lock of 3 keys, old records, 1-byte key ids", scene(false, 1, 2, 3)},
        {"scene lock of 3 keys, new records, 4-byte key ids", scene(true, 4, 2, 3)},
        {"scene lock of 256 keys, old records, 2-byte key ids", scene(false, 2, 255, 200)},
        {"scene lock of 256 keys, new records, 4-byte key ids", scene(true, 4, 255, 7)},
    };
    VellTest::TempDir dir;
    std::uint64_t seed = 40;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        SourceImage source = grayImage(128, 97, ++seed);
        if (c.options.colorTransform == kColorYIQ)
            source.bands = {source.bands[0], grayImage(128, 97, seed + 100).bands[0],
                            grayImage(128, 97, seed + 200).bands[0]};
        Fixture const f = writeFixture(dir, "case" + std::to_string(seed), source, c.options);
        std::vector<int> const expect = plainLevel(f, 0);
        ASSERT_FALSE(expect.empty());

        std::unique_ptr<MrSIDImageReader> reader = openSid(f.locked);
        ASSERT_TRUE(reader);
        EXPECT_TRUE(reader->isLocked());
        std::vector<int> got;
        {
            NoPasswordProvider const none;
            EXPECT_EQ(readLevel(*reader, 0, got), 2011u);
        }
        {
            LockTest::CountingDelegate wrong("wrong password");
            reader->setPasswordDelegate(&wrong);
            EXPECT_EQ(readLevel(*reader, 0, got), 2011u);
            EXPECT_EQ(readLevel(*reader, 0, got), 2011u);
            EXPECT_EQ(wrong.incorrect, 2);
            EXPECT_EQ(wrong.asked, 2);
        }
        reader->setPassword("right password");
        ASSERT_EQ(readLevel(*reader, 0, got), 0u);
        EXPECT_TRUE(got == expect);

        // Once the user gave no password, the key is not asked for again, not even the right one.
        std::unique_ptr<MrSIDImageReader> again = openSid(f.locked);
        ASSERT_TRUE(again);
        {
            LockTest::CountingDelegate empty("");
            again->setPasswordDelegate(&empty);
            EXPECT_EQ(readLevel(*again, 0, got), 2011u);
            EXPECT_EQ(readLevel(*again, 0, got), 2011u);
            EXPECT_EQ(empty.asked, 1);
            EXPECT_EQ(empty.incorrect, 0);
        }
        again->setPassword("right password");
        EXPECT_EQ(readLevel(*again, 0, got), 2011u);
        if (HasFatalFailure())
            return;
    }
}

// Every plane of the locked file against the same plane of the unlocked one: left as it is, or
// enciphered with the content key of the key its lock names (SHA-1 of the key's password in old
// records, the sealed key in new ones). mg3_lock_planes.py confirmed the same with pycryptodome
// on these fixtures (written where VELL_LOCK_FIXTURES names, when set); its digests of the locked
// planes in file order are pinned.
TEST(MG3LockedFiles, LockedPlanesAreThePlainOnesUnderTheirKeys)
{
    unsigned const none = LTLock::NOT_LOCKED;
    // Keys by subband: of a scale lock with last key 2 and top 5 over 5 levels (a level's LL
    // belongs to the next coarser scale), and of scene locks with tops 3 and 7 over 3 levels.
    std::vector<unsigned> const scale5 = {none, none, none, none, none, none, none, none, none, none, 2,
                                          2,    2,    2,    1,    1,    1,    1,    0,    0,    0};
    std::vector<unsigned> const top3 = {none, none, 2, 2, 2, 2, 1, 1, 1, 1, 0, 0, 0};
    std::vector<unsigned> const top7 = {7, 7, 6, 6, 6, 6, 5, 5, 5, 5, 4, 4, 4};
    struct Case {
        char const* name;
        EncoderOptions options;
        std::vector<unsigned> keyBySubband;
        char const* digest;
    };
    auto options = [](unsigned kind, bool newRecords, unsigned width, unsigned style, unsigned levels,
                      unsigned lastKey, unsigned top) {
        EncoderOptions o = lockedOptions(kind, newRecords, width, lastKey, top);
        o.levels = levels;
        o.planesetStyle = style;
        o.lock.passwords = {"key 0", "key 1", "key 2", "key 3", "key 4", "key 5", "key 6", "key 7"};
        if (kind == 3) {
            std::int32_t const rect[4] = {20, 10, 90, 60};
            std::copy(rect, rect + 4, o.lock.rect);
        }
        return o;
    };
    Case const cases[] = {
        // Interleaved planes, 1-byte key ids carried.
        {"image-old", options(1, false, 1, 0, 3, 0, 0), std::vector<unsigned>(13, 0),
         "dc7629bfdb4be18750fe421328e0b37ceefdb192"},
        // Data first, 4-byte key ids carried.
        {"scale-new", options(2, true, 4, 2, 5, 2, 5), scale5, "6d482e23c3bc37eeb77a3a0bbc17c342266f4a9b"},
        {"scene3-old", options(3, false, 1, 2, 3, 2, 3), top3, "7f27446bf2db99b3ef07b5880ae01e654b67a9ab"},
        {"scene256-new", options(3, true, 2, 0, 3, 255, 7), top7, "acd6488f2d0cf589f71f9f9a8c562261bf4e08a2"},
    };
    VellTest::TempDir temp;
    char const* keep = std::getenv("VELL_LOCK_FIXTURES");
    std::string const dir = keep != nullptr ? keep : temp.path();
    std::uint64_t seed = 70;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        SourceImage const source = grayImage(128, 97, ++seed);
        EncoderOptions o = c.options;
        o.seed = seed;
        EncodedImage const image = encodeImage(source, o);
        std::string const locked = dir + "/" + c.name + ".sid";
        std::string const plainPath = dir + "/" + c.name + "-plain.sid";
        writeSidFile(image, locked);
        EncodedImage plain = image;
        plain.options.lock = LockOptions();
        plain.options.keyIdWidth = 0;
        writeSidFile(plain, plainPath);

        std::vector<Bytes> keys;
        for (unsigned i = 0; i < 256; ++i)
            keys.push_back(o.lock.newRecords ? newContentKey(seed, i)
                                             : LockTest::sha1(o.lock.passwords[std::min<std::size_t>(i, 7)]));
        StoredPlanes const p = storedPlanes(plainPath);
        StoredPlanes const l = storedPlanes(locked);
        ASSERT_EQ(p.bytes.size(), l.bytes.size());
        std::map<unsigned, int> perKey;
        Bytes all;
        for (auto const& entry : l.bytes) {
            std::vector<unsigned> const& at = entry.first;
            auto const plainPlane = p.bytes.find(at);
            ASSERT_NE(plainPlane, p.bytes.end());
            unsigned key = c.keyBySubband.at(at[0]);
            // A scene lock's planes outside the scene are not locked, and say so.
            unsigned const allOnes = o.keyIdWidth == 4 ? 0xFFFFFFFFu : (1u << (8 * o.keyIdWidth)) - 1;
            if (o.lock.kind == 3 && l.keyIds.at(at) == allOnes) {
                key = none;
            } else if (o.lock.kind == 3) {
                EXPECT_EQ(l.keyIds.at(at), key) << at[0] << " " << at[1];
            }
            ++perKey[key];
            Bytes const expect = key == none ? plainPlane->second : enciphered(keys[key], plainPlane->second);
            ASSERT_TRUE(entry.second == expect) << "subband " << at[0] << " subblock " << at[1] << " key " << key;
            all.insert(all.end(), entry.second.begin(), entry.second.end());
        }
        // Every key the subbands name is used, and a scene lock leaves planes outside the scene.
        for (unsigned key : c.keyBySubband)
            EXPECT_GT(perKey[key], 0) << key;
        if (o.lock.kind == 3) {
            EXPECT_GT(perKey[none], 0);
        }
        EXPECT_EQ(LockTest::toHex(LockTest::sha1(all.data(), all.size())), c.digest);
    }
}

// A scale lock with last key 2 and top 5 over 5 levels keeps the finest scale under key 0, the
// next under key 1 and the third under key 2; a level's LL subband belongs to the next coarser
// scale, since a decode at the coarser level adds it in. A user with the passwords of some keys
// decodes exactly the levels those keys reach, and is never asked for the others.
TEST(MG3LockedFiles, ScaleLockOpensTheLevelsWhoseKeysTheUserHas)
{
    EncoderOptions o = lockedOptions(2, false, 0, 2, 5);
    o.levels = 5;
    o.lock.passwords = {"finest", "second", "third"};
    VellTest::TempDir dir;
    Fixture const f = writeFixture(dir, "scales", grayImage(160, 130, 91), o);
    // The LL subbands carry coefficients, so the decodes below do read them.
    for (unsigned u = 1; u < f.image.planeset.size(); u += 4) {
        bool present = false;
        for (auto const& subblock : f.image.planeset[u].subblocks)
            for (auto const& plane : subblock.planes)
                present = present || plane.present;
        ASSERT_TRUE(present) << "subband " << u;
    }
    std::vector<std::vector<int>> expect;
    for (int level = 0; level <= 3; ++level)
        expect.push_back(plainLevel(f, level));

    struct Case {
        std::map<std::string, std::string> known;
        int finestLevel;
        std::set<std::string> askedAtThatLevel;
    } const cases[] = {
        {{{"scale 0", "finest"}, {"scale 1", "second"}, {"scale 2", "third"}}, 0, {"scale 0", "scale 1", "scale 2"}},
        {{{"scale 1", "second"}, {"scale 2", "third"}}, 1, {"scale 1", "scale 2"}},
        {{{"scale 2", "third"}}, 2, {"scale 2"}},
        {{}, 3, {}},
        // A wrong password for the finest scale only shows at full resolution.
        {{{"scale 0", "second"}, {"scale 1", "second"}, {"scale 2", "third"}}, 1, {"scale 1", "scale 2"}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE("decodes from level " + std::to_string(c.finestLevel));
        for (int level = 3; level >= 0; --level) {
            std::unique_ptr<MrSIDImageReader> reader = openSid(f.locked);
            ASSERT_TRUE(reader);
            auto* user = new PasswordsByName(c.known);
            LockTest::RegisteredProvider const registered(user);
            std::vector<int> got;
            LT_STATUS const status = readLevel(*reader, level, got);
            if (level >= c.finestLevel) {
                ASSERT_EQ(status, 0u) << "level " << level;
                EXPECT_TRUE(got == expect[static_cast<std::size_t>(level)]) << "level " << level;
                if (level == c.finestLevel) {
                    EXPECT_EQ(user->asked, c.askedAtThatLevel);
                }
                EXPECT_EQ(user->incorrect, 0);
            } else {
                // The first key the user cannot give ends the decode.
                EXPECT_EQ(status, 2011u) << "level " << level;
                int failed = user->incorrect;
                for (std::string const& name : user->asked)
                    failed += c.known.count(name) == 0 ? 1 : 0;
                EXPECT_EQ(failed, 1) << "level " << level;
            }
        }
    }
}

} // namespace MG3LockedFiles_test
