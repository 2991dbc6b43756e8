// A colour quantizer by an octree of colour bits, reduced while it grows.
#ifndef VELLFILTERS_OCTREEQUANTIZE_H
#define VELLFILTERS_OCTREEQUANTIZE_H

#include "VellFilters/QuantizeColorInterface.h"

#include "Vell/RgbColor.h"
#include "Vell/RowProviderInterface.h"

#include <cstdint>

namespace VellFilters {

// One node of the octree: the pixels that passed through it and their sums, and the links of its
// level's list of reducible nodes. Counts and sums have 64 bits so that large images of few
// colours cannot wrap them.
class OctreeNode {
public:
    OctreeNode(int level, bool leaf);

    OctreeNode(OctreeNode const&) = delete;
    OctreeNode& operator=(OctreeNode const&) = delete;

    std::int32_t mLevel;
    bool mLeaf;
    bool mInReducibleList;
    std::uint64_t mPixelCount;
    std::uint64_t mSums[3];
    std::int32_t mPaletteIndex;
    std::int32_t mChildCount;
    OctreeNode* mChildren[8];
    OctreeNode* mNext;
    OctreeNode* mPrevious;
};

// Reads its input whole in the constructor (rows of 32-bit RGBA pixels; alpha is ignored) and
// deletes it. After every pixel the tree keeps at most maxColors leaves (256 for a maxColors
// above 256 or below 3). Palette entries are the truncated means of the leaves' pixels in tree
// order, with alpha 0; the slots past them stay opaque black. A colour whose path leaves the tree
// maps to 255. An input whose rows are not 32 bits a pixel is deleted unread and counts as an
// input without pixels (an empty palette).
class OctreeQuantize : public QuantizeColorInterface {
public:
    OctreeQuantize(Vell::RowProviderInterface* input, int maxColors);
    ~OctreeQuantize() override;

    OctreeQuantize(OctreeQuantize const&) = delete;
    OctreeQuantize& operator=(OctreeQuantize const&) = delete;

    unsigned char quantizeColor(Vell::RgbColor colour) const override;
    int numColors() const;
    // Copies numColors() entries to `out`.
    void getColors(Vell::RgbColor* out) const;

private:
    void buildTree();
    void insertNode(OctreeNode* node, Vell::RgbColor& colour);
    OctreeNode* makeNode(int level);
    void makeReducible(OctreeNode* node);
    // Unlinked from its list; null when no level below the leaf level has a reducible node.
    OctreeNode* getReducible();
    void reduceTree();
    void fillPalette(OctreeNode* node, int* next);
    void deleteNode(OctreeNode* node);
    void deleteTree();
    int quantizeColorFromNode(OctreeNode* node, Vell::RgbColor& colour) const;
    void unlink(OctreeNode* node);

    std::int32_t mLeafLevel;
    std::int32_t mLeafCount;
    OctreeNode* mReducible[8];
    Vell::RowProviderInterface* mInput;
    std::int32_t mPaletteSize;
    std::int32_t mHeight;
    std::int32_t mWidth;
    std::int32_t mMaxColors;
    OctreeNode* mRoot;
    Vell::RgbColor mPalette[256];
};

} // namespace VellFilters

#endif
