// A colour quantizer by an octree of colour bits, reduced while it grows.
#include "VellFilters/OctreeQuantize.h"

#include "VellFilters/PaletteSupport.h"

#include <algorithm>
#include <memory>

namespace VellFilters {

namespace {

// Sorts pixels into a tree that splits eight ways per level, on one bit each of red, green and
// blue, and turns its leaves into a palette. The constructor does the whole build: it pulls the
// rows, inserts each pixel from the root and, once the leaves exceed the maximum, folds one
// branching node into a leaf; then the leaves are numbered depth first. Lookups walk the finished
// tree by the same bits. These steps share mLeafLevel, which starts at kDepth and can only sink;
// nodes on it act as leaves whether flagged or not.
constexpr int kDepth = 8;

// The child of a node of `level` that a colour passes to: bit 7 - level of red, green and blue.
inline int childIndex(Vell::RgbColor const& colour, int level)
{
    int const shift = 7 - level;
    // Red weighs 4, green 2 and blue 1: (200, 100, 50) goes to child 4 at level 0 and to child 6
    // at level 1. A level above 7 would make the shift negative.
    return ((colour.red() >> shift) & 1) << 2 | ((colour.green() >> shift) & 1) << 1 | ((colour.blue() >> shift) & 1);
}

} // namespace

OctreeNode::OctreeNode(int level, bool leaf)
    : mLevel(level), mLeaf(leaf), mInReducibleList(false), mPixelCount(0), mSums{0, 0, 0}, mPaletteIndex(0),
      mChildCount(0), mChildren{}, mNext(nullptr), mPrevious(nullptr)
{
}

OctreeQuantize::OctreeQuantize(Vell::RowProviderInterface* input, int maxColors)
    : mLeafLevel(kDepth), mLeafCount(0), mReducible{}, mInput(input), mPaletteSize(0), mHeight(0), mWidth(0),
      mMaxColors(maxColors > 256 || maxColors < 3 ? 256 : maxColors), mRoot(nullptr)
{
    std::fill(mPalette, mPalette + kPaletteSlots, Vell::RgbColor(0, 0, 0, 255));
    try {
        buildTree();
    } catch (...) {
        // A constructor that throws gets no destructor call, so the half-built tree has to be
        // freed here.
        deleteTree();
        throw;
    }
}

OctreeQuantize::~OctreeQuantize() { deleteTree(); }

void OctreeQuantize::buildTree()
{
    mPaletteSize = 0;
    Vell::RowProviderInterface* input = mInput;
    // consumeRgbRows deletes the input, so the member must not go on pointing at it.
    mInput = nullptr;
    if (input != nullptr && hasRgbRows(*input)) {
        Vell::Size const size = input->size();
        mWidth = std::max(size.width, 0);
        mHeight = std::max(size.height, 0);
    }
    mRoot = makeNode(0);
    consumeRgbRows(input, [this](unsigned char const* row, int width) {
        for (int x = 0; x < width; ++x) {
            unsigned char const* p = row + 4 * static_cast<std::size_t>(x);
            Vell::RgbColor colour(p[0], p[1], p[2]);
            insertNode(mRoot, colour);
            // An insertion adds at most one leaf, and folding a node with two or more children
            // removes at least one, so one reduction is enough.
            if (mLeafCount > mMaxColors)
                reduceTree();
        }
    });
    fillPalette(mRoot, &mPaletteSize);
}

OctreeNode* OctreeQuantize::makeNode(int level)
{
    bool const leaf = level >= mLeafLevel;
    auto* node = new OctreeNode(level, leaf);
    if (leaf)
        ++mLeafCount;
    return node;
}

void OctreeQuantize::insertNode(OctreeNode* node, Vell::RgbColor& colour)
{
    for (;;) {
        // Each node on the path is counted, not just the leaf, so an inner node already has its
        // subtree's totals when reduceTree folds it.
        node->mSums[0] += colour.red();
        node->mSums[1] += colour.green();
        node->mSums[2] += colour.blue();
        ++node->mPixelCount;
        if (node->mLeaf || node->mLevel >= mLeafLevel)
            return;
        int const index = childIndex(colour, node->mLevel);
        if (node->mChildren[index] == nullptr) {
            node->mChildren[index] = makeNode(node->mLevel + 1);
            ++node->mChildCount;
        }
        // A node with one child stays unlisted because folding it would not lower the leaf count.
        // The flag keeps a third child from linking it twice.
        if (node->mChildCount >= 2 && !node->mInReducibleList)
            makeReducible(node);
        node = node->mChildren[index];
    }
}

void OctreeQuantize::makeReducible(OctreeNode* node)
{
    OctreeNode*& head = mReducible[node->mLevel];
    node->mNext = head;
    node->mPrevious = nullptr;
    if (head != nullptr)
        head->mPrevious = node;
    head = node;
    node->mInReducibleList = true;
}

void OctreeQuantize::unlink(OctreeNode* node)
{
    if (!node->mInReducibleList)
        return;
    if (node->mPrevious != nullptr)
        node->mPrevious->mNext = node->mNext;
    else
        mReducible[node->mLevel] = node->mNext;
    if (node->mNext != nullptr)
        node->mNext->mPrevious = node->mPrevious;
    node->mNext = nullptr;
    node->mPrevious = nullptr;
    node->mInReducibleList = false;
}

OctreeNode* OctreeQuantize::getReducible()
{
    for (int level = mLeafLevel - 1; level >= 0; --level) {
        if (mReducible[level] == nullptr)
            continue;
        // The fewest pixels; of equals the one nearest the head, the one added last.
        OctreeNode* best = mReducible[level];
        for (OctreeNode* node = best->mNext; node != nullptr; node = node->mNext)
            if (node->mPixelCount < best->mPixelCount)
                best = node;
        unlink(best);
        return best;
    }
    return nullptr;
}

void OctreeQuantize::reduceTree()
{
    OctreeNode* node = getReducible();
    if (node == nullptr)
        return;
    for (OctreeNode*& child : node->mChildren) {
        if (child != nullptr) {
            deleteNode(child);
            child = nullptr;
        }
    }
    node->mChildCount = 0;
    node->mLeaf = true;
    // With three leaf children a count of 257 drops to 254 in deleteNode and ends at 255.
    ++mLeafCount;
    // No deeper level had a branching node, so what remains below the new leaf level are single
    // chains with one leaf each, and the count stays right. Folding a level 5 node while the leaf
    // level is 8 sets it to 6.
    if (node->mLevel < mLeafLevel - 1)
        mLeafLevel = node->mLevel + 1;
}

void OctreeQuantize::fillPalette(OctreeNode* node, int* next)
{
    if (node->mLeaf || node->mLevel == mLeafLevel) {
        // The leaves never outnumber the palette; the check keeps a slot past it from being named.
        if (*next >= kPaletteSlots || node->mPixelCount == 0)
            return;
        std::uint64_t const n = node->mPixelCount;
        mPalette[*next] =
            Vell::RgbColor(static_cast<std::uint8_t>(node->mSums[0] / n), static_cast<std::uint8_t>(node->mSums[1] / n),
                           static_cast<std::uint8_t>(node->mSums[2] / n), 0);
        node->mPaletteIndex = *next;
        ++*next;
        return;
    }
    for (OctreeNode* child : node->mChildren)
        if (child != nullptr)
            fillPalette(child, next);
}

void OctreeQuantize::deleteNode(OctreeNode* node)
{
    for (OctreeNode* child : node->mChildren)
        if (child != nullptr)
            deleteNode(child);
    unlink(node);
    if (node->mLeaf)
        --mLeafCount;
    delete node;
}

void OctreeQuantize::deleteTree()
{
    if (mRoot != nullptr)
        deleteNode(mRoot);
    mRoot = nullptr;
    std::fill(mReducible, mReducible + kDepth, nullptr);
}

int OctreeQuantize::quantizeColorFromNode(OctreeNode* node, Vell::RgbColor& colour) const
{
    for (;;) {
        if (node == nullptr)
            return 255;
        // Must stay the same stopping test as in fillPalette, since palette indices are assigned
        // just to nodes where that one stopped.
        if (node->mLeaf || node->mLevel == mLeafLevel)
            return node->mPaletteIndex;
        node = node->mChildren[childIndex(colour, node->mLevel)];
    }
}

unsigned char OctreeQuantize::quantizeColor(Vell::RgbColor colour) const
{
    return static_cast<unsigned char>(quantizeColorFromNode(mRoot, colour) & 0xff);
}

int OctreeQuantize::numColors() const { return mPaletteSize; }

void OctreeQuantize::getColors(Vell::RgbColor* out) const
{
    if (out != nullptr)
        std::copy(mPalette, mPalette + mPaletteSize, out);
}

} // namespace VellFilters
