// libFuzzer target for the JFIF codec's reading.
//
// Run:           scripts/fuzz.sh -t 600 jfif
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
#include "VellFormats/JFIF/JfifFormatCodec.h"
#include "tests/fuzz/FuzzDirectory.h"
#include "tests/support/ByteStream.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

constexpr long long kMaxPixels = 1LL << 22;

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
    FuzzDirectory const& directory = fuzzSession("jfif-fuzz");
    JfifFormatCodec const codec;

    VellTest::ByteStream stream(data, size);
    std::unique_ptr<Vell::ReadImageFileInterface> file(codec.openImage(&stream));
    try {
        std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(file->getFrame(0));
        readFrame(*frame);
    } catch (Vell::FormatCodecException* e) {
        delete e;
    }

    std::string const path = directory.write("input.jpg", data, size);
    int const answer =
        codec.isDecodableFile(Vell::FileSpecifier(Vell::AsciiStringBuffer(path.c_str()), Vell::FileSpecifier::kPath), nullptr);
    if (answer < 0 || answer > 3)
        std::abort();
    return 0;
}
