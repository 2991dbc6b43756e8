// A two-dimensional index of rectangles by unsigned ids.
#ifndef DORORODIRE_LTI_RTREE_H
#define DORORODIRE_LTI_RTREE_H

#include "mrsid/lt_status.h"

namespace DororoDire {

// Rectangles are closed: two that only touch overlap.
class LTIRTree {
public:
    struct Rect {
        double xMin;
        double yMin;
        double xMax;
        double yMax;
    };

    class SearchCallback {
    public:
        virtual ~SearchCallback();
        // A non-zero status stops the search with it.
        virtual LT_STATUS found(unsigned int id) = 0;
    };

    LTIRTree(LTIRTree const&) = delete;
    LTIRTree& operator=(LTIRTree const&) = delete;
    virtual ~LTIRTree();

    // The union of every entry; {0, 0, 0, 0} when there is none.
    virtual Rect getBBox() const = 0;
    // Calls found for every entry overlapping rect.
    virtual LT_STATUS search(Rect const& rect, SearchCallback& callback) const = 0;
    // 1 when the tree grew a level, else 0.
    virtual int insert(Rect const& rect, unsigned int id) = 0;
    // Removes the id from every leaf reached through rectangles overlapping rect; 0.
    virtual int remove(Rect const& rect, unsigned int id) = 0;

protected:
    LTIRTree();
};

} // namespace DororoDire

#endif
