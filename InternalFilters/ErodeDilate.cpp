// Chains of erosions and dilations: repeated erosion or dilation, opening and closing.
#include "InternalFilters/ErodeDilate.h"

#include "InternalFilters/Dilate.h"
#include "InternalFilters/Erode.h"

#include <algorithm>
#include <memory>

namespace InternalFilters {

namespace {

BitonalNeighbourhood* step(Vell::RowProviderInterface* input, bool erode, unsigned char mask)
{
    if (erode)
        return new Erode(input, mask);
    return new Dilate(input, mask);
}

} // namespace

Vell::RowProviderInterface* ErodeDilate::newFilter(Vell::RowProviderInterface* input, ErodeDilate::Filter filter,
                                                   unsigned char mask, int count)
{
    if (input == nullptr)
        return nullptr;
    if (count <= 0 || filter < kErode || filter > kClose)
        return input;
    // A pixel's value after k steps depends on pixels at most k steps away along the graph of
    // chosen neighbours, so after as many steps as there are pixels nothing changes any more.
    Vell::Size const size = input->size();
    std::int64_t const pixels =
        std::max<std::int64_t>(1, static_cast<std::int64_t>(std::max(size.width, 0)) * std::max(size.height, 0));
    int const n = static_cast<int>(std::min<std::int64_t>(count, pixels));
    bool const erodeFirst = filter == kErode || filter == kOpen;

    std::unique_ptr<BitonalNeighbourhood> first(step(input, erodeFirst, mask));
    if (!first->mConnected)
        return nullptr;
    std::unique_ptr<Vell::RowProviderInterface> chain(first.release());
    std::int64_t const total = filter == kOpen || filter == kClose ? 2 * std::int64_t(n) : n;
    for (std::int64_t i = 1; i < total; ++i) {
        // A step that cannot be built has not taken the chain, which goes with `chain`.
        Vell::RowProviderInterface* next = step(chain.get(), i < n ? erodeFirst : !erodeFirst, mask);
        chain.release();
        chain.reset(next);
    }
    return chain.release();
}

} // namespace InternalFilters
