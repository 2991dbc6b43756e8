// Password-locked MG3 files through the MrSID codec: the codec declines every kind of lock, with
// or without a password registered, and its answer for the same image unlocked stays "decodable".

#include "InternalFormats/MrSID/MrSidFormatCodec.h"
#include "MG3TestEncoder.h"
#include "SplitMix64.h"
#include "TestSupport.h"
#include "mrsid/MrSIDPasswordDelegate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

MrSidFormatCodec const codec;

MrSidTest::SourceImage graySource(unsigned width, unsigned height, std::uint64_t seed)
{
    MrSidTest::SourceImage s;
    s.width = width;
    s.height = height;
    VellTest::SplitMix64 rng(seed);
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

} // namespace

TEST(MrSidLockedFiles, TheCodecDeclinesLockedFiles)
{
    VellTest::TempDir dir;
    MrSidTest::SourceImage const source = graySource(48, 40, 5);
    MrSidTest::writeSidFile(MrSidTest::encodeImage(source, lockOf(0, false)), dir.file("plain.sid"));
    EXPECT_EQ(codec.isDecodableFile(VellTest::pathSpec(dir.file("plain.sid")), nullptr),
              Vell::ImageFormatCodec::kDecodable);
    struct Case {
        char const* name;
        unsigned kind;
        bool newRecords;
    } const cases[] = {{"image", 1, false}, {"scale", 2, true}, {"scene", 3, false}};
    for (Case const& c : cases) {
        std::string const path = dir.file(std::string(c.name) + ".sid");
        MrSidTest::writeSidFile(MrSidTest::encodeImage(source, lockOf(c.kind, c.newRecords)), path);
        EXPECT_EQ(codec.isDecodableFile(VellTest::pathSpec(path), nullptr), Vell::ImageFormatCodec::kFormatNotDecodable)
            << c.name;
        // A password the host registered does not change the answer: the codec sets none itself.
        DororoDire::MrSIDSimplePasswordDelegate delegate("codec");
        delegate.registerProvider();
        EXPECT_EQ(codec.isDecodableFile(VellTest::pathSpec(path), nullptr), Vell::ImageFormatCodec::kFormatNotDecodable)
            << c.name;
    }
}
