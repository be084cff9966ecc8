// Each LAPACK-backed operation against the raw LAPACK call it wraps, on the
// same data with the same workspace sizes (allocated once, outside the
// timed loop), and against Eigen.  The wrapper's overhead is its per-call
// scratch allocation and copies.  Routines that overwrite their input get a
// fresh copy each iteration, in all three cases alike.
//
// Names are "<operation>.n<size>/<case>"; "lapack" is the reference.
#include "matrix.h"

#include <benchmark/benchmark.h>
#include <Eigen/Dense>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "matrix_benchutil.h"

namespace {

using EigenRowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// LAPACK takes every argument by pointer, so the constant 1 needs an address. It serves as the
// right-hand-side count and as the leading dimension of unused eigenvector outputs.
const int kOne = 1;

// All three arrays are row-major n x n, or length n for rhs. The same seed n makes each size
// reproducible.
struct Fixture {
    int n;
    std::vector<double> general;    // random, non-symmetric
    std::vector<double> symmetric;  // symmetric positive definite
    std::vector<double> rhs;
};

Fixture MakeFixture(int n)
{
    Fixture f{n, std::vector<double>(size_t(n) * n), std::vector<double>(size_t(n) * n),
              std::vector<double>(n)};
    std::mt19937 gen(n);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    for (double &v : f.general)
        v = dist(gen);
    for (double &v : f.rhs)
        v = dist(gen);
    const Eigen::Map<const EigenRowMajor> g(f.general.data(), n, n);
    Eigen::Map<EigenRowMajor>(f.symmetric.data(), n, n) =
        g * g.transpose() + double(n) * Eigen::MatrixXd::Identity(n, n);
    return f;
}

struct MatrixHolder {
    Matrix *m;
    explicit MatrixHolder(int rows, int cols) : m(MatrixCreate(rows, cols)) {}
    ~MatrixHolder() { MatrixFree(m); }
    void Load(const std::vector<double> &v)
    {
        // Exactly v.size() doubles are copied, so v must hold the matrix's rows * cols values.
        std::memcpy(m->data, v.data(), sizeof(double) * v.size());
    }
};

using Body = std::function<void(benchmark::State &, const Fixture &)>;

// These are the three ways of timing one operation. RegisterAll gives them a shared name prefix
// and marks the lapack one as the reference.
struct Operation {
    const char *name;
    Body wrapper, lapack, eigen;
};

// ---------------------------------------------------------------------------

void DeterminantWrapper(benchmark::State &state, const Fixture &f)
{
    MatrixHolder a(f.n, f.n);
    // The input is loaded once, before the timed loop.
    a.Load(f.general);
    for (auto _ : state)
        benchmark::DoNotOptimize(MatrixDeterminant(a.m));
}

void DeterminantLapack(benchmark::State &state, const Fixture &f)
{
    const int n = f.n;
    std::vector<double> lu(f.general.size());
    std::vector<int> ipiv(n);
    for (auto _ : state) {
        std::copy(f.general.begin(), f.general.end(), lu.begin());
        int info;
        dgetrf_(&n, &n, lu.data(), &n, ipiv.data(), &info);
        double det = 1.0;
        for (int i = 0; i < n; ++i)
            det *= ipiv[i] != i + 1 ? -lu[size_t(i) * n + i] : lu[size_t(i) * n + i];
        benchmark::DoNotOptimize(det);
    }
}

void DeterminantEigen(benchmark::State &state, const Fixture &f)
{
    const Eigen::Map<const EigenRowMajor> a(f.general.data(), f.n, f.n);
    for (auto _ : state)
        benchmark::DoNotOptimize(Eigen::PartialPivLU<Eigen::MatrixXd>(a).determinant());
}

void SolveWrapper(benchmark::State &state, const Fixture &f)
{
    MatrixHolder a(f.n, f.n);
    a.Load(f.general);
    std::vector<double> b(f.n);
    for (auto _ : state) {
        std::copy(f.rhs.begin(), f.rhs.end(), b.begin());
        benchmark::DoNotOptimize(MatrixSolve(a.m, b.data()));
    }
}

void SolveLapack(benchmark::State &state, const Fixture &f)
{
    const int n = f.n;
    std::vector<double> lu(f.general.size()), b(n);
    std::vector<int> ipiv(n);
    for (auto _ : state) {
        std::copy(f.general.begin(), f.general.end(), lu.begin());
        std::copy(f.rhs.begin(), f.rhs.end(), b.begin());
        int info;
        dgetrf_(&n, &n, lu.data(), &n, ipiv.data(), &info);
        // lu holds the factors of A^T, so solving with the transpose "T" solves A x = b.
        dgetrs_("T", &n, &kOne, lu.data(), &n, ipiv.data(), b.data(), &n, &info, 1);
        benchmark::DoNotOptimize(b.data());
    }
}

void SolveEigen(benchmark::State &state, const Fixture &f)
{
    const Eigen::Map<const EigenRowMajor> a(f.general.data(), f.n, f.n);
    const Eigen::Map<const Eigen::VectorXd> b(f.rhs.data(), f.n);
    for (auto _ : state) {
        Eigen::VectorXd x = a.partialPivLu().solve(b);
        benchmark::DoNotOptimize(x.data());
    }
}

void LlsWrapper(benchmark::State &state, const Fixture &f)
{
    MatrixHolder a(f.n, f.n);
    a.Load(f.general);
    std::vector<double> x(f.n);
    for (auto _ : state)
        benchmark::DoNotOptimize(MatrixLLS(a.m, f.rhs.data(), x.data()));
}

void LlsLapack(benchmark::State &state, const Fixture &f)
{
    const int n = f.n;
    const double rcond = 1e-5;
    // The work size is max(4n, 2n + 1), which is 4n for any n >= 1.
    std::vector<double> t(f.general.size()), b(n), work(std::max(n + 3 * n, 2 * n + 1));
    std::vector<int> jpvt(n);
    for (auto _ : state) {
        // The least-squares call needs A itself, not A^T, so the data is explicitly transposed
        // into column-major order inside the timed loop.
        for (int i = 0; i < n; ++i)  // column-major copy of A
            for (int j = 0; j < n; ++j)
                t[size_t(j) * n + i] = f.general[size_t(i) * n + j];
        std::copy(f.rhs.begin(), f.rhs.end(), b.begin());
        // jpvt and rank are written by the call, so they are reset before every iteration.
        std::fill(jpvt.begin(), jpvt.end(), 0);
        int rank = n, info;
        dgelsx_(&n, &n, &kOne, t.data(), &n, b.data(), &n, jpvt.data(), &rcond, &rank, work.data(),
                &info);
        benchmark::DoNotOptimize(b.data());
    }
}

void LlsEigen(benchmark::State &state, const Fixture &f)
{
    const Eigen::Map<const EigenRowMajor> a(f.general.data(), f.n, f.n);
    const Eigen::Map<const Eigen::VectorXd> b(f.rhs.data(), f.n);
    for (auto _ : state) {
        Eigen::VectorXd x = a.completeOrthogonalDecomposition().solve(b);
        benchmark::DoNotOptimize(x.data());
    }
}

void InvertWrapper(benchmark::State &state, const Fixture &f)
{
    MatrixHolder a(f.n, f.n);
    for (auto _ : state) {
        // The reload sits inside the timed loop, matching the copy in InvertLapack.
        a.Load(f.general);
        benchmark::DoNotOptimize(MatrixInvert(a.m));
    }
}

void InvertLapack(benchmark::State &state, const Fixture &f)
{
    const int n = f.n, lwork = 3 * n;
    std::vector<double> a(f.general.size()), work(lwork);
    std::vector<int> ipiv(n);
    for (auto _ : state) {
        std::copy(f.general.begin(), f.general.end(), a.begin());
        int info;
        dgetrf_(&n, &n, a.data(), &n, ipiv.data(), &info);
        // The factors are those of A^T, so dgetri yields (A^T)^-1 = (A^-1)^T. Read back in
        // row-major order, that is A^-1.
        dgetri_(&n, a.data(), &n, ipiv.data(), work.data(), &lwork, &info);
        benchmark::DoNotOptimize(a.data());
    }
}

void InvertEigen(benchmark::State &state, const Fixture &f)
{
    const Eigen::Map<const EigenRowMajor> a(f.general.data(), f.n, f.n);
    for (auto _ : state) {
        Eigen::MatrixXd inv = a.inverse();
        benchmark::DoNotOptimize(inv.data());
    }
}

void SvdWrapper(benchmark::State &state, const Fixture &f)
{
    MatrixHolder a(f.n, f.n), u(f.n, f.n), v(f.n, f.n);
    a.Load(f.general);
    Vector *s = VectorCreate(f.n);
    for (auto _ : state)
        benchmark::DoNotOptimize(MatrixSVD(a.m, u.m, v.m, s));
    VectorFree(s);
}

// dgesvd as MatrixSVD calls it; its right-factor output is U itself.
struct RawSvd {
    // a is copied from the input on each Run, because dgesvd overwrites it. lwork = 5n is fixed at
    // construction.
    int n, lwork;
    std::vector<double> a, s, left, right, work;
    explicit RawSvd(int n)
        : n(n),
          lwork(5 * n),
          a(size_t(n) * n),
          s(n),
          left(size_t(n) * n),
          right(size_t(n) * n),
          work(lwork)
    {}
    void Run(const std::vector<double> &input)
    {
        std::copy(input.begin(), input.end(), a.begin());
        int info;
        dgesvd_("S", "S", &n, &n, a.data(), &n, s.data(), left.data(), &n, right.data(), &n,
                work.data(), &lwork, &info, 1, 1);
    }
};

void SvdLapack(benchmark::State &state, const Fixture &f)
{
    RawSvd svd(f.n);
    for (auto _ : state) {
        svd.Run(f.general);
        benchmark::DoNotOptimize(svd.s.data());
    }
}

void SvdEigen(benchmark::State &state, const Fixture &f)
{
    const Eigen::Map<const EigenRowMajor> a(f.general.data(), f.n, f.n);
    for (auto _ : state) {
        // Thin U and V are requested, so the work matches the "S", "S" request in RawSvd.
        Eigen::BDCSVD<Eigen::MatrixXd> svd(a, Eigen::ComputeThinU | Eigen::ComputeThinV);
        benchmark::DoNotOptimize(svd.singularValues().data());
    }
}

void PseudoInvertWrapper(benchmark::State &state, const Fixture &f)
{
    MatrixHolder a(f.n, f.n);
    for (auto _ : state) {
        a.Load(f.general);
        benchmark::DoNotOptimize(MatrixPseudoInvert(a.m));
    }
}

void PseudoInvertEigen(benchmark::State &state, const Fixture &f)
{
    const Eigen::Map<const EigenRowMajor> a(f.general.data(), f.n, f.n);
    for (auto _ : state) {
        Eigen::MatrixXd p = a.completeOrthogonalDecomposition().pseudoInverse();
        benchmark::DoNotOptimize(p.data());
    }
}

void EigenvaluesWrapper(benchmark::State &state, const Fixture &f)
{
    MatrixHolder a(f.n, f.n);
    a.Load(f.general);
    std::vector<double> wr(f.n), wi(f.n);
    for (auto _ : state)
        benchmark::DoNotOptimize(MatrixEigenvalues(a.m, wr.data(), wi.data()));
}

void EigenvaluesLapack(benchmark::State &state, const Fixture &f)
{
    const int n = f.n, lwork = 3 * n;
    std::vector<double> a(f.general.size()), wr(n), wi(n), work(lwork);
    for (auto _ : state) {
        std::copy(f.general.begin(), f.general.end(), a.begin());
        int info;
        // A^T has the same eigenvalues as A, so no transpose is needed. "N", "N" skips both
        // eigenvector sets, so their pointers are null, with leading dimension 1.
        dgeev_("N", "N", &n, a.data(), &n, wr.data(), wi.data(), nullptr, &kOne, nullptr, &kOne,
               work.data(), &lwork, &info, 1, 1);
        benchmark::DoNotOptimize(wr.data());
    }
}

void EigenvaluesEigen(benchmark::State &state, const Fixture &f)
{
    const Eigen::Map<const EigenRowMajor> a(f.general.data(), f.n, f.n);
    for (auto _ : state) {
        // false skips the eigenvectors, matching dgeev's "N".
        Eigen::EigenSolver<Eigen::MatrixXd> es(a, false);
        benchmark::DoNotOptimize(es.eigenvalues().data());
    }
}

void SymWrapper(benchmark::State &state, const Fixture &f)
{
    MatrixHolder a(f.n, f.n);
    std::vector<double> w(f.n);
    for (auto _ : state) {
        // The wrapper's input is reloaded inside the timed loop each iteration, as SymLapack
        // copies its own.
        a.Load(f.symmetric);
        benchmark::DoNotOptimize(MatrixEigenvectorsSym(a.m, w.data()));
    }
}

void SymLapack(benchmark::State &state, const Fixture &f)
{
    const int n = f.n, lwork = 3 * n;
    std::vector<double> a(f.symmetric.size()), w(n), work(lwork);
    for (auto _ : state) {
        std::copy(f.symmetric.begin(), f.symmetric.end(), a.begin());
        int info;
        // The matrix is symmetric, so the row-major and column-major layouts agree and "U" reads
        // the full matrix. "V" overwrites a with the eigenvectors, hence the copy each iteration.
        dsyev_("V", "U", &n, a.data(), &n, w.data(), work.data(), &lwork, &info, 1, 1);
        benchmark::DoNotOptimize(a.data());
    }
}

void SymEigen(benchmark::State &state, const Fixture &f)
{
    const Eigen::Map<const EigenRowMajor> a(f.symmetric.data(), f.n, f.n);
    for (auto _ : state) {
        Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(a);
        benchmark::DoNotOptimize(es.eigenvectors().data());
    }
}

// The k = n / 8 largest pairs.
int LargestCount(int n)
{
    // For the sizes used this gives n = 8 -> 1, 64 -> 8, 256 -> 32 and 1024 -> 128. The max keeps
    // k at least 1 when n < 8.
    return std::max(1, n / 8);
}

void SymXWrapper(benchmark::State &state, const Fixture &f)
{
    const int k = LargestCount(f.n);
    MatrixHolder a(f.n, f.n), z(k, f.n);
    std::vector<double> w(f.n);
    for (auto _ : state) {
        a.Load(f.symmetric);
        benchmark::DoNotOptimize(MatrixEigenvectorsSymX(a.m, w.data(), k, z.m));
    }
}

void SymXLapack(benchmark::State &state, const Fixture &f)
{
    // dsyevx's eigenvalue indices are 1-based and ascending, so il = n - k + 1 through iu = n
    // selects the k largest. For example, n = 64 and k = 8 give indices 57..64. z holds k column
    // vectors of length n, with leading dimension n.
    const int n = f.n, k = LargestCount(n), il = n - k + 1, lwork = 8 * n;
    const double abstol = 0.0;
    std::vector<double> a(f.symmetric.size()), w(n), z(size_t(k) * n), work(lwork);
    std::vector<int> iwork(5 * n), ifail(n);
    for (auto _ : state) {
        std::copy(f.symmetric.begin(), f.symmetric.end(), a.begin());
        int found, info;
        // With range "I", the value bounds vl and vu are not used, so null is passed for them.
        dsyevx_("V", "I", "U", &n, a.data(), &n, nullptr, nullptr, &il, &n, &abstol, &found,
                w.data(), z.data(), &n, work.data(), &lwork, iwork.data(), ifail.data(), &info, 1,
                1, 1);
        benchmark::DoNotOptimize(z.data());
    }
}

void CholeskyWrapper(benchmark::State &state, const Fixture &f)
{
    MatrixHolder a(f.n, f.n);
    for (auto _ : state) {
        a.Load(f.symmetric);
        benchmark::DoNotOptimize(MatrixCholesky(a.m));
    }
}

void CholeskyLapack(benchmark::State &state, const Fixture &f)
{
    const int n = f.n;
    std::vector<double> a(f.symmetric.size());
    for (auto _ : state) {
        std::copy(f.symmetric.begin(), f.symmetric.end(), a.begin());
        int info;
        // The input is symmetric, so "U" on the column-major view covers the whole matrix.
        dpotrf_("U", &n, a.data(), &n, &info, 1);
        benchmark::DoNotOptimize(a.data());
    }
}

void CholeskyEigen(benchmark::State &state, const Fixture &f)
{
    const Eigen::Map<const EigenRowMajor> a(f.symmetric.data(), f.n, f.n);
    for (auto _ : state) {
        Eigen::LLT<Eigen::MatrixXd> llt(a);
        benchmark::DoNotOptimize(llt.matrixLLT().data());
    }
}

// The pseudo-inverse's reference is the bare SVD. The partial symmetric case is compared with
// Eigen's full solver.
const Operation kOperations[] = {
    {"MatrixDeterminant", DeterminantWrapper, DeterminantLapack, DeterminantEigen},
    {"MatrixSolve", SolveWrapper, SolveLapack, SolveEigen},
    {"MatrixLLS", LlsWrapper, LlsLapack, LlsEigen},
    {"MatrixInvert", InvertWrapper, InvertLapack, InvertEigen},
    {"MatrixSVD", SvdWrapper, SvdLapack, SvdEigen},
    // The call it wraps is dgesvd; the wrapper adds the scaling and V S+ U^T.
    {"MatrixPseudoInvert", PseudoInvertWrapper, SvdLapack, PseudoInvertEigen},
    {"MatrixEigenvalues", EigenvaluesWrapper, EigenvaluesLapack, EigenvaluesEigen},
    {"MatrixEigenvectorsSym", SymWrapper, SymLapack, SymEigen},
    // Eigen has no partial symmetric solver: its full one is the comparison.
    {"MatrixEigenvectorsSymX", SymXWrapper, SymXLapack, SymEigen},
    {"MatrixCholesky", CholeskyWrapper, CholeskyLapack, CholeskyEigen},
};

void RegisterAll()
{
    // The fixtures are static because each registered lambda holds a reference to one, so they
    // must outlive RegisterAll until the benchmarks run.
    static std::vector<Fixture> fixtures;
    const int sizes[] = {8, 64, 256, 1024};
    fixtures.reserve(std::size(sizes));
    for (int n : sizes)
        fixtures.push_back(MakeFixture(n));
    for (const Operation &op : kOperations)
        for (const Fixture &f : fixtures) {
            // One group per operation and size, so each has one reference.
            const std::string prefix = std::string(op.name) + ".n" + std::to_string(f.n) + "/";
            struct Case {
                const char *name;
                const Body *body;
                std::string label;
            };
            // Only the lapack case carries the "ref" label. The other cases have empty labels, so
            // they set none.
            const Case cases[] = {{"wrapper", &op.wrapper, ""},
                                  {"lapack", &op.lapack, "ref"},
                                  {"eigen", &op.eigen, ""}};
            for (const Case &c : cases)
                benchmark::RegisterBenchmark((prefix + c.name).c_str(), [body = *c.body, &f,
                                                                         label = c.label](
                                                                            benchmark::State &s) {
                    body(s, f);
                    if (!label.empty())
                        s.SetLabel(label);
                })->Unit(benchmark::kMicrosecond);
        }
}

}  // namespace

// 0.1 s per run unless the command line says otherwise: the n = 1024 cases
// take seconds each.  (Set per benchmark, the minimum would become part of
// the names the report groups by.)
int main(int argc, char **argv)
{
    std::vector<char *> args(argv, argv + argc);
    // argv is a char ** array, so the inserted flag needs writable storage. Being static, it stays
    // valid while the benchmarks run.
    static char minTime[] = "--benchmark_min_time=0.1";
    if (std::none_of(args.begin(), args.end(), [](const char *a) {
            // 20 is the length of "--benchmark_min_time", so any form of that flag given by the
            // user suppresses the default.
            return std::strncmp(a, "--benchmark_min_time", 20) == 0;
        }))
        args.insert(args.begin() + 1, minTime);
    argc = static_cast<int>(args.size());
    // The null entry keeps the convention that argv[argc] is null. args lives until main returns,
    // so argv stays valid for the run.
    args.push_back(nullptr);
    argv = args.data();
    RegisterAll();
    return RunRegisteredBenchmarks(argc, argv);
}
