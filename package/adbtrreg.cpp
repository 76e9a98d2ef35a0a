/*
 * Tells the form designer about the package's components, in two layers. RegisterPackageClasses
 * enters the classes under their plain names, without the namespace; Register calls it first, then
 * adds the palette images, the palette entries and the property editors, which all refer to
 * classes through ClassOf. An editor is tied to a property by value type, class and property name,
 * so renaming a property means changing its string here too.
 */
#include "package/adbtrreg.h"

#include "autotree/autotree.h"
#include "dbtree/tdbtreeview.h"
#include "dbtree_l/tdblookuptreeview.h"
#include "dbtree_l/tdbtreeviewedit.h"
#include "dbtree_l/tlookuptreeview.h"
#include "dbtree_l/ttreeviewedit.h"
#include "package/paletteimages.h"
#include "package/tdbtreeviewfieldproperty.h"
#include "platform/design/designintf.h"
#include "treeprint/tdbtreeprintdataset.h"
#include "treeprint/tdbtreeqrband.h"

#include <QMetaType>

namespace qmv::package {

void RegisterPackageClasses()
{
    design::RegisterClass<TAutoTreeView>(QStringLiteral("TAutoTreeView"));
    design::RegisterClass<TDBTreeView>(QStringLiteral("TDBTreeView"));
    design::RegisterClass<TTreeViewEdit>(QStringLiteral("TTreeViewEdit"));
    design::RegisterClass<TDBTreeViewEdit>(QStringLiteral("TDBTreeViewEdit"));
    // Registered although it gets no palette entry: Register ties the lookups' shared field
    // editors to this class.
    design::RegisterClass<TCustomLookUpTreeView>(QStringLiteral("TCustomLookUpTreeView"));
    design::RegisterClass<TLookUpTreeView>(QStringLiteral("TLookUpTreeView"));
    design::RegisterClass<TDBLookUpTreeView>(QStringLiteral("TDBLookUpTreeView"));
    design::RegisterClass<TDBTreePrintDataSet>(QStringLiteral("TDBTreePrintDataSet"));
    design::RegisterClass<TDBTreeQRBand>(QStringLiteral("TDBTreeQRBand"));
    // The print dataset is no QObject: its published field names go through
    // the registry.
    design::RegisterStringProperty<TDBTreePrintDataSet>(QStringLiteral("KeyField"), &TDBTreePrintDataSet::KeyField,
                                                        &TDBTreePrintDataSet::SetKeyField);
    design::RegisterStringProperty<TDBTreePrintDataSet>(
        QStringLiteral("ParentField"), &TDBTreePrintDataSet::ParentField, &TDBTreePrintDataSet::SetParentField);
}

} // namespace qmv::package

namespace qmv {

void Register()
{
    using namespace design;
    package::RegisterPackageClasses();
    package::RegisterPaletteImages();
    // One page name serves all three RegisterComponents calls, so the components land on the same
    // page.
    const QString page = QString::fromLatin1(package::PaletteName);

    RegisterComponents(page, {ClassOf<TAutoTreeView>(), ClassOf<TDBTreeView>(), ClassOf<TTreeViewEdit>(),
                              ClassOf<TDBTreeViewEdit>(), ClassOf<TLookUpTreeView>(), ClassOf<TDBLookUpTreeView>()});
    RegisterComponents(page, {ClassOf<TDBTreePrintDataSet>()});
    RegisterComponents(page, {ClassOf<TDBTreeQRBand>()});

    // The type id every editor below is registered for; the field properties are all QString.
    const int text = QMetaType::QString;
    const TPropertyEditorClass viewField =
        EditorClass<TDBTreeViewFieldProperty>(QStringLiteral("TDBTreeViewFieldProperty"));
    for (const char *name :
         {"ImageIndexField", "KeyField", "ListField", "ParentField", "DisplayField", "StateIndexField"})
        RegisterPropertyEditor(text, ClassOf<TDBTreeView>(), QString::fromLatin1(name), viewField);
    const TPropertyEditorClass lookupField =
        EditorClass<TLookUpTreeViewFieldProperty>(QStringLiteral("TLookUpTreeViewFieldProperty"));
    // Registered once on the common base class instead of separately for TLookUpTreeView and
    // TDBLookUpTreeView.
    for (const char *name : {"KeyField", "ListField", "ParentField", "ImageIndexField", "StateIndexField"})
        RegisterPropertyEditor(text, ClassOf<TCustomLookUpTreeView>(), QString::fromLatin1(name), lookupField);
    // Named on the derived class because TCustomLookUpTreeView keeps AssignField protected and
    // declares no property for it.
    RegisterPropertyEditor(text, ClassOf<TDBLookUpTreeView>(), QStringLiteral("AssignField"), lookupField);
    const TPropertyEditorClass printField =
        EditorClass<TDBTreePrnDataFieldProperty>(QStringLiteral("TDBTreePrnDataFieldProperty"));
    // These two names must match the ones RegisterPackageClasses gives to RegisterStringProperty,
    // since this class has no Qt properties to look them up in.
    RegisterPropertyEditor(text, ClassOf<TDBTreePrintDataSet>(), QStringLiteral("KeyField"), printField);
    RegisterPropertyEditor(text, ClassOf<TDBTreePrintDataSet>(), QStringLiteral("ParentField"), printField);
}

} // namespace qmv
