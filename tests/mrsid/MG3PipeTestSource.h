// A line source that serves whole subbands (the lifting model's layout) to the MG3 pipe, checking
// every request, and random subbands of an image to feed it.
#ifndef VELL_TESTS_MRSID_MG3PIPETESTSOURCE_H
#define VELL_TESTS_MRSID_MG3PIPETESTSOURCE_H

#include "MG3LiftingModel.h"
#include "SplitMix64.h"

#include "mrsid/MG3LineSource.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

namespace MrSidTest {

// The 4L + 1 subbands of a width x height image of L levels, random within +-range.
inline std::vector<Band> randomSubbands(unsigned width, unsigned height, unsigned levels, VellTest::SplitMix64& rng,
                                        int range)
{
    std::vector<Band> bands = emptySubbands(width, height, levels);
    for (auto& b : bands)
        for (auto& x : b.values)
            x = static_cast<std::int32_t>(rng.next() % (2 * static_cast<std::uint64_t>(range) + 1)) - range;
    return bands;
}

// ceil(n / 2^level).
inline int projectedSize(int n, int level)
{
    return ((n - 1) >> level) + 1;
}

// Serves per-band subband sets line by line; records the highest row asked of each subband.
class ModelLineSource : public DororoDire::MG3LineSource {
public:
    explicit ModelLineSource(std::vector<std::vector<Band> const*> perBand) : m_bands(std::move(perBand)) {}

    DororoDire::LT_STATUS get_line(int** rows, int count, int, unsigned char subband, unsigned int row,
                                   unsigned int x0, unsigned int x1) const override
    {
        ++requests;
        if (count != static_cast<int>(m_bands.size()))
            return 1;
        for (int b = 0; b < count; ++b) {
            if (subband >= m_bands[b]->size())
                return 2009;
            Band const& p = (*m_bands[b])[subband];
            if (x0 > x1 || x1 >= p.width || row >= p.height)
                return 2009;
            rows[b] = const_cast<int*>(p.values.data()) + static_cast<std::size_t>(row) * p.width + x0;
        }
        auto& seen = maxRow[subband];
        seen = std::max(seen, static_cast<int>(row));
        if (failAfter >= 0 && requests > failAfter)
            return failStatus;
        return 0;
    }

    mutable long long requests = 0;
    mutable std::map<int, int> maxRow;
    long long failAfter = -1;
    DororoDire::LT_STATUS failStatus = 0;

private:
    std::vector<std::vector<Band> const*> m_bands;
};

} // namespace MrSidTest

#endif
