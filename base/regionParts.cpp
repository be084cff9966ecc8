// Span assembly and union-find labelling over runs, shared by the region
// geometry modules.

#include "regionParts.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace base::parts {

namespace {

template <typename T>
toolkit::MallocPtr<T> MallocCopy(std::span<const T> items)
{
    // At least one byte is requested, so an empty copy gets a real pointer. A null from malloc
    // then always means failure.
    toolkit::MallocPtr<T> copy(
        static_cast<T *>(std::malloc(std::max<size_t>(items.size_bytes(), 1))));
    if (!copy) {
        throw std::bad_alloc();
    }
    // memcpy is skipped for empty input, whose data() may be null.
    if (!items.empty()) {
        std::memcpy(copy.get(), items.data(), items.size_bytes());
    }
    return copy;
}

// Joins each span of row `current` with the spans of row `previous` it
// touches. `reach` is 1 when diagonal neighbours count (8-connectivity):
// spans touch when one starts at most `reach` past the other's end.
void JoinRows(Forest &forest, std::span<const Base_Span> spans, size_t previousBegin,
              size_t previousEnd, size_t currentBegin, size_t currentEnd, int32_t reach)
{
    // Both rows are sorted, so j only moves forward. A previous span ending too far left of this
    // span cannot touch any later current span either.
    size_t j = previousBegin;
    for (size_t i = currentBegin; i < currentEnd; ++i) {
        const Base_Span a = spans[i];
        // With reach 0, previous [2, 5) and current [5, 7) only meet at a corner and are skipped
        // (5 <= 5). With reach 1, 6 <= 5 fails and they join diagonally.
        while (j < previousEnd && spans[j].x1 + reach <= a.x0) {
            ++j;
        }
        // The scan starts at j without moving it, because one previous span can touch several
        // current spans.
        for (size_t k = j; k < previousEnd && spans[k].x0 < a.x1 + reach; ++k) {
            forest.Join(static_cast<uint32_t>(k), static_cast<uint32_t>(i));
        }
    }
}

}  // namespace

void RegionAssembler::Add(int32_t row, int32_t x0, int32_t x1)
{
    // The first Add after construction or Clear sets the top row.
    if (rowStarts_.empty()) {
        top_ = row;
        rowStarts_.push_back(0);
    }
    // Opens every row up to `row`, each starting at the current span count, so skipped rows stay
    // empty. With top_ 3 and only row 3 open, Add on row 5 opens rows 4 and 5.
    while (top_ + static_cast<int64_t>(rowStarts_.size()) - 1 < row) {
        rowStarts_.push_back(spans_.size());
    }
    const bool sameRow = rowStarts_.back() < spans_.size();
    // Merges a span that touches or overlaps the last one on the row: [2, 5) then [5, 8) gives [2,
    // 8). The max keeps a contained span from shrinking it.
    if (sameRow && spans_.back().x1 >= x0) {
        spans_.back().x1 = std::max(spans_.back().x1, x1);
    } else {
        spans_.push_back({x0, x1});
    }
}

void RegionAssembler::Clear()
{
    rowStarts_.clear();
    spans_.clear();
}

toolkit::RegionPtr RegionAssembler::Finish() const
{
    // calloc zeroes the struct, so an empty assembler yields a region with no spans and null
    // arrays.
    toolkit::RegionPtr region(static_cast<Base_Region *>(std::calloc(1, sizeof(Base_Region))));
    if (!region) {
        throw std::bad_alloc();
    }
    if (spans_.empty()) {
        return region;
    }
    std::vector<size_t> index = rowStarts_;
    index.push_back(spans_.size());
    // Trailing rows that received no span are not rows of the region.
    while (index.size() > 2 && index[index.size() - 2] == index.back()) {
        index.pop_back();
    }
    int32_t left = spans_.front().x0, right = spans_.front().x1;
    for (const Base_Span &s : spans_) {
        left = std::min(left, s.x0);
        right = std::max(right, s.x1);
    }
    // Each copy stays owned by its MallocPtr until both succeed. If the second allocation throws,
    // the first is freed.
    auto spans = MallocCopy(std::span<const Base_Span>(spans_));
    auto rows = MallocCopy(std::span<const size_t>(index));
    region->spans = spans.release();
    region->rowStarts = rows.release();
    region->nSpans = spans_.size();
    region->x = left;
    region->y = top_;
    region->width = right - left;
    region->height = static_cast<int32_t>(index.size() - 1);
    return region;
}

SpanLabels LabelSpans(const SpanRows &rows, int connectivity)
{
    // Any connectivity other than 8 is treated as 4 here.
    const int32_t reach = connectivity == 8 ? 1 : 0;
    Forest forest(rows.spans.size());
    for (size_t row = 1; row < rows.Rows(); ++row) {
        JoinRows(forest, rows.spans, rows.rowStarts[row - 1], rows.rowStarts[row],
                 rows.rowStarts[row], rows.rowStarts[row + 1], reach);
    }
    // Roots precede their members (a root is its piece's smallest span), so
    // one pass in order numbers the pieces and labels every span.
    SpanLabels labels;
    labels.label.resize(rows.spans.size());
    for (size_t i = 0; i < labels.label.size(); ++i) {
        const uint32_t root = forest.Find(static_cast<uint32_t>(i));
        // For spans 0, 1, 2 where 2 is joined to 0, span 0 opens piece 0, span 1 piece 1, and span
        // 2 copies label 0; the count is 2.
        labels.label[i] = root == i ? labels.count++ : labels.label[root];
    }
    return labels;
}

Gaps RowGaps(const SpanRows &rows, int32_t x0, int32_t x1)
{
    Gaps gaps;
    gaps.rowStarts.reserve(rows.Rows() + 1);
    gaps.rowStarts.push_back(0);
    for (size_t row = 0; row < rows.Rows(); ++row) {
        // Each row starts scanning at x0 and records a gap wherever the next span begins past the
        // last end. With x0 0, x1 10 and spans [2, 4), [6, 9), the gaps are [0, 2), [4, 6) and [9,
        // 10).
        int32_t at = x0;
        for (size_t i = rows.rowStarts[row]; i < rows.rowStarts[row + 1]; ++i) {
            if (rows.spans[i].x0 > at) {
                gaps.spans.push_back({at, rows.spans[i].x0});
            }
            at = rows.spans[i].x1;
        }
        if (at < x1) {
            gaps.spans.push_back({at, x1});
        }
        // Every region row gets a gap row, even an empty one, so gap rows line up with region
        // rows.
        gaps.rowStarts.push_back(gaps.spans.size());
    }
    return gaps;
}

std::vector<bool> HolePieces(const Gaps &gaps, const SpanLabels &labels, int32_t x0, int32_t x1)
{
    std::vector<bool> hole(labels.count, true);
    const size_t rows = gaps.rowStarts.size() - 1;
    for (size_t row = 0; row < rows; ++row) {
        for (size_t i = gaps.rowStarts[row]; i < gaps.rowStarts[row + 1]; ++i) {
            // A gap in the top or bottom row, or one touching the box's left or right edge,
            // reaches the border. Its whole piece is then not a hole.
            const bool edgeRow = row == 0 || row + 1 == rows;
            if (edgeRow || gaps.spans[i].x0 == x0 || gaps.spans[i].x1 == x1) {
                hole[labels.label[i]] = false;
            }
        }
    }
    return hole;
}

}  // namespace base::parts
