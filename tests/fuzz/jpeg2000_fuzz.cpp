// libFuzzer target for the JPEG 2000 reader: file test, frame, a whole read and a reduced read.
//
// Run:           scripts/fuzz.sh -t 600 jpeg2000
//
// Input: the bytes of a JP2 file or a bare codestream, stored as "img.jp2" in a directory of the
// run's own (a world file is never there). Reads fail only with the codec's own exceptions; a
// read that succeeds delivers exactly numRows() rows of rowBytes() bytes. Frames of more than
// 2^22 pixels are read only reduced, so the run spends its time on the parsers.

#include "InternalFormats/JPEG2000/Jpeg2000FormatCodec.h"
#include "Vell/DataBuffer.h"
#include "Vell/FileSpecifier.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/FormatCodecPropertySet.h"
#include "Vell/Geometry.h"
#include "Vell/ReadImageFileInterface.h"
#include "Vell/RowIteratorInterface.h"
#include "tests/fuzz/FuzzDirectory.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

Vell::FileSpecifier pathSpec(std::string const& path)
{
    return Vell::FileSpecifier(Vell::StringBuffer(static_cast<int>(path.size() + 1),
                                                  reinterpret_cast<unsigned char const*>(path.c_str()),
                                                  Vell::StringBuffer::kSingleByte),
                               Vell::FileSpecifier::kPath);
}

void readRows(Vell::ReadImageFileFrameInterface& frame, int scaledWidth, int scaledHeight)
{
    std::unique_ptr<Vell::RowIteratorInterface> rows(frame.getRowIterator());
    auto* sub = dynamic_cast<Vell::SubSamplingRowIteratorInterface*>(rows.get());
    if (sub == nullptr)
        std::abort();
    if (scaledWidth > 0)
        sub->setScaledSize(Vell::Size(scaledWidth, scaledHeight));
    rows->beginReadingRows();
    int const count = rows->numRows();
    int const bytes = rows->rowBytes();
    if (count < 0 || bytes < 0 || (scaledWidth > 0 && (count > scaledHeight || rows->numColumns() > scaledWidth)))
        std::abort();
    Vell::DataBuffer buffer(bytes);
    for (int r = 0; r < count; ++r) {
        rows->getRow(&buffer);
        rows->incrementRowPointer();
    }
    rows->doneReadingRows();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    // One decoder thread: the fuzzer's own processes are the parallelism.
    static bool const oneThread = setenv("OPJ_NUM_THREADS", "1", 0) == 0;
    if (!oneThread)
        std::abort();
    std::string const path = fuzzSession("jpeg2000-fuzz").write("img.jp2", data, size);

    static Jpeg2000FormatCodec const codec;
    Vell::FileSpecifier const spec = pathSpec(path);
    Vell::ImageFormatCodec::Decodability const answer = codec.isDecodableFile(spec, nullptr);
    std::unique_ptr<Vell::ReadImageFileInterface> readFile(codec.openImage(&spec));
    try {
        std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(readFile->getFrame(0));
        if (answer != Vell::ImageFormatCodec::kDecodable)
            std::abort();
        std::unique_ptr<Vell::FormatCodecPropertySetIterator> properties(frame->newPropertySetIterator());
        int rows = 0;
        int columns = 0;
        frame->dimensions(rows, columns);
        if (rows <= 0 || columns <= 0)
            std::abort();
        if (static_cast<long long>(rows) * columns <= (1LL << 22))
            readRows(*frame, 0, 0);
        readRows(*frame, 7, 5);
    } catch (Vell::FormatCodecException* e) {
        delete e;
    }
    return 0;
}
