// The shape the look-up-table filters share: one input, its samples replaced in place by table.
#ifndef VELLFILTERS_TABLEFILTER_H
#define VELLFILTERS_TABLEFILTER_H

#include "Vell/DataBuffer.h"
#include "Vell/DataModel.h"
#include "Vell/ImageFilter.h"

#include <cstdint>

namespace VellFilters {

// Reads each input row straight into the caller's buffer and maps its samples there. A filter
// whose input does not qualify is invalid and delivers nothing.
class TableFilter : public Vell::ImageFilter {
public:
    ~TableFilter() override;

    void getNextRow(Vell::DataBuffer& row) override;
    int rowsRemaining() override;
    bool isValid() const override;

protected:
    TableFilter();

    // Takes `input`, initialises the output (with `relabel` when given, else the input's model)
    // and returns whether the filter can map its rows: the input's model passes `qualifies`, and a
    // relabelling model keeps the input's pixel size.
    bool connectTableInput(Vell::RowProviderInterface* input, Vell::DataModel const* relabel,
                           bool (*qualifies)(Vell::DataModel const& model));

    // The samples of the first `width` pixels of a row, in place.
    virtual void mapRow(unsigned char* row, int width) const = 0;

    bool mValid;

private:
    Vell::RowProviderInterface* mInput;
    std::int32_t mWidth;
    std::int32_t mRowsRemaining;
};

} // namespace VellFilters

#endif
