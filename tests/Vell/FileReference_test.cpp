/*
 * Exercises how a session builds and reads file references, small XML documents that list image
 * files with a frame number for each. The fixture opens a session on a swap file in a temporary
 * directory before a test body runs and deletes it afterwards. Tests append paths with
 * addFileReference, which updates the caller's FileSpecifier in place, then read entries back by
 * zero-based index. Documents are either grown from an empty specifier or supplied as literal
 * text.
 */
#include "Vell/FileSpecifier.h"
#include "Vell/VELLSession.h"

#include "TestSupport.h"

#include <string>

using namespace Vell;

namespace {

FileSpecifier path(char const* text) { return FileSpecifier(AsciiStringBuffer(text), FileSpecifier::kPath); }
FileSpecifier document(char const* text)
{
    // The size includes the terminating zero, so "<a/>" is passed as 5 bytes.
    return FileSpecifier(StringBuffer(static_cast<int>(std::string(text).size() + 1),
                                      reinterpret_cast<unsigned char const*>(text), StringBuffer::kAnsi),
                         FileSpecifier::kFileReference);
}

class FileReferenceTest : public ::testing::Test {
protected:
    void SetUp() override { session = newVELLSession(path(dir.file("swap.tmp").c_str()), 0); }
    void TearDown() override { deleteVELLSession(); }

    // Constructed before SetUp and destroyed after TearDown, so the directory outlives the session
    // whose swap file lies in it.
    VellTest::TempDir dir;
    VELLSession* session = nullptr;
};

TEST_F(FileReferenceTest, WritesTheDocumentInOneLine)
{
    FileSpecifier reference;
    // The reference starts as a default specifier; the call must give it both the document text
    // and the kFileReference type.
    session->addFileReference(path("a.tif"), 2, reference);
    EXPECT_EQ(reference.type(), FileSpecifier::kFileReference);
    EXPECT_EQ(reference.string().type(), StringBuffer::kAnsi);
    EXPECT_EQ(VellTest::text(reference.string()),
              "<storage version=\"1.00\"><image><component><data><file path=\"a.tif\" frame=\"2\">"
              "</file></data></component></image></storage>");
    // The byte count covers the terminator, so the last data byte is zero.
    EXPECT_EQ(reference.string().data()[reference.string().numDataBytes() - 1], 0);
}

TEST_F(FileReferenceTest, ThreeFilesAddedThenExtracted)
{
    FileSpecifier reference;
    // The second and third names hold characters that XML must escape; comparing them after
    // extraction proves that escaping is undone.
    char const* files[] = {"/data/one.tif", "/data/two & \"three\".png", "/data/<four>.jpg"};
    for (int i = 0; i < 3; ++i)
        session->addFileReference(path(files[i]), i * 3, reference);
    EXPECT_EQ(session->numComponentsInReference(reference), 3);
    EXPECT_NE(VellTest::text(reference.string()).find("&amp;"), std::string::npos);
    EXPECT_NE(VellTest::text(reference.string()).find("&quot;"), std::string::npos);

    for (int i = 0; i < 3; ++i) {
        FileSpecifier file;
        // Starting at -1 shows that the frame 0 of the first file was really written.
        int frame = -1;
        ASSERT_TRUE(session->extractFileReference(reference, i, file, frame)) << i;
        EXPECT_EQ(file.type(), FileSpecifier::kPath);
        EXPECT_EQ(VellTest::text(file.string()), files[i]);
        EXPECT_EQ(frame, i * 3);
    }
    // Index 3 is one past the last entry. Like a negative index, it must give false and leave the
    // caller's specifier alone.
    FileSpecifier untouched = path("keep");
    int frame = 5;
    EXPECT_FALSE(session->extractFileReference(reference, 3, untouched, frame));
    EXPECT_FALSE(session->extractFileReference(reference, -1, untouched, frame));
    EXPECT_EQ(VellTest::text(untouched.string()), "keep");
}

TEST_F(FileReferenceTest, ReadersAnswerEmptyForOtherSpecifiers)
{
    FileSpecifier file = path("keep");
    int frame = 9;
    // The specifier type decides, not the text: markup held as a kPath counts no components.
    EXPECT_EQ(session->numComponentsInReference(path("<storage><image><component/></image></storage>")), 0);
    EXPECT_FALSE(session->extractFileReference(path("a.tif"), 0, file, frame));
    EXPECT_EQ(session->numComponentsInReference(FileSpecifier()), 0);
    EXPECT_EQ(session->numComponentsInReference(document("<storage><other/></storage>")), 0);
    EXPECT_EQ(session->numComponentsInReference(document("not xml at all")), 0);
    EXPECT_EQ(frame, 9);
}

TEST_F(FileReferenceTest, FrameAttributeTable)
{
    struct Case {
        char const* fileElement;
        bool found;
        // Compared only in rows where found is true; a missing or non-numeric attribute reads as
        // 0.
        int frame;
    } const cases[] = {
        {"<file path=\"x.tif\"/>", true, 0},
        {"<file path=\"x.tif\" frame=\"7\"/>", true, 7},
        {"<file path=\"x.tif\" frame=\"seven\"/>", true, 0},
        {"<file frame=\"4\"/>", false, 4},
    };
    for (auto const& c : cases) {
        std::string text = std::string("<storage version=\"1.00\"><image><component><data>") + c.fileElement +
                           "</data></component></image></storage>";
        FileSpecifier reference = document(text.c_str());
        FileSpecifier file;
        int frame = -1;
        EXPECT_EQ(session->extractFileReference(reference, 0, file, frame), c.found) << c.fileElement;
        if (c.found)
            EXPECT_EQ(frame, c.frame) << c.fileElement;
        else
            EXPECT_EQ(frame, 0) << "the frame is set before the path is looked for";
    }
}

TEST_F(FileReferenceTest, DocumentWithoutImageIsKeptAndReported)
{
    FileSpecifier reference = document("not a document, but long enough");
    // Copied first because addFileReference edits its argument; a failed append must throw and
    // leave the document equal to this copy.
    FileSpecifier const before = reference;
    auto failure = VellTest::caught<VELLException>([&] { session->addFileReference(path("a.tif"), 0, reference); });
    EXPECT_NE(failure, nullptr);
    EXPECT_TRUE(reference == before);
}

TEST_F(FileReferenceTest, AppendsToAnExistingDocument)
{
    FileSpecifier reference = document("<storage version=\"1.00\"><image><component><data><file path=\"a\" frame=\"1\">"
                                       "</file></data></component></image></storage>");
    // The new component goes after the existing one, so "b" with frame 4 is found at index 1.
    session->addFileReference(path("b"), 4, reference);
    ASSERT_EQ(session->numComponentsInReference(reference), 2);
    FileSpecifier file;
    int frame = 0;
    ASSERT_TRUE(session->extractFileReference(reference, 1, file, frame));
    EXPECT_EQ(VellTest::text(file.string()), "b");
    EXPECT_EQ(frame, 4);
}

} // namespace
