#pragma once
// What a component package tells the form designer when it is loaded, and
// what the designer asks back:
//
//   RegisterComponents(page, classes)      the classes go on a palette page
//   RegisterPropertyEditor(type, class, property, editor)
//                                          an editor for a property of a
//                                          class and its descendants
//   RegisterBitmapResource(name, image)    a package's named images; the
//                                          palette image of a class is the
//                                          one named after it in capitals
//
// Editor lookup: among the registrations whose property type equals the
// property's type, whose class the first selected component is an instance
// of, and whose property name equals the property's (case-insensitive; an
// empty name stands for every property of that type), the most recently
// registered wins, a named one before an unnamed one. A property without a
// registered editor gets the default for its type (TStringProperty for text).
//
// Every registration call is also written to a log (RegistrationLog), one
// line per call, so that a designer (and a test) can see the order a package
// registered in.
#include "platform/design/tclassregistry.h"
#include "platform/design/tpropertyeditor.h"

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <memory>

namespace qmv::design {

// A class already on the page is not entered twice; a class is on one page
// only (a later call for another page moves it there).
void RegisterComponents(const QString &Page, const QList<const TComponentClass *> &Classes);

void RegisterPropertyEditor(int PropertyType, const TComponentClass *ComponentClass, const QString &PropertyName,
                            const TPropertyEditorClass &EditorClass);

// Pages in the order they were first registered; classes in page order.
QStringList PalettePages();
QList<const TComponentClass *> PageClasses(const QString &Page);
// The page a class is on; empty when it is on none.
QString PageOfClass(const TComponentClass *Class);

// The editor the designer makes for the property of the selection (first
// component decides the class), initialised; none when the first component
// has no property of that name.
std::unique_ptr<TPropertyEditor> CreatePropertyEditor(const QList<TComponent *> &Selection,
                                                      const QString &PropertyName);
// Name of the editor class CreatePropertyEditor would make ("TStringProperty"
// for the default); empty when the property does not exist.
QString PropertyEditorName(TComponent *Component, const QString &PropertyName);

// The values the inspector shows in the drop-down of an editor: everything
// GetValues hands out, sorted (case-insensitive, stable) when the editor
// says paSortList.
QStringList InspectorValueList(TPropertyEditor &Editor);

void RegisterBitmapResource(const QString &Name, const QImage &Image);
// Raises EResNotFound for an unknown name (case-insensitive).
QImage LoadBitmapResource(const QString &Name);
bool HasBitmapResource(const QString &Name);
// The image named after the class in capitals; a null image when the package
// brought none (the designer then shows its generic image).
QImage PaletteBitmap(const TComponentClass *Class);

// "RegisterComponents <page>: A,B,C" and "RegisterPropertyEditor <type>
// <class>.<property> <editor>" lines, in call order.
QStringList RegistrationLog();

// Forgets palette pages, editors and the log (classes and bitmaps stay): for
// a designer that unloads a package, and for tests.
void ClearRegistrations();

} // namespace qmv::design
