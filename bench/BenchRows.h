// Row sources for the benchmark programs: pseudo-random bytes and rows copied out of memory.
#ifndef VELL_BENCH_BENCHROWS_H
#define VELL_BENCH_BENCHROWS_H

#include "Vell/DataBuffer.h"
#include "Vell/DataModel.h"
#include "Vell/RowProviderInterface.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace VellBench {

// The same pseudo-random bytes on every run.
inline void fillPseudoRandom(std::vector<unsigned char>& bytes, std::uint32_t seed = 12345)
{
    std::uint32_t state = seed;
    for (auto& b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<unsigned char>(state >> 24);
    }
}

// The head of a benchmark pipeline: each row is one memcpy of bytesPerRow() bytes from
// rowBytes(y). No spans.
class MemoryRowSource : public Vell::RowProviderInterface {
public:
    MemoryRowSource(Vell::DataModel const& model, Vell::Size size) : mModel(model.clone()), mSize(size) {}

    void getNextRow(Vell::DataBuffer& row) override
    {
        std::memcpy(row.dataPtr(), rowBytes(mNext), static_cast<std::size_t>(bytesPerRow()));
        ++mNext;
    }
    int rowsRemaining() override { return mSize.height - mNext; }
    Vell::Size size() const override { return mSize; }
    Vell::DataModel const* dataModel() const override { return mModel.get(); }
    bool hasSpanInfo() const override { return false; }
    bool getNextSpan(int& start, int& length) override
    {
        start = 0;
        length = mSize.width;
        return true;
    }
    void restartSpans() override {}
    int numSpans() override { return 1; }
    int bytesPerRow() const override { return Vell::DataModel::bytesPerRow(mSize.width, mModel->bitsPerPixel()); }
    bool isValid() const override { return true; }

protected:
    virtual unsigned char const* rowBytes(int y) const = 0;
    // Passes over the next row without copying it.
    void skip() { ++mNext; }

private:
    std::unique_ptr<Vell::DataModel> mModel;
    Vell::Size mSize;
    int mNext = 0;
};

// The rows of a whole image held in memory (not copied), bytesPerRow() apart.
class ImageRowSource : public MemoryRowSource {
public:
    ImageRowSource(Vell::DataModel const& model, Vell::Size size, std::vector<unsigned char> const& image)
        : MemoryRowSource(model, size), mImage(image)
    {
    }

protected:
    unsigned char const* rowBytes(int y) const override
    {
        return mImage.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(bytesPerRow());
    }

private:
    std::vector<unsigned char> const& mImage;
};

// Pulls every row of the filter `make` builds over the image, once per iteration, and counts the
// image's bytes in the "MB/s" counter. The caller has made the imaging session.
template <class Make>
void pullImageRows(benchmark::State& state, Vell::DataModel const& model, Vell::Size size,
                   std::vector<unsigned char> const& image, Make make)
{
    for (auto _ : state) {
        std::unique_ptr<Vell::RowProviderInterface> filter(make(new ImageRowSource(model, size, image)));
        if (!filter->isValid()) {
            state.SkipWithError("filter not valid");
            return;
        }
        Vell::DataBuffer row(filter->bytesPerRow());
        for (int y = 0; y < size.height; ++y) {
            filter->getNextRow(row);
            benchmark::DoNotOptimize(row.dataPtr());
        }
        benchmark::ClobberMemory();
    }
    state.counters["MB/s"] =
        benchmark::Counter(static_cast<double>(image.size()) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// Reads every row of a pipeline into one buffer; the sum of one byte a row keeps the reads from
// being optimised away.
inline long long drain(Vell::RowProviderInterface& rows)
{
    Vell::DataBuffer row(rows.bytesPerRow());
    long long sum = 0;
    int const count = rows.rowsRemaining();
    for (int y = 0; y < count; ++y) {
        rows.getNextRow(row);
        sum += row.dataPtr()[y & 1023];
    }
    return sum;
}

} // namespace VellBench

#endif
