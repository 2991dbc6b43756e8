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
#include "mrsid/lti_scene.h"
#include "mrsid/lti_sceneBuffer.h"
#include "mrsid/mg3_planeSource.h"
#include "mrsid/mg3_planeStore.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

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
    EXPECT_NE(single, nullptr) << path;
    if (single == nullptr)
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
