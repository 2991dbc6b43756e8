// The platform's counting, smart pointer, numbered exceptions, parse context and streams.
#include "TestSupport.h"
#include "ZebTestSupport.h"

#include "platform/ZebContext.h"
#include "platform/ZebDisposable.h"
#include "platform/ZebException.h"
#include "platform/ZebIoFileStream.h"
#include "platform/ZebPtr.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

// Counts its destructions in a variable of the test's.
class Counted : public ZebDisposable {
public:
    // The constructor and destructor are private, so a test can make an object only here and end
    // it only through Release; a local variable or a plain delete would not compile.
    static Counted* Create(int& destroyed) { return new Counted(destroyed); }
    int Value() const { return 7; }

private:
    explicit Counted(int& destroyed) : m_destroyed(destroyed) {}
    ~Counted() override { ++m_destroyed; }
    // A reference, so the test's variable must be declared before, and outlive, the last pointer
    // to the object: the destructor writes through it.
    int& m_destroyed;
};

} // namespace

TEST(ZebDisposable, LastReleaseDestroysOnce)
{
    int destroyed = 0;
    Counted* object = Counted::Create(destroyed);
    // Create hands its caller one reference. The count then runs 1, 2, 1, 0, and the destructor
    // runs at the last step, after which the object must not be touched.
    EXPECT_EQ(object->GetRefCount(), 1);
    EXPECT_EQ(object->AddRef(), 2);
    EXPECT_EQ(object->Release(), 1);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(object->Release(), 0);
    EXPECT_EQ(destroyed, 1);
}

TEST(ZebPtr, HoldsOneReferenceAndRefusesAnEmptyArrow)
{
    int destroyed = 0;
    {
        // The pointer takes over the reference that came with Create and adds none: with two
        // pointers alive the count below is 2, not 3.
        ZebPtr<Counted> first(Counted::Create(destroyed));
        ZebPtr<Counted> second = first;
        EXPECT_EQ(first->GetRefCount(), 2);
        // A move hands the reference on, so the source becomes null and the count stays at 2.
        ZebPtr<Counted> moved(std::move(second));
        EXPECT_EQ(second.Get(), nullptr);
        EXPECT_EQ(first->GetRefCount(), 2);
        // Share adds a reference of its own to a plain pointer. Building a ZebPtr straight from
        // first.Get() would later release a reference nobody had taken.
        ZebPtr<Counted> shared = ZebPtr<Counted>::Share(first.Get());
        EXPECT_EQ(first->GetRefCount(), 3);
        shared = first;  // the same object again: its count must not drop to zero on the way
        EXPECT_EQ(first->GetRefCount(), 3);
        moved = nullptr;
        EXPECT_EQ(first->GetRefCount(), 2);
        EXPECT_EQ(first->Value(), 7);
    }
    // Leaving the block released the references of first and shared, the last two; destroyed lives
    // outside it so that it can still be read.
    EXPECT_EQ(destroyed, 1);

    ZebPtr<Counted> empty;
    EXPECT_ZEB_THROW(empty->Value(), 12, L"ZebPtr::operator->", L"p");
    EXPECT_ZEB_THROW((*empty).Value(), 12, L"ZebPtr::operator->", L"p");
}

TEST(ZebException, KeepsNumberAndArguments)
{
    ZebMessage message = ZebException::NLSGetMessage(467, L"%1$s", "Unable to create temporary file");
    EXPECT_EQ(message.GetText(), L"Unable to create temporary file");
    ZebPtr<ZebException> e(ZebException::Create(message));
    EXPECT_EQ(VellTest::numberAndArguments(e), (std::vector<std::wstring>{L"467", L"Unable to create temporary file"}));
    EXPECT_EQ(e->GetMessage(), L"Unable to create temporary file");
    // Argument indexes start at 0 and this message has one argument, so index 1 is past the end
    // and gives an empty string instead of an exception.
    EXPECT_EQ(e->GetArgument(1), L"");

    // Numbers without a text of their own use the default one.
    EXPECT_EQ(ZebException::NLSGetMessage(467, L"The image is not readable.").GetText(), L"The image is not readable.");
    EXPECT_EQ(ZebException::NLSGetMessage(9999, L"%2$d of %1$ls", L"x", 3).GetText(), L"3 of x");
    // Catalogue texts show the arguments the default texts leave out.
    ZebStringP notFound = ZebException::NLSGetMessage(516, L"ZEB_91_FILE_NOT_FOUND", L"/no/such").GetText();
    EXPECT_NE(notFound.GetStd().find(L"/no/such"), std::wstring::npos);

    ZebPtr<ZebException> plain(ZebException::Create(ZebStringP(L"plain text")));
    EXPECT_EQ(VellTest::numberAndArguments(plain), (std::vector<std::wstring>{L"0"}));
    EXPECT_EQ(plain->GetMessage(), L"plain text");

    EXPECT_ZEB_THROW(ZebException::ThrowInvalidInput(L"Op", L"arg"), 12, L"Op", L"arg");
}

TEST(ZebContext, KeepsAReferenceToEachError)
{
    ZebPtr<ZebContext> context(ZebContext::Create());
    // This plain pointer owns the creator's reference. AddError takes a second one, giving 2, and
    // a null error is passed over, which is why the context ends up with one entry.
    ZebException* error = ZebException::Create(ZebException::NLSGetMessage(12, L"x", L"a", L"b"));
    context->AddError(error);
    context->AddError(nullptr);
    EXPECT_EQ(error->GetRefCount(), 2);
    // Gives up the creator's reference; the pointer stays usable below because the context still
    // holds its own.
    error->Release();
    ASSERT_EQ(context->GetErrorCount(), 1);
    EXPECT_EQ(context->GetError(0), error);
    EXPECT_EQ(context->GetError(1), nullptr);
    EXPECT_EQ(context->GetError(-1), nullptr);
}

TEST(ZebIoFileStream, OpensReadsWritesAndReportsFailures)
{
    VellTest::TempDir dir;
    ZebStringP path(VellTest::wide(dir.file("s.txt")));
    {
        ZebPtr<ZebIoFileStream> out(ZebIoFileStream::Create(path, L"wb"));
        out->Write("hello", 5);
        out->Close();
        // Closing a second time must do nothing, neither fail nor throw.
        out->Close();
    }
    ZebPtr<ZebIoFileStream> in(ZebIoFileStream::Create(path, L"r"));
    // Filled with zeros, so the five bytes read are followed by a terminator when the buffer is
    // turned into a string.
    char buffer[16] = {};
    EXPECT_EQ(in->Read(buffer, sizeof buffer), 5u);
    EXPECT_EQ(std::string(buffer), "hello");
    EXPECT_EQ(in->Read(buffer, sizeof buffer), 0u);
    in->Close();
    EXPECT_NE(VellTest::zebCaught([&] { in->Read(buffer, 1); }).Get(), nullptr);

    ZebPtr<ZebException> missing = VellTest::zebCaught([&] { ZebIoFileStream::Create(path + L".none", L"r"); });
    ASSERT_NE(missing.Get(), nullptr);
    EXPECT_EQ(missing->GetNumber(), 443);
    EXPECT_EQ(missing->GetArgument(0), path + L".none");

    // The path names a file that exists by now, so the refusal can come only from the mode: no
    // letter, an unknown one, or letters repeated or in excess.
    for (const wchar_t* mode : {L"", L"x", L"rw", L"r++", L"rbb", L"wb+x"})
        EXPECT_ZEB_THROW(ZebIoFileStream::Create(path, mode), 12, L"ZebIoFileStream::Create", L"mode");
    EXPECT_ZEB_THROW(ZebIoFileStream::Create(L"", L"r"), 12, L"ZebIoFileStream::Create", L"path");

    // A full device takes buffered bytes and refuses them when they are stored.
    ZebPtr<ZebException> full = VellTest::zebCaught([] {
        ZebPtr<ZebIoFileStream> device(ZebIoFileStream::Create(L"/dev/full", L"w"));
        device->Write("x", 1);
        // The single byte fits the buffer, so the failure shows up here at the latest, and Close
        // has to report it.
        device->Close();
    });
    ASSERT_NE(full.Get(), nullptr);
    EXPECT_EQ(full->GetNumber(), 520);
    EXPECT_EQ(full->GetArgument(0), L"/dev/full");
}

TEST(ZebIoMemoryStream, ReadsWhatWasWritten)
{
    // Writing adds behind the initial "abc" while reading starts at the front. The five bytes come
    // out as 4, then 1, then 0 at the end, and GetBytes still returns all of them afterwards.
    ZebPtr<ZebIoMemoryStream> stream(ZebIoMemoryStream::Create("abc", 3));
    stream->Write("de", 2);
    char buffer[4] = {};
    EXPECT_EQ(stream->Read(buffer, 4), 4u);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    EXPECT_EQ(stream->Read(buffer, 4), 1u);
    EXPECT_EQ(stream->Read(buffer, 4), 0u);
    EXPECT_EQ(stream->GetBytes(), "abcde");
}
