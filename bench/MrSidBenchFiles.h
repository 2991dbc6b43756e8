// The MrSID benchmarks' picture and their whole read through the MrSID codec.
#ifndef VELL_BENCH_MRSIDBENCHFILES_H
#define VELL_BENCH_MRSIDBENCHFILES_H

#include "InternalFormats/MrSID/MrSidFormatCodec.h"
#include "InternalFormats/MrSID/MrSidReadFile.h"
#include "Vell/DataBuffer.h"
#include "Vell/ReadImageFileInterface.h"
#include "Vell/RowIteratorInterface.h"
#include "tests/support/MG3TestEncoder.h"
#include "tests/support/SplitMix64.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace VellBench {

// An n x n RGB picture of smooth gradients with a little noise, as in aerial photographs.
inline MrSidTest::SourceImage aerialPicture(unsigned n)
{
    MrSidTest::SourceImage source;
    source.width = source.height = n;
    source.name = "bench";
    VellTest::SplitMix64 noise(7);
    source.bands.assign(3, std::vector<std::int32_t>(std::size_t(n) * n));
    for (unsigned y = 0; y < n; ++y)
        for (unsigned x = 0; x < n; ++x) {
            std::uint64_t const r = noise.next();
            std::size_t const i = std::size_t(y) * n + x;
            int const base = static_cast<int>(((x >> 3) + (y >> 4) + ((x ^ y) >> 6)) & 255);
            for (int b = 0; b < 3; ++b)
                source.bands[std::size_t(b)][i] = (base + b * 60 + static_cast<int>((r >> (8 * b)) & 7)) & 255;
        }
    return source;
}

// Opens the file at path through the codec (read file, frame, row iterator) and reads the rows of
// the window `setWindow(frame, iterator)` sets with one row buffer, once per iteration; a file
// without a frame, or one setWindow refuses (false), skips the benchmark.
template <typename SetWindow>
inline void readThroughCodec(benchmark::State& state, std::string const& path, SetWindow&& setWindow)
{
    MrSidFormatCodec const codec;
    Vell::FileSpecifier const spec(Vell::AsciiStringBuffer(path.c_str()), Vell::FileSpecifier::kPath);
    for (auto _ : state) {
        MrSidReadFile file(codec, spec, nullptr);
        std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(file.getFrame(0));
        if (!frame) {
            state.SkipWithError("the file does not open");
            return;
        }
        std::unique_ptr<Vell::RowIteratorInterface> rows(frame->getRowIterator());
        if (!setWindow(*frame, *rows)) {
            state.SkipWithError("the file has another size");
            return;
        }
        rows->beginReadingRows();
        Vell::DataBuffer row(rows->rowBytes());
        for (int r = rows->numRows(); r > 0; --r) {
            rows->getRow(&row);
            rows->incrementRowPointer();
        }
        benchmark::DoNotOptimize(row.dataPtr());
        rows->doneReadingRows();
    }
}

// Reads the n x n file at path whole through the codec once per iteration.
inline void readWholeThroughCodec(benchmark::State& state, std::string const& path, unsigned n)
{
    readThroughCodec(state, path, [n](Vell::ReadImageFileFrameInterface& frame, Vell::RowIteratorInterface&) {
        int height = 0, width = 0;
        frame.dimensions(height, width);
        return width == int(n) && height == int(n);
    });
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * n * n * 4);
}

} // namespace VellBench

#endif
