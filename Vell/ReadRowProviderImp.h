#ifndef VELL_READROWPROVIDERIMP_H
#define VELL_READROWPROVIDERIMP_H

#include "Vell/DataBuffer.h"
#include "Vell/Geometry.h"
#include "Vell/RowProviderInterface.h"

#include <cstdint>

namespace Vell {

class DataModel;
class RowIteratorInterface;

// A codec's row iterator as a row provider. It owns the iterator, begins it when built and ends
// it when deleted, and never steps it past its last row.
class ReadRowProviderImp : public RowProviderInterface {
public:
    // Takes the iterator and keeps a clone of `model`; without either the provider is empty and
    // not valid.
    // The size is read before beginning, the number of rows again after; negative counts are 0.
    // When beginning throws, the iterator is deleted and the exception goes on.
    ReadRowProviderImp(RowIteratorInterface* rows, DataModel const* model);
    ~ReadRowProviderImp() override;

    ReadRowProviderImp(ReadRowProviderImp const&) = delete;
    ReadRowProviderImp& operator=(ReadRowProviderImp const&) = delete;

    // Rows go straight into `row` when it can hold a whole iterator row; otherwise through a
    // buffer of the provider's own, of which as much as `row` holds is copied. Once no row
    // remains the iterator is not touched and `row` is zeroed.
    void getNextRow(DataBuffer& row) override;
    int rowsRemaining() override;
    Size size() const override;
    DataModel const* dataModel() const override;
    bool hasSpanInfo() const override;
    bool getNextSpan(int& start, int& length) override;
    void restartSpans() override;
    int numSpans() override;
    int bytesPerRow() const override;
    bool isValid() const override;

private:
    RowIteratorInterface* mRows;
    DataModel* mModel;
    std::int32_t mWidth;
    std::int32_t mHeight;
    std::int32_t mBytesPerRow;
    std::int32_t mRowsRemaining;
    // Bytes the iterator writes per row, and a row of that size for consumers with less room.
    std::int32_t mIteratorRowBytes;
    DataBuffer mOwnRow;
};

} // namespace Vell

#endif
