// libFuzzer target for the JFIF codec's reading.
//
// Build (clang): CC=clang CXX=clang++ cmake -S . -B build-fuzz -DVELL_BUILD_FUZZ=ON -DVELL_BUILD_TESTS=OFF
//                cmake --build build-fuzz --target jfif_fuzz
// Run:           build-fuzz/tests/fuzz/jfif_fuzz -max_total_time=600 -close_fd_mask=2 /tmp/jfif-corpus tests/fuzz/corpus/jfif
//                (-close_fd_mask=2 hides libjpeg's warnings, which it prints as djpeg does)
// Seeds:         tests/fuzz/make_jfif_seeds.sh
//
// Input: a JPEG file. It is opened from memory through a plain stream; the frame's properties are
// listed and all rows read. It is also written to a file whose decodability is asked. Refusals
// and corrupt data are the library's FormatCodecException; nothing else may come out. Images of
// more than 2^22 pixels are passed over, since reading them is only slow.

#include "Vell/DataBuffer.h"
#include "Vell/FileSpecifier.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/FormatCodecPropertySet.h"
#include "Vell/ReadImageFileInterface.h"
#include "Vell/RowIteratorInterface.h"
#include "Vell/StringBuffer.h"
#include "Vell/VELLSession.h"
#include "VellFormats/JFIF/JfifFormatCodec.h"
#include "tests/support/ByteStream.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

constexpr long long kMaxPixels = 1LL << 22;

std::string& directory()
{
    static std::string dir;
    return dir;
}

void endSession()
{
    deleteVELLSession();
    std::remove((directory() + "/swap.tmp").c_str());
    std::remove((directory() + "/input.jpg").c_str());
    rmdir(directory().c_str());
}

void startSession()
{
    if (!directory().empty())
        return;
    char pattern[] = "/tmp/jfif_fuzz.XXXXXX";
    char* dir = mkdtemp(pattern);
    if (dir == nullptr)
        std::abort();
    directory() = dir;
    std::string const swap = directory() + "/swap.tmp";
    newVELLSession(Vell::FileSpecifier(Vell::AsciiStringBuffer(swap.c_str()), Vell::FileSpecifier::kPath), 0);
    std::atexit(endSession);
}

void readFrame(Vell::ReadImageFileFrameInterface& frame)
{
    std::unique_ptr<Vell::FormatCodecPropertySetIterator> properties(frame.newPropertySetIterator());
    for (properties->start(); !properties->endOfList(); properties->step())
        if (properties->openProperty() == nullptr)
            std::abort();
    delete frame.getProperty(Vell::FormatCodecPropertyInterface::kDensity);

    int rows = 0;
    int columns = 0;
    frame.dimensions(rows, columns);
    if (static_cast<long long>(rows) * columns > kMaxPixels)
        return;
    std::unique_ptr<Vell::RowIteratorInterface> iterator(frame.getRowIterator());
    if (iterator->numRows() != rows || iterator->numColumns() != columns)
        std::abort();
    Vell::DataBuffer row(iterator->rowBytes());
    iterator->beginReadingRows();
    for (int y = 0; y < rows; ++y) {
        iterator->getRow(&row);
        if (y + 1 < rows)
            iterator->incrementRowPointer();
    }
    iterator->doneReadingRows();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    startSession();
    JfifFormatCodec const codec;

    VellTest::ByteStream stream(data, size);
    std::unique_ptr<Vell::ReadImageFileInterface> file(codec.openImage(&stream));
    try {
        std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(file->getFrame(0));
        readFrame(*frame);
    } catch (Vell::FormatCodecException* e) {
        delete e;
    }

    std::string const path = directory() + "/input.jpg";
    if (std::FILE* out = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, out);
        std::fclose(out);
        int const answer =
            codec.isDecodableFile(Vell::FileSpecifier(Vell::AsciiStringBuffer(path.c_str()), Vell::FileSpecifier::kPath), nullptr);
        if (answer < 0 || answer > 3)
            std::abort();
    }
    return 0;
}
