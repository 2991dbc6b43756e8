// mksid3's command line: every option reaches the encoder settings, bad values are named, and
// the default level count leaves a coarsest image the decoder can synthesise; lock options reach
// the lock.

#include "MG3ColorModel.h"
#include "MG3EncoderArguments.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace MG3EncoderArguments_test {

using namespace MrSidTest;

// One command line sets each option to something other than the defaults checked further down, so
// an option that parsed but never reached its setting would show up here.
TEST(MG3EncoderArguments, OptionsReachTheSettings)
{
    // The names are mixed in with the options on purpose: in.tif stands between two options and
    // out.sid comes last. Names are gathered in the order they occur, the first as the input and
    // the last as the output.
    Mksid3Arguments const a = parseMksid3Arguments(
        {"--levels", "4", "--subblock", "32", "--color", "yiqk", "--planes", "mixed", "--last-plane", "27", "in.tif",
         "--style", "3", "--order", "subband", "--codes", "short", "--key-id-width", "2", "--optimizable",
         "--ll-share", "0.25", "--seed", "99", "--sections", "5", "--no-metadata", "out.sid"});
    EXPECT_EQ(a.input, "in.tif");
    EXPECT_EQ(a.output, "out.sid");
    EXPECT_FALSE(a.defaultLevels);
    EXPECT_EQ(a.options.levels, 4u);
    EXPECT_EQ(a.options.subblockSize, 32u);
    EXPECT_EQ(a.options.colorTransform, unsigned(kColorYIQK));
    EXPECT_EQ(a.options.planeMode, PlaneMode::Mixed);
    EXPECT_EQ(a.options.lastPlane, 27u);
    EXPECT_EQ(a.options.planesetStyle, 3u);
    // The word "subband" is stored as the number 5; without the option the setting is 1, as
    // checked below.
    EXPECT_EQ(a.options.planesetOrder, 5u);
    EXPECT_FALSE(a.options.longLengthCodes);
    EXPECT_EQ(a.options.keyIdWidth, 2u);
    EXPECT_TRUE(a.options.optimizable);
    // 0.25 has an exact binary form, so comparing the parsed text with == is sound.
    EXPECT_EQ(a.options.llShare, 0.25);
    EXPECT_EQ(a.options.seed, 99u);
    EXPECT_EQ(a.options.sections, 5u);
    EXPECT_FALSE(a.options.classicalMetadata);

    // Two bare names give the defaults, and defaultLevels tells the caller that no --levels was
    // given.
    Mksid3Arguments const d = parseMksid3Arguments({"a.tif", "b.sid"});
    EXPECT_TRUE(d.defaultLevels);
    EXPECT_EQ(d.options.colorTransform, unsigned(kColorIdentity));
    EXPECT_EQ(d.options.planesetOrder, 1u);
    EXPECT_EQ(d.options.planesetStyle, 2u);
    EXPECT_TRUE(d.options.longLengthCodes);
    EXPECT_TRUE(d.options.classicalMetadata);
    // Help is accepted without any file names, although a single name without it is refused in
    // BadValuesAreNamed.
    EXPECT_TRUE(parseMksid3Arguments({"--help"}).help);
}

TEST(MG3EncoderArguments, LockOptionsReachTheLock)
{
    Mksid3Arguments const a =
        parseMksid3Arguments({"--lock", "scene", "--last-key", "255", "--top", "7", "--scene", "1,2,30,40",
                              "--records", "new", "--password", "one", "--password", "two", "a", "b"});
    LockOptions const& l = a.options.lock;
    EXPECT_EQ(l.kind, 3u);
    EXPECT_EQ(l.lastKey, 255u);
    EXPECT_EQ(l.top, 7u);
    // The four numbers of --scene are stored in rect in the order typed.
    EXPECT_EQ(std::vector<std::int32_t>(l.rect, l.rect + 4), (std::vector<std::int32_t>{1, 2, 30, 40}));
    EXPECT_TRUE(l.newRecords);
    // --password may be repeated; each use adds to the list, and the order is kept.
    EXPECT_EQ(l.passwords, (std::vector<std::string>{"one", "two"}));
    // A scene lock's planes carry its key ids: 2 bytes for 256 keys, unless told otherwise.
    EXPECT_EQ(a.options.keyIdWidth, 2u);
    // An explicit --key-id-width wins over the width that the scene lock would choose.
    EXPECT_EQ(parseMksid3Arguments({"--lock", "scene", "--password", "p", "--key-id-width", "4", "a", "b"})
                  .options.keyIdWidth,
              4u);
    // An image lock leaves the key id width at 0.
    Mksid3Arguments const image = parseMksid3Arguments({"--lock", "image", "--password", "p", "a", "b"});
    EXPECT_EQ(image.options.lock.kind, 1u);
    EXPECT_FALSE(image.options.lock.newRecords);
    EXPECT_EQ(image.options.keyIdWidth, 0u);

    // Each row breaks one rule: a lock needs a password and a password needs a lock, the password
    // may not be empty, --top does not go with an image lock nor --scene with a scale lock, and
    // the last key stops at 255. A scene needs four numbers, and 5,0,1,1 is refused because its
    // first value lies beyond its third.
    std::vector<std::vector<std::string>> const bad = {
        {"--lock", "image", "a", "b"},
        {"--lock", "tile", "--password", "p", "a", "b"},
        {"--password", "p", "a", "b"},
        {"--lock", "image", "--password", "", "a", "b"},
        {"--lock", "image", "--password", "p", "--top", "1", "a", "b"},
        {"--lock", "scale", "--password", "p", "--last-key", "256", "a", "b"},
        {"--lock", "scale", "--password", "p", "--scene", "0,0,1,1", "a", "b"},
        {"--lock", "scene", "--password", "p", "--scene", "0,0,1", "a", "b"},
        {"--lock", "scene", "--password", "p", "--scene", "5,0,1,1", "a", "b"},
        {"--lock", "scene", "--password", "p", "--records", "sealed", "a", "b"},
    };
    for (auto const& args : bad) {
        std::string joined;
        for (auto const& s : args)
            joined += s + " ";
        EXPECT_THROW(parseMksid3Arguments(args), std::invalid_argument) << joined;
    }
}

TEST(MG3EncoderArguments, BadValuesAreNamed)
{
    // Numeric limits are probed just outside the range, such as 32 for --last-plane and 65536 for
    // --subblock. "3x" checks that trailing text is refused. "nan" needs a row of its own because
    // it compares false with both ends of a range. The last row ends in an option without a value.
    std::vector<std::vector<std::string>> const bad = {
        {"a"},
        {"a", "b", "c"},
        {"--levels", "32", "a", "b"},
        {"--levels", "-1", "a", "b"},
        {"--levels", "3x", "a", "b"},
        {"--subblock", "0", "a", "b"},
        {"--subblock", "65536", "a", "b"},
        {"--color", "cmyk", "a", "b"},
        {"--planes", "huffman", "a", "b"},
        {"--last-plane", "0", "a", "b"},
        {"--last-plane", "32", "a", "b"},
        {"--style", "1", "a", "b"},
        {"--style", "4", "a", "b"},
        {"--order", "raster", "a", "b"},
        {"--codes", "medium", "a", "b"},
        {"--key-id-width", "3", "a", "b"},
        {"--ll-share", "1.5", "a", "b"},
        {"--ll-share", "nan", "a", "b"},
        {"--seed", "", "a", "b"},
        {"--frobnicate", "1", "a", "b"},
        {"a", "b", "--levels"},
    };
    for (auto const& args : bad) {
        std::string joined;
        for (auto const& s : args)
            joined += s + " ";
        EXPECT_THROW(parseMksid3Arguments(args), std::invalid_argument) << joined;
    }
}

TEST(MG3EncoderArguments, DefaultLevelsKeepTheCoarsestImageAtThreeSamples)
{
    struct Case {
        unsigned w, h, levels;
    };
    // Sizes halve and round up per level: 17 goes 9, 5, 3, so 17 x 40 gets three levels. The
    // smaller side decides, which leaves 100000 x 3 with none. The count also stops at 5: 640 x
    // 480 is 20 x 15 there and could have been halved further.
    Case const cases[] = {{1, 1, 0}, {4, 100, 0}, {5, 5, 1}, {9, 9, 2}, {10, 12, 2}, {17, 40, 3},
                          {70, 46, 4}, {640, 480, 5}, {100000, 3, 0}};
    for (Case const& c : cases)
        EXPECT_EQ(defaultLevels(c.w, c.h), c.levels) << c.w << " x " << c.h;
}

TEST(MG3EncoderArguments, MosaicsTakeSeveralInputs)
{
    // With --mosaic the last name is the output and the names before it are inputs, even with an
    // option in between. The tile list may be shorter than the list of inputs, here two entries
    // for three files.
    Mksid3Arguments const a = parseMksid3Arguments({"--mosaic", "a.tif", "b.tif", "--mg2-tiles", "3,1", "c.tif", "m.sid"});
    EXPECT_TRUE(a.mosaic);
    EXPECT_EQ(a.inputs, (std::vector<std::string>{"a.tif", "b.tif", "c.tif"}));
    EXPECT_EQ(a.input, "a.tif");
    EXPECT_EQ(a.output, "m.sid");
    EXPECT_EQ(a.mg2Tiles, (std::vector<unsigned>{3, 1}));
    EXPECT_EQ(parseMksid3Arguments({"--mosaic", "a.tif", "m.sid"}).inputs.size(), 1u);
    // Tile numbers start at 1 and end at the number of inputs: 3 is accepted above with three
    // files but refused here with two. An empty item after a comma is refused, as is --mg2-tiles
    // without --mosaic.
    for (auto const& args : std::vector<std::vector<std::string>>{{"--mosaic", "m.sid"},
                                                                  {"--mosaic", "--mg2-tiles", "3", "a", "b", "m"},
                                                                  {"--mosaic", "--mg2-tiles", "0", "a", "m"},
                                                                  {"--mosaic", "--mg2-tiles", "1,", "a", "m"},
                                                                  {"--mg2-tiles", "1", "a", "m"}})
        EXPECT_THROW(parseMksid3Arguments(args), std::invalid_argument) << args.size();
}

} // namespace MG3EncoderArguments_test
