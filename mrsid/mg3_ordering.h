// The pipe order of an MG3 image's subblocks: where each subblock stands in a planeset stored in
// pipe order.
#ifndef DORORODIRE_MG3_ORDERING_H
#define DORORODIRE_MG3_ORDERING_H

#include <memory>
#include <vector>

namespace DororoDire {

// A numbering of all subblocks of an image, 0 .. count - 1.
class Ordering {
public:
    Ordering(unsigned short subblockSize, unsigned char levels, unsigned int height, unsigned int width);
    virtual ~Ordering();

    virtual unsigned int get_ordering(unsigned char subband, unsigned short row, unsigned short column) const = 0;
    // False for a position at or past the count.
    virtual bool invert_ordering(unsigned int position, unsigned char& subband, unsigned short& row,
                                 unsigned short& column) = 0;

protected:
    unsigned short m_subblockSize;
    unsigned char m_numLevels;
    unsigned int m_height;
    unsigned int m_width;
};

// Subblocks in the order a decoder running down the image first needs them: within one subblock
// row of a level, subband 0 (coarsest level only), LL, HL, LH, HH, each left to right; rows of
// the levels interleaved by the rows of the finer and coarser levels they wait for; the last,
// partial subblock row of every subband after all complete rows, subband by subband.
//
// The subbands of one level and row come in two runs, (0,) LL, HL and LH, HH; `create` numbers
// every run by the rule and keeps the runs in a table sorted by their first position, which
// makes the inverse a look-up. Should the rule ever give two runs the same positions or leave a
// gap, the runs keep the rule's order and are renumbered back to back, so that every subblock
// still has exactly one position.
class OrderingPipe : public Ordering {
public:
    // Null when the geometry has a subband without coefficients, a subband with more than 65,535
    // subblock rows or columns, 2^32 subblocks or more, subblock size 0, or memory runs out.
    static OrderingPipe* create(unsigned short subblockSize, unsigned char levels, unsigned int height,
                                unsigned int width);
    ~OrderingPipe() override;

    unsigned int get_ordering(unsigned char subband, unsigned short row, unsigned short column) const override;
    bool invert_ordering(unsigned int position, unsigned char& subband, unsigned short& row,
                         unsigned short& column) override;

    unsigned int getNumSubblocks() const { return m_count; }
    // Whether the rule's positions were renumbered.
    bool wasRenumbered() const { return m_renumbered; }

private:
    struct Run {
        unsigned int start;
        unsigned short row;
        unsigned char level;
        unsigned char half; // 0: (subband 0,) LL, HL; 1: LH, HH
    };

    OrderingPipe(unsigned short subblockSize, unsigned char levels, unsigned int height, unsigned int width);
    bool init_tables();
    bool buildRuns();
    // The rule itself, for a subblock in a complete subblock row.
    unsigned long long ruleOrdering(unsigned int subband, unsigned int row, unsigned int column) const;
    unsigned int runLength(unsigned int level, unsigned int half) const;
    unsigned int firstSubband(unsigned int level, unsigned int half) const;
    void locate(Run const& run, unsigned int offset, unsigned char& subband, unsigned short& row,
                unsigned short& column) const;

    std::vector<unsigned int> m_rows;      // coefficient rows per subband
    std::vector<unsigned int> m_cols;      // subblock columns per subband
    std::vector<unsigned int> m_fullRows;  // complete subblock rows per subband
    std::vector<unsigned int> m_partialPrefix;
    std::vector<unsigned long long> m_levelTotal; // per level 1 (coarsest) .. L
    unsigned long long m_total;                   // subblocks in complete rows
    unsigned int m_count;
    bool m_renumbered;

    std::vector<Run> m_runs;                // sorted by start
    std::vector<unsigned int> m_runIndex;   // per level and half: index of its row 0 in m_runByRow
    std::vector<unsigned int> m_runByRow;   // position in m_runs of (level, half, row)
    unsigned int m_cursor;                  // the run the last inversion found
};

} // namespace DororoDire

#endif
