// The pipe order of an MG3 image's subblocks: where each subblock stands in a planeset stored in
// pipe order.
#include "mrsid/mg3_ordering.h"

#include <algorithm>
#include <new>

namespace DororoDire {

// Maps a subblock, given by subband, row and column, to its position in pipe order and back.
// create() sizes the subbands in init_tables(), and buildRuns() then orders the full subblock rows
// as runs, using the start that ruleOrdering() computes for each. Rows cut short by the image's
// edge come after all full rows, subband by subband. With zero levels the order is plain row by
// row. get_ordering() only reads the tables, while invert_ordering() moves a cursor, so one object
// must not be inverted by several threads at once.
Ordering::Ordering(unsigned short subblockSize, unsigned char levels, unsigned int height, unsigned int width)
    : m_subblockSize(subblockSize), m_numLevels(levels), m_height(height), m_width(width)
{
}

Ordering::~Ordering() = default;

OrderingPipe::OrderingPipe(unsigned short subblockSize, unsigned char levels, unsigned int height,
                           unsigned int width)
    : Ordering(subblockSize, levels, height, width), m_total(0), m_count(0), m_renumbered(false), m_cursor(0)
{
}

OrderingPipe::~OrderingPipe() = default;

// The constructor leaves the tables empty, so objects have to be made here. init_tables() must
// come first because buildRuns() works from its sizes. Null stands for dimensions that are refused
// as well as for lack of memory.
OrderingPipe* OrderingPipe::create(unsigned short subblockSize, unsigned char levels, unsigned int height,
                                   unsigned int width)
{
    std::unique_ptr<OrderingPipe> ordering(new (std::nothrow)
                                               OrderingPipe(subblockSize, levels, height, width));
    if (!ordering)
        return nullptr;
    try {
        if (!ordering->init_tables() || !ordering->buildRuns())
            return nullptr;
    } catch (std::bad_alloc const&) {
        return nullptr;
    }
    return ordering.release();
}

bool OrderingPipe::init_tables()
{
    unsigned long long const S = m_subblockSize;
    unsigned int const L = m_numLevels;
    if (S == 0 || m_width == 0 || m_height == 0)
        return false;
    // Subband 0 is followed by four subbands for each level, level i holding 4i-3 to 4i.
    unsigned int const subbands = 4 * L + 1;
    m_rows.assign(subbands, 0);
    m_cols.assign(subbands, 0);
    m_fullRows.assign(subbands, 0);
    m_partialPrefix.assign(subbands, 0);
    m_levelTotal.assign(L + 1, 0);

    if (L == 0) {
        m_rows[0] = m_height;
        m_cols[0] = static_cast<unsigned int>((m_width - 1ull) / S + 1);
        m_fullRows[0] = static_cast<unsigned int>(m_height / S);
    } else {
        // Level L is the finest and splits the full image; each coarser level splits the
        // rounded-up half. With a width of 129 and a subblock size of 32, the halves are 65 and 64
        // coefficients wide, which take 3 and 2 subblock columns.
        unsigned long long w = m_width;
        unsigned long long h = m_height;
        for (unsigned int i = L; i >= 1; --i) {
            // Every subband needs a coefficient in each direction.
            if (w < 2 || h < 2)
                return false;
            m_rows[4 * i - 3] = m_rows[4 * i - 2] = static_cast<unsigned int>((h + 1) >> 1);
            m_rows[4 * i - 1] = m_rows[4 * i] = static_cast<unsigned int>(h >> 1);
            m_cols[4 * i - 3] = m_cols[4 * i - 1] = static_cast<unsigned int>((((w + 1) >> 1) - 1) / S + 1);
            m_cols[4 * i - 2] = m_cols[4 * i] = static_cast<unsigned int>(((w >> 1) - 1) / S + 1);
            // The number of subblocks in one subblock row across the level's four subbands: 2*3 +
            // 2*2 = 10 in the example above.
            m_levelTotal[i] = 2ull * m_cols[4 * i - 3] + 2ull * m_cols[4 * i - 2];
            for (unsigned int u = 4 * i - 3; u <= 4 * i; ++u)
                m_fullRows[u] = static_cast<unsigned int>(m_rows[u] / S);
            h = (h + 1) >> 1;
            w = (w + 1) >> 1;
        }
        // Subband 0 has the size of subband 1 and is stored with level 1, so it adds to that
        // level's row: 10 + 3 = 13.
        m_rows[0] = m_rows[1];
        m_cols[0] = m_cols[1];
        m_fullRows[0] = m_fullRows[1];
        m_levelTotal[1] += m_cols[0];
    }

    unsigned long long count = 0;
    unsigned long long partial = 0;
    m_total = 0;
    for (unsigned int u = 0; u < subbands; ++u) {
        unsigned long long const subblockRows = (m_rows[u] + S - 1) / S;
        // Rows and columns are passed around as unsigned short, so neither count may go beyond
        // 65535.
        if (subblockRows > 0xFFFF || m_cols[u] > 0xFFFF)
            return false;
        count += subblockRows * m_cols[u];
        m_total += static_cast<unsigned long long>(m_fullRows[u]) * m_cols[u];
        // Counts the subblocks of cut-off rows in earlier subbands. Column counts 3, 3, 2, 3, 2
        // with a partial row in each subband give prefixes 0, 3, 6, 8, 11.
        m_partialPrefix[u] = static_cast<unsigned int>(partial);
        if (m_rows[u] % S != 0)
            partial += m_cols[u];
    }
    if (count > 0xFFFFFFFFull)
        return false;
    m_count = static_cast<unsigned int>(count);
    return true;
}

// Computes the position as the number of subblocks that come before this one: those of its own
// level first, then those of finer and coarser levels read by the time its rows are complete.
unsigned long long OrderingPipe::ruleOrdering(unsigned int u, unsigned int r, unsigned int c) const
{
    unsigned long long const S = m_subblockSize;
    unsigned int const L = m_numLevels;
    // g is the level and h the place within it, 1 to 4, or 0 for subband 0: u = 5 gives g = 2 and
    // h = 1.
    unsigned int const g = u == 0 ? 1 : (u + 3) >> 2;
    unsigned int const h = u + 4 - 4 * g;
    unsigned long long result = r * m_levelTotal[g] + c;
    if (g == 1 && h != 0)
        result += m_cols[0];
    if (h >= 2)
        result += m_cols[4 * g - 3];
    if (h >= 3)
        result += m_cols[4 * g - 2];
    if (h == 4)
        result += m_cols[4 * g - 1];

    // The last coefficient row this subblock row's lines wait for.
    unsigned long long l = r * S + S - 1;
    // The third and fourth subbands of a level need one more row of the subband two places before,
    // if it has one. With a size of 32 and r = 0, l goes from 31 to 32.
    if ((h == 3 || h == 4) && (r + 1ull) * S < m_rows[u - 2])
        l = (r + 1ull) * S;

    // Rows of the finer levels that the pipe has read by then; a row range that ends just on a
    // subblock boundary has not yet brought the last row's high-pass-down subbands, unless the
    // level's rows ran out.
    unsigned long long m = l;
    for (unsigned int i = g + 1; i <= L; ++i) {
        unsigned long long const limit = m_rows[4 * i - 3];
        bool const capped = 2 * m + 3 >= limit;
        m = std::min(2 * m + 3, limit);
        result += (m / S) * m_levelTotal[i];
        // With a limit of 64 rows, 63 rows in subband 4i-1 and a size of 32, m / S counts two
        // rows, but the second is not full in the lower two subbands, so their columns are taken
        // off again.
        if (m % S == 0 && (!capped || m_rows[4 * i - 1] < m_rows[4 * i - 3]))
            result -= m_cols[4 * i - 1] + static_cast<unsigned long long>(m_cols[4 * i]);
    }
    // Rows of the coarser levels.
    for (unsigned int j = g - 1; j >= 1; --j) {
        // l is unsigned, so subtracting 3 from a smaller value would wrap round.
        if (l <= 2)
            break;
        l = (l - 3) >> 1;
        result += ((l + 1) / S) * m_levelTotal[j];
        // From l = 65 the coarser row is 31, which just completes a subblock row of 32: only its
        // first two subbands count, so the other two are taken off.
        if ((l + 1) % S == 0)
            result -= m_cols[4 * j - 1] + static_cast<unsigned long long>(m_cols[4 * j]);
    }
    return result;
}

unsigned int OrderingPipe::firstSubband(unsigned int level, unsigned int half) const
{
    if (half == 0)
        return level == 1 ? 0 : 4 * level - 3;
    return 4 * level - 1;
}

unsigned int OrderingPipe::runLength(unsigned int level, unsigned int half) const
{
    if (half == 0)
        return (level == 1 ? m_cols[0] : 0) + m_cols[4 * level - 3] + m_cols[4 * level - 2];
    return m_cols[4 * level - 1] + m_cols[4 * level];
}

// A run is one full subblock row of half a level: the first two subbands, with subband 0 at level
// 1, or the last two. Subbands in a half have equally many rows, so one row count serves them all.
bool OrderingPipe::buildRuns()
{
    unsigned int const L = m_numLevels;
    m_runIndex.assign(2 * L + 2, 0);
    unsigned long long runs = 0;
    for (unsigned int g = 1; g <= L; ++g) {
        for (unsigned int half = 0; half < 2; ++half) {
            m_runIndex[2 * g + half] = static_cast<unsigned int>(runs);
            runs += m_fullRows[firstSubband(g, half)];
        }
    }
    m_runs.clear();
    m_runs.reserve(static_cast<std::size_t>(runs));
    for (unsigned int g = 1; g <= L; ++g)
        for (unsigned int half = 0; half < 2; ++half)
            for (unsigned int r = 0; r < m_fullRows[firstSubband(g, half)]; ++r) {
                unsigned long long const start = ruleOrdering(firstSubband(g, half), r, 0);
                m_runs.push_back(Run{static_cast<unsigned int>(std::min<unsigned long long>(start, 0xFFFFFFFFull)),
                                     static_cast<unsigned short>(r), static_cast<unsigned char>(g),
                                     static_cast<unsigned char>(half)});
            }
    std::stable_sort(m_runs.begin(), m_runs.end(), [](Run const& a, Run const& b) { return a.start < b.start; });

    unsigned long long expected = 0;
    for (Run const& run : m_runs) {
        // The runs should follow each other without gap or overlap. If a start differs from the
        // sum of the lengths before it, the sorted order is kept and the starts are recomputed
        // from the lengths, so both directions use the same numbering.
        if (run.start != expected)
            m_renumbered = true;
        expected += runLength(run.level, run.half);
    }
    if (m_renumbered) {
        expected = 0;
        for (Run& run : m_runs) {
            run.start = static_cast<unsigned int>(expected);
            expected += runLength(run.level, run.half);
        }
    }

    m_runByRow.assign(static_cast<std::size_t>(runs), 0);
    for (std::size_t k = 0; k < m_runs.size(); ++k) {
        Run const& run = m_runs[k];
        // Leads from level, half and row to the place in the sorted list, so get_ordering() needs
        // no search.
        m_runByRow[m_runIndex[2 * run.level + run.half] + run.row] = static_cast<unsigned int>(k);
    }
    m_cursor = 0;
    return true;
}

unsigned int OrderingPipe::get_ordering(unsigned char subband, unsigned short row, unsigned short column) const
{
    unsigned int const L = m_numLevels;
    unsigned int const u = subband;
    // A subblock outside the subband gives m_count, one past the last valid position.
    if (u > 4 * L || column >= m_cols[u] || static_cast<unsigned long long>(row) * m_subblockSize >= m_rows[u])
        return m_count;
    if (L == 0)
        return row * m_cols[0] + column;
    // Past the range check this can only be the cut-off last row. With 13 subblocks in full rows
    // and a prefix of 8, column 2 gets position 23.
    if (row >= m_fullRows[u])
        return static_cast<unsigned int>(m_total + m_partialPrefix[u] + column);
    unsigned int const g = u == 0 ? 1 : (u + 3) >> 2;
    unsigned int const h = u + 4 - 4 * g;
    unsigned int const half = h >= 3 ? 1 : 0;
    Run const& run = m_runs[m_runByRow[m_runIndex[2 * g + half] + row]];
    unsigned int offset = column;
    if (g == 1 && (h == 1 || h == 2))
        offset += m_cols[0];
    if (h == 2)
        offset += m_cols[4 * g - 3];
    if (h == 4)
        offset += m_cols[4 * g - 1];
    return run.start + offset;
}

void OrderingPipe::locate(Run const& run, unsigned int offset, unsigned char& subband, unsigned short& row,
                          unsigned short& column) const
{
    unsigned int const g = run.level;
    row = run.row;
    unsigned int u = firstSubband(g, run.half);
    unsigned int const last = run.half == 0 ? 4 * g - 2 : 4 * g;
    // The caller guarantees an offset inside the run, so stopping at the last subband leaves a
    // valid column. With 3 columns in subband 0, offset 4 of a level 1 run is column 1 of subband
    // 1.
    for (; u < last && offset >= m_cols[u]; u = u == 0 ? 1 : u + 1)
        offset -= m_cols[u];
    subband = static_cast<unsigned char>(u);
    column = static_cast<unsigned short>(offset);
}

bool OrderingPipe::invert_ordering(unsigned int position, unsigned char& subband, unsigned short& row,
                                   unsigned short& column)
{
    if (position >= m_count)
        return false;
    if (m_numLevels == 0) {
        subband = 0;
        row = static_cast<unsigned short>(position / m_cols[0]);
        column = static_cast<unsigned short>(position % m_cols[0]);
        return true;
    }
    if (position >= m_total) {
        unsigned long long const q = position - m_total;
        unsigned int u = 4 * m_numLevels;
        // Scanning down from the last subband passes over those without a cut-off row, whose
        // prefix equals the next one's. With prefixes 0, 3, 6, 8, 11, position 23 less 13 gives q
        // = 10, which is subband 3, column 2.
        while (u > 0 && m_partialPrefix[u] > q)
            --u;
        subband = static_cast<unsigned char>(u);
        row = static_cast<unsigned short>(m_fullRows[u]);
        column = static_cast<unsigned short>(q - m_partialPrefix[u]);
        return true;
    }
    auto const contains = [this, position](std::size_t k) {
        Run const& run = m_runs[k];
        return run.start <= position && position - run.start < runLength(run.level, run.half);
    };
    // Walks go forward run by run; anything else is a search.
    if (!contains(m_cursor)) {
        if (m_cursor + 1 < m_runs.size() && contains(m_cursor + 1)) {
            ++m_cursor;
        } else {
            auto const after = std::upper_bound(m_runs.begin(), m_runs.end(), position,
                                                [](unsigned int p, Run const& run) { return p < run.start; });
            // The run before the first one that starts later holds the position. There always is
            // one, since the first run starts at 0 and the runs cover every position below
            // m_total.
            m_cursor = static_cast<unsigned int>(after - m_runs.begin()) - 1;
        }
    }
    Run const& run = m_runs[m_cursor];
    locate(run, position - run.start, subband, row, column);
    return true;
}

} // namespace DororoDire
