// JPEG files opened through the host's entry points, which choose the codec by the file's content.
#include "FrontRun.h"
#include "JpegFiles.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using VellTest::FrontRun;
namespace Jpeg = VellTest::Jpeg;

TEST(FrontJpeg, OpensHuffmanAndArithmeticCodedFiles)
{
    FrontRun front;
    front.configure("");
    struct Case {
        char const* name;
        bool arithmetic;
        int components;
        char const* made;
    };
    Case const cases[] = {
        {"huffman.jpg", false, 1, "image made shared size 1200"},  // 30 rows of 40 gray bytes
        {"arithmetic.jpg", true, 1, "image made shared size 1200"},
        {"arithmetic-rgb.jpg", true, 3, "image made shared size 4800"},  // 30 rows of 40 RGBA pixels
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Jpeg::Encoding how;
        how.arithmetic = c.arithmetic;
        std::string const path = front.dir.file(c.name);
        Jpeg::writeBytes(path, Jpeg::encode(Jpeg::plasma(40, 30, c.components, 7), how));
        std::vector<std::string> const lines = front.run("init image " + path + " 0 exit");
        ASSERT_EQ(lines.size(), 3u) << testing::PrintToString(lines);
        EXPECT_EQ(lines[1], c.made);
    }
}

} // namespace
