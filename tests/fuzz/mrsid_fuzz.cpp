// libFuzzer target for MrSID files of both generations and MG3 mosaics through the MrSID codec,
// with a password registered so that locked images decode: the read file's reader (the composite
// reader's tile records checked), the frame, and windows of rows.
//
// Build (clang): CC=clang CXX=clang++ cmake -S . -B build-fuzz -DVELL_BUILD_FUZZ=ON -DVELL_BUILD_TESTS=OFF
//                cmake --build build-fuzz --target mrsid_fuzz
// Run:           build-fuzz/tests/fuzz/mrsid_fuzz -max_total_time=600 /tmp/mrsid-corpus tests/fuzz/corpus/mrsid
//
// Input: the bytes of a MrSID file, stored as "img.sid" in a directory of the run's own, read with
// the password "pw" registered. Reads are of at most 64 x 64 pixels: the corner at full size and
// the whole image at the smallest size the frame offers when that is small; they fail only with
// the codec's own exception for a corrupt file.

#include "FuzzDirectory.h"

#include "InternalFormats/MrSID/MrSidFormatCodec.h"
#include "InternalFormats/MrSID/MrSidReadFile.h"
#include "Vell/DataBuffer.h"
#include "Vell/FileSpecifier.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/Geometry.h"
#include "Vell/ReadImageFileInterface.h"
#include "Vell/RowIteratorInterface.h"
#include "Vell/VELLSession.h"
#include "mrsid/MG3CompositeImageReader.h"
#include "mrsid/MrSIDImageReader.h"
#include "mrsid/MrSIDPasswordDelegate.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

FuzzDirectory& directory()
{
    static FuzzDirectory dir("mrsid-fuzz", {"img.sid", "swap.tmp"});
    return dir;
}

Vell::FileSpecifier pathSpec(std::string const& path)
{
    return Vell::FileSpecifier(Vell::AsciiStringBuffer(path.c_str()), Vell::FileSpecifier::kPath);
}

void endSession() { deleteVELLSession(); }

// The composite's records agree with its tiles.
void checkComposite(DororoDire::MG3CompositeImageReader& composite)
{
    DororoDire::MG3CompositeImageReader::CompositeImageInfo* tiles = nullptr;
    unsigned int count = 0;
    if (composite.getTileInfo(tiles, count) != 0 || count != composite.getNumTiles())
        std::abort();
    std::unique_ptr<DororoDire::MG3CompositeImageReader::CompositeImageInfo[]> own(tiles);
    for (unsigned int i = 0; i < count; ++i)
        if (tiles[i].tileType != 1 && tiles[i].tileType != 2)
            std::abort();
    if (composite.getMinBlockSize() > composite.getMaxBlockSize())
        std::abort();
}

// Rows 0 .. lastRow and columns 0 .. lastColumn, at a scaled size when one is given.
void readRows(Vell::ReadImageFileFrameInterface& frame, int lastRow, int lastColumn, Vell::Size const& scaled)
{
    std::unique_ptr<Vell::RowIteratorInterface> iterator(frame.getRowIterator());
    auto* rows = dynamic_cast<Vell::SubSamplingRowIteratorInterface*>(iterator.get());
    if (rows == nullptr)
        std::abort();
    if (scaled.width > 0)
        rows->setScaledSize(scaled);
    rows->setStart(0, 0);
    rows->setEnd(lastRow, lastColumn);
    rows->beginReadingRows();
    Vell::DataBuffer buffer(std::max(rows->rowBytes(), 1));
    try {
        for (int r = rows->numRows(); r > 0; --r) {
            rows->getRow(&buffer);
            rows->incrementRowPointer();
        }
    } catch (Vell::FormatCodecException* e) {
        bool const corrupt = e->getExceptionType() == Vell::FormatCodecException::kCorruptImageFile;
        delete e;
        if (!corrupt)
            std::abort();
    }
    rows->doneReadingRows();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    static bool const started = newVELLSession(pathSpec(directory().file("swap.tmp")), 0) != nullptr &&
                                std::atexit(endSession) == 0;
    static DororoDire::MrSIDSimplePasswordDelegate password("pw");
    static bool const registered = (password.registerProvider(), true);
    if (!started || !registered)
        std::abort();
    std::string const path = directory().file("img.sid");
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr || std::fwrite(data, 1, size, out) != size || std::fclose(out) != 0)
        std::abort();

    static MrSidFormatCodec const codec;
    MrSidReadFile file(codec, pathSpec(path), nullptr);
    if (auto* front = dynamic_cast<DororoDire::MrSIDImageReader*>(file.reader())) {
        if (auto* composite = dynamic_cast<DororoDire::MG3CompositeImageReader*>(front->getMG3CompositeReader()))
            checkComposite(*composite);
    }
    std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(file.getFrame(0));
    if (!frame)
        return 0;
    int height = 0;
    int width = 0;
    frame->dimensions(height, width);
    if (height <= 0 || width <= 0)
        std::abort();
    readRows(*frame, std::min(height, 64) - 1, std::min(width, 64) - 1, Vell::Size());
    auto* sampling = dynamic_cast<Vell::SubSamplingInterface*>(frame.get());
    if (sampling == nullptr)
        std::abort();
    Vell::Size lower;
    Vell::Size upper;
    sampling->getAvailableResolution(Vell::Size(width, height), Vell::Size(1, 1), lower, upper);
    if (lower.width > 0 && lower.height > 0 && static_cast<long long>(lower.width) * lower.height <= 64 * 64)
        readRows(*frame, height - 1, width - 1, lower);
    return 0;
}
