// MatrixEvCompose (D = E^T E with the plain loop's summation order) against
// that plain i-j-k loop and against BLAS dsyrk, which fills one triangle
// only and is free to sum in any order.  "dsyrk" is each size's reference.
#include "matrix.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "matrix_benchutil.h"

extern "C" void dsyrk_(const char *uplo, const char *trans, const int *n, const int *k,
                       const double *alpha, const double *a, const int *lda, const double *beta,
                       double *c, const int *ldc, size_t uplo_len, size_t trans_len);

namespace {

struct Operands {
    Matrix *e, *d;
    explicit Operands(int n) : e(MatrixCreate(n, n)), d(MatrixCreate(n, n))
    {
        std::mt19937 gen(n);
        std::uniform_real_distribution<double> dist(-1.0, 1.0);
        for (int i = 0; i < e->len; ++i)
            e->data[i] = dist(gen);
    }
    ~Operands()
    {
        MatrixFree(e);
        MatrixFree(d);
    }
};

void Compose(benchmark::State &state, int size)
{
    Operands o(size);
    for (auto _ : state) {
        MatrixEvCompose(o.e, o.d);
        benchmark::DoNotOptimize(o.d->data);
    }
}

void Naive(benchmark::State &state, int size)
{
    Operands o(size);
    const int n = o.e->cols;
    for (auto _ : state) {
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                double s = 0.0;
                for (int k = 0; k < o.e->rows; ++k)
                    s += o.e->rowPtr[k][i] * o.e->rowPtr[k][j];
                o.d->rowPtr[i][j] = s;
            }
        benchmark::DoNotOptimize(o.d->data);
    }
}

void Dsyrk(benchmark::State &state, int size)
{
    Operands o(size);
    const int n = o.e->cols, k = o.e->rows;
    const double one = 1.0, zero = 0.0;
    for (auto _ : state) {
        // Row-major E is column-major E^T (n x k): C = E^T E.
        dsyrk_("U", "N", &n, &k, &one, o.e->data, &n, &zero, o.d->data, &n, 1, 1);
        benchmark::DoNotOptimize(o.d->data);
    }
    state.SetLabel("ref");
}

void RegisterAll()
{
    for (int n : {256, 1024}) {
        const std::string prefix = "MatrixEvCompose.n" + std::to_string(n) + "/";
        benchmark::RegisterBenchmark((prefix + "wrapper").c_str(), Compose, n)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((prefix + "naive").c_str(), Naive, n)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((prefix + "dsyrk").c_str(), Dsyrk, n)
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    RegisterAll();
    return RunRegisteredBenchmarks(argc, argv);
}
