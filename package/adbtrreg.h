#pragma once
// Design-time registration of the package: the form designer calls Register
// once after loading it. Nothing here is used at run time.
//
// Register, in this order:
//   1. the palette images (named after the classes in capitals),
//   2. on the page "QMV Data Controls", in one call: TAutoTreeView,
//      TDBTreeView, TTreeViewEdit, TDBTreeViewEdit, TLookUpTreeView,
//      TDBLookUpTreeView,
//   3. TDBTreePrintDataSet on the same page, a call of its own,
//   4. TDBTreeQRBand on the same page, a call of its own,
//   5. the field-name editors of the string properties (see
//      tdbtreeviewfieldproperty.h): the six field properties of TDBTreeView;
//      KeyField, ListField, ParentField, ImageIndexField, StateIndexField of
//      the lookups and AssignField of TDBLookUpTreeView; KeyField and
//      ParentField of TDBTreePrintDataSet. The lookups' DisplayField keeps
//      the plain string editor.
#include <QString>

namespace qmv::package {

inline constexpr const char *PaletteName = "QMV Data Controls";

// Enters the package's component classes (and the string properties of the
// classes that are not QObjects) into the designer's class registry. Register
// calls it; a designer that only creates components may call it alone.
void RegisterPackageClasses();

} // namespace qmv::package

namespace qmv {

void Register();

} // namespace qmv
