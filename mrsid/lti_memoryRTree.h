// Guttman's R-tree with the quadratic split, held in memory; a rectangle's measure is the area of
// its circumscribed circle.
#ifndef DORORODIRE_LTI_MEMORYRTREE_H
#define DORORODIRE_LTI_MEMORYRTREE_H

#include "mrsid/lt_status.h"
#include "mrsid/lti_rtree.h"

#include <vector>

namespace DororoDire {

// Nodes hold 10 branches; a split leaves at least 4 in each node, and removal dissolves a node
// other than the root left with 3 or fewer, reinserting what it held. Allocation failures throw
// LTUtilException with 8. Used by one thread at a time.
class LTIMemoryRTree : public LTIRTree {
public:
    static constexpr int kCapacity = 10;
    static constexpr int kMinFill = 4;

    struct Node;
    struct Branch {
        Rect rect;
        Node* child;     // inner nodes
        unsigned int id; // leaves
    };
    struct Node {
        // 0 for a leaf, counting up to the root; -1 once dissolved.
        int level;
        int count;
        Branch branch[kCapacity];
    };
    // A branch waiting to be reinserted after a removal, with the level of its node.
    struct NodeList {
        Branch branch;
        int level;
    };

    LTIMemoryRTree();
    ~LTIMemoryRTree() override;

    Rect getBBox() const override;
    LT_STATUS search(Rect const& rect, SearchCallback& callback) const override;
    int insert(Rect const& rect, unsigned int id) override;
    int remove(Rect const& rect, unsigned int id) override;

    // 0.78539825 x (width^2 + height^2).
    static double volume(Rect const& r);
    static Rect combine(Rect const& a, Rect const& b);
    static bool overlap(Rect const& a, Rect const& b);
    // The union of the node's branches, in slot order.
    static Rect cover(Node const& node);
    Node const* getRoot() const { return mRoot; }

private:
    static Node* newNode(int level);
    static void removeAll(Node* node);
    static LT_STATUS find(Node const* node, Rect const& rect, SearchCallback& callback);
    static int insertChild1(Node*& root, Branch const& branch, int level);
    static bool insertChild2(Node* node, Branch const& branch, int level, Branch& newBranch);
    static int chooseBranch(Node const& node, Rect const& rect);
    static void splitNode(Node* node, Branch const& extra, Branch& newBranch);
    static int removeChild1(Node*& root, Branch const& branch);
    static bool removeChild2(Node* node, Branch const& branch, bool isRoot, std::vector<NodeList>& list);

    Node* mRoot;
};

} // namespace DororoDire

#endif
