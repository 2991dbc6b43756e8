/*
 * Checks how the library's exceptions travel: created on the heap, thrown as pointers, and owned
 * by whoever catches them. One template takes a class, a message and a code through a throw as its
 * own type, a throw through the base pointer, and a copy; the family test calls it for each
 * exception class. The other tests cover the message's terminator, which handlers a pointer's
 * static type reaches, who owns the message bytes, and the version numbers a codec reports.
 */
#include "Vell/FormatCodecApiVersionInterface.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/VELLException.h"

#include "TestSupport.h"

#include <memory>
#include <string>

using namespace Vell;

namespace {

// Throws a heap exception built the library's way: from a fixed text, as a subclass pointer.
template <class E>
[[noreturn]] void throwNew(char const* message, typename E::ExceptionType type)
{
    throw new E(AsciiStringBuffer(message), type);
}

// Codes are passed as int so that one helper serves classes with unrelated enums. Each code has
// meaning only within its own class: 0 is used here by several of them.
template <class E>
void checkFamilyMember(char const* message, int type)
{
    auto const code = static_cast<typename E::ExceptionType>(type);
    SCOPED_TRACE(message);

    // Caught as its own class pointer.
    EXPECT_VELL_THROW(throwNew<E>(message, code), E, message, type);

    // And, being a VELLException, through the base pointer once thrown typed so.
    auto base = VellTest::caught<VELLException>([&] {
        // A throw goes by the static type of its operand, so this one is seen as a VELLException
        // pointer whatever the object is. The dynamic_cast below must still recover the real class
        // from it.
        VELLException* e = new E(AsciiStringBuffer(message), code);
        throw e;
    });
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(VellTest::text(base->getMessage()), message);
    auto* typed = dynamic_cast<E*>(base.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(static_cast<int>(typed->getExceptionType()), type);

    // A copy keeps message and code, with bytes of its own.
    E copy(*typed);
    EXPECT_EQ(VellTest::text(copy.getMessage()), message);
    EXPECT_EQ(static_cast<int>(copy.getExceptionType()), type);
    // Equal text at different addresses shows that a copy stays readable after the original is
    // deleted.
    EXPECT_NE(copy.getMessage().data(), typed->getMessage().data());
}

TEST(Exceptions, EveryFamilyCarriesMessageAndCode)
{
    checkFamilyMember<SystemException>("Invalid Page Volume", 2);
    checkFamilyMember<VELLSettingsException>("Must be called before loading any images", 0);
    checkFamilyMember<FileDescriptorException>("FileReadDescriptorImp::construct", 0);
    checkFamilyMember<FileDescriptorException>("FileReadDescriptorImp::construct", 1);
    checkFamilyMember<FileDescriptorException>("FileReadDescriptor::FileReadDescriptor", 3);
    checkFamilyMember<FileDescriptorException>("FileWriteDescriptorImp::setOutputStream **Codec not compatible**", 4);
    checkFamilyMember<FileDescriptorException>(
        "FileWriteDescriptorImp::createImageFrame **Output file or stream not valid**", 4);
    // The same text goes with several codes here, and code 5 goes with several texts below, so
    // neither identifies a failure without the other.
    for (int type : {1, 3, 9, 10})
        checkFamilyMember<FileIOException>("Unable to create temporary file", type);
    checkFamilyMember<FileIOException>("File Create Error", 5);
    checkFamilyMember<FileIOException>("Write file error", 5);
    checkFamilyMember<FileIOException>("Unknown Error", 5);
    checkFamilyMember<FormatCodecException>("Invalid Frame Attributes", 0);
    checkFamilyMember<FormatCodecException>("Required Properties Not Set", 1);
    checkFamilyMember<FormatCodecException>("Invalid RowIterator dimensions", 2);
    checkFamilyMember<FormatCodecException>("RowIterator-Set Parameters mismatch", 3);
    checkFamilyMember<FormatCodecException>("DEM does not support multiple frames", 5);
    checkFamilyMember<FormatCodecException>("Invalid parameter", 6);
    checkFamilyMember<FormatCodecException>("Unsupported data model", 7);
    checkFamilyMember<FormatCodecException>("Corrupt image file", 8);
    checkFamilyMember<FormatCodecException>("Unsupported palette", 10);
}

TEST(Exceptions, MessageKeepsItsTerminator)
{
    SystemException e(AsciiStringBuffer("Invalid Page Volume"), SystemException::kInvalidPageVolume);
    // The text has 19 characters and the terminating zero is counted as data, which makes 20 bytes
    // with the zero at index 19.
    EXPECT_EQ(e.getMessage().numDataBytes(), 20);
    EXPECT_EQ(e.getMessage().type(), StringBuffer::kSingleByte);
    EXPECT_EQ(e.getMessage().data()[19], 0);
}

TEST(Exceptions, SubclassPointerIsNotCaughtAsAnotherSubclass)
{
    // Thrown typed as the base pointer, a settings exception is invisible to a subclass catch.
    bool caughtAsBase = false;
    // A handler for a derived pointer does not match a thrown base pointer, whatever object it
    // points to, so the exception has to leave the inner try and reach the outer one.
    try {
        try {
            VELLException* e = new VELLSettingsException(AsciiStringBuffer("Must be called before loading any images"),
                                                         VELLSettingsException::kImagesAlreadyLoaded);
            throw e;
        } catch (VELLSettingsException* e) {
            delete e;
            FAIL() << "a VELLException* throw must not reach a subclass catch";
        }
    } catch (VELLException* e) {
        // The handler owns the thrown object and must delete it; the unique_ptr does so.
        std::unique_ptr<VELLException> owned(e);
        caughtAsBase = true;
    }
    EXPECT_TRUE(caughtAsBase);
}

TEST(Exceptions, BaseHoldsCopyOfMessage)
{
    AsciiStringBuffer message("boom");
    VELLException e(message);
    // Changing the source after construction shows that the exception kept bytes of its own.
    message.set("changed");
    EXPECT_EQ(VellTest::text(e.getMessage()), "boom");
    // A message that was never set has 0 bytes, without even a terminator.
    EXPECT_EQ(VELLException().getMessage().numDataBytes(), 0);

    // The object is deleted through the base type, which requires a virtual destructor for the
    // subclass to be released properly.
    std::unique_ptr<VELLException> deletedThroughBase(
        new FileIOException(AsciiStringBuffer("Write file error"), FileIOException::kWriteError));
    deletedThroughBase.reset(); // the sanitizers see the message released
}

TEST(FormatCodecApiVersion, AnswersSixAndZero)
{
    FormatCodecApiVersionInterface version;
    EXPECT_EQ(version.majorVersion(), 6);
    EXPECT_EQ(version.minorVersion(), 0);

    // Only the major version is overridden. The call through the base reference must reach the
    // override, while the minor version keeps its inherited 0.
    struct Newer : FormatCodecApiVersionInterface {
        int majorVersion() const override { return 7; }
    } newer;
    FormatCodecApiVersionInterface const& asBase = newer;
    EXPECT_EQ(asBase.majorVersion(), 7);
    EXPECT_EQ(asBase.minorVersion(), 0);
}

} // namespace
