// The rows and the imaging session of the fuzz targets that drive row pipelines.
#ifndef VELL_TESTS_FUZZ_FUZZROWS_H
#define VELL_TESTS_FUZZ_FUZZROWS_H

#include "Vell/DataBuffer.h"
#include "Vell/DataModel.h"
#include "Vell/RowProviderInterface.h"
#include "tests/fuzz/FuzzDirectory.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Rows cut from the fuzz input, repeated as needed. Traps when asked for a row past the last or
// into a buffer smaller than a row.
class FuzzRows : public Vell::RowProviderInterface {
public:
    FuzzRows(Vell::DataModel const& model, Vell::Size size, std::uint8_t const* data, std::size_t bytes)
        : mModel(model.clone()), mSize(size), mData(data, data + bytes)
    {
        if (mData.empty())
            mData.push_back(0x5a);
    }
    void getNextRow(Vell::DataBuffer& row) override
    {
        int const bytes = bytesPerRow();
        if (row.numBytes() < bytes || mNext >= mSize.height)
            __builtin_trap();
        for (int i = 0; i < bytes; ++i)
            row.dataPtr()[i] = mData[mAt++ % mData.size()];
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

private:
    std::unique_ptr<Vell::DataModel> mModel;
    Vell::Size mSize;
    std::vector<std::uint8_t> mData;
    std::size_t mAt = 0;
    int mNext = 0;
};

// Reads every row a valid pipeline promises into a buffer of exactly its row size.
inline void drainRows(Vell::RowProviderInterface& rows)
{
    if (!rows.isValid())
        return;
    int const count = rows.rowsRemaining();
    if (count != rows.size().height)
        __builtin_trap();
    Vell::DataBuffer row(rows.bytesPerRow());
    for (int y = 0; y < count; ++y)
        rows.getNextRow(row);
}

#endif
