/*
 * Offers six of the package's widgets to Qt Designer. TWidgetCollection builds one
 * TWidgetInterface per widget, each holding its class name, include file, tip, image name and a
 * factory function. Designer calls initialize before it asks for widgets; that call decides
 * whether createWidget marks new components as being designed. The palette group and the icons
 * come from the same package data the form designer's registration uses.
 */
#include "package/designer/qmvdesignerplugin.h"

#include "autotree/autotree.h"
#include "dbtree/tdbtreeview.h"
#include "dbtree_l/tdblookuptreeview.h"
#include "dbtree_l/tdbtreeviewedit.h"
#include "dbtree_l/tlookuptreeview.h"
#include "dbtree_l/ttreeviewedit.h"
#include "package/adbtrreg.h"
#include "package/paletteimages.h"
#include "platform/core/exceptions.h"

#include <QPixmap>
#include <QWidget>

namespace qmv::designer {

namespace {

// The constructor uic-made code calls, so that a widget Designer shows and
// one a compiled form makes are built the same way: a Qt parent, no owner.
template <class T>
QWidget *makeWidget(QWidget *Parent)
{
    return new T(Parent);
}

} // namespace

TWidgetInterface::TWidgetInterface(const QString &ClassName, const QString &IncludeFile, const QString &ToolTip,
                                   const QString &ImageName, TWidgetFactory Factory, QObject *Parent)
    : QObject(Parent), FClassName(ClassName), FIncludeFile(IncludeFile), FToolTip(ToolTip), FImageName(ImageName),
      FFactory(Factory)
{}

QString TWidgetInterface::group() const
{
    return QString::fromLatin1(package::PaletteName);
}

QIcon TWidgetInterface::icon() const
{
    const QImage image = package::PaletteImage(FImageName);
    // An image that is not found gives an empty icon, so the widget is still listed.
    return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}

QWidget *TWidgetInterface::createWidget(QWidget *parent)
{
    // Designer calls this from its own code: an exception must not leave it.
    QWidget *w = nullptr;
    // If the factory throws, w is still null and Designer receives null; if only SetDesigning
    // throws, the finished widget is returned.
    Guarded([&] {
        w = FFactory(parent);
        if (FInDesigner)
            if (auto *c = dynamic_cast<TComponent *>(w))
                c->SetDesigning(true);
    });
    return w;
}

void TWidgetInterface::initialize(QDesignerFormEditorInterface *core)
{
    // Only the first call counts: a later one with another core leaves FInDesigner as it was.
    if (FInitialized)
        return;
    FInitialized = true;
    FInDesigner = core != nullptr;
}

QString TWidgetInterface::domXml() const
{
    // Derives the object name from the class name: "qmv::TDBTreeView" is cut after its last colon
    // to "TDBTreeView", loses the T and becomes "dBTreeView". Without a colon lastIndexOf gives
    // -1, so the cut starts at 0 and keeps the whole name.
    QString object = FClassName.mid(FClassName.lastIndexOf(QLatin1Char(':')) + 1);
    if (object.startsWith(QLatin1Char('T')))
        object.remove(0, 1);
    // Needs at least one character left after the prefix and the T are gone.
    object[0] = object[0].toLower();
    // The starting size follows from the include path: "dbtree_l/ttreeviewedit.h" contains "edit"
    // and gives 160 by 24, "autotree/autotree.h" gives 200 by 160. The test is case-sensitive, so
    // renaming a header can change the size.
    return QStringLiteral(
               "<ui language=\"c++\">\n"
               " <widget class=\"%1\" name=\"%2\">\n"
               "  <property "
               "name=\"geometry\"><rect><x>0</x><y>0</y><width>%3</width><height>%4</height></rect></property>\n"
               " </widget>\n"
               "</ui>\n")
        .arg(FClassName, object,
             FIncludeFile.contains(QLatin1String("edit")) ? QStringLiteral("160") : QStringLiteral("200"),
             FIncludeFile.contains(QLatin1String("edit")) ? QStringLiteral("24") : QStringLiteral("160"));
}

TWidgetCollection::TWidgetCollection(QObject *Parent) : QObject(Parent)
{
    auto add = [this](const char *name, const char *include, const char *tip, const char *image, TWidgetFactory f) {
        // The collection is the Qt parent of each entry and deletes it; FWidgets only lists them.
        FWidgets.append(new TWidgetInterface(QString::fromLatin1(name), QString::fromLatin1(include),
                                             QString::fromLatin1(tip), QString::fromLatin1(image), f, this));
    };
    // The class name keeps its namespace because it is written into the form's XML as the widget
    // class.
    add("qmv::TAutoTreeView", "autotree/autotree.h", "Tree view with drag and drop of whole subtrees", "TAUTOTREEVIEW",
        &makeWidget<TAutoTreeView>);
    add("qmv::TDBTreeView", "dbtree/tdbtreeview.h", "Tree view over a self-referencing dataset", "TDBTREEVIEW",
        &makeWidget<TDBTreeView>);
    add("qmv::TTreeViewEdit", "dbtree_l/ttreeviewedit.h", "Edit with a drop-down tree", "TTREEVIEWEDIT",
        &makeWidget<TTreeViewEdit>);
    add("qmv::TDBTreeViewEdit", "dbtree_l/tdbtreeviewedit.h", "Data-aware edit with a drop-down tree",
        "TDBTREEVIEWEDIT", &makeWidget<TDBTreeViewEdit>);
    add("qmv::TLookUpTreeView", "dbtree_l/tlookuptreeview.h", "Lookup combo with a drop-down data-aware tree",
        "TLOOKUPTREEVIEW", &makeWidget<TLookUpTreeView>);
    add("qmv::TDBLookUpTreeView", "dbtree_l/tdblookuptreeview.h",
        "Data-aware lookup combo with a drop-down data-aware tree", "TDBLOOKUPTREEVIEW",
        &makeWidget<TDBLookUpTreeView>);
}

} // namespace qmv::designer
