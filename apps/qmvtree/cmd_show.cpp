// qmvtree show [SOURCE] [--table T --key K --parent P --list L --display a;b]
//                     [--smart] [--read-only] [--screenshot out.png]
//                     [--expand-levels N] [--goto ID|deep] [--frame-shot out.png]
//                     [--insert TEXT] [--rename TEXT] [--copy-to ID]
// The demo window (TShowWindow) over a self-referencing table of SOURCE (an
// SQLite file or a PostgreSQL server, see treesource.h): two data-aware trees
// and the current record, which edit the table. Without --table the program
// lists the tables and shows the one self-referencing table; where there are
// several it names them and asks for --table (exit code 2). An SQLite file
// must exist: a mistyped name is an error, not a new sample. Without SOURCE
// the last session is reopened from the settings (TShowWindow::LastSession);
// a last source that is gone is an error that says so.
//
// --goto searches a record through the navigator's search box ("deep": the
// deepest record of the table), with the focus left there, so that the tree
// shows its selection framed; --frame-shot saves the tree alone. The image
// format follows the file's extension, which must be one Qt can write; the
// file is replaced only once the image is complete.
//
// --insert, --rename and --copy-to do what a user does in the window, on the
// selected item (--goto chooses it, else the first one), before the images
// are taken: they write FILE. --insert adds a child and types its name into
// the label editor; --rename types the new name into the label editor;
// --copy-to copies the selected subtree under the record with key ID the way
// a Ctrl drag does. A write that fails is reported and the exit code is 1.
#include "apps/qmvtree/commands.h"
#include "apps/qmvtree/recordpane.h"
#include "apps/qmvtree/safeoutput.h"
#include "apps/qmvtree/showwindow.h"
#include "dbtree/tdbtreeview.h"
#include "platform/db/tdataset.h"
#include "platform/db/tfield.h"
#include "platform/sql/tsqlconnection.h"
#include "platform/widgets/messagedlg.h"
#include "platform/widgets/tinplaceedit.h"

#include <QApplication>
#include <QFileInfo>
#include <QImageWriter>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace qmv::app {

namespace {
int RunShow(const QStringList &argv);
} // namespace

const Command ShowCommand{
    "show", RunShow, true,
"show [SOURCE] [--table T] [--key K] [--parent P] [--list L] [--display a;b] [--smart] [--read-only] "
    "[--expand-levels N] [--goto ID|deep] [--insert TEXT] [--rename TEXT] [--copy-to ID] [--screenshot out.png] "
    "[--frame-shot out.png]   open the tree window, which edits the table\n"
    "  without SOURCE: the last session again (its source, table, columns and loading mode)\n" QMV_TREE_CHOICE_HELP
    "  --smart         load the top level first and children on expansion; a server's table and\n"
    "                  a file from 32 MB on are then read on demand, not whole\n"
    "  --read-only     open SOURCE read-only: no editing\n"
    "  --expand-levels N   expand the first items N levels deep\n"
    "  --goto ID|deep  select the record with key ID (deep: the deepest record)\n"
    "  --insert TEXT   add a child named TEXT under the selected item (writes SOURCE)\n"
    "  --rename TEXT   rename the selected item to TEXT (writes SOURCE)\n"
    "  --copy-to ID    copy the selected subtree under the record with key ID (writes SOURCE)\n"
    "  --screenshot F  save the window as image F and exit (.png, .jpg, .bmp, ...)\n"
    "  --frame-shot F  save the tree alone as image F and exit"};

namespace {

// The image format of an output name, by its extension, when Qt can write it.
QByteArray ImageFormatOf(const QString &file)
{
    const QByteArray suffix = QFileInfo(file).suffix().toLower().toLatin1();
    return !suffix.isEmpty() && QImageWriter::supportedImageFormats().contains(suffix) ? suffix : QByteArray();
}

void ExpandLevels(TDBTreeView &view, int levels)
{
    std::vector<TTreeNode *> level;
    for (TTreeNode *n = view.Items()->GetFirstNode(); n; n = n->GetNextSibling())
        level.push_back(n);
    for (int l = 0; l < levels && !level.empty(); ++l) {
        std::vector<TTreeNode *> next;
        // Only the first few of a level, so that the window shows depth.
        for (size_t i = 0; i < level.size() && i < 3; ++i) {
            level[i]->Expand(false);
            for (TTreeNode *c = level[i]->GetFirstChild(); c; c = c->GetNextSibling())
                next.push_back(c);
        }
        level.swap(next);
    }
}

// The label editor the view has open, if any.
TInplaceEdit *OpenEditor(TDBTreeView *view)
{
    if (!view->IsEditing())
        return nullptr;
    for (TInplaceEdit *e : view->findChildren<TInplaceEdit *>())
        if (e->isVisible())
            return e;
    return nullptr;
}

// Types Text over the whole content of the open label editor and presses
// Return, as a user does: each character passes the editor's own checks.
bool TypeIntoEditor(TDBTreeView *view, const QString &text)
{
    TInplaceEdit *editor = OpenEditor(view);
    if (!editor)
        return false;
    editor->selectAll();
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(editor, &press);
    }
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(editor, &enter);
    QApplication::processEvents();
    return !view->IsEditing();
}

QString KeyOf(TDBTreeView *view, TTreeNode *node)
{
    return node ? VarToStr(view->DBTreeNodes()->GetKeyFieldValue(node)) : QString();
}

// Whether the record with key Key holds Name once the edit is done: what
// the run prints as done must be in the table.
bool RecordNamed(TShowWindow &window, const QString &key, const QString &name)
{
    TDataSet *ds = window.DataSet();
    TField *keyField = window.MainView()->GetKeyField();
    TField *listField = window.MainView()->GetListField();
    if (key.isEmpty() || !keyField || !listField || ds->State() != dsBrowse)
        return false;
    const Variant value = ds->Lookup(keyField->FieldName(), Variant(key), listField->FieldName());
    return !value.IsNull() && VarToStr(value) == name;
}

int RunShow(const QStringList &argv)
{
    const QString cmd = QStringLiteral("show");
    Args a(argv,
           kTreeOptions
               + QStringList{"--screenshot", "--expand-levels", "--goto", "--frame-shot", "--insert", "--rename",
                             "--copy-to"},
           {"--smart", "--read-only"});
    if (!a.Error().isEmpty())
        return UsageError(cmd, a.Error());
    if (a.Positional().size() > 1)
        return UsageError(cmd, QStringLiteral("needs one SOURCE"));
    TTreeTableRequest request;
    if (const int rc = TreeRequest(cmd, a, request))
        return rc;
    // Without a SOURCE the last session comes back: its source, its table
    // and columns (unless the line names another table), its loading mode
    // and whether it was read-only.
    const bool lastSession = a.Positional().isEmpty();
    TShowOptions last;
    if (lastSession) {
        last = TShowWindow::LastSession();
        if (last.FileName.isEmpty())
            return UsageError(cmd, QStringLiteral("needs one SOURCE (there is no last session to reopen)"));
        if (!IsServerSource(last.FileName) && !QFileInfo::exists(last.FileName))
            return Failure(cmd, QStringLiteral("the last source, %1, is gone (moved or deleted): name a SOURCE")
                                    .arg(last.FileName));
        if (request.Table.isEmpty()) {
            request.Table = last.Tree.Table;
            if (request.KeyField.isEmpty())
                request.KeyField = last.Tree.KeyField;
            if (request.ParentField.isEmpty())
                request.ParentField = last.Tree.ParentField;
            if (request.ListField.isEmpty())
                request.ListField = last.Tree.ListField;
            if (!request.DisplayGiven) {
                request.DisplayGiven = true;
                request.DisplayFields = last.Tree.DisplayFields;
            }
        }
    }
    qint64 expandLevels = 0;
    QString error;
    if (!ReadWholeNumber(a, "--expand-levels", 0, 1000, expandLevels, error))
        return UsageError(cmd, error);
    for (const char *option : {"--insert", "--rename"})
        if (a.Has(option) && a.Value(option).isEmpty())
            return UsageError(cmd, QStringLiteral("%1 needs a name that is not empty").arg(option));
    const QString file = lastSession ? last.FileName : a.Positional().first();
    const QString screenshot = a.Value("--screenshot");
    const QString frameShot = a.Value("--frame-shot");
    // Told before anything is opened, so that a wrong name touches no file.
    for (const QString &option : {QStringLiteral("--screenshot"), QStringLiteral("--frame-shot")}) {
        if (!a.Has(option))
            continue;
        const QString shot = a.Value(option);
        if (ImageFormatOf(shot).isEmpty())
            return UsageError(
                cmd, QStringLiteral("%1 %2: not an image file name that can be written (%3)")
                         .arg(option, shot, QString::fromLatin1(QImageWriter::supportedImageFormats().join(", "))));
    }
    if (!screenshot.isEmpty() && !frameShot.isEmpty()
        && QFileInfo(screenshot).absoluteFilePath() == QFileInfo(frameShot).absoluteFilePath())
        return UsageError(cmd, QStringLiteral("--screenshot and --frame-shot name the same file"));
    const QStringList inputs = IsServerSource(file) ? QStringList() : QStringList{file};
    for (const QString &shot : {screenshot, frameShot})
        if (!shot.isEmpty())
            if (const QString problem = OutputProblem(shot, inputs); !problem.isEmpty())
                return Failure(cmd, problem);
    // The table is chosen on a read-only connection of its own, which also
    // finds the deepest record for --goto deep.
    TSQLConnection lookup;
    TTreeTable tree;
    QTextStream err(stderr);
    QTextStream out(stdout);
    if (lastSession) {
        out << "reopening the last session: " << SourceDisplayName(file) << "\n";
        out.flush();
    }
    if (const int rc = OpenTreeSource(cmd, request, file, true, lookup, tree))
        return rc;
    if (request.Table.isEmpty()) {
        try {
            out << "tables of " << SourceDisplayName(file) << ": " << DescribeTables(lookup) << "\n";
        } catch (const std::exception &e) {
            return Failure(cmd, QString::fromUtf8(e.what()));
        }
    }
    out << "showing " << DescribeTreeTable(tree) << "\n";
    const bool headless = !screenshot.isEmpty() || !frameShot.isEmpty();
    const bool edits = a.Has("--insert") || a.Has("--rename") || a.Has("--copy-to");
    // A run that ends by itself has nobody to answer a message box: the
    // message goes to stderr, and a question is answered "no".
    if (headless)
        SetMessageDlgFunc([&err](const QString &Msg, TMsgDlgType, TMsgDlgButtons Buttons, int) {
            err << "qmvtree show: " << Msg << "\n";
            err.flush();
            return EscapeResult(Buttons);
        });
    const auto restoreDialog = qScopeGuard([headless] {
        if (headless)
            SetMessageDlgFunc(nullptr);
    });

    TShowOptions options;
    options.FileName = file;
    options.Tree = tree;
    options.Smart = a.Flag("--smart") || (lastSession && last.Smart);
    options.ReadOnly = a.Flag("--read-only") || (lastSession && last.ReadOnly);
    std::unique_ptr<TShowWindow> window;
    try {
        window = std::make_unique<TShowWindow>(options);
    } catch (const std::exception &e) {
        return Failure(cmd, QString::fromUtf8(e.what()));
    }
    if (edits && window->IsReadOnly())
        return Failure(cmd,
                       QStringLiteral("%1 is not edited: %2").arg(SourceDisplayName(file), window->ReadOnlyReason()));
    TDBTreeView *view = window->MainView();
    TRecordPane *record = window->RecordPane();
    ExpandLevels(*view, int(expandLevels));
    window->show();
    QString gotoKey = a.Value("--goto");
    if (!gotoKey.isEmpty()) {
        QApplication::processEvents();
        if (gotoKey == "deep") {
            try {
                gotoKey = MeasureTree(lookup, tree).DeepestKey;
            } catch (const std::exception &e) {
                return Failure(cmd, QString::fromUtf8(e.what()));
            }
        }
        // As a user would: the key typed into the navigator's search box,
        // which keeps the focus; the tree follows the dataset.
        record->SearchBox()->setFocus();
        record->SearchBox()->setText(gotoKey);
        if (!record->GoToKey(gotoKey))
            err << "qmvtree show: no record with key " << gotoKey << "\n";
        else if (TTreeNode *sel = view->Selected())
            out << "selected " << sel->Text() << " at level " << sel->Level() << "\n";
    }
    QApplication::processEvents();
    if (edits || headless)
        if (!view->Selected())
            if (TTreeNode *first = view->Items()->GetFirstNode())
                first->SetSelected(true);
    if (edits) {
        const int errorsBefore = int(window->Errors().size());
        if (a.Has("--insert")) {
            TTreeNode *added = window->InsertChild();
            if (!added || !TypeIntoEditor(view, a.Value("--insert")))
                return Failure(cmd, QStringLiteral("--insert: no item was added"));
            window->FinishEdits();
            QApplication::processEvents();
            if (window->Errors().size() == errorsBefore) {
                const QString key = KeyOf(view, view->Selected());
                if (!RecordNamed(*window, key, a.Value("--insert"))) // an item without its record is no insertion
                    return Failure(cmd, QStringLiteral("--insert: the view wrote no record for the new item"));
                out << "inserted id " << key << ": " << view->Selected()->Text() << "\n";
            }
        }
        if (a.Has("--rename") && window->Errors().size() == errorsBefore) {
            TTreeNode *node = view->Selected();
            if (!node || !window->RenameSelected() || !TypeIntoEditor(view, a.Value("--rename")))
                return Failure(cmd, QStringLiteral("--rename: no item to rename"));
            window->FinishEdits();
            QApplication::processEvents();
            if (window->Errors().size() == errorsBefore) {
                const QString key = KeyOf(view, node);
                if (!RecordNamed(*window, key, a.Value("--rename")))
                    return Failure(cmd, QStringLiteral("--rename: the view did not write the name"));
                out << "renamed id " << key << ": " << node->Text() << "\n";
            }
        }
        if (a.Has("--copy-to") && window->Errors().size() == errorsBefore) {
            TTreeNode *source = view->Selected();
            const QString target = a.Value("--copy-to");
            if (!source || !record->GoToKey(target) || !view->Selected())
                return Failure(cmd, QStringLiteral("--copy-to %1: no record with that id").arg(target));
            TTreeNode *destination = view->Selected();
            TTreeNode *copy = nullptr;
            try {
                // What the drop of a Ctrl drag runs.
                copy = view->MoveTreeNodeStructure(source, destination, true);
            } catch (const std::exception &e) {
                HandleException(e);
            }
            QApplication::processEvents();
            if (!copy && window->Errors().size() == errorsBefore)
                return Failure(cmd, QStringLiteral("--copy-to %1: the subtree cannot go there").arg(target));
            if (copy && KeyOf(view, copy).isEmpty())
                return Failure(cmd, QStringLiteral("--copy-to %1: the view wrote no record for the copy").arg(target));
            if (copy) {
                copy->MakeVisible();
                copy->SetSelected(true);
                out << "copied to id " << KeyOf(view, copy) << ": " << copy->Text() << "\n";
            }
        }
        view->setFocus(); // the edited item shows selected, not only framed
        QApplication::processEvents();
        if (window->Errors().size() != errorsBefore)
            return Failure(cmd, QStringLiteral("not written: %1").arg(window->Errors().mid(errorsBefore).join("; ")));
    }
    if (headless) {
        out << window->StatusLabel()->text() << "\n"; // what the window says, for a headless run
        QApplication::processEvents();
        for (const auto &[shot, widget] :
             {std::pair<QString, QWidget *>{screenshot, window.get()}, {frameShot, view}}) {
            if (shot.isEmpty())
                continue;
            try {
                TSafeOutput output(shot);
                output.Open();
                QImageWriter writer(&output, ImageFormatOf(shot));
                if (!writer.write(widget->grab().toImage())) // the device knows the system's reason
                    throw std::runtime_error(
                        QStringLiteral("cannot write %1: %2")
                            .arg(shot, output.WriteError().isEmpty() ? writer.errorString() : output.WriteError())
                            .toStdString());
                output.Commit();
            } catch (const std::exception &e) {
                return Failure(cmd, QString::fromUtf8(e.what()));
            }
            out << "wrote " << shot << "\n";
        }
        // A label edit still open is not saved by a run that only shows.
        return window->FinishEdits() ? 0 : 1;
    }
    out.flush();
    const int rc = QApplication::exec();
    if (window->isVisible())
        return rc;
    // The user closed the window: its edits are posted (a refused one keeps
    // it open) and its settings written. What remains is handing every item,
    // registry entry and cached record back to the heap one by one, seconds
    // for a million records, only for the process to end: the process ends
    // here instead, as programs that hold large structures in memory do at
    // exit. The system takes back the memory and closes the database files,
    // which hold every change committed. Runs that end by themselves (the
    // images, the edits of the command line, the tests) free everything.
    std::fflush(nullptr);
    std::_Exit(rc);
}
} // namespace

} // namespace qmv::app
