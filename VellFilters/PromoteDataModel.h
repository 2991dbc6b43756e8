// Lifts rows into a richer colour model through the colour models' own conversions.
#ifndef VELLFILTERS_PROMOTEDATAMODEL_H
#define VELLFILTERS_PROMOTEDATAMODEL_H

#include "Vell/DataBuffer.h"
#include "Vell/DataModel.h"
#include "Vell/ImageFilter.h"

namespace VellFilters {

// Promotes bitonal to RGB, palette or gray, gray to RGB or palette, and palette to RGB. Any other
// pair passes the rows unchanged and is valid only when the two models are equal.
class PromoteDataModel : public Vell::ImageFilter {
public:
    PromoteDataModel(Vell::RowProviderInterface* input, Vell::DataModel const* target);
    ~PromoteDataModel() override;

    void getNextRow(Vell::DataBuffer& row) override;
    int rowsRemaining() override;
    bool isValid() const override;

private:
    Vell::RowProviderInterface* mInput;
    bool mValid;
};

} // namespace VellFilters

#endif
