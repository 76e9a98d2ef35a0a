#pragma once
// The lookup controls are built beside the other drop-down editors and may be
// absent from a build; registration and the designer plugin take them when
// their header is there and offers what they need.
#if __has_include("dbtree_l/tlookuptreeview.h") && __has_include("dbtree_l/tdblookuptreeview.h")
#include "dbtree_l/tdblookuptreeview.h"
#include "dbtree_l/tlookuptreeview.h"
#define QMV_PACKAGE_HAS_LOOKUPS 1
#else
#define QMV_PACKAGE_HAS_LOOKUPS 0
#endif

namespace qmv {
class TDataSource;
} // namespace qmv

namespace qmv::package {

#if QMV_PACKAGE_HAS_LOOKUPS
template <class T>
constexpr bool LookupListSourceReadable = requires(T *t) { static_cast<TDataSource *>(t->ListSource()); } ||
                                          requires(T *t) { static_cast<TDataSource *>(t->GetListSource()); };

template <class T>
TDataSource *LookupListSource(T *Lookup)
{
    if constexpr (requires { static_cast<TDataSource *>(Lookup->ListSource()); })
        return Lookup->ListSource();
    else
        return Lookup->GetListSource();
}

// Whether the lookups can be registered with their field editors.
inline constexpr bool HasLookups = LookupListSourceReadable<TCustomLookUpTreeView>;
#else
inline constexpr bool HasLookups = false;
#endif

} // namespace qmv::package
