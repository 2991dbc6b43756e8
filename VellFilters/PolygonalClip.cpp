// A polygon scan-converted into runs per row by the even-odd rule.
#include "VellFilters/PolygonalClip.h"

#include "VellFilters/CircleImp.h"

#include <algorithm>
#include <climits>
#include <map>

namespace VellFilters {

// Turns a polygon into horizontal runs, one row at a time. begin() rounds the vertices, files each
// edge that is not horizontal under its starting row and loads row 0 into an active list sorted by
// x. getNextSpan pairs neighbours of that list into runs, while nextRow steps the edges down,
// sorts them again, and takes in and drops edges. begin() has to come first, because the later
// calls work on the list and cursor it sets up. Edges are themselves list nodes; a list deletes
// those it still holds, so moving an edge also moves its ownership.
PolyNode::~PolyNode() = default;

PolyList::PolyList() : mHead(), mTail(), mCount(0)
{
    // Two sentinels inside the object bracket the nodes, so linking and unlinking need no null
    // checks. The nodes point back into the object, which therefore has to stay at its address.
    mHead.next = &mTail;
    mTail.previous = &mHead;
}

PolyList::~PolyList()
{
    while (PolyNode* node = last())
        delete remove(node);
}

PolyNode* PolyList::first() const { return mHead.next != &mTail ? mHead.next : nullptr; }

PolyNode* PolyList::last() const { return mTail.previous != &mHead ? mTail.previous : nullptr; }

// Gives null in place of the sentinel, which is what ends the callers' loops.
PolyNode* PolyList::after(PolyNode const* node) const { return node->next != &mTail ? node->next : nullptr; }

PolyNode* PolyList::before(PolyNode const* node) const
{
    return node->previous != &mHead ? node->previous : nullptr;
}

void PolyList::insertBefore(PolyNode* added, PolyNode* node)
{
    PolyNode* const at = node != nullptr ? node : &mTail;
    added->next = at;
    added->previous = at->previous;
    at->previous->next = added;
    at->previous = added;
    ++mCount;
}

void PolyList::append(PolyNode* added) { insertBefore(added, nullptr); }

PolyNode* PolyList::remove(PolyNode* node)
{
    node->previous->next = node->next;
    node->next->previous = node->previous;
    // A removed node has lost its neighbours, so a loop that may remove must fetch the next node
    // beforehand. The caller now owns the node.
    node->next = node->previous = nullptr;
    --mCount;
    return node;
}

Edge::Edge(int x0, int y0, int x1, int y1) : dx(0), dy(0), error(0), x(0), minY(0), maxY(0)
{
    // Edges run downwards whatever the vertex order, so dy is not negative and minY is the first
    // row.
    bool const firstStarts = y0 < y1 || (y0 == y1 && x0 <= x1);
    long long const sx = firstStarts ? x0 : x1;
    long long const sy = firstStarts ? y0 : y1;
    long long const ex = firstStarts ? x1 : x0;
    long long const ey = firstStarts ? y1 : y0;
    minY = sy;
    maxY = ey;
    dy = ey - sy;
    dx = ex - sx;
    if (dy == 0) {
        x = sx;
        return;
    }
    // The column where the edge crosses the middle of its first row.
    long long const adx = dx < 0 ? -dx : dx;
    long long const e = (dy + adx) / (2 * dy);
    // From (0, 0) to (10, 4), e is 1 and the error -2, so x starts at 1; the next three steps give
    // 3, 5 and 8.
    error = (dy >> 1) - dy * e;
    x = dx >= 0 ? sx + e : sx - e;
}

namespace {

// Moves the edge `rows` rows down: the error term grows by |dx| a row and gives up one column
// for each dy it reaches.
void stepEdge(Edge& edge, long long rows)
{
    if (edge.dy <= 0 || rows <= 0)
        return;
    // |dx| can reach 2^32 - 1 and `rows` 2^31, a product close to the 64-bit limit, so the sum is
    // formed in 128 bits.
    __int128 const adx = edge.dx < 0 ? -edge.dx : edge.dx;
    __int128 const total = static_cast<__int128>(edge.error) + adx * rows;
    if (total < edge.dy) {
        edge.error = static_cast<long long>(total);
        return;
    }
    long long const columns = static_cast<long long>(total / edge.dy);
    edge.error = static_cast<long long>(total % edge.dy);
    edge.x += edge.dx >= 0 ? columns : -columns;
}

} // namespace

void Edge::updateX() { stepEdge(*this, 1); }

void Edge::clipMinYToZero()
{
    if (minY < 0 && maxY >= 0) {
        // One step over all rows above 0 gives the same x and error as single steps would. An edge
        // that ends above row 0 is left alone, and buildEdgeTable drops it.
        stepEdge(*this, -minY);
        minY = 0;
    }
}

PolygonalClip::PolygonalClip(int count, Vell::Point2d const* vertices, PolygonalClip::Operation op)
    : mVertices(), mNumRows(0), mRowCounter(0), mSpanCount(0), mEdgeTable(), mActive(nullptr), mCursor(nullptr),
      mBounds(), mOperation(op), mValid(false)
{
    if (count <= 0 || vertices == nullptr)
        return;
    mVertices.assign(vertices, vertices + count);
    int xmin = CircleImp::roundAndClipToInt(vertices[0].x);
    int xmax = xmin;
    int ymin = CircleImp::roundAndClipToInt(vertices[0].y);
    int ymax = ymin;
    for (int i = 1; i < count; ++i) {
        int const x = CircleImp::roundAndClipToInt(vertices[i].x);
        int const y = CircleImp::roundAndClipToInt(vertices[i].y);
        xmin = std::min(xmin, x);
        xmax = std::max(xmax, x);
        ymin = std::min(ymin, y);
        ymax = std::max(ymax, y);
    }
    // Rows count from 0, not from the top of the polygon: one spanning y 5 to 9 has 10 rows, the
    // first five without runs. The sum is 64-bit because ymax may be INT_MAX.
    mNumRows = static_cast<long long>(ymax) + 1;
    mValid = xmax != xmin && ymax != ymin && mNumRows >= 1;
    if (!mValid) {
        // An empty box has its maximum one below its minimum, which INT_MIN could not give without
        // overflow.
        if (xmin != INT_MIN && ymin != INT_MIN)
            mBounds = Vell::BoundingBox(xmin, ymin, xmin - 1, ymin - 1);
        mNumRows = std::max(mNumRows, 0LL);
        return;
    }
    mBounds = Vell::BoundingBox(xmin, ymin, xmax, ymax);
    // Closes the outline so that buildEdgeTable can pair each vertex with the next. A clone
    // receives the closed list and adds nothing.
    if (vertices[0] != vertices[count - 1])
        mVertices.push_back(vertices[0]);
    mActive = new PolyList();
}

PolygonalClip::~PolygonalClip()
{
    deleteEdgeTable();
    delete mActive;
}

PolygonalClip::Operation PolygonalClip::operation() const { return mOperation; }

SpanProviderInterface* PolygonalClip::clone() const
{
    return new PolygonalClip(static_cast<int>(mVertices.size()), mVertices.data(), mOperation);
}

SpanProviderInterface::Mode PolygonalClip::mode() { return mOperation == Union ? SpanProviderInterface::Union : Intersect; }

void PolygonalClip::deleteEdgeTable()
{
    for (PolyList* list : mEdgeTable)
        delete list;
    mEdgeTable.clear();
    mEdgeRows.clear();
}

void PolygonalClip::buildEdgeTable()
{
    // Leftovers of an earlier pass go first, so begin() can be called again.
    deleteEdgeTable();
    while (PolyNode* node = mActive->last())
        delete mActive->remove(node);
    // Only rows where an edge starts get a list: the rows of a polygon may number 2^31.
    std::map<long long, PolyList*> lists;
    try {
        for (std::size_t i = 0; i + 1 < mVertices.size(); ++i) {
            int const x0 = CircleImp::roundAndClipToInt(mVertices[i].x);
            int const y0 = CircleImp::roundAndClipToInt(mVertices[i].y);
            int const x1 = CircleImp::roundAndClipToInt(mVertices[i + 1].x);
            int const y1 = CircleImp::roundAndClipToInt(mVertices[i + 1].y);
            // A horizontal edge has no rows to step through, and dy would be 0 as a divisor.
            if (y0 == y1)
                continue;
            auto* edge = new Edge(x0, y0, x1, y1);
            edge->clipMinYToZero();
            if (edge->maxY < 0 || edge->minY >= mNumRows) {
                delete edge;
                continue;
            }
            PolyList*& list = lists[edge->minY];
            if (list == nullptr)
                list = new PolyList();
            PolyNode* at = list->first();
            while (at != nullptr && static_cast<Edge*>(at)->x < edge->x)
                at = list->after(at);
            list->insertBefore(edge, at);
        }
    } catch (...) {
        for (auto& entry : lists)
            delete entry.second;
        throw;
    }
    mEdgeRows.reserve(lists.size());
    mEdgeTable.reserve(lists.size());
    // The map yields its rows in ascending order, so mNextList just has to move forward as rows
    // advance.
    for (auto& entry : lists) {
        mEdgeRows.push_back(entry.first);
        mEdgeTable.push_back(entry.second);
    }
    mNextList = 0;
}

void PolygonalClip::preUpdateActiveEdgeTable(long long row)
{
    if (mNextList < mEdgeTable.size() && mEdgeRows[mNextList] == row) {
        PolyList* list = mEdgeTable[mNextList];
        while (PolyNode* node = list->first()) {
            auto* edge = static_cast<Edge*>(list->remove(node));
            PolyNode* at = mActive->first();
            while (at != nullptr && static_cast<Edge*>(at)->x < edge->x)
                at = mActive->after(at);
            mActive->insertBefore(edge, at);
        }
        ++mNextList;
    }
    // An edge covers its rows up to but not including maxY, so a vertex where one edge ends and
    // the next begins counts once. The last row is exempt: the edges reaching it all end there,
    // and dropping them would leave it empty.
    if (row != mNumRows - 1) {
        PolyNode* node = mActive->first();
        while (node != nullptr) {
            PolyNode* next = mActive->after(node);
            if (static_cast<Edge*>(node)->maxY <= row)
                delete mActive->remove(node);
            node = next;
        }
    }
    mCursor = static_cast<Edge*>(mActive->first());
}

void PolygonalClip::postUpdateActiveEdgeTable()
{
    PolyNode* node = mActive->first();
    while (node != nullptr) {
        PolyNode* next = mActive->after(node);
        auto* edge = static_cast<Edge*>(node);
        edge->updateX();
        PolyNode* at = mActive->before(edge);
        // Insertion sort: the edges before this one are already stepped and in order, so it moves
        // left past larger x values or stays.
        if (at != nullptr && static_cast<Edge*>(at)->x > edge->x) {
            while (at != nullptr && static_cast<Edge*>(at)->x > edge->x)
                at = mActive->before(at);
            mActive->remove(edge);
            mActive->insertBefore(edge, at != nullptr ? mActive->after(at) : mActive->first());
        }
        node = next;
    }
}

void PolygonalClip::begin()
{
    mRowCounter = 0;
    mSpanCount = 0;
    mCursor = nullptr;
    if (!mValid)
        return;
    buildEdgeTable();
    preUpdateActiveEdgeTable(0);
    // Two crossings bound one run; an odd edge left over is not counted.
    mSpanCount = mActive->count() / 2;
}

void PolygonalClip::end() {}

bool PolygonalClip::nextRow()
{
    ++mRowCounter;
    // A polygon without area still counts through its rows, with no runs in them.
    if (!mValid)
        return mRowCounter < mNumRows;
    // Must precede taking in new edges, whose x is already that of their first row and would
    // otherwise be one step ahead.
    postUpdateActiveEdgeTable();
    if (mRowCounter >= mNumRows) {
        mCursor = nullptr;
        mSpanCount = 0;
        return false;
    }
    preUpdateActiveEdgeTable(mRowCounter);
    mSpanCount = mActive->count() / 2;
    return true;
}

// A ymax of INT_MAX makes 2^31 rows, one more than an int holds.
int PolygonalClip::numRows() { return static_cast<int>(std::min<long long>(mNumRows, INT_MAX)); }

bool PolygonalClip::getNextSpan(int& x, int& length)
{
    if (mCursor == nullptr) {
        x = 0;
        length = 0;
        return false;
    }
    auto const* pairEnd = static_cast<Edge*>(mActive->after(mCursor));
    long long const start = mCursor->x;
    x = static_cast<int>(std::clamp<long long>(start, INT_MIN, INT_MAX));
    if (pairEnd == nullptr) {
        mCursor = nullptr;
        return false;
    }
    mCursor = static_cast<Edge*>(mActive->after(pairEnd));
    int runX = 0;
    // Both end columns belong to the run: edges at 2, 5, 9 and 12 give runs at 2 and 9, each 4
    // long. If clampRun refuses a run, it is reported with length 0 and the call still returns
    // true, so later pairs of the row are reached.
    if (!clampRun(start, pairEnd->x - start + 1, runX, length))
        length = 0;
    x = runX;
    return true;
}

int PolygonalClip::numSpans() { return mSpanCount; }

Vell::BoundingBox const& PolygonalClip::bounds() const { return mBounds; }

} // namespace VellFilters
