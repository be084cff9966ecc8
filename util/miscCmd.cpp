// libmiscCmd: general-purpose script commands. This file holds the package
// entry and `sort`, which reorders several parallel lists held in variables
// by the values of the first one.

#include <algorithm>
#include <cstring>
#include <new>
#include <numeric>
#include <vector>

#include <tcl.h>

#include "tclResult.h"
#include "toolkit_export.h"

namespace {

using toolkit::Fail;

constexpr const char *SORT_USAGE = "usage: sort ?-real? keys ?var? ?var? ...";

// Holds a reference on every value read, so that a trace on one variable
// cannot free the elements of another while they are still being used.
class HeldValues {
public:
    ~HeldValues()
    {
        for (Tcl_Obj *value : values_) {
            Tcl_DecrRefCount(value);
        }
    }
    void Hold(Tcl_Obj *value)
    {
        Tcl_IncrRefCount(value);
        values_.push_back(value);
    }

private:
    std::vector<Tcl_Obj *> values_;
};

// One named list: its elements as Tcl holds them (no copies of the texts).
struct SortList {
    Tcl_Obj **elements;
};

// Returns the positions 0..n-1 in ascending key order. Equal keys keep their
// relative order, so the outcome is reproducible.
std::vector<int> OrderByText(Tcl_Obj *const *keys, int n)
{
    std::vector<const char *> text(n);
    for (int i = 0; i < n; ++i) {
        text[i] = Tcl_GetString(keys[i]);
    }
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&text](int a, int b) { return std::strcmp(text[a], text[b]) < 0; });
    return order;
}

std::vector<int> OrderByReal(const std::vector<double> &keys)
{
    std::vector<int> order(keys.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&keys](int a, int b) { return keys[a] < keys[b]; });
    return order;
}

int SortLists(Tcl_Interp *interp, bool real, int nameCount, Tcl_Obj *const names[])
{
    HeldValues held;
    std::vector<SortList> lists(nameCount);
    std::vector<double> realKeys;
    int n = 0;

    for (int v = 0; v < nameCount; ++v) {
        Tcl_Obj *value = Tcl_ObjGetVar2(interp, names[v], nullptr, 0);
        if (value == nullptr) {
            return Fail(interp, "arguments to sort should be variable names");
        }
        held.Hold(value);
        int count = 0;
        if (Tcl_ListObjGetElements(interp, value, &count, &lists[v].elements) != TCL_OK) {
            return TCL_ERROR;
        }
        if (v == 0) {
            n = count;
            if (real) {
                realKeys.resize(n);
                for (int i = 0; i < n; ++i) {
                    if (Tcl_GetDoubleFromObj(interp, lists[0].elements[i], &realKeys[i]) !=
                        TCL_OK) {
                        return TCL_ERROR;
                    }
                }
            }
        } else if (count < n) {
            return Fail(interp, "not enough values for keys");
        }
    }

    const std::vector<int> order =
        real ? OrderByReal(realKeys) : OrderByText(lists[0].elements, n);

    // Every new list is built before the first variable is written: writing
    // one may free the elements of a list still to be reordered.
    std::vector<Tcl_Obj *> sorted(nameCount);
    std::vector<Tcl_Obj *> row(n);
    for (int v = 0; v < nameCount; ++v) {
        for (int i = 0; i < n; ++i) {
            row[i] = lists[v].elements[order[i]];
        }
        sorted[v] = Tcl_NewListObj(n, row.data());
        Tcl_IncrRefCount(sorted[v]);
    }
    for (int v = 0; v < nameCount; ++v) {
        Tcl_ObjSetVar2(interp, names[v], nullptr, sorted[v], 0);
        Tcl_DecrRefCount(sorted[v]);
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

int SortCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 2) {
        return Fail(interp, SORT_USAGE);
    }
    const bool real = std::strcmp(Tcl_GetString(objv[1]), "-real") == 0;
    const int first = real ? 2 : 1;
    if (real && objc < 3) {
        return Fail(interp, SORT_USAGE);
    }
    try {
        return SortLists(interp, real, objc - first, objv + first);
    } catch (const std::bad_alloc &) {
        return Fail(interp, "not enough memory to sort");
    }
}

}  // namespace

extern "C" TOOLKIT_EXPORT int Misccmd_Init(Tcl_Interp *interp)
{
    if (Tcl_InitStubs(interp, "8.6", 0) == nullptr) {
        return TCL_ERROR;
    }
    Tcl_CreateObjCommand(interp, "sort", SortCmd, nullptr, nullptr);
    return Tcl_PkgProvide(interp, "miscCmd", "1");
}
