// Boundary tracing and the perimeter estimate (see base/regionShape.h): the
// outer boundary of each piece and the boundary of each hole are followed
// pixel by pixel over the piece's runs, and the chain through the boundary pixels'
// centres is cut into maximal digital straight segments whose lengths add
// up to the estimate.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "regionParts.h"

namespace base::parts {

namespace {

// Chain directions, clockwise on screen (y down): E SE S SW W NW N NE.
constexpr int DX[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int DY[8] = {0, 1, 1, 1, 0, -1, -1, -1};

// How much longer the true outline is than the centre chain, per loop.
const double LOOP_OFFSET = 2.0 * std::sqrt(2.0);

// Incremental recognition of a digital straight segment in the first
// octant (Debled-Rennesson and Reveillès, 1995): points (x, y) with x
// stepping by 1 and y by 0 or 1 lie on a naive digital line
// mu <= a x - b y < mu + b; each new point either stays on the line, widens
// it through the leaning points, or ends the segment.
class StraightSegment {
public:
    // Adds the next point, one step right and `up` (0 or 1) up; false when
    // the points are no longer a straight segment (the point is not kept).
    bool Extend(int up)
    {
        const Point m{last_.x + 1, last_.y + up};
        const int64_t r = a_ * m.x - b_ * m.y;
        if (r >= mu_ && r < mu_ + b_) {
            if (r == mu_) {
                upperLast_ = m;
            }
            if (r == mu_ + b_ - 1) {
                lowerLast_ = m;
            }
        } else if (r == mu_ - 1) {
            lowerFirst_ = lowerLast_;
            upperLast_ = m;
            a_ = m.y - upperFirst_.y;
            b_ = m.x - upperFirst_.x;
            mu_ = a_ * m.x - b_ * m.y;
        } else if (r == mu_ + b_) {
            upperFirst_ = upperLast_;
            lowerLast_ = m;
            a_ = m.y - lowerFirst_.y;
            b_ = m.x - lowerFirst_.x;
            mu_ = a_ * m.x - b_ * m.y - b_ + 1;
        } else {
            return false;
        }
        last_ = m;
        return true;
    }

private:
    struct Point {
        int64_t x = 0;
        int64_t y = 0;
    };
    int64_t a_ = 0, b_ = 1, mu_ = 0;
    Point last_, upperFirst_, upperLast_, lowerFirst_, lowerLast_;
};

// The number of codes from `start` on that form one digital straight
// segment: at most two directions, neighbours of each other, in an order
// the recognizer accepts.
size_t StraightRun(const std::vector<uint8_t> &codes, size_t start)
{
    const size_t n = codes.size();
    const uint8_t first = codes[start];
    size_t k = start;
    while (k < n && codes[k] == first) {
        ++k;
    }
    if (k == n) {
        return n - start;
    }
    uint8_t base = first;  // the code that steps right; base + 1 steps up
    if (codes[k] == ((first + 7) & 7)) {
        base = codes[k];
    } else if (codes[k] != ((first + 1) & 7)) {
        return k - start;
    }
    StraightSegment segment;
    size_t j = start;
    for (; j < n; ++j) {
        const int up = codes[j] == base ? 0 : codes[j] == ((base + 1) & 7) ? 1 : -1;
        if (up < 0 || !segment.Extend(up)) {
            break;
        }
    }
    return j - start;
}

// The length of the polygon through the ends of maximal straight segments
// taken greedily along the closed chain.
double StraightSegmentsLength(const std::vector<uint8_t> &codes)
{
    double length = 0.0;
    for (size_t i = 0; i < codes.size();) {
        const size_t run = StraightRun(codes, i);
        int64_t dx = 0, dy = 0;
        for (size_t k = i; k < i + run; ++k) {
            dx += DX[codes[k]];
            dy += DY[codes[k]];
        }
        length += std::hypot(static_cast<double>(dx), static_cast<double>(dy));
        i += run;
    }
    return length;
}

struct Run {
    int32_t row;
    int32_t x0;
    int32_t x1;
};

// One connected piece as its runs, row by row, so that tracing costs
// memory in proportion to the runs rather than to the bounding box (a thin
// diagonal piece across a large image has a huge box).
class Piece {
public:
    void Fill(const std::vector<Run> &runs)
    {
        runs_ = &runs;
        top_ = runs.front().row;
        rowStarts_.assign(static_cast<size_t>(runs.back().row - top_) + 2, 0);
        for (const Run &r : runs) {
            ++rowStarts_[static_cast<size_t>(r.row - top_) + 1];
        }
        for (size_t i = 1; i < rowStarts_.size(); ++i) {
            rowStarts_[i] += rowStarts_[i - 1];
        }
    }

    // Follows the outer boundary clockwise from the first pixel in raster
    // order; the chain code of the centres, empty for a lone pixel.
    const std::vector<uint8_t> &Trace()
    {
        chain_.clear();
        const int64_t firstX = runs_->front().x0, firstY = runs_->front().row;
        // The first pixel's neighbours W, NW, N and NE are background: start
        // as if it had been entered moving east.
        const int firstDirection = NextDirection(firstX, firstY, 0);
        if (firstDirection < 0) {
            return chain_;
        }
        int64_t x = firstX, y = firstY;
        int direction = firstDirection;
        for (;;) {
            chain_.push_back(static_cast<uint8_t>(direction));
            x += DX[direction];
            y += DY[direction];
            direction = NextDirection(x, y, direction);
            if (x == firstX && y == firstY && direction == firstDirection) {
                return chain_;
            }
        }
    }

private:
    std::span<const Run> RowRuns(int64_t y) const
    {
        const int64_t row = y - top_;
        if (row < 0 || row + 1 >= static_cast<int64_t>(rowStarts_.size())) {
            return {};
        }
        return {runs_->data() + rowStarts_[row], rowStarts_[row + 1] - rowStarts_[row]};
    }

    static bool InRuns(std::span<const Run> runs, int64_t x)
    {
        if (runs.size() > 8) {
            // the last run starting at or before x
            const auto after = std::upper_bound(runs.begin(), runs.end(), x,
                                                [](int64_t v, const Run &r) { return v < r.x0; });
            return after != runs.begin() && x < std::prev(after)->x1;
        }
        for (const Run &r : runs) {
            if (x < r.x0) {
                return false;
            }
            if (x < r.x1) {
                return true;
            }
        }
        return false;
    }

    // Moore neighbour search: arriving in `direction`, the neighbours are
    // tried clockwise from the first one not known to be background.
    int NextDirection(int64_t x, int64_t y, int direction) const
    {
        const std::span<const Run> rows[3] = {RowRuns(y - 1), RowRuns(y), RowRuns(y + 1)};
        const int start = (direction + 7 - (direction & 1)) & 7;
        for (int i = 0; i < 8; ++i) {
            const int d = (start + i) & 7;
            if (InRuns(rows[DY[d] + 1], x + DX[d])) {
                return d;
            }
        }
        return -1;
    }

    const std::vector<Run> *runs_ = nullptr;
    int64_t top_ = 0;
    std::vector<size_t> rowStarts_;
    std::vector<uint8_t> chain_;
};

// The runs of each piece of a span list, pieces in label order.
std::vector<std::vector<Run>> RunsByPiece(const SpanRows &rows, const SpanLabels &labels,
                                          const std::vector<bool> *keep)
{
    std::vector<std::vector<Run>> pieces(labels.count);
    for (size_t row = 0; row < rows.Rows(); ++row) {
        for (size_t i = rows.rowStarts[row]; i < rows.rowStarts[row + 1]; ++i) {
            const uint32_t piece = labels.label[i];
            if (keep == nullptr || (*keep)[piece]) {
                pieces[piece].push_back(
                    {rows.top + static_cast<int32_t>(row), rows.spans[i].x0, rows.spans[i].x1});
            }
        }
    }
    return pieces;
}

double LoopsLength(const std::vector<std::vector<Run>> &pieces, Piece &piece)
{
    double length = 0.0;
    for (const std::vector<Run> &runs : pieces) {
        if (!runs.empty()) {
            piece.Fill(runs);
            length += StraightSegmentsLength(piece.Trace()) + LOOP_OFFSET;
        }
    }
    return length;
}

}  // namespace

double BoundaryPerimeter(const Base_Region &region, int connectivity)
{
    if (region.nSpans == 0) {
        return 0.0;
    }
    const SpanRows rows = RowsOf(region);
    Piece piece;
    double length = LoopsLength(RunsByPiece(rows, LabelSpans(rows, connectivity), nullptr), piece);
    const int32_t x0 = region.x, x1 = region.x + region.width;
    const Gaps gaps = RowGaps(rows, x0, x1);
    const SpanRows gapRows = gaps.Rows(region.y);
    const SpanLabels gapLabels = LabelSpans(gapRows, 12 - connectivity);
    const std::vector<bool> holes = HolePieces(gaps, gapLabels, x0, x1);
    if (std::find(holes.begin(), holes.end(), true) != holes.end()) {
        length += LoopsLength(RunsByPiece(gapRows, gapLabels, &holes), piece);
    }
    return length;
}

}  // namespace base::parts
