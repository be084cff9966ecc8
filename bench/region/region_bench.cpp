// Region library against the brute-force methods it replaces, on a
// 2000 x 2000 grid, for two 10,000-vertex random polygons:
//   star  vertices at sorted random angles and independent random radii:
//         a hedgehog of needles, many thinner than a pixel (about 155 spans
//         a row, 118,000 outline loops); the stress case;
//   blob  the same with a smooth random radius (a sum of random waves):
//         one concave piece, the typical case.
// Groups:
//   fill_*      filling the polygon into a region and tracing its outlines,
//               against testing every pixel centre with the even-odd
//               point-in-polygon test;
//   contains_*  1,000,000 Base_RegionContains calls, against the even-odd
//               point-in-polygon test of the same points on the same polygon;
//   fill_scribble  the sweep's worst input, 10,000 uniformly random vertices
//               (an edge soup whose rows cross thousands of edges); no
//               reference.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "base/polygon.h"
#include "base/region.h"
#include "owned.h"

namespace {

constexpr int GRID = 2000;
constexpr int VERTICES = 10000;
constexpr int QUERIES = 1000000;

using toolkit::PolygonPtr;
using toolkit::RegionPtr;

PolygonPtr MakePolygon(const std::vector<Base_Point> &points)
{
    PolygonPtr polygon(Base_PolygonCreate());
    for (const Base_Point &p : points) {
        Base_PolygonAddPoint(polygon.get(), &p);
    }
    return polygon;
}

// VERTICES points at sorted random angles around the grid's centre, each at
// the distance that radiusAt gives for its angle.
template <typename Radius>
std::vector<Base_Point> RadialPoints(std::mt19937 &rng, Radius radiusAt)
{
    std::uniform_real_distribution<double> angle(0, 2 * M_PI);
    std::vector<double> angles(VERTICES);
    for (double &a : angles) {
        a = angle(rng);
    }
    std::sort(angles.begin(), angles.end());
    std::vector<Base_Point> result;
    for (double a : angles) {
        const double r = radiusAt(a);
        result.push_back({static_cast<int16_t>(std::lround(1000 + r * std::cos(a))),
                          static_cast<int16_t>(std::lround(1000 + r * std::sin(a)))});
    }
    return result;
}

// A simple, strongly concave polygon: random radii.
const std::vector<Base_Point> &StarPoints()
{
    static const std::vector<Base_Point> points = [] {
        std::mt19937 rng(2024);
        std::uniform_real_distribution<double> radius(200, 999);
        return RadialPoints(rng, [&](double) { return radius(rng); });
    }();
    return points;
}

// Radius 600 plus twenty waves of random phase and falling amplitude:
// smooth, concave, simple.
const std::vector<Base_Point> &BlobPoints()
{
    static const std::vector<Base_Point> points = [] {
        std::mt19937 rng(4048);
        std::uniform_real_distribution<double> angle(0, 2 * M_PI);
        double amplitude[21] = {}, phase[21] = {};
        for (int k = 1; k <= 20; ++k) {
            amplitude[k] = std::uniform_real_distribution<double>(0, 250.0 / k)(rng);
            phase[k] = angle(rng);
        }
        return RadialPoints(rng, [&](double a) {
            double r = 600;
            for (int k = 1; k <= 20; ++k) {
                r += amplitude[k] * std::sin(k * a + phase[k]);
            }
            return std::clamp(r, 50.0, 999.0);
        });
    }();
    return points;
}

const std::vector<Base_Point> &ScribblePoints()
{
    static const std::vector<Base_Point> points = [] {
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> coord(0, GRID);
        std::vector<Base_Point> result(VERTICES);
        for (Base_Point &p : result) {
            p = {static_cast<int16_t>(coord(rng)), static_cast<int16_t>(coord(rng))};
        }
        return result;
    }();
    return points;
}

// The classic even-odd point-in-polygon test, written so that the compiler
// can vectorise it: edge constants hoisted into arrays, crossings counted
// without branches. A fair, fast baseline.
class PointInPolygon {
public:
    explicit PointInPolygon(const std::vector<Base_Point> &points)
    {
        for (size_t i = 0, j = points.size() - 1; i < points.size(); j = i++) {
            const float xi = points[i].x, yi = points[i].y, xj = points[j].x, yj = points[j].y;
            if (yi == yj) {
                continue;
            }
            y0_.push_back(yi);
            y1_.push_back(yj);
            x0_.push_back(xi);
            slope_.push_back((xj - xi) / (yj - yi));
        }
    }
    bool Inside(float px, float py) const
    {
        const size_t n = y0_.size();
        const float *y0 = y0_.data(), *y1 = y1_.data(), *x0 = x0_.data(), *slope = slope_.data();
        int crossings = 0;
        for (size_t e = 0; e < n; ++e) {
            crossings += ((y0[e] > py) != (y1[e] > py)) & (px < x0[e] + (py - y0[e]) * slope[e]);
        }
        return crossings & 1;
    }

private:
    std::vector<float> y0_, y1_, x0_, slope_;
};

void BM_FillAndTrace(benchmark::State &state, const std::vector<Base_Point> &points)
{
    const PolygonPtr polygon = MakePolygon(points);
    int64_t area = 0;
    for (auto _ : state) {
        const RegionPtr region(Base_RegionFromPolygon(polygon.get()));
        Base_Polygon **outlines = Base_RegionToPolygons(region.get());
        area = Base_RegionArea(region.get());
        benchmark::DoNotOptimize(outlines);
        Base_PolygonsFree(outlines);
    }
    state.counters["pixels"] = static_cast<double>(area);
}

void BM_FillOnly(benchmark::State &state)
{
    const PolygonPtr polygon = MakePolygon(StarPoints());
    for (auto _ : state) {
        const RegionPtr region(Base_RegionFromPolygon(polygon.get()));
        benchmark::DoNotOptimize(region.get());
    }
}

void BM_TraceOnly(benchmark::State &state)
{
    const RegionPtr region(Base_RegionFromPolygon(MakePolygon(StarPoints()).get()));
    for (auto _ : state) {
        Base_Polygon **outlines = Base_RegionToPolygons(region.get());
        benchmark::DoNotOptimize(outlines);
        Base_PolygonsFree(outlines);
    }
}

void BM_BruteForceFill(benchmark::State &state, const std::vector<Base_Point> &points)
{
    const PointInPolygon test(points);
    std::vector<uint8_t> raster(static_cast<size_t>(GRID) * GRID);
    for (auto _ : state) {
        for (int y = 0; y < GRID; ++y) {
            for (int x = 0; x < GRID; ++x) {
                raster[static_cast<size_t>(y) * GRID + x] = test.Inside(x + 0.5f, y + 0.5f);
            }
        }
        benchmark::DoNotOptimize(raster.data());
    }
    state.counters["pixels"] = static_cast<double>(std::count(raster.begin(), raster.end(), 1));
    state.SetLabel("ref");
}

struct Query {
    int x, y;
};

const std::vector<Query> &Queries()
{
    static const std::vector<Query> queries = [] {
        std::mt19937 rng(99);
        std::uniform_int_distribution<int> coord(0, GRID - 1);
        std::vector<Query> result(QUERIES);
        for (Query &q : result) {
            q = {coord(rng), coord(rng)};
        }
        return result;
    }();
    return queries;
}

void BM_RegionContains(benchmark::State &state, const std::vector<Base_Point> &points)
{
    const RegionPtr region(Base_RegionFromPolygon(MakePolygon(points).get()));
    int64_t hits = 0;
    for (auto _ : state) {
        hits = 0;
        for (const Query &q : Queries()) {
            hits += Base_RegionContains(region.get(), q.x, q.y);
        }
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = static_cast<double>(hits);
}

void BM_PointInPolygon(benchmark::State &state, const std::vector<Base_Point> &points)
{
    const PointInPolygon test(points);
    int64_t hits = 0;
    for (auto _ : state) {
        hits = 0;
        for (const Query &q : Queries()) {
            hits += test.Inside(q.x + 0.5f, q.y + 0.5f);
        }
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = static_cast<double>(hits);
    state.SetLabel("ref");
}

// The brute-force cases take many seconds per run: one iteration per
// repetition, and two repetitions so that a median is still reported.
#define REFERENCE(bench, group, points)     \
    BENCHMARK_CAPTURE(bench, group, points) \
        ->Name(group)                       \
        ->Unit(benchmark::kMillisecond)     \
        ->Iterations(1)                     \
        ->Repetitions(2)
#define MEASURED(bench, group, points) \
    BENCHMARK_CAPTURE(bench, group, points)->Name(group)->Unit(benchmark::kMillisecond)

REFERENCE(BM_BruteForceFill, "fill_star/brute_force_centres", StarPoints());
MEASURED(BM_FillAndTrace, "fill_star/region_fill_and_trace", StarPoints());
BENCHMARK(BM_FillOnly)->Name("fill_star/region_fill_only")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TraceOnly)->Name("fill_star/region_trace_only")->Unit(benchmark::kMillisecond);
REFERENCE(BM_PointInPolygon, "contains_star/point_in_polygon", StarPoints());
MEASURED(BM_RegionContains, "contains_star/region_contains", StarPoints());

REFERENCE(BM_BruteForceFill, "fill_blob/brute_force_centres", BlobPoints());
MEASURED(BM_FillAndTrace, "fill_blob/region_fill_and_trace", BlobPoints());
REFERENCE(BM_PointInPolygon, "contains_blob/point_in_polygon", BlobPoints());
MEASURED(BM_RegionContains, "contains_blob/region_contains", BlobPoints());

MEASURED(BM_FillAndTrace, "fill_scribble/region_fill_and_trace", ScribblePoints());

}  // namespace

BENCHMARK_MAIN();
