// The watershed floods from the markers through one queue ordered by
// (value, arrival), the order of scikit-image's flood. Its heap leaves
// markers of equal value (all arriving at time 0) in an order that its
// sifting decides; here they leave in raster order, the order they were
// queued in. Only such ties can make the two differ.

#include "base/processWatershed.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <queue>
#include <unordered_map>
#include <vector>

#include "base/processDistance.h"
#include "regionParts.h"

namespace base {
namespace {

// A pixel waiting in the queue: the basin it would join, and whether it
// is a marker (queued before everything else).
struct Entry {
    std::uint32_t index;
    std::uint32_t label;
    bool marker;
};

// Pixels by (value, arrival): one first-in first-out list per distinct
// value, and a heap of the values that have a list. Arrival order within a
// value is the list's order, so no arrival number is stored, and the heap
// holds only the few values of the flood's front.
class LevelQueue {
public:
    bool Empty() const { return levels_.empty(); }

    void Push(double value, const Entry &entry)
    {
        const std::uint32_t node = NewNode(entry);
        const auto [found, added] = lists_.try_emplace(value, List{node, node});
        if (added) {
            levels_.push(value);
        } else {
            nodes_[found->second.tail].next = node;
            found->second.tail = node;
        }
    }

    Entry Pop()
    {
        const auto found = lists_.find(levels_.top());
        const std::uint32_t node = found->second.head;
        const Entry entry = nodes_[node].entry;
        if (node == found->second.tail) {
            lists_.erase(found);
            levels_.pop();
        } else {
            found->second.head = nodes_[node].next;
        }
        nodes_[node].next = free_;
        free_ = node;
        return entry;
    }

private:
    static constexpr std::uint32_t NONE = 0xffffffffU;
    struct Node {
        Entry entry;
        std::uint32_t next;
    };
    struct List {
        std::uint32_t head, tail;
    };

    std::uint32_t NewNode(const Entry &entry)
    {
        std::uint32_t node = free_;
        if (node == NONE) {
            node = static_cast<std::uint32_t>(nodes_.size());
            nodes_.push_back({entry, NONE});
        } else {
            free_ = nodes_[node].next;
            nodes_[node] = {entry, NONE};
        }
        return node;
    }

    std::vector<Node> nodes_;
    std::uint32_t free_ = NONE;
    std::unordered_map<double, List> lists_;
    std::priority_queue<double, std::vector<double>, std::greater<>> levels_;
};

// The image with a frame one pixel wide that is outside the mask, so that
// neighbours never leave the arrays.
struct Framed {
    int width;  // framed
    std::vector<double> values;
    std::vector<std::uint8_t> mask;
    std::vector<std::uint32_t> labels;
};

Framed Frame(const ImageView &values, std::span<const std::uint8_t> mask,
             std::span<const std::uint32_t> labels)
{
    const int width = values.width, height = values.height;
    const int fw = width + 2;
    const std::size_t size = static_cast<std::size_t>(fw) * static_cast<std::size_t>(height + 2);
    Framed framed{fw, std::vector<double>(size, 0.0), std::vector<std::uint8_t>(size, 0),
                  std::vector<std::uint32_t>(size, 0)};
    VisitSampleType(values.type, [&]<typename T>() {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const std::size_t in = static_cast<std::size_t>(y) * width + x;
                const std::size_t at = static_cast<std::size_t>(y + 1) * fw + x + 1;
                const bool inside = mask.empty() || mask[in] != 0;
                const auto v = static_cast<double>(values.At<T>(x, y, 0));
                framed.values[at] = std::isnan(v) ? std::numeric_limits<double>::infinity() : v;
                framed.mask[at] = inside;
                framed.labels[at] = inside ? labels[in] : 0;
            }
        }
    });
    return framed;
}

// True (and the pixel becomes part of a line) when the pixel's neighbours
// inside the mask hold two different labels, the first of them non-zero.
bool MeetsTwoBasins(Framed &f, std::span<const std::ptrdiff_t> offsets, std::size_t index)
{
    if (!f.mask[index]) {
        return true;
    }
    std::uint32_t first = 0;
    for (const std::ptrdiff_t offset : offsets) {
        const auto n = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(index) + offset);
        if (!f.mask[n]) {
            continue;
        }
        if (first == 0) {
            first = f.labels[n];
        } else if (f.labels[n] != 0 && f.labels[n] != first) {
            f.mask[index] = 0;
            return true;
        }
    }
    return false;
}

void Flood(Framed &f, int connectivity, bool lines)
{
    const std::ptrdiff_t w = f.width;
    const std::ptrdiff_t all[] = {-w, -1, 1, w, -w - 1, -w + 1, w - 1, w + 1};
    const std::span<const std::ptrdiff_t> offsets(all, connectivity == 8 ? 8 : 4);
    LevelQueue queue;
    for (std::size_t i = 0; i < f.labels.size(); ++i) {
        if (f.labels[i] != 0) {
            queue.Push(f.values[i], {static_cast<std::uint32_t>(i), f.labels[i], true});
        }
    }
    while (!queue.Empty()) {
        const Entry item = queue.Pop();
        if (lines) {
            // Lines need every neighbour settled, which is known only when
            // the pixel leaves the queue; it may have been queued twice.
            if (f.labels[item.index] != 0 && !item.marker) {
                continue;
            }
            if (MeetsTwoBasins(f, offsets, item.index)) {
                continue;
            }
            f.labels[item.index] = item.label;
        }
        for (const std::ptrdiff_t offset : offsets) {
            const auto n =
                static_cast<std::size_t>(static_cast<std::ptrdiff_t>(item.index) + offset);
            if (!f.mask[n] || f.labels[n] != 0) {
                continue;
            }
            if (!lines) {
                f.labels[n] = f.labels[item.index];
            }
            queue.Push(f.values[n], {static_cast<std::uint32_t>(n), item.label, false});
        }
    }
}

}  // namespace

void Watershed(const ImageView &values, std::span<const std::uint8_t> mask,
               std::span<std::uint32_t> labels, const WatershedOptions &options)
{
    const int width = values.width, height = values.height;
    Framed framed = Frame(values, mask, labels);
    Flood(framed, options.connectivity, options.lines);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            labels[static_cast<std::size_t>(y) * width + x] =
                framed.labels[static_cast<std::size_t>(y + 1) * framed.width + x + 1];
        }
    }
}

std::vector<toolkit::RegionPtr> LabelRegions(const ImageView &labels)
{
    struct Run {
        double label;
        std::int32_t row, x0, x1;
    };
    std::vector<Run> runs;
    VisitSampleType(labels.type, [&]<typename T>() {
        for (int y = 0; y < labels.height; ++y) {
            int x = 0;
            while (x < labels.width) {
                const auto v = static_cast<double>(labels.At<T>(x, y, 0));
                int end = x + 1;
                while (end < labels.width && static_cast<double>(labels.At<T>(end, y, 0)) == v) {
                    ++end;
                }
                if (v != 0 && !std::isnan(v)) {
                    runs.push_back({v, y, x, end});
                }
                x = end;
            }
        }
    });
    std::stable_sort(runs.begin(), runs.end(),
                     [](const Run &a, const Run &b) { return a.label < b.label; });
    std::vector<toolkit::RegionPtr> regions;
    parts::RegionAssembler assembler;
    for (std::size_t i = 0; i < runs.size();) {
        assembler.Clear();
        std::size_t j = i;
        for (; j < runs.size() && runs[j].label == runs[i].label; ++j) {
            assembler.Add(runs[j].row, runs[j].x0, runs[j].x1);
        }
        regions.push_back(assembler.Finish());
        i = j;
    }
    return regions;
}

std::vector<toolkit::RegionPtr> SplitParticle(const Base_Region &particle, double h,
                                              int connectivity)
{
    if (particle.nSpans == 0) {
        return {};
    }
    // The particle's box with a frame of background, so that its border
    // pixels are one pixel from the background.
    const int width = particle.width + 2, height = particle.height + 2;
    const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<std::uint8_t> inside(size, 0);
    for (std::int32_t row = 0; row < particle.height; ++row) {
        for (const Base_Span &s : parts::RowSpans(particle, row)) {
            auto *line = inside.data() + static_cast<std::size_t>(row + 1) * width;
            std::fill(line + (s.x0 - particle.x + 1), line + (s.x1 - particle.x + 1), 1);
        }
    }
    std::vector<double> distance(size);
    DistanceTransform(ViewOfSamples<std::uint8_t>(inside, width, height, SampleType::U8),
                      PlaneOfSamples<double>(distance, width, height, SampleType::F64), {});
    MaximaOptions maxima;
    maxima.h = h;
    std::vector<std::uint8_t> peaks =
        Maxima(ViewOfSamples<double>(distance, width, height, SampleType::F64), maxima);
    for (std::size_t i = 0; i < size; ++i) {
        peaks[i] = peaks[i] && inside[i];
    }
    std::vector<std::uint32_t> labels(size);
    const std::uint32_t count = LabelComponents(peaks, width, height, 8, labels);
    if (count < 2) {
        return {};
    }
    for (double &d : distance) {
        d = -d;
    }
    WatershedOptions flood;
    flood.connectivity = connectivity;
    Watershed(ViewOfSamples<double>(distance, width, height, SampleType::F64), inside, labels,
              flood);
    std::vector<parts::RegionAssembler> pieces(count);
    for (int y = 1; y + 1 < height; ++y) {
        const std::size_t at = static_cast<std::size_t>(y) * width;
        for (int x = 1; x + 1 < width;) {
            const std::uint32_t label = labels[at + x];
            int end = x + 1;
            while (end + 1 < width && labels[at + end] == label) {
                ++end;
            }
            if (label != 0) {
                pieces[label - 1].Add(particle.y + y - 1, particle.x + x - 1, particle.x + end - 1);
            }
            x = end;
        }
    }
    std::vector<toolkit::RegionPtr> regions;
    regions.reserve(count);
    for (const parts::RegionAssembler &piece : pieces) {
        regions.push_back(piece.Finish());
    }
    return regions;
}

}  // namespace base
