// Owners for the C records that our libraries hand out, each record's release
// function named once. Product code, tests and benchmarks hold regions,
// polygons, matrices, SGI handles, malloc blocks and Tcl channels through
// these instead of writing a deleter of their own.
//
// The records are only declared here, so including this header pulls in no
// library: a program links a release function only when it instantiates the
// owner that calls it. A declaration that drifts from the library's own
// header fails to compile wherever both are included.
#ifndef TOOLKIT_OWNED_H
#define TOOLKIT_OWNED_H

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <type_traits>

extern "C" {
struct Base_Region;
struct Base_Polygon;
struct Matrix;
struct Vector;
struct VectorI;
struct MatrixI;
struct MatrixSparseP;
struct ImageHandle;

void Base_RegionFree(Base_Region *region);
void Base_PolygonFree(Base_Polygon *polygon);
void Base_PolygonsFree(Base_Polygon **polygons);
void MatrixFree(Matrix *m);
void VectorFree(Vector *v);
void VectorIFree(VectorI *v);
void MatrixIFree(MatrixI *m);
void MatrixSparsePFree(MatrixSparseP *s);
int iclose(ImageHandle *image);
}

namespace toolkit {

// Calls Release on the pointer; the owner never calls it with null.
template <auto Release>
struct ReleaseWith {
    template <typename T>
    void operator()(T *record) const noexcept
    {
        Release(record);
    }
};

template <typename T, auto Release>
using Owned = std::unique_ptr<T, ReleaseWith<Release>>;

struct FreeMemory {
    void operator()(void *memory) const noexcept { std::free(memory); }
};

// A block from malloc, calloc or realloc.
template <typename T>
using MallocPtr = std::unique_ptr<T, FreeMemory>;

using RegionPtr = Owned<Base_Region, Base_RegionFree>;
using PolygonPtr = Owned<Base_Polygon, Base_PolygonFree>;
// A null-terminated list of polygons, as the outline functions return it.
using PolygonListPtr = Owned<Base_Polygon *, Base_PolygonsFree>;
using MatrixPtr = Owned<Matrix, MatrixFree>;
using VectorPtr = Owned<Vector, VectorFree>;
using VectorIPtr = Owned<VectorI, VectorIFree>;
using MatrixIPtr = Owned<MatrixI, MatrixIFree>;
using SparsePtr = Owned<MatrixSparseP, MatrixSparsePFree>;
// An SGI image opened by iopen; closing it writes what a writer holds back,
// so a writer that must see the result of iclose releases it explicitly.
using ImagePtr = Owned<ImageHandle, iclose>;
using FilePtr = Owned<std::FILE, std::fclose>;

}  // namespace toolkit

// Tcl channels, for the code built against Tcl (tcl.h on its include path).
#if __has_include(<tcl.h>)
#include <tcl.h>

namespace toolkit {

struct CloseChannel {
    void operator()(Tcl_Channel chan) const noexcept { Tcl_Close(nullptr, chan); }
};

// A channel its holder opened. Closing it this way cannot report a failure
// to flush; where that failure matters (writing), close it explicitly with
// Tcl_Close(interp, chan.release()).
using ChannelPtr = std::unique_ptr<std::remove_pointer_t<Tcl_Channel>, CloseChannel>;

}  // namespace toolkit
#endif

#endif
