// The subband tree of a generation-2 MrSID decode: coefficient extraction, the inverse 9/7
// wavelet transform, and the overlap of consecutive strips.
#ifndef DORORODIRE_MG2_SUBBAND_H
#define DORORODIRE_MG2_SUBBAND_H

#include "mrsid/lt_utilException.h"
#include "mrsid/lti_delegates.h"
#include "mrsid/lti_geometry.h"
#include "mrsid/mg2_huffman.h"

#include <cstddef>
#include <map>
#include <memory>
#include <new>
#include <tuple>
#include <vector>

namespace DororoDire {

class MG2DBInfo;

// Planes of width x height values, rows `stride` values apart (stride = width here). Planes are
// made on demand; a plane the array does not own stays its owner's.
template <typename T>
class Array2D {
public:
    explicit Array2D(unsigned int numPlanes) : mPlanes(numPlanes, nullptr), mOwned(numPlanes, 0), mWidth(0), mStride(0), mHeight(0) {}
    Array2D(Array2D const&) = delete;
    Array2D& operator=(Array2D const&) = delete;
    virtual ~Array2D() { freePlanes(); }

    unsigned int getNumPlanes() const { return static_cast<unsigned int>(mPlanes.size()); }
    int getWidth() const { return mWidth; }
    int getStride() const { return mStride; }
    int getHeight() const { return mHeight; }
    // Null for a plane not made yet or past the last.
    T* getPlane(unsigned int plane) const { return plane < mPlanes.size() ? mPlanes[plane] : nullptr; }

    // A zero-filled plane unless it exists. Throws LTUtilException(8) when memory runs out.
    T* makePlane(unsigned int plane)
    {
        if (mPlanes[plane] == nullptr) {
            std::size_t const count = static_cast<std::size_t>(mStride) * static_cast<std::size_t>(mHeight);
            mPlanes[plane] = new (std::nothrow) T[count == 0 ? 1 : count]();
            if (mPlanes[plane] == nullptr)
                throw LTUtilException(8);
            mOwned[plane] = 1;
        }
        return mPlanes[plane];
    }
    void adoptPlane(unsigned int plane, T* data, bool owned)
    {
        dropPlane(plane);
        mPlanes[plane] = data;
        mOwned[plane] = owned ? 1 : 0;
    }
    void freePlanes()
    {
        for (unsigned int p = 0; p < mPlanes.size(); ++p)
            dropPlane(p);
    }

protected:
    // Drops the planes.
    void setDims(int width, int height)
    {
        freePlanes();
        mWidth = width;
        mStride = width;
        mHeight = height;
    }

private:
    void dropPlane(unsigned int plane)
    {
        if (mOwned[plane] != 0)
            delete[] mPlanes[plane];
        mPlanes[plane] = nullptr;
        mOwned[plane] = 0;
    }

    std::vector<T*> mPlanes;
    std::vector<unsigned char> mOwned;
    int mWidth;
    int mStride;
    int mHeight;
};

// A record decoded part way, kept between strips: its band, block, subband and record numbers
// and where its decoding stopped.
struct HDRestartInfo {
    unsigned int band;
    unsigned int block;
    int subband;
    unsigned int record;
    std::unique_ptr<MG2HuffmanDecode::State> state;
};

// The records decoded part way, one entry per record.
class MG2RestartList {
public:
    MG2HuffmanDecode::State const* find(unsigned int band, unsigned int block, int subband, unsigned int record) const;
    // Keeps the new state (taking it over), or forgets the record for null.
    void update(unsigned int band, unsigned int block, int subband, unsigned int record, MG2HuffmanDecode::State* state);
    void clear() { mEntries.clear(); }
    std::size_t size() const { return mEntries.size(); }

private:
    using Key = std::tuple<unsigned int, unsigned int, int, unsigned int>;
    std::map<Key, HDRestartInfo> mEntries;
};

// A node of the tree of one decode. The root is the wanted rectangle of the image at a scale;
// an inner node has four children: children[a][b] is the horizontal low (a = 0) or high (1)
// half and the vertical low (b = 0) or high (1) half. Leaves are stored subbands restricted to
// the samples the root needs (the support), numbered in leaf order, which is the stored order;
// leaves numbered past the stored subbands (roots at negative scales) stay zero. Failures are
// thrown as LTUtilException with a status.
class MG2Subband : public Array2D<float> {
public:
    // Throws 8008 for a rectangle outside the subband at its level (or a level whose size
    // leaves the int range), 8009 for a level past the image's levels.
    MG2Subband(int width, int height, unsigned int numBands, unsigned int numLevels, int level,
               LTIGeomRect<int, true> const& rect, MG2Subband* parent, int xHigh, int yHigh);
    ~MG2Subband() override;

    // The tree of the rectangle (stored coordinates at the scale) of the database's image.
    static MG2Subband* subband_init(MG2DBInfo const& db, LTIGeomRect<int, true> const& rect, int scale);

    // Extracts every leaf in leaf order.
    void input_data(MG2DBInfo const& db, int scale, MG2RestartList& restart, LTIInterruptDelegate* interrupt);
    // Fills this leaf's planes with dequantised coefficients from the database.
    void extract_coef(MG2DBInfo const& db, int scale, MG2RestartList& restart, LTIInterruptDelegate* interrupt);
    // Collapses the tree below this node into its planes; the children are deleted.
    void synthesize(LTIInterruptDelegate* interrupt);
    // One inverse transform step from the four children into this node's planes.
    void merge(LTIInterruptDelegate* interrupt);

    // The inverse 9/7 transform of one line: samples start ... end of a signal of lowSize +
    // highSize samples, low-pass samples at even positions. low[0] is low-pass sample
    // max(ceil((start - 3) / 2), 0) and high[0] high-pass sample max(ceil((start - 5) / 2), 0);
    // the inputs and the output are `stride` values apart.
    static void us_conv(float* out, int start, int end, float const* low, float const* high, int stride, int lowSize,
                        int highSize);

    // The part of A that B shares, with A's samples; null when either is null.
    static MG2Subband* intersect(MG2Subband const* A, MG2Subband const* B, MG2Subband* parent);
    // The rows of A below B (all of A when B is empty), with no samples.
    static MG2Subband* difference(MG2Subband const* A, MG2Subband const* B, MG2Subband* parent);
    // Copies every leaf sample of `from` into this tree of the same shape.
    void copy(MG2Subband const* from);

    int getOrder() const { return mOrder; }
    int getLevel() const { return mLevel; }
    int getLevelWidth() const { return mLevelWidth; }
    int getLevelHeight() const { return mLevelHeight; }
    float getWeight() const { return mWeight; }
    LTIGeomRect<int, true> const& getSupport() const { return mSupport; }
    bool isLeaf() const { return !mChildren[0][0]; }
    MG2Subband* getChild(int xHigh, int yHigh) const { return mChildren[xHigh][yHigh].get(); }
    MG2Subband* getParent() const { return mParent; }

    class Iterator {
    public:
        // The deepest [0][0] descendant, or the node itself when it has no children.
        static MG2Subband* find_first(MG2Subband* node);
    };

private:
    // A childless node with the shape data of `shape` and another support.
    MG2Subband(MG2Subband const& shape, LTIGeomRect<int, true> const& support, MG2Subband* parent);

    void numberLeaves(int& next);
    void setSupport(LTIGeomRect<int, true> const& support);
    // Copies the samples of `from` that lie in both supports.
    void copySamplesFrom(MG2Subband const& from, LTIGeomRect<int, true> const& rect);

    int mOrder;
    int mLevel;
    int mLevelWidth;
    int mLevelHeight;
    unsigned int mNumLevels;
    float mWeight;
    LTIGeomRect<int, true> mSupport;
    std::unique_ptr<MG2Subband> mChildren[2][2];
    MG2Subband* mParent;
};

} // namespace DororoDire

#endif
