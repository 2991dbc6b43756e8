#ifndef VELL_WRITEROWITERATORIMP_H
#define VELL_WRITEROWITERATORIMP_H

#include "Vell/RowIteratorInterface.h"

namespace Vell {

class RowProviderInterface;

// A row iterator whose operations are neutral: no rows, no bytes, nothing to begin or end.
// Hosts derive from it and supply numColumns() and whatever else they deliver.
class WriteRowIteratorImp : public RowIteratorInterface {
public:
    // The provider is not kept.
    explicit WriteRowIteratorImp(RowProviderInterface* rows);
    ~WriteRowIteratorImp() override;

    int rowBytes() override;
    void getRow(DataBuffer* row) override;
    bool incrementRowPointer() override;
    int numRows() override;
    int numColumns() override = 0;
    void beginReadingRows() override;
    void doneReadingRows() override;
};

} // namespace Vell

#endif
