// Vectors of doubles and ints, and the generic release function.
#include "base/vector.h"
#include "base/vectorI.h"

#include <cstdlib>

namespace {

// One block for the record and one for the elements, so that a release
// function of the caller's own (free on both) works as well as ours.
template <typename Record, typename Element>
Record *CreateVectorRecord(int len)
{
    if (len < 0)
        return nullptr;
    auto *v = static_cast<Record *>(std::malloc(sizeof(Record)));
    if (!v)
        return nullptr;
    // At least one element, so that an empty vector still owns a block and
    // data is never null.
    v->data = static_cast<Element *>(std::malloc(sizeof(Element) * (len > 0 ? len : 1)));
    if (!v->data) {
        std::free(v);
        return nullptr;
    }
    v->len = len;
    return v;
}

template <typename Record>
void FreeVectorRecord(Record *v)
{
    if (!v)
        return;
    std::free(v->data);
    std::free(v);
}

}  // namespace

extern "C" {

void GenericFree(void *p)
{
    std::free(p);
}

Vector *VectorCreate(int len)
{
    return CreateVectorRecord<Vector, double>(len);
}

void VectorFree(Vector *v)
{
    FreeVectorRecord(v);
}

VectorI *VectorICreate(int len)
{
    return CreateVectorRecord<VectorI, int>(len);
}

void VectorIFree(VectorI *v)
{
    FreeVectorRecord(v);
}

}  // extern "C"
