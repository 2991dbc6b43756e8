#ifndef VELL_ROWPROVIDERINTERFACE_H
#define VELL_ROWPROVIDERINTERFACE_H

#include "Vell/Geometry.h"

namespace Vell {

class DataBuffer;
class DataModel;

// One stage of a pull pipeline of rows. Rows come strictly top to bottom; the stage that pulls
// owns the stages it pulls from.
class RowProviderInterface {
public:
    virtual ~RowProviderInterface();

    // Writes the next row into `row`, which holds at least bytesPerRow() bytes.
    virtual void getNextRow(DataBuffer& row) = 0;
    virtual int rowsRemaining() = 0;
    virtual Size size() const = 0;
    // The model of the rows, owned by the provider.
    virtual DataModel const* dataModel() const = 0;

    // Spans: runs of pixels of the current row that carry data.
    virtual bool hasSpanInfo() const = 0;
    virtual bool getNextSpan(int& start, int& length) = 0;
    virtual void restartSpans() = 0;
    virtual int numSpans() = 0;

    virtual int bytesPerRow() const = 0;
    virtual bool isValid() const = 0;

protected:
    RowProviderInterface() = default;
    RowProviderInterface(RowProviderInterface const&) = default;
    RowProviderInterface& operator=(RowProviderInterface const&) = default;
};

} // namespace Vell

#endif
