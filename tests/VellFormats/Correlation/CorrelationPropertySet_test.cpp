// The side-file set: its members in each mode and the way codecs drive them.
#include "SideFileTestSupport.h"
#include "VellFormats/Correlation/CorrelationPropertySetIterator.h"
#include "VellFormats/Correlation/FormatCodecResourceCorrelation.h"
#include "VellFormats/Correlation/FormatCodecTabCorrelation.h"
#include "VellFormats/Correlation/FormatCodecWorldCorrelation.h"

#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using VellTest::writeFile;

// The members of a set in order, as codecs see them.
std::vector<Vell::FormatCodecExternalCorrelation*> members(CorrelationPropertySetIterator& set)
{
    // The set lends one member at a time: each openProperty is paired with a closeProperty before
    // step. The collected pointers are used after that close, so they rely on the set keeping its
    // members, and they must not outlive it. A member of another kind would appear as null rather
    // than be dropped, which keeps the positions meaningful.
    std::vector<Vell::FormatCodecExternalCorrelation*> found;
    for (set.start(); !set.endOfList(); set.step()) {
        Vell::FormatCodecPropertyInterface* property = set.openProperty();
        found.push_back(dynamic_cast<Vell::FormatCodecExternalCorrelation*>(property));
        set.closeProperty();
    }
    return found;
}

// googletest builds a new fixture for each test, so side files written in one test are not found
// by another. The codec belongs to the fixture and so outlives every set a test body creates with
// it.
class CorrelationSets : public ::testing::Test {
protected:
    VellTest::TempDir dir;
    VellTest::FakeCodec codec;
};

TEST_F(CorrelationSets, ReadModeHoldsWorldResourceAndTabWhetherOrNotTheirFilesExist)
{
    CorrelationPropertySetIterator set(CorrelationPropertySetIterator::kRead, codec, VellTest::pathSpec("/d/img.tif"),
                                       nullptr);
    ASSERT_EQ(set.numProperties(), 3);
    std::vector<Vell::FormatCodecExternalCorrelation*> const m = members(set);
    EXPECT_NE(dynamic_cast<FormatCodecWorldCorrelation*>(m[0]), nullptr);
    EXPECT_NE(dynamic_cast<FormatCodecResourceCorrelation*>(m[1]), nullptr);
    EXPECT_NE(dynamic_cast<FormatCodecTabCorrelation*>(m[2]), nullptr);
    // Both arrays follow the member order asserted above, world, resource, tab, so the world
    // member must give 15121 as its name and 15122 as its description.
    char const* const names[] = {"15121", "15117", "15119"};
    char const* const descriptions[] = {"15122", "15118", "15120"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(m[i]->isValid());
        EXPECT_EQ(m[i]->getIdentifier(), Vell::FormatCodecPropertyInterface::kCorrelation);
        EXPECT_EQ(VellTest::text(m[i]->getName()), names[i]);
        EXPECT_EQ(VellTest::text(m[i]->getDescription()), descriptions[i]);
    }
    // The side file takes the image's directory and base name and replaces the extension. The
    // parts keep their separators: "/d/", "img" and ".res" join to "/d/img.res" with nothing
    // added.
    EXPECT_EQ(VellTest::fileOf(*m[1]), "/d/img.res");
    EXPECT_EQ(VellTest::pathOf(*m[1]), "/d/");
    EXPECT_EQ(VellTest::nameOf(*m[1]), "img");
    EXPECT_EQ(VellTest::extensionOf(*m[1]), ".res");
    EXPECT_EQ(VellTest::fileOf(*m[2]), "/d/img.tab");
}

TEST_F(CorrelationSets, ImagesNamingNoPathGiveInvalidMembersWithoutNames)
{
    // This specifier holds a reference text instead of a path, so there is no directory or base
    // name to take from it.
    Vell::FileSpecifier const reference(Vell::AsciiStringBuffer("<doc/>"), Vell::FileSpecifier::kFileReference);
    std::vector<std::unique_ptr<CorrelationPropertySetIterator>> sets;
    sets.push_back(std::make_unique<CorrelationPropertySetIterator>(CorrelationPropertySetIterator::kRead, codec,
                                                                    VellTest::pathSpec(""), nullptr));
    sets.push_back(
        std::make_unique<CorrelationPropertySetIterator>(CorrelationPropertySetIterator::kRead, codec, reference, nullptr));
    // The cast gives the null a type, which selects the constructor taking a pointer to a
    // specifier. A null image must still yield three members.
    sets.push_back(std::make_unique<CorrelationPropertySetIterator>(
        CorrelationPropertySetIterator::kRead, codec, static_cast<Vell::FileSpecifier const*>(nullptr), nullptr));
    for (auto& set : sets) {
        ASSERT_EQ(set->numProperties(), 3);
        for (Vell::FormatCodecExternalCorrelation* member : members(*set)) {
            ASSERT_NE(member, nullptr);
            EXPECT_FALSE(member->isValid());
            EXPECT_EQ(VellTest::pathOf(*member), "");
            EXPECT_EQ(VellTest::nameOf(*member), "");
        }
    }
}

TEST_F(CorrelationSets, AReadFrameReadsEveryFileThatExists)
{
    // Only the name of the image is used; the image itself is never created. The side files beside
    // it are what the members look for.
    std::string const image = dir.file("img.tif");
    writeFile(dir.file("img.tfw"), "2\n0\n0\n-2\n101\n219\n");
    writeFile(dir.file("img.tab"), "(1000, 2000) (0, 0)\n(1100, 1900) (100, 100)\n");
    // The pointer form, as the MrSID codec calls it.
    Vell::FileSpecifier const spec = VellTest::pathSpec(image);
    CorrelationPropertySetIterator set(CorrelationPropertySetIterator::kRead, codec, &spec, nullptr);
    // The dimensions go in before the read because the placement depends on them, as the tab
    // member's expected y shows. The resource member is asked to read as well, and a file that is
    // absent merely leaves it invalid.
    for (Vell::FormatCodecExternalCorrelation* member : members(set)) {
        member->setImageDimensions(10, 20);
        member->readCorrelation();
    }
    // A second walk must reach the same member objects, still holding what the first walk read
    // into them.
    std::vector<Vell::FormatCodecExternalCorrelation*> const m = members(set);
    ASSERT_TRUE(m[0]->isValid());
    EXPECT_FALSE(m[1]->isValid());   // no resource file
    ASSERT_TRUE(m[2]->isValid());
    // A world file gives the centre of the first pixel, so x is 101 less half of the 2-unit pixel,
    // which is 100. The tab points span 100 pixels and 100 units, one unit a pixel, and 9.5 is the
    // first dimension, 10, less half a pixel.
    EXPECT_EQ(VellTest::placementOf(*m[0]).insertion.x, 100.0);
    EXPECT_EQ(VellTest::placementOf(*m[2]).insertion.y, 2000.0 - 9.5);
}

TEST_F(CorrelationSets, WriteModeHoldsWorldAndResourceAndAWriterWritesOnlyValidOnes)
{
    std::string const image = dir.file("out.tif");
    // The value 7, cast to a mode, must give the same two members as write mode, without a tab
    // member.
    for (CorrelationPropertySetIterator::Mode mode :
         {CorrelationPropertySetIterator::kWrite, static_cast<CorrelationPropertySetIterator::Mode>(7)}) {
        CorrelationPropertySetIterator set(mode, codec, VellTest::pathSpec(image), nullptr);
        ASSERT_EQ(set.numProperties(), 2);
        std::vector<Vell::FormatCodecExternalCorrelation*> const m = members(set);
        EXPECT_NE(dynamic_cast<FormatCodecWorldCorrelation*>(m[0]), nullptr);
        EXPECT_NE(dynamic_cast<FormatCodecResourceCorrelation*>(m[1]), nullptr);
        EXPECT_FALSE(m[0]->isValid());
        EXPECT_FALSE(m[1]->isValid());
    }

    CorrelationPropertySetIterator set(CorrelationPropertySetIterator::kWrite, codec, VellTest::pathSpec(image), nullptr);
    std::vector<Vell::FormatCodecExternalCorrelation*> const m = members(set);
    // Fresh members were just seen to be invalid. An insertion point and a resolution are enough
    // to make the world member valid, while the resource member is given neither and stays
    // invalid.
    m[0]->setInsertionPoint(Vell::Point3d(100.0, 200.0, 0.0));
    m[0]->setResolution(Vell::Vector2d(2.0, 2.0));
    for (Vell::FormatCodecExternalCorrelation* member : m) {
        // The caller does the filtering: an invalid member is passed over before its
        // writeCorrelation is reached, which is why no out.res appears below.
        if (!member->isValid())
            continue;
        member->setImageDimensions(10, 20);
        member->setImageBitsPerPixel(8);
        member->writeCorrelation();
    }
    EXPECT_EQ(access(dir.file("out.tfw").c_str(), R_OK), 0);
    EXPECT_NE(access(dir.file("out.res").c_str(), F_OK), 0);

    // A copy of the set holds copies of the same kinds.
    CorrelationPropertySetIterator copy(set);
    std::vector<Vell::FormatCodecExternalCorrelation*> const c = members(copy);
    ASSERT_EQ(c.size(), 2u);
    // The copy must own a separate object, yet keep the placement that made the original valid and
    // the file name it would write.
    EXPECT_NE(c[0], m[0]);
    EXPECT_NE(dynamic_cast<FormatCodecWorldCorrelation*>(c[0]), nullptr);
    EXPECT_TRUE(c[0]->isValid());
    EXPECT_EQ(VellTest::fileOf(*c[0]), dir.file("out.tfw"));
}

} // namespace
