// libFuzzer target for the TIFF row iterators.
//
// Run:           scripts/fuzz.sh -t 600 tiff_rows
//
// Input: a TIFF file, read by libtiff from memory. Every iterator class is made over each of the
// first directories, with the band 0 and the directory's bits per sample; those it accepts read
// their rows. Refusals and unreadable rows are the library's FormatCodecException; nothing else
// may come out. Directories too large to read quickly are passed over.

#include "Vell/DataBuffer.h"
#include "Vell/FormatCodecExceptions.h"
#include "VellFormats/TIFF/TiffEncodedRowIterators.h"
#include "VellFormats/TIFF/TiffRowIterator1Bit.h"
#include "VellFormats/TIFF/TiffRowIterator1BitCCITT.h"
#include "VellFormats/TIFF/TiffRowIteratorUC.h"
#include "VellFormats/TIFF/TiffScanlineRowIterators.h"
#include "VellFormats/TIFF/TiffTileRowIterators.h"
#include "tests/fuzz/FuzzDirectory.h"

#include <tiffio.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace {

// The client data behind libtiff's handle: a read position over the fuzz input. It does not own
// the bytes, and both it and they must outlive the open TIFF. The position may lie beyond size
// after a seek.
struct Memory {
    std::uint8_t const* data;
    std::uint64_t size;
    std::uint64_t position;
};

tmsize_t readProc(thandle_t h, void* buffer, tmsize_t size)
{
    Memory& m = *static_cast<Memory*>(h);
    // This test comes first because the subtraction below is unsigned: a position past the end
    // would wrap to a huge remainder, and so would a negative size when converted.
    if (size < 0 || m.position >= m.size)
        return 0;
    // A read near the end is cut short. With 10 bytes, position 8 and a request for 4, it copies 2
    // and moves to 10; the next call returns 0.
    std::uint64_t const n = std::uint64_t(size) < m.size - m.position ? std::uint64_t(size) : m.size - m.position;
    std::memcpy(buffer, m.data + m.position, n);
    m.position += n;
    return tmsize_t(n);
}

tmsize_t writeProc(thandle_t, void*, tmsize_t) { return -1; }

toff_t seekProc(thandle_t h, toff_t offset, int whence)
{
    Memory& m = *static_cast<Memory*>(h);
    // The offset is unsigned, so a backward seek arrives as a wrapped value and the addition wraps
    // it back: from position 10, an offset of -4 gives 6. A position past the end is accepted
    // here, and readProc then returns 0.
    std::uint64_t const base = whence == SEEK_CUR ? m.position : whence == SEEK_END ? m.size : 0;
    m.position = base + offset;
    return m.position;
}

// Nothing is released, since the Memory object lives on the stack of the caller.
int closeProc(thandle_t) { return 0; }

toff_t sizeProc(thandle_t h) { return static_cast<Memory*>(h)->size; }

// Zero tells libtiff that the input cannot be mapped, so its bytes come through readProc.
int mapProc(thandle_t, void**, toff_t*) { return 0; }

void unmapProc(thandle_t, void*, toff_t) {}

void startSession()
{
    // Malformed input is the normal case here, so libtiff's messages are switched off.
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    fuzzSession("tiff-rows-fuzz");
}

// Maps a number from 0 to 22 to an iterator class; 22 is the default branch. A new class needs its
// own case and a higher bound in the loop that calls this. Only the classes for 2 to 4 bit
// samples, kinds 8 and 19, are given the bits. A constructor that throws leaves nothing to free,
// as new releases the storage itself.
std::unique_ptr<Vell::RowIteratorInterface> make(int kind, TIFF* tif, int directory, int rows, int columns, int bits)
{
    using P = std::unique_ptr<Vell::RowIteratorInterface>;
    switch (kind) {
    case 0: return P(new TiffEncodedRowIterator32Bit(tif, directory, rows, columns));
    case 1: return P(new TiffEncodedRowIterator32BitFloat(tif, directory, rows, columns));
    case 2: return P(new TiffEncodedRowIterator_16_16Bit(tif, directory, 0, rows, columns));
    case 3: return P(new TiffEncodedRowIterator_8_8Bit(tif, directory, 0, rows, columns));
    case 4: return P(new TiffRowIterator_8_8Bit(tif, directory, 0, rows, columns));
    case 5: return P(new TiffRowIteratorMono8bit(tif, directory, 0, rows, columns));
    case 6: return P(new TiffRowIteratorMonoRgb(tif, directory, rows, columns));
    case 7: return P(new TiffRowIteratorMonoBinary(tif, directory, rows, columns));
    case 8: return P(new TiffRowIterator_2n4_8Bit(tif, directory, rows, columns, bits));
    case 9: return P(new TiffRowIterator1Bit(tif, directory, rows, columns));
    case 10: return P(new TiffRowIterator1BitCCITT(tif, directory, rows, columns));
    case 11: return P(new TiffRowIteratorUC32Bit(tif, directory, rows, columns));
    case 12: return P(new TiffRowIteratorUC16Bit(tif, directory, 0, rows, columns));
    case 13: return P(new TiffRowIteratorUC8Bit(tif, directory, 0, rows, columns));
    case 14: return P(new TiffRowIteratorUC1Bit(tif, directory, rows, columns));
    case 15: return P(new TiffRowIteratorUC32BitFloat(tif, directory, rows, columns));
    case 16: return P(new TiffTileRowIterator32Bit(tif, directory, rows, columns));
    case 17: return P(new TiffEncodedTileRowIterator32Bit(tif, directory, rows, columns));
    case 18: return P(new TiffTileRowIterator_8_8Bit(tif, directory, 0, rows, columns));
    case 19: return P(new TiffTileRowIterator_2n4_8Bit(tif, directory, rows, columns, bits));
    case 20: return P(new TiffTileRowIterator1Bit(tif, directory, rows, columns));
    case 21: return P(new TiffTileRowIterator32BitFloat(tif, directory, rows, columns));
    default: return P(new TiffTileRowIterator_16_16Bit(tif, directory, 0, rows, columns));
    }
}

// One buffer of rowBytes() is reused for every row. Only getRow has its exceptions caught here;
// one thrown by any other call ends the reading and goes to the caller.
void readRows(Vell::RowIteratorInterface& rows)
{
    Vell::DataBuffer row(rows.rowBytes());
    rows.beginReadingRows();
    int const n = rows.numRows();
    for (int y = 0; y < n; ++y) {
        try {
            rows.getRow(&row);
        } catch (Vell::FormatCodecException* e) {
            // The library throws exceptions by pointer, so whoever catches one must delete it.
            delete e;
        }
        // The iterator moves on after a failed row too, so one damaged strip or tile does not hide
        // the rows behind it.
        rows.incrementRowPointer();
    }
    rows.doneReadingRows();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    startSession();
    Memory memory{data, size, 0};
    // The m in the mode turns off memory mapping, in line with mapProc.
    TIFF* tif = TIFFClientOpen("fuzz.tif", "rm", &memory, readProc, writeProc, seekProc, closeProc, sizeProc, mapProc,
                               unmapProc);
    if (tif == nullptr)
        return 0;
    for (int directory = 0; directory < 3; ++directory) {
        if (TIFFSetDirectory(tif, tdir_t(directory)) == 0)
            break;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::uint16_t bits = 1;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
        // Missing size tags leave the zeros set above and are skipped here. The area limit is
        // 1048576 pixels: 4096 by 256 is read, 4096 by 257 is not. The side limits also keep the
        // casts to int below in range.
        if (width == 0 || height == 0 || width > 4096 || height > 4096 || std::uint64_t(width) * height > 1u << 20)
            continue;
        for (int kind = 0; kind <= 22; ++kind) {
            try {
                // Each iterator is destroyed before the next kind is made, also when an exception
                // leaves the block, so no two work on the shared handle at once.
                std::unique_ptr<Vell::RowIteratorInterface> rows =
                    make(kind, tif, directory, int(height), int(width), bits);
                readRows(*rows);
            } catch (Vell::FormatCodecException* e) {
                delete e;
            }
        }
    }
    // Closed only here, after the last iterator that was given the handle is gone.
    TIFFClose(tif);
    return 0;
}
