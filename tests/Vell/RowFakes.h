#ifndef VELL_TESTS_VELL_ROWFAKES_H
#define VELL_TESTS_VELL_ROWFAKES_H

#include "Vell/DataBuffer.h"
#include "Vell/DataModel.h"
#include "Vell/RowProviderInterface.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace VellTest {

// A source of rows in a given model: the rows it was given, in order, then zero rows. Counts
// its own destruction so tests can see that a pipeline releases it.
class FakeRows : public Vell::RowProviderInterface {
public:
    FakeRows(Vell::DataModel const& model, Vell::Size size, int* destroyed = nullptr)
        : mModel(model.clone()), mSize(size), mDestroyed(destroyed)
    {
    }
    ~FakeRows() override
    {
        if (mDestroyed != nullptr)
            ++*mDestroyed;
    }

    // The bytes of the rows to deliver from now on, each at least bytesPerRow() long.
    void setRows(std::vector<std::vector<unsigned char>> rows)
    {
        mRows = std::move(rows);
        mNext = 0;
    }

    void getNextRow(Vell::DataBuffer& row) override
    {
        ++mPulled;
        int const bytes = std::min(row.numBytes(), bytesPerRow());
        if (bytes <= 0)
            return;
        if (mNext < mRows.size())
            std::memcpy(row.dataPtr(), mRows[mNext].data(), static_cast<std::size_t>(bytes));
        else
            std::memset(row.dataPtr(), 0, static_cast<std::size_t>(bytes));
        ++mNext;
    }
    int rowsRemaining() override { return mSize.height - static_cast<int>(mNext); }
    Vell::Size size() const override { return mSize; }
    Vell::DataModel const* dataModel() const override { return mModel.get(); }
    bool hasSpanInfo() const override { return mSpanInfo; }
    bool getNextSpan(int& start, int& length) override
    {
        start = 3;
        length = 4;
        return true;
    }
    void restartSpans() override { ++mRestarts; }
    int numSpans() override { return 7; }
    int bytesPerRow() const override { return Vell::DataModel::bytesPerRow(mSize.width, mModel->bitsPerPixel()); }
    bool isValid() const override { return mValid; }

    int pulled() const { return mPulled; }
    int restarts() const { return mRestarts; }
    void setValid(bool valid) { mValid = valid; }
    void setSpanInfo(bool spans) { mSpanInfo = spans; }

private:
    std::unique_ptr<Vell::DataModel> mModel;
    Vell::Size mSize;
    int* mDestroyed;
    std::vector<std::vector<unsigned char>> mRows;
    std::size_t mNext = 0;
    int mPulled = 0;
    int mRestarts = 0;
    bool mValid = true;
    bool mSpanInfo = true;
};

} // namespace VellTest

#endif
