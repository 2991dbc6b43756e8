// Passes rows through unchanged and attaches to each the runs left valid by a set of clip shapes.
#ifndef VELLFILTERS_SPANFILTER_H
#define VELLFILTERS_SPANFILTER_H

#include "VellFilters/SpanProviderInterface.h"

#include "Vell/DataBuffer.h"
#include "Vell/Geometry.h"
#include "Vell/ImageFilter.h"

#include <cstdint>
#include <vector>

namespace VellFilters {

class SpanFilter : public Vell::ImageFilter {
public:
    // Whether a provider's runs are used as given or their complement within the row. Values
    // other than these two are taken as Inside, except that only Inside itself counts where an
    // inside provider is asked for.
    enum Operation : std::int32_t { Outside = 0, Inside = 1 };

    struct SpanProvider {
        SpanProviderInterface* provider = nullptr;
        SpanProviderInterface::Mode mode = SpanProviderInterface::Union;
        Operation operation = Inside;
        Vell::Offset offset;
        bool active = false;
    };

    // One valid run, both columns included; the list is kept in ascending order of start.
    struct Span {
        int start;
        int end;
        Span* next;
    };

    // Takes ownership of the input.
    explicit SpanFilter(Vell::RowProviderInterface* input);
    ~SpanFilter() override;

    // The filter works on a clone; the caller keeps its provider.
    void appendSpanProvider(SpanProviderInterface const& provider, Vell::Offset offset, Operation op);

    void getNextRow(Vell::DataBuffer& row) override;
    int rowsRemaining() override;
    Vell::Size size() const override;
    bool hasSpanInfo() const override;
    int numSpans() override;
    bool getNextSpan(int& x, int& length) override;
    void restartSpans() override;

private:
    // Starts the entry on its first row or moves it one row on; answers whether it is active.
    bool startOrAdvance(SpanProvider& entry);
    // The entry's runs on this row, cut to the row and complemented for Outside, into mScratch.
    void gatherProviderSpans(SpanProvider& entry);
    void collateProviderSpans(int index);
    void mergeSpan(SpanProviderInterface::Mode mode, int count, Span const* spans);
    Span* newSpan(int start, int end);
    void insertSpanIntoList(Span* span, Span* after);
    void removeSpanFromList(Span* span, Span* before);
    void appendToList(Span* span);
    void clearToEnd(int x);
    void deleteSpanList();

    std::vector<SpanProvider> mProviders;
    std::int32_t mWidth;
    std::int32_t mHeight;
    std::int32_t mRow;
    bool mNoInside;
    bool mRowList;
    Span* mHead;
    Span* mTail;
    std::int32_t mSpanCount;
    std::int32_t mCursor;
    std::vector<Span> mScratch;
};

} // namespace VellFilters

#endif
