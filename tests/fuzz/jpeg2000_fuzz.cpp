// libFuzzer target for the JPEG 2000 reader: file test, frame, a whole read and a reduced read.
//
// Build (clang): CC=clang CXX=clang++ cmake -S . -B build-fuzz -DVELL_BUILD_FUZZ=ON -DVELL_BUILD_TESTS=OFF
//                cmake --build build-fuzz --target jpeg2000_fuzz
// Run:           build-fuzz/tests/fuzz/jpeg2000_fuzz -max_total_time=600 /tmp/jpeg2000-corpus tests/fuzz/corpus/jpeg2000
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
#include "Vell/VELLSession.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

std::string const& directory();

std::string file(char const* name) { return directory() + "/" + name; }

void removeDirectory()
{
    deleteVELLSession();
    unlink(file("img.jp2").c_str());
    unlink(file("swap.tmp").c_str());
    rmdir(directory().c_str());
}

std::string const& directory()
{
    static std::string const dir = [] {
        char const* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/jpeg2000-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        return pattern;
    }();
    static bool const cleaned = std::atexit(removeDirectory) == 0;
    (void)cleaned;
    return dir;
}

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
    static bool const started =
        setenv("OPJ_NUM_THREADS", "1", 0) == 0 && newVELLSession(pathSpec(file("swap.tmp")), 0) != nullptr;
    if (!started)
        std::abort();
    std::string const path = file("img.jp2");
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr || std::fwrite(data, 1, size, out) != size || std::fclose(out) != 0)
        std::abort();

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
