#pragma once
// Qt Designer's view of the package: one custom-widget interface per widget,
// gathered in a collection. A widget made while Designer edits a form (the
// interface was initialised with Designer's core) is in the design state, as
// the form designer's components are; one made for QUiLoader at run time is not.
#include <QtUiPlugin/QDesignerCustomWidgetCollectionInterface>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>

#include <QIcon>
#include <QList>
#include <QObject>
#include <QString>

namespace qmv::designer {

using TWidgetFactory = QWidget *(*)(QWidget *Parent);

class TWidgetInterface : public QObject, public QDesignerCustomWidgetInterface
{
    Q_OBJECT
    Q_INTERFACES(QDesignerCustomWidgetInterface)

public:
    TWidgetInterface(const QString &ClassName, const QString &IncludeFile, const QString &ToolTip,
                     const QString &ImageName, TWidgetFactory Factory, QObject *Parent);

    QString name() const override { return FClassName; }
    QString group() const override;
    QString toolTip() const override { return FToolTip; }
    QString whatsThis() const override { return FToolTip; }
    QString includeFile() const override { return FIncludeFile; }
    QIcon icon() const override;
    bool isContainer() const override { return false; }
    QWidget *createWidget(QWidget *parent) override;
    bool isInitialized() const override { return FInitialized; }
    void initialize(QDesignerFormEditorInterface *core) override;
    QString domXml() const override;

private:
    QString FClassName; // with the namespace: qmv::TDBTreeView
    QString FIncludeFile;
    QString FToolTip;
    QString FImageName;
    TWidgetFactory FFactory;
    bool FInitialized = false;
    bool FInDesigner = false; // initialised with Designer's core
};

class TWidgetCollection : public QObject, public QDesignerCustomWidgetCollectionInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QDesignerCustomWidgetCollectionInterface")
    Q_INTERFACES(QDesignerCustomWidgetCollectionInterface)

public:
    explicit TWidgetCollection(QObject *Parent = nullptr);
    QList<QDesignerCustomWidgetInterface *> customWidgets() const override { return FWidgets; }

private:
    QList<QDesignerCustomWidgetInterface *> FWidgets; // owned as Qt children
};

} // namespace qmv::designer
