// Passes rows through unchanged and attaches to each the runs left valid by a set of clip shapes.
#include "VellFilters/SpanFilter.h"

#include <algorithm>

namespace VellFilters {

SpanFilter::SpanFilter(Vell::RowProviderInterface* input)
    : mProviders(), mWidth(0), mHeight(0), mRow(0), mNoInside(true), mRowList(false), mHead(nullptr),
      mTail(nullptr), mSpanCount(0), mCursor(0), mScratch()
{
    if (input == nullptr || !connectInput(input))
        return;
    Vell::Size const size = input->size();
    init(size);
    mWidth = std::max(size.width, 0);
    mHeight = std::max(size.height, 0);
}

SpanFilter::~SpanFilter()
{
    deleteSpanList();
    for (SpanProvider& entry : mProviders)
        delete entry.provider;
}

void SpanFilter::appendSpanProvider(SpanProviderInterface const& provider, Vell::Offset offset, Operation op)
{
    SpanProvider entry;
    entry.provider = provider.clone();
    entry.offset = offset;
    entry.operation = op;
    entry.active = false;
    try {
        entry.mode = entry.provider->mode();
        mProviders.push_back(entry);
    } catch (...) {
        delete entry.provider;
        throw;
    }
    if (op == Inside)
        mNoInside = false;
    if (offset.y < 0) {
        // The provider began above the first row: filter row r is its row r - offset.y.
        SpanProvider& added = mProviders.back();
        added.provider->begin();
        added.active = true;
        long long const skip = -static_cast<long long>(offset.y) - 1;
        for (long long i = 0; i < skip && added.active; ++i) {
            added.active = added.provider->nextRow();
            if (!added.active)
                added.provider->end();
        }
    }
}

bool SpanFilter::startOrAdvance(SpanProvider& entry)
{
    if (entry.active) {
        entry.active = entry.provider->nextRow();
        if (!entry.active)
            entry.provider->end();
    } else if (entry.offset.y == mRow) {
        entry.active = true;
        entry.provider->begin();
    }
    return entry.active;
}

void SpanFilter::gatherProviderSpans(SpanProvider& entry)
{
    mScratch.clear();
    SpanProviderInterface& provider = *entry.provider;
    bool const outside = entry.operation == Outside;
    long long const width = mWidth;
    long long previousEnd = 0;
    int const n = provider.numSpans();
    for (int i = 0; i < n; ++i) {
        int px = 0;
        int plength = 0;
        if (!provider.getNextSpan(px, plength))
            continue;
        long long x = static_cast<long long>(px) + entry.offset.x;
        long long const e = x + plength;
        if (e <= 0 || x >= width || plength <= 0)
            continue;
        x = std::max(x, 0LL);
        long long const length = std::min(e, width) - x;
        if (!outside) {
            mScratch.push_back(Span{static_cast<int>(x), static_cast<int>(x + length - 1), nullptr});
        } else if (x == 0) {
            previousEnd = std::max(previousEnd, length - 1);
        } else if (x < previousEnd) {
            // A run reaching back into the runs before it leaves no gap; one would run backwards.
            previousEnd = std::max(previousEnd, x + length - 1);
        } else {
            // The gap takes one column of each neighbouring run.
            mScratch.push_back(Span{static_cast<int>(previousEnd), static_cast<int>(x), nullptr});
            previousEnd = x + length - 1;
        }
        if (x + length >= width)
            break;
    }
    if (outside && previousEnd < width)
        mScratch.push_back(Span{static_cast<int>(previousEnd), static_cast<int>(width - 1), nullptr});
}

void SpanFilter::collateProviderSpans(int index)
{
    gatherProviderSpans(mProviders[static_cast<std::size_t>(index)]);
    for (Span const& span : mScratch)
        appendToList(newSpan(span.start, span.end));
}

void SpanFilter::getNextRow(Vell::DataBuffer& row)
{
    input(0)->getNextRow(row);
    deleteSpanList();
    mSpanCount = 0;
    mCursor = 0;
    mRowList = false;
    bool cleared = false;
    bool first = true;
    for (std::size_t i = 0; i < mProviders.size(); ++i) {
        SpanProvider& entry = mProviders[i];
        bool const active = startOrAdvance(entry);
        if (cleared)
            continue;
        if (!active) {
            if (entry.operation == Inside && entry.mode == SpanProviderInterface::Intersect) {
                // An inside shape that does not reach this row leaves nothing of it.
                deleteSpanList();
                mSpanCount = 0;
                cleared = true;
            }
            continue;
        }
        if (first) {
            collateProviderSpans(static_cast<int>(i));
            mRowList = true;
            first = false;
        } else {
            gatherProviderSpans(entry);
            mergeSpan(entry.mode, static_cast<int>(mScratch.size()), mScratch.data());
        }
    }
    if (!cleared && !mRowList && mNoInside)
        mSpanCount = 1;
    ++mRow;
}

int SpanFilter::rowsRemaining() { return std::max(mHeight - mRow, 0); }

Vell::Size SpanFilter::size() const { return Vell::Size(mWidth, mHeight); }

bool SpanFilter::hasSpanInfo() const { return !mProviders.empty(); }

int SpanFilter::numSpans() { return mSpanCount; }

bool SpanFilter::getNextSpan(int& x, int& length)
{
    int const index = mCursor++;
    if (index < 0 || index >= mSpanCount)
        return false;
    if (mHead == nullptr) {
        x = 0;
        length = mWidth;
        return true;
    }
    Span const* span = mHead;
    for (int i = 0; i < index && span != nullptr; ++i)
        span = span->next;
    if (span == nullptr)
        return false;
    x = span->start;
    length = span->end - span->start + 1;
    return true;
}

void SpanFilter::restartSpans() { mCursor = 0; }

void SpanFilter::mergeSpan(SpanProviderInterface::Mode mode, int count, Span const* spans)
{
    if (mode != SpanProviderInterface::Intersect) {
        for (int i = 0; i < count; ++i) {
            int const s = spans[i].start;
            int const e = spans[i].end;
            Span* before = nullptr;
            Span* list = mHead;
            while (list != nullptr && list->end < s) {
                before = list;
                list = list->next;
            }
            if (list == nullptr) {
                appendToList(newSpan(s, e));
                continue;
            }
            if (s < list->start) {
                if (e < list->start) {
                    insertSpanIntoList(newSpan(s, e), before);
                    continue;
                }
                list->start = s;
            }
            if (e <= list->end)
                continue;
            while (list->next != nullptr && list->next->start < e) {
                list->end = list->next->end;
                removeSpanFromList(list->next, list);
            }
            list->end = std::max(list->end, e);
        }
        return;
    }

    if (count <= 0) {
        clearToEnd(0);
        return;
    }
    Span* before = nullptr;
    Span* list = mHead;
    int p = 0;
    while (list != nullptr && p < count) {
        Span const& cut = spans[p];
        if (list->end <= cut.start) {
            Span* next = list->next;
            removeSpanFromList(list, before);
            list = next;
            continue;
        }
        if (list->start >= cut.end) {
            ++p;
            continue;
        }
        list->start = std::max(list->start, cut.start);
        if (list->end <= cut.end) {
            before = list;
            list = list->next;
        } else {
            Span* rest = newSpan(cut.end + 1, list->end);
            insertSpanIntoList(rest, list);
            list->end = cut.end;
            ++p;
            before = list;
            list = rest;
        }
    }
    while (list != nullptr) {
        Span* next = list->next;
        removeSpanFromList(list, before);
        list = next;
    }
}

SpanFilter::Span* SpanFilter::newSpan(int start, int end) { return new Span{start, end, nullptr}; }

void SpanFilter::insertSpanIntoList(Span* span, Span* after)
{
    if (after == nullptr) {
        span->next = mHead;
        mHead = span;
    } else {
        span->next = after->next;
        after->next = span;
    }
    if (span->next == nullptr)
        mTail = span;
    ++mSpanCount;
}

void SpanFilter::removeSpanFromList(Span* span, Span* before)
{
    if (before == nullptr)
        mHead = span->next;
    else
        before->next = span->next;
    if (mTail == span)
        mTail = before;
    delete span;
    --mSpanCount;
}

void SpanFilter::appendToList(Span* span)
{
    span->next = nullptr;
    if (mTail == nullptr)
        mHead = span;
    else
        mTail->next = span;
    mTail = span;
    ++mSpanCount;
}

void SpanFilter::clearToEnd(int x)
{
    Span* before = nullptr;
    Span* span = mHead;
    while (span != nullptr) {
        Span* next = span->next;
        if (span->start >= x)
            removeSpanFromList(span, before);
        else
            before = span;
        span = next;
    }
}

void SpanFilter::deleteSpanList()
{
    while (mHead != nullptr) {
        Span* next = mHead->next;
        delete mHead;
        mHead = next;
    }
    mTail = nullptr;
}

} // namespace VellFilters
