// The accessor from a file write descriptor's handle to its body.

#include "Vell/FileWriteDescriptor.h"
#include "Vell/FileWriteDescriptorImp.h"
#include "Vell/RgbGrayModel.h"

#include "ScriptedCodec.h"
#include "TestSupport.h"

#include <type_traits>

using namespace Vell;

namespace {

static_assert(std::is_same<decltype(Internal::getRep(static_cast<FileWriteDescriptor const*>(nullptr))),
                           FileWriteDescriptorImp*>::value,
              "the accessor hands out the body's implementation");

class FileWriteDescriptorBodyTest : public VellTest::SessionTest {
protected:
    VellTest::ScriptedCodec codec{"SCRA", {}};
};

// A const and a plain handle reach the same body, the one the handle's operations go to; every
// handle has its own, and no handle has none.
TEST_F(FileWriteDescriptorBodyTest, HandlesReachTheBodyTheyForwardTo)
{
    FileWriteDescriptor write(&codec);
    FileWriteDescriptor const& constant = write;
    FileWriteDescriptorImp* const body = Internal::getRep(&write);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(Internal::getRep(&constant), body);
    EXPECT_EQ(body->formatCodec(), &codec);

    std::string const path = dir.file("out.scr");
    ASSERT_TRUE(write.setFileSpecifier(VellTest::pathSpec(path)));
    FileSpecifier named;
    body->getFileSpecifier(named);
    EXPECT_EQ(VellTest::text(named.string()), path);
    EXPECT_FALSE(constant.requiredPropertiesSet());
    ASSERT_TRUE(body->createImageFrame(RgbGrayModel(), Size(3, 2)));
    EXPECT_TRUE(constant.requiredPropertiesSet()) << "the frame made through the body is the handle's";

    FileWriteDescriptor other(&codec);
    EXPECT_NE(Internal::getRep(&other), nullptr);
    EXPECT_NE(Internal::getRep(&other), body);
    EXPECT_EQ(Internal::getRep(static_cast<FileWriteDescriptor const*>(nullptr)), nullptr);
}

} // namespace
