// Guttman's R-tree with the quadratic split, held in memory.
#include "mrsid/lti_memoryRTree.h"

#include "mrsid/lt_utilException.h"

#include <algorithm>
#include <new>

namespace DororoDire {

// Stores rectangles with ids in nodes whose level counts up from 0 at the leaves; a branch holds
// an id in a leaf and an owned child node above it. Insertion descends by least growth, and a full
// node splits in two, which can travel upwards until the root gains a new parent. Removal
// dissolves nodes that fall below the minimum fill, collects their branches and inserts each again
// at its old level. Searching relies on one invariant: a branch's rectangle covers everything
// beneath it, though it may be larger than needed.
LTIRTree::LTIRTree() = default;

LTIRTree::~LTIRTree() = default;

LTIRTree::SearchCallback::~SearchCallback() = default;

// The root exists from the start, as an empty leaf, so the other methods never test it for null.
LTIMemoryRTree::LTIMemoryRTree() : mRoot(newNode(0)) {}

LTIMemoryRTree::~LTIMemoryRTree()
{
    removeAll(mRoot);
    delete mRoot;
}

// The allocation is the non-throwing kind so that running out of memory surfaces as an
// LTUtilException carrying a status. Callers fill the node by advancing its count and so rely on
// that starting at 0.
LTIMemoryRTree::Node* LTIMemoryRTree::newNode(int level)
{
    Node* node = new (std::nothrow) Node();
    if (node == nullptr)
        throw LTUtilException(LT_STS_OutOfMemory);
    node->level = level;
    return node;
}

// Deletes everything below the node but not the node itself, which stays with the caller; the
// destructor therefore deletes the root separately.
void LTIMemoryRTree::removeAll(Node* node)
{
    if (node->level > 0)
        for (int i = 0; i < node->count; ++i) {
            removeAll(node->branch[i].child);
            delete node->branch[i].child;
        }
    node->level = -1;
    node->count = 0;
}

// Measures a rectangle by the squared diagonal, scaled to the area of the circle around it. Unlike
// width times height, this does not vanish for a flat rectangle: 3 by 4 and 5 by 0 both give about
// 19.63, and only a point gives 0.
double LTIMemoryRTree::volume(Rect const& r)
{
    double const w = r.xMax - r.xMin;
    double const h = r.yMax - r.yMin;
    return 0.78539825 * (w * w + h * h);
}

LTIRTree::Rect LTIMemoryRTree::combine(Rect const& a, Rect const& b)
{
    return Rect{std::min(a.xMin, b.xMin), std::min(a.yMin, b.yMin), std::max(a.xMax, b.xMax),
                std::max(a.yMax, b.yMax)};
}

// Edges count as part of the rectangle, so two that merely touch overlap and a point can be found
// by a search for that same point.
bool LTIMemoryRTree::overlap(Rect const& a, Rect const& b)
{
    return a.xMin <= b.xMax && b.xMin <= a.xMax && a.yMin <= b.yMax && b.yMin <= a.yMax;
}

LTIRTree::Rect LTIMemoryRTree::cover(Node const& node)
{
    // An empty node has no first branch to start from, so an empty tree reports the zero rectangle
    // as its bounding box.
    if (node.count == 0)
        return Rect{0.0, 0.0, 0.0, 0.0};
    Rect r = node.branch[0].rect;
    for (int i = 1; i < node.count; ++i)
        r = combine(r, node.branch[i].rect);
    return r;
}

LTIRTree::Rect LTIMemoryRTree::getBBox() const
{
    return cover(*mRoot);
}

LT_STATUS LTIMemoryRTree::search(Rect const& rect, SearchCallback& callback) const
{
    return find(mRoot, rect, callback);
}

// Returns 1 when the root was split and the tree grew a level, otherwise 0. Ids are not compared
// with those already stored, so the same id can be entered more than once.
int LTIMemoryRTree::insert(Rect const& rect, unsigned int id)
{
    return insertChild1(mRoot, Branch{rect, nullptr, id}, 0);
}

// The rectangle steers the descent and the id picks the entry, so the rectangle has to overlap the
// stored one for the entry to be reached. The result is 0 whether or not something was removed.
int LTIMemoryRTree::remove(Rect const& rect, unsigned int id)
{
    return removeChild1(mRoot, Branch{rect, nullptr, id});
}

LT_STATUS LTIMemoryRTree::find(Node const* node, Rect const& rect, SearchCallback& callback)
{
    for (int i = 0; i < node->count; ++i) {
        Branch const& b = node->branch[i];
        if (!overlap(b.rect, rect))
            continue;
        // Above the leaves the branch leads to a child, in a leaf to an id for the callback. A
        // status other than success from the callback passes up through each level and ends the
        // search.
        LT_STATUS const status = node->level > 0 ? find(b.child, rect, callback) : callback.found(b.id);
        if (status != LT_STS_Success)
            return status;
    }
    return LT_STS_Success;
}

int LTIMemoryRTree::insertChild1(Node*& root, Branch const& branch, int level)
{
    Branch newBranch{};
    if (!insertChild2(root, branch, level, newBranch))
        return 0;
    // The old root and its new sibling become the two branches of a node one level higher. The
    // tree gains height here alone, which keeps its leaves at one depth.
    Node* top = newNode(root->level + 1);
    top->branch[0] = Branch{cover(*root), root, 0};
    top->branch[1] = newBranch;
    top->count = 2;
    root = top;
    return 1;
}

bool LTIMemoryRTree::insertChild2(Node* node, Branch const& branch, int level, Branch& newBranch)
{
    // Only the root can be empty, and reinsertion puts the highest levels in first, so an inner
    // node always has a branch to descend into; an empty one takes the branch itself.
    if (node->level > level && node->count > 0) {
        int const i = chooseBranch(*node, branch.rect);
        Branch childNew{};
        bool const childSplit = insertChild2(node->branch[i].child, branch, level, childNew);
        // Recomputed after each descent, because the child has either grown by the new entry or
        // given some of its entries to a sibling in a split.
        node->branch[i].rect = cover(*node->branch[i].child);
        if (!childSplit)
            return false;
        if (node->count < kCapacity) {
            node->branch[node->count++] = childNew;
            return false;
        }
        // With no room for the child's sibling this node splits too, and its own new sibling goes
        // up to the caller through newBranch.
        splitNode(node, childNew, newBranch);
        return true;
    }
    if (node->count == kCapacity) {
        splitNode(node, branch, newBranch);
        return true;
    }
    node->branch[node->count++] = branch;
    return false;
}

int LTIMemoryRTree::chooseBranch(Node const& node, Rect const& rect)
{
    int best = 0;
    double bestGrowth = 0.0;
    double bestVolume = 0.0;
    for (int i = 0; i < node.count; ++i) {
        double const v = volume(node.branch[i].rect);
        double const growth = volume(combine(node.branch[i].rect, rect)) - v;
        // Least growth wins, then the smaller rectangle, then the earlier branch. For the point
        // (3, 1), the box (0, 0) to (2, 2) grows from a squared diagonal of 8 to 13 while (0, 0)
        // to (4, 4) does not grow, so the larger box is chosen.
        if (i == 0 || growth < bestGrowth || (growth == bestGrowth && v < bestVolume)) {
            best = i;
            bestGrowth = growth;
            bestVolume = v;
        }
    }
    return best;
}

void LTIMemoryRTree::splitNode(Node* node, Branch const& extra, Branch& newBranch)
{
    constexpr int kAll = kCapacity + 1;
    Branch buffer[kAll];
    // The branches are copied out first, since the node is emptied and refilled as the first of
    // the two groups.
    std::copy(node->branch, node->branch + kCapacity, buffer);
    buffer[kCapacity] = extra;
    Node* other = newNode(node->level);
    node->count = 0;
    double volumes[kAll];
    bool assigned[kAll] = {};
    for (int i = 0; i < kAll; ++i)
        volumes[i] = volume(buffer[i].rect);

    // Seeds: the pair that wastes most when covered together.
    int seedN = 0;
    int seedM = 1;
    double worst = volume(combine(buffer[0].rect, buffer[1].rect)) - volumes[0] - volumes[1];
    for (int i = 0; i < kAll; ++i)
        for (int j = i + 1; j < kAll; ++j) {
            // The waste is what the common cover adds beyond the two rectangles themselves. It is
            // negative when they overlap heavily, which is why the search starts from a real pair
            // and not from 0.
            double const waste = volume(combine(buffer[i].rect, buffer[j].rect)) - volumes[i] - volumes[j];
            if (waste > worst) {
                worst = waste;
                seedN = i;
                seedM = j;
            }
        }
    Node* groups[2] = {node, other};
    Rect covers[2] = {buffer[seedN].rect, buffer[seedM].rect};
    double coverVolumes[2] = {volumes[seedN], volumes[seedM]};
    auto assign = [&](int entry, int group) {
        assigned[entry] = true;
        Node* g = groups[group];
        g->branch[g->count++] = buffer[entry];
        if (g->count == 1)
            covers[group] = buffer[entry].rect;
        else
            covers[group] = combine(covers[group], buffer[entry].rect);
        coverVolumes[group] = volume(covers[group]);
    };
    assign(seedN, 0);
    assign(seedM, 1);
    int done = 2;

    // A group that reaches this size stops the loop, and what is left then just brings the other
    // up to the minimum fill. Were the capacity 8 and the minimum 3, there would be 9 entries, a
    // limit of 6 and 3 left over.
    int const most = kAll - kMinFill;
    while (done < kAll && node->count <= most - 1 && other->count <= most - 1) {
        double best = 0.0;
        int choice = -1;
        int choiceGroup = 0;
        for (int i = 0; i < kAll; ++i) {
            if (assigned[i])
                continue;
            double const gN = volume(combine(covers[0], buffer[i].rect)) - coverVolumes[0];
            double const gM = volume(combine(covers[1], buffer[i].rect)) - coverVolumes[1];
            // The entry with the strongest preference goes first: positive means it suits the
            // first group better, negative the second. If both covers would grow by 10, the
            // difference is 0 and matches the starting best, so the smaller cover decides, then
            // the lower count.
            double const d = gM - gN;
            if (d > best) {
                choice = i;
                choiceGroup = 0;
                best = d;
            } else if (-d > best) {
                choice = i;
                choiceGroup = 1;
                best = -d;
            } else if (-d == best) {
                choice = i;
                if (coverVolumes[1] > coverVolumes[0])
                    choiceGroup = 0;
                else if (coverVolumes[0] > coverVolumes[1])
                    choiceGroup = 1;
                else
                    choiceGroup = node->count < other->count ? 0 : 1;
            }
        }
        // Nothing is chosen when the differences are NaN, which compare false throughout; the
        // entries left over are then shared out below.
        if (choice < 0)
            break;
        assign(choice, choiceGroup);
        ++done;
    }
    if (done < kAll) {
        int const group = node->count >= other->count ? 1 : 0;
        for (int i = 0; i < kAll; ++i)
            if (!assigned[i])
                assign(i, group);
    }
    newBranch = Branch{cover(*other), other, 0};
}

int LTIMemoryRTree::removeChild1(Node*& root, Branch const& branch)
{
    std::vector<NodeList> list;
    try {
        if (removeChild2(root, branch, true, list)) {
            int top = 0;
            for (NodeList const& e : list)
                top = std::max(top, e.level);
            // An emptied root takes the highest level among the saved branches, so these go
            // straight into it and the lower ones descend from there. With nothing saved it
            // becomes a leaf again.
            root->level = top;
        }
    } catch (std::bad_alloc const&) {
        throw LTUtilException(LT_STS_OutOfMemory);
    }
    // Newest first within a level, the highest levels first, so that every inner node an entry
    // descends through already holds branches.
    std::reverse(list.begin(), list.end());
    std::stable_sort(list.begin(), list.end(),
                     [](NodeList const& a, NodeList const& b) { return a.level > b.level; });
    for (NodeList const& e : list)
        insertChild1(root, e.branch, e.level);
    return 0;
}

bool LTIMemoryRTree::removeChild2(Node* node, Branch const& branch, bool isRoot, std::vector<NodeList>& list)
{
    if (node->level == 0) {
        for (int i = 0; i < node->count; ++i)
            if (node->branch[i].id == branch.id) {
                // The last entry fills the gap, so the order within a node is not kept. At most
                // one entry per visited leaf is removed.
                node->branch[i] = node->branch[--node->count];
                break;
            }
    } else {
        for (int i = 0; i < node->count;) {
            if (overlap(node->branch[i].rect, branch.rect) && removeChild2(node->branch[i].child, branch, false, list)) {
                Node* dissolved = node->branch[i].child;
                node->branch[i] = node->branch[--node->count];
                // Deletes just the node: its branches were copied to the list before it reported
                // itself dissolved, and the children they point to now belong to the list. The
                // index stays put because another branch has moved into this slot.
                delete dissolved;
                continue;
            }
            ++i;
        }
    }
    // The root may fall below the minimum fill and dissolves only when it is empty.
    bool const dissolve = isRoot ? node->count == 0 : node->count < kMinFill;
    if (!dissolve)
        return false;
    // The level is saved with each branch because it tells the reinsertion at what height the
    // branch must go back in.
    for (int i = 0; i < node->count; ++i)
        list.push_back(NodeList{node->branch[i], node->level});
    node->level = -1;
    node->count = 0;
    return true;
}

} // namespace DororoDire
