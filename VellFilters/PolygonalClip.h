// A polygon scan-converted into runs per row by the even-odd rule.
#ifndef VELLFILTERS_POLYGONALCLIP_H
#define VELLFILTERS_POLYGONALCLIP_H

#include "VellFilters/SpanProviderInterface.h"

#include "Vell/BoundingBox.h"
#include "Vell/Geometry.h"

#include <cstdint>
#include <vector>

namespace VellFilters {

class PolyNode {
public:
    PolyNode() = default;
    PolyNode(PolyNode const&) = delete;
    PolyNode& operator=(PolyNode const&) = delete;
    virtual ~PolyNode();

    PolyNode* next = nullptr;
    PolyNode* previous = nullptr;
};

// A doubly linked list between two sentinels that owns its nodes.
class PolyList {
public:
    PolyList();
    PolyList(PolyList const&) = delete;
    PolyList& operator=(PolyList const&) = delete;
    ~PolyList();

    // Null when the list is empty.
    PolyNode* first() const;
    PolyNode* last() const;
    // Null past the last node.
    PolyNode* after(PolyNode const* node) const;
    PolyNode* before(PolyNode const* node) const;
    // Before `node`, or at the end for a null node.
    void insertBefore(PolyNode* added, PolyNode* node);
    void append(PolyNode* added);
    // Unlinks the node; the caller takes it.
    PolyNode* remove(PolyNode* node);
    int count() const { return mCount; }

private:
    PolyNode mHead;
    PolyNode mTail;
    int mCount;
};

// One polygon edge stepped down row by row with an integer error term. Coordinates are held in 64
// bits so that vertices near the ends of the int range never wrap.
class Edge : public PolyNode {
public:
    Edge(int x0, int y0, int x1, int y1);

    // One row down.
    void updateX();
    // Steps an edge that starts above row 0 down to it.
    void clipMinYToZero();

    long long dx;
    long long dy;
    long long error;
    long long x;
    long long minY;
    long long maxY;
};

class PolygonalClip : public SpanProviderInterface {
public:
    // 1 gives a shape that is added to the runs gathered so far; others cut them down.
    enum Operation : std::int32_t { Intersection = 0, Union = 1 };

    // A polygon of `count` vertices, closed when the last differs from the first. Fewer than two
    // distinct rounded x or y values, no vertex, or a polygon wholly above row 0 give a clip with
    // rows but no runs.
    PolygonalClip(int count, Vell::Point2d const* vertices, PolygonalClip::Operation op);
    ~PolygonalClip() override;
    PolygonalClip(PolygonalClip const&) = delete;
    PolygonalClip& operator=(PolygonalClip const&) = delete;

    Operation operation() const;

    SpanProviderInterface* clone() const override;
    Mode mode() override;
    // Each call starts the rows afresh from the stored vertices.
    void begin() override;
    void end() override;
    bool nextRow() override;
    int numRows() override;
    bool getNextSpan(int& x, int& length) override;
    int numSpans() override;
    Vell::BoundingBox const& bounds() const override;

private:
    void buildEdgeTable();
    void deleteEdgeTable();
    void preUpdateActiveEdgeTable(long long row);
    void postUpdateActiveEdgeTable();

    std::vector<Vell::Point2d> mVertices;
    long long mNumRows;
    long long mRowCounter;
    int mSpanCount;
    // The lists of the rows where edges start, in row order, and those rows.
    std::vector<PolyList*> mEdgeTable;
    std::vector<long long> mEdgeRows;
    std::size_t mNextList = 0;
    PolyList* mActive;
    Edge* mCursor;
    Vell::BoundingBox mBounds;
    Operation mOperation;
    bool mValid;
};

} // namespace VellFilters

#endif
