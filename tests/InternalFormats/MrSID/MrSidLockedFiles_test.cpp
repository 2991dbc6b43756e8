// Password-locked MG3 files through the MrSID codec: the codec declines every kind of lock, with
// or without a password registered, and its answer for the same image unlocked stays "decodable";
// read anyway, a locked file throws from the rows unless the host registered the right password,
// and then gives the unlocked file's rows.

#include "MrSidRows.h"
#include "InternalFormats/MrSID/MrSidFormatCodec.h"
#include "MG3TestEncoder.h"
#include "SplitMix64.h"
#include "TestSupport.h"
#include "Vell/DataBuffer.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/ReadImageFileInterface.h"
#include "Vell/RowIteratorInterface.h"
#include "mrsid/MrSIDPasswordDelegate.h"
#include "mrsid/lt_keyProviderRegistry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

// Encodes a random gray picture unlocked and under lock kinds 1 to 3, writes each result to a
// temporary directory and puts it through one shared const codec. The first test only asks
// isDecodableFile; the second skips that question, opens the file directly and compares rows with
// those of the unlocked file. Passwords reach the decoder through a registry of key providers, not
// through the codec's arguments, so the lifetimes of the delegates and of NoPasswordProvider
// decide what each read finds.
MrSidFormatCodec const sidCodec;

MrSidTest::SourceImage graySource(unsigned width, unsigned height, std::uint64_t seed)
{
    MrSidTest::SourceImage s;
    s.width = width;
    s.height = height;
    VellTest::SplitMix64 rng(seed);
    // Widening before the multiplication keeps the product from wrapping in unsigned arithmetic.
    s.bands.assign(1, std::vector<std::int32_t>(std::size_t(width) * height));
    for (std::int32_t& v : s.bands[0])
        v = static_cast<std::int32_t>(rng.next() % 256);
    return s;
}

MrSidTest::EncoderOptions lockOf(unsigned kind, bool newRecords)
{
    MrSidTest::EncoderOptions o;
    o.levels = 2;
    o.subblockSize = 16;
    // Kind 0 leaves before any lock field is set but after the levels and subblock size, so the
    // plain file differs from the locked ones only in its lock.
    if (kind == 0)
        return o;
    o.lock.kind = kind;
    o.lock.newRecords = newRecords;
    o.lock.lastKey = kind == 1 ? 0 : 2;
    o.lock.top = kind == 1 ? 0 : 2;
    o.lock.passwords = {"codec"};
    o.keyIdWidth = kind == 3 ? 1 : 0;
    return o;
}

using MrSidTestRows::Rows;

// Every row of the file's frame through the codec.
Rows codecRows(std::string const& path)
{
    // The codec is not asked first whether it can decode the file, because for a locked one it
    // would decline. Locals die in reverse order: the row iterator, then the frame, then the file.
    Vell::FileSpecifier const spec = VellTest::pathSpec(path);
    std::unique_ptr<Vell::ReadImageFileInterface> file(sidCodec.openImage(&spec));
    std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(file->getFrame(0));
    EXPECT_NE(frame, nullptr) << path;
    // EXPECT_NE does not leave the function, so a null frame has to be caught here before it is
    // used; the caller then gets no rows.
    if (frame == nullptr)
        return {};
    std::unique_ptr<Vell::RowIteratorInterface> rows(frame->getRowIterator());
    return MrSidTestRows::allRows(*rows);
}

// Takes the password provider out of the registry for the life of the object.
class NoPasswordProvider {
public:
    NoPasswordProvider()
        : mPrevious(DororoDire::KeyProviderRegistry::create(DororoDire::KeyProvider::LOCK_TYPE_PASSWORD))
    {
        // Null means no password provider was registered; then there is nothing to remove here or
        // to add back in the destructor.
        if (!mPrevious.isNull())
            DororoDire::KeyProviderRegistry::remove(&mPrevious[0]);
    }
    ~NoPasswordProvider()
    {
        if (!mPrevious.isNull())
            DororoDire::KeyProviderRegistry::add(mPrevious);
    }
    // A copy would add the same provider back a second time when it is destroyed.
    NoPasswordProvider(NoPasswordProvider const&) = delete;
    NoPasswordProvider& operator=(NoPasswordProvider const&) = delete;

private:
    DororoDire::KeyProviderPtr mPrevious;
};

class MrSidLockedRows : public VellTest::SessionTest {};

} // namespace

TEST(MrSidLockedFiles, TheCodecDeclinesLockedFiles)
{
    VellTest::TempDir dir;
    MrSidTest::SourceImage const source = graySource(48, 40, 5);
    MrSidTest::writeSidFile(MrSidTest::encodeImage(source, lockOf(0, false)), dir.file("plain.sid"));
    EXPECT_EQ(sidCodec.isDecodableFile(VellTest::pathSpec(dir.file("plain.sid")), nullptr),
              Vell::ImageFormatCodec::kDecodable);
    struct Case {
        char const* name;
        unsigned kind;
        bool newRecords;
    } const cases[] = {{"image", 1, false}, {"scale", 2, true}, {"scene", 3, false}};
    for (Case const& c : cases) {
        std::string const path = dir.file(std::string(c.name) + ".sid");
        MrSidTest::writeSidFile(MrSidTest::encodeImage(source, lockOf(c.kind, c.newRecords)), path);
        EXPECT_EQ(sidCodec.isDecodableFile(VellTest::pathSpec(path), nullptr),
                  Vell::ImageFormatCodec::kFormatNotDecodable)
            << c.name;
        // A password the host registered does not change the answer: the codec sets none itself.
        DororoDire::MrSIDSimplePasswordDelegate delegate("codec");
        delegate.registerProvider();
        EXPECT_EQ(sidCodec.isDecodableFile(VellTest::pathSpec(path), nullptr),
                  Vell::ImageFormatCodec::kFormatNotDecodable)
            << c.name;
    }
}

TEST_F(MrSidLockedRows, LockedRowsNeedTheHostsPassword)
{
    MrSidTest::SourceImage const source = graySource(48, 40, 6);
    std::string const plainPath = dir.file("plain.sid");
    MrSidTest::writeSidFile(MrSidTest::encodeImage(source, lockOf(0, false)), plainPath);
    Rows const expect = codecRows(plainPath);
    // Without this check, two reads that both came back empty would compare as equal further down.
    ASSERT_EQ(expect.size(), 40u);
    for (unsigned kind : {1u, 2u, 3u}) {
        SCOPED_TRACE("lock kind " + std::to_string(kind));
        std::string const path = dir.file("locked" + std::to_string(kind) + ".sid");
        MrSidTest::writeSidFile(MrSidTest::encodeImage(source, lockOf(kind, kind == 2)), path);
        // The cast gives both list elements one type, which the braced list needs; null stands for
        // registering no password at all.
        for (char const* password : {static_cast<char const*>(nullptr), "wrong"}) {
            // Declared before the delegate and so destroyed after it: the earlier provider returns
            // only once this round's delegate is gone.
            NoPasswordProvider const none;
            std::unique_ptr<DororoDire::MrSIDSimplePasswordDelegate> delegate;
            if (password != nullptr) {
                delegate.reset(new DororoDire::MrSIDSimplePasswordDelegate(password));
                delegate->registerProvider();
            }
            auto const failed = VellTest::caught<Vell::FormatCodecException>([&] { codecRows(path); });
            ASSERT_NE(failed, nullptr);
            EXPECT_EQ(failed->getExceptionType(), Vell::FormatCodecException::kCorruptImageFile);
            EXPECT_NE(VellTest::text(failed->getMessage()).find("status 2011"), std::string::npos)
                << VellTest::text(failed->getMessage());
        }
        DororoDire::MrSIDSimplePasswordDelegate right("codec");
        right.registerProvider();
        // The comparison sits inside EXPECT_TRUE, so a mismatch does not print both sets of rows.
        EXPECT_TRUE(codecRows(path) == expect);
    }
}
