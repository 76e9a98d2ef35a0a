// windowshots: images of the qmvtree window for the documentation, made
// headless (QT_QPA_PLATFORM=offscreen) by scripts/screenshots.sh.
//
//   windowshots --out DIR --name NAME --source SOURCE --table T --key K
//               --parent P --list L [--display a;b] [--goto KEY] [--editing TEXT]
//               [--lookup] [--preview]
//
// Writes DIR/NAME.png (the window on the table, the record KEY selected),
// with --editing DIR/NAME-editing.png (its label editor open with TEXT typed,
// then cancelled: nothing is written), with --lookup DIR/NAME-lookup.png (the
// Lookup tab with the drop-down of its lookup open, closed again without a
// choice) and with --preview DIR/NAME-preview.png (the print preview). The window's settings go to a
// temporary folder, never the user's. Each image is written through a
// temporary file and replaces an old one only when complete.
#include "apps/qmvtree/lookuppage.h"
#include "apps/qmvtree/printpreview.h"
#include "apps/qmvtree/safeoutput.h"
#include "apps/qmvtree/showwindow.h"
#include "dbtree/tdbtreeview.h"
#include "dbtree_l/tdblookuptreeview.h"
#include "platform/db/tdataset.h"
#include "platform/widgets/messagedlg.h"
#include "platform/widgets/tinplaceedit.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QImageWriter>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QTabWidget>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>

#include <memory>

using namespace qmv;

namespace {

void Settle(int Milliseconds = 150)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < Milliseconds)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

void Save(const QImage &Image, const QString &File)
{
    app::TSafeOutput output(File);
    output.Open();
    QImageWriter writer(&output, "png");
    if (!writer.write(Image))
        throw std::runtime_error(QStringLiteral("cannot write %1: %2")
                                     .arg(File, output.WriteError().isEmpty() ? writer.errorString()
                                                                             : output.WriteError())
                                     .toStdString());
    output.Commit();
    QTextStream(stdout) << "wrote " << File << "\n";
}

// Expands the first items a few levels, so that the image shows depth.
void ExpandSome(TDBTreeView *View, int Levels)
{
    QList<TTreeNode *> level;
    for (TTreeNode *n = View->Items()->GetFirstNode(); n; n = n->GetNextSibling())
        level << n;
    for (int l = 0; l < Levels && !level.isEmpty(); ++l) {
        QList<TTreeNode *> next;
        for (qsizetype i = 0; i < level.size() && i < 3; ++i) {
            level[i]->Expand(false);
            for (TTreeNode *c = level[i]->GetFirstChild(); c; c = c->GetNextSibling())
                next << c;
        }
        level.swap(next);
    }
}

int Run(const QCommandLineParser &Args)
{
    const QString out = Args.value("out");
    const QString name = Args.value("name");
    TShowOptions options;
    options.FileName = Args.value("source");
    options.Tree.Table = Args.value("table");
    options.Tree.KeyField = Args.value("key");
    options.Tree.ParentField = Args.value("parent");
    options.Tree.ListField = Args.value("list");
    options.Tree.DisplayFields = Args.value("display").split(';', Qt::SkipEmptyParts);
    TShowWindow window(options);
    window.resize(1180, 700);
    window.show();
    Settle();
    ExpandSome(window.MainView(), 3);
    if (Args.isSet("goto") && !window.GoToKey(Args.value("goto")))
        throw std::runtime_error(QStringLiteral("no record with key %1").arg(Args.value("goto")).toStdString());
    window.MainView()->setFocus();
    Settle();
    Save(window.grab().toImage(), QDir(out).filePath(name + ".png"));
    if (Args.isSet("editing")) {
        if (!window.RenameSelected())
            throw std::runtime_error("the label editor did not open");
        Settle();
        TInplaceEdit *editor = nullptr;
        for (TInplaceEdit *e : window.MainView()->findChildren<TInplaceEdit *>())
            if (e->isVisible())
                editor = e;
        if (!editor)
            throw std::runtime_error("no label editor is open");
        editor->setText(Args.value("editing"));
        editor->setCursorPosition(int(editor->text().size()));
        Settle();
        Save(window.grab().toImage(), QDir(out).filePath(name + "-editing.png"));
        // Cancelled, label and record: the image writes nothing.
        window.MainView()->Selected()->EndEdit(true);
        if (window.DataSet()->State() == dsEdit)
            window.DataSet()->Cancel();
        Settle();
    }
    if (Args.isSet("lookup")) {
        TLookupPage *page = window.LookupPage();
        if (!page)
            throw std::runtime_error("the window has no lookup page");
        window.SideTabs()->setCurrentWidget(page);
        Settle();
        TDBLookUpTreeView *lookup = page->Lookup();
        if (!lookup)
            throw std::runtime_error("no table of the source refers to the tree");
        lookup->DropDown();
        Settle(300);
        // The window and the pop-up, each at its place on the screen.
        const QRect windowRect = window.geometry();
        const QRect popupRect = lookup->PopupForm()->geometry();
        const QRect all = windowRect.united(popupRect);
        QImage shot(all.size(), QImage::Format_ARGB32);
        shot.fill(Qt::darkGray);
        {
            QPainter painter(&shot);
            painter.drawPixmap(windowRect.topLeft() - all.topLeft(), window.grab());
            painter.drawPixmap(popupRect.topLeft() - all.topLeft(), lookup->PopupForm()->grab());
        }
        Save(shot, QDir(out).filePath(name + "-lookup.png"));
        lookup->CloseUp(false);
        Settle();
    }
    if (Args.isSet("preview")) {
        std::unique_ptr<QPrintPreviewDialog> preview(CreatePrintPreview(&window, window.DataSet(), window.Tree()));
        preview->resize(900, 700);
        preview->show();
        Settle(400);
        Save(preview->grab().toImage(), QDir(out).filePath(name + "-preview.png"));
    }
    // The window is destroyed without being closed: no settings are saved.
    return window.Errors().isEmpty() ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCommandLineParser args;
    args.addHelpOption();
    for (const char *option : {"out", "name", "source", "table", "key", "parent", "list", "display", "goto", "editing"})
        args.addOption(QCommandLineOption(QString::fromLatin1(option), QString(), QStringLiteral("value")));
    args.addOption(QCommandLineOption(QStringLiteral("lookup")));
    args.addOption(QCommandLineOption(QStringLiteral("preview")));
    args.process(app);
    for (const char *required : {"out", "name", "source", "table", "key", "parent", "list"})
        if (!args.isSet(QString::fromLatin1(required))) {
            QTextStream(stderr) << "windowshots: --" << required << " is needed\n";
            return 2;
        }
    QTemporaryDir settings;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
    // Nobody answers a message box here: it goes to stderr.
    SetMessageDlgFunc([](const QString &Msg, TMsgDlgType, TMsgDlgButtons Buttons, int) {
        QTextStream(stderr) << "windowshots: " << Msg << "\n";
        return EscapeResult(Buttons);
    });
    try {
        return Run(args);
    } catch (const std::exception &e) {
        QTextStream(stderr) << "windowshots: " << e.what() << "\n";
        return 1;
    }
}
