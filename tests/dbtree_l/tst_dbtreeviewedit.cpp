// TDBTreeViewEdit over a TMemDataSet: the field's text shown and followed,
// the chosen text written into the field (edit state, post, cancel), the
// read-only cases that show a choice and write nothing, an error of the
// write, leaving the edit, the design-time name, the data source going away
// and the paint copy for a container.
#include "dbtree_l/tdbtreeviewedit.h"

#include "platform/core/exceptions.h"
#include "platform/db/tdatasource.h"
#include "platform/db/tmemdataset.h"
#include "treebuild.h"

#include <QApplication>
#include <QImage>
#include <QtTest>

#include <memory>

using namespace qmv;

class TstDBTreeViewEdit : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TForm> main;
    std::unique_ptr<TMemDataSet> ds;
    std::unique_ptr<TDataSource> source;
    TDBTreeViewEdit *edit = nullptr;
    TCustomControl *other = nullptr;
    QStringList errors;

    // a / b / c and d; the pop-up chooses c in full style: "a.b.c".
    void fillTree() { test::BuildTree(edit->Items(), "a\n b\n  c\nd"); }
    TTreeNode *c() { return edit->Items()->Item(2); }
    void choose(TTreeNode *node)
    {
        edit->DropDown();
        QVERIFY(edit->DroppedDown());
        edit->TreeView()->SetSelected(node);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    }
    QString stored(int record)
    {
        const int keep = ds->RecNo();
        ds->SetRecNo(record);
        const QString s = ds->FieldByName("PATH")->AsString();
        ds->SetRecNo(keep);
        return s;
    }
    void leaveEdit()
    {
        other->SetFocus();
        QCoreApplication::processEvents();
    }

private slots:
    void init()
    {
        errors.clear();
        SetExceptionHandler([this](const std::exception &e) { errors << QString::fromUtf8(e.what()); });
        ds = std::make_unique<TMemDataSet>();
        ds->FieldDefs().Add("ID", ftInteger);
        ds->FieldDefs().Add("PATH", ftString, 40);
        ds->FieldDefs().Add("NUM", ftInteger);
        ds->CreateDataSet();
        ds->AppendRecord({Variant(1), Variant(QString("d")), Variant(7)});
        ds->AppendRecord({Variant(2), Variant(QString("a.b")), Variant(8)});
        ds->First();
        source = std::make_unique<TDataSource>();
        source->SetDataSet(ds.get());

        main = std::make_unique<TForm>(nullptr);
        main->SetBounds(60, 60, 300, 200);
        edit = new TDBTreeViewEdit(main.get(), main.get());
        test::WatchModel(edit->TreeView());
        edit->SetBounds(10, 10, 160, 0);
        edit->SetTextStyle(tvtsFull);
        fillTree();
        edit->SetDataSource(source.get());
        edit->SetDataField("PATH");
        other = new TCustomControl(main.get(), main.get());
        other->SetBounds(10, 100, 100, 40);
        main->Show();
        QVERIFY(QTest::qWaitForWindowExposed(main.get()));
        QTRY_VERIFY(main->Active());
        edit->SetFocus();
        QTRY_VERIFY(edit->Focused());
    }
    void cleanup()
    {
        main.reset();
        source.reset();
        ds.reset();
        SetExceptionHandler({});
    }

    // The edit shows the field's edit text and follows the record and the
    // field's alignment; the pop-up opens on the node of that text.
    void showsFieldText()
    {
        QCOMPARE(edit->Text(), QString("d"));
        ds->Next();
        QCOMPARE(edit->Text(), QString("a.b"));
        edit->DropDown();
        QCOMPARE(edit->TreeView()->Selected()->Text(), QString("b"));
        edit->CloseUp(false);
        ds->FieldByName("PATH")->SetAlignment(taRightJustify);
        ds->First();
        QCOMPARE(edit->GetAlignment(), taRightJustify);
        QCOMPARE(edit->Perform(CM_GETDATALINK), LRESULT(edit->DataLink()));
    }

    // What a choice does to the record, by the state it finds.
    void chooseAndStore_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("after"); // "post", "cancel", "leave"
        QTest::addColumn<QString>("text");  // shown afterwards
        QTest::addColumn<QString>("field"); // record 1's field afterwards
        QTest::addColumn<int>("state");     // dataset state afterwards
        QTest::newRow("browseAutoEditsThenPost") << ""
                                                 << "post"
                                                 << "a.b.c"
                                                 << "a.b.c" << int(dsBrowse);
        QTest::newRow("acceptedThenCancelRestores") << ""
                                                    << "cancel"
                                                    << "d"
                                                    << "d" << int(dsBrowse);
        QTest::newRow("acceptedThenLeaveKeepsEditState") << ""
                                                         << "leave"
                                                         << "a.b.c"
                                                         << "a.b.c" << int(dsEdit);
        QTest::newRow("readOnlyLinkWritesNothing") << "readOnlyLink"
                                                   << "leave"
                                                   << "a.b.c"
                                                   << "d" << int(dsBrowse);
        QTest::newRow("readOnlyFieldWritesNothing") << "readOnlyField"
                                                    << "leave"
                                                    << "a.b.c"
                                                    << "d" << int(dsBrowse);
        QTest::newRow("readOnlyLinkInEditedRecordWritesNothing") << "readOnlyLinkEditing"
                                                                 << "post"
                                                                 << "d"
                                                                 << "d" << int(dsBrowse);
        QTest::newRow("noAutoEditWritesNothing") << "noAutoEdit"
                                                 << "leave"
                                                 << "a.b.c"
                                                 << "d" << int(dsBrowse);
    }
    void chooseAndStore()
    {
        QFETCH(QString, setup);
        QFETCH(QString, after);
        QFETCH(QString, text);
        QFETCH(QString, field);
        QFETCH(int, state);
        if (setup == "readOnlyLink" || setup == "readOnlyLinkEditing")
            edit->SetReadOnly(true);
        if (setup == "readOnlyField")
            ds->FieldByName("PATH")->SetReadOnly(true);
        if (setup == "readOnlyLinkEditing")
            ds->Edit(); // another control is editing the record
        if (setup == "noAutoEdit")
            source->SetAutoEdit(false);
        choose(c());
        QVERIFY(!edit->DroppedDown());
        if (after == "post") {
            if (ds->State() != dsBrowse)
                ds->Post();
        } else if (after == "cancel") {
            ds->Cancel();
        } else {
            leaveEdit();
        }
        QCOMPARE(errors, QStringList());
        QCOMPARE(edit->Text(), text);
        QCOMPARE(int(ds->State()), state);
        if (ds->State() == dsEdit)
            ds->Post();
        QCOMPARE(stored(1), field);
        QCOMPARE(stored(2), QString("a.b"));
    }

    // A cancelled pop-up (Escape, a press on the control, a call) drops the
    // mark the drop-down set: the field is not written, not then and not
    // when the edit is left, and the field's text is shown again.
    void cancelledDropDown_writesNothing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("escape") << "escape";
        QTest::newRow("pressOnControl") << "press";
        QTest::newRow("closeUpCall") << "call";
        QTest::newRow("acceptWithNothingSelected") << "acceptNothing";
    }
    void cancelledDropDown_writesNothing()
    {
        QFETCH(QString, how);
        int writes = 0;
        ds->FieldByName("PATH")->OnChange = [&](TField *) { ++writes; };
        edit->DropDown();
        QCOMPARE(ds->State(), dsEdit);
        QVERIFY(edit->DataLink()->Modified());
        if (how == "escape") {
            edit->TreeView()->SetSelected(c());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        } else if (how == "press") {
            edit->TreeView()->SetSelected(c());
            QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(20, 8));
        } else if (how == "call") {
            edit->TreeView()->SetSelected(c());
            edit->CloseUp(false);
        } else {
            edit->TreeView()->SetSelected(nullptr);
            edit->CloseUp(true);
        }
        QVERIFY(!edit->DroppedDown());
        QVERIFY(!edit->DataLink()->Modified());
        QCOMPARE(edit->Text(), QString("d"));
        edit->SetFocus();
        QTRY_VERIFY(edit->Focused());
        leaveEdit();
        QCOMPARE(errors, QStringList());
        QCOMPARE(writes, 0);
        QVERIFY(!edit->DataLink()->Modified());
        ds->Post();
        QCOMPARE(writes, 0);
        QCOMPARE(stored(1), QString("d"));
    }

    // A field that refuses the chosen text (a conversion error, a
    // validation handler): the error reaches whoever closed the pop-up, the
    // control is closed all the same and raises no OnCloseUp. Leaving the
    // edit with the refused text pending raises the error again and keeps
    // the focus, and since the focus did not leave, OnExit is not raised;
    // nor is it while the edit's own pop-up holds the focus.
    void refusedTextKeepsFocus_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("shown"); // the field's text
        QTest::newRow("conversionError") << "NUM"
                                         << "7";
        QTest::newRow("validationRaises") << "PATH"
                                          << "d";
    }
    void refusedTextKeepsFocus()
    {
        QFETCH(QString, field);
        QFETCH(QString, shown);
        edit->SetDataField(field);
        edit->SetTextStyle(tvtsShort);
        ds->FieldByName("PATH")->OnValidate = [](TField *f) {
            if (f->AsString() == "c")
                throw EDatabaseError("c is no path");
        };
        QCOMPARE(edit->Text(), shown);
        int closeUps = 0, exits = 0, enters = 0;
        edit->OnCloseUp = [&](TObject *, bool) { ++closeUps; };
        edit->OnExit = [&](TObject *) { ++exits; };
        edit->OnEnter = [&](TObject *) { ++enters; };
        edit->DropDown();
        QVERIFY(edit->TreeView()->Focused());
        edit->TreeView()->SetSelected(c());
        QVERIFY_THROWS_EXCEPTION(std::exception, edit->CloseUp(true));
        QVERIFY(!edit->DroppedDown());
        QVERIFY(edit->PopupForm()->isHidden());
        QCOMPARE(closeUps, 0);
        QCOMPARE(edit->Text(), QString("c"));
        QTRY_VERIFY(main->Active());
        QTRY_VERIFY(edit->Focused());

        QCOMPARE(exits, 0);

        leaveEdit();
        QCOMPARE(errors.size(), 1);
        QTRY_VERIFY(edit->Focused());
        QCOMPARE(exits, 0);
        QVERIFY(edit->DataLink()->Modified());

        // Alt+Down opens at once; the focus goes into the pop-up without
        // writing the refused text and without an exit.
        QTest::keyClick(edit, Qt::Key_Down, Qt::AltModifier);
        QVERIFY(edit->DroppedDown());
        QVERIFY(edit->TreeView()->Focused());
        QCOMPARE(errors.size(), 1);
        QCOMPARE(exits, 0);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(edit->Focused());
        QCOMPARE(edit->Text(), shown); // the cancel dropped the refused text
        QCOMPARE(enters, 0);

        leaveEdit();
        QCOMPARE(errors.size(), 1);
        QCOMPARE(exits, 1);
        ds->Cancel();
        QCOMPARE(edit->Text(), shown);
    }

    // The focus going from the open pop-up to another control of the form
    // is the edit's exit: raised once, after the pop-up has closed, with the
    // record updated; the window losing and regaining the activation is no
    // exit at all.
    void focusFromPopupToOtherControl_exitsOnce()
    {
        int exits = 0, enters = 0;
        edit->OnExit = [&](TObject *) { ++exits; };
        edit->OnEnter = [&](TObject *) { ++enters; };
        QApplication::setActiveWindow(nullptr);
        QTRY_VERIFY(!main->Active());
        QApplication::setActiveWindow(main.get());
        QTRY_VERIFY(edit->Focused());
        QCOMPARE(exits, 0);
        QCOMPARE(enters, 0);

        edit->DropDown();
        QVERIFY(edit->TreeView()->Focused());
        other->SetFocus(); // remembered by the inactive form
        QApplication::setActiveWindow(main.get());
        QTRY_VERIFY(!edit->DroppedDown());
        QTRY_VERIFY(other->Focused());
        QCOMPARE(exits, 1);
        QCOMPARE(enters, 0);
        QVERIFY(!edit->DataLink()->Modified());
        QCOMPARE(errors, QStringList());
    }

    // Unbound, the edit shows its name while it is being designed, nothing
    // at run time; bound, the field's text in either case.
    void designTimeName_data()
    {
        QTest::addColumn<bool>("designing");
        QTest::addColumn<bool>("bound");
        QTest::addColumn<QString>("text");
        QTest::newRow("unboundAtDesignTimeShowsName") << true << false << "DBTreeViewEdit1";
        QTest::newRow("unboundAtRunTimeEmpty") << false << false << "";
        QTest::newRow("boundAtDesignTimeShowsField") << true << true << "d";
    }
    void designTimeName()
    {
        QFETCH(bool, designing);
        QFETCH(bool, bound);
        QFETCH(QString, text);
        auto *e = new TDBTreeViewEdit(main.get(), main.get());
        test::WatchModel(e->TreeView());
        e->SetDesigning(designing);
        if (bound) {
            e->SetDataSource(source.get());
            e->SetDataField("PATH");
        }
        e->SetName("DBTreeViewEdit1");
        QCOMPARE(e->Text(), text);
        // Loading from a form file ends with the same text.
        TComponent::Load(e, [&] { e->SetDataField(bound ? "PATH" : ""); });
        QCOMPARE(e->Text(), text);
    }

    // Destroying the data source unbinds the edit.
    void dataSourceDestroyed()
    {
        QCOMPARE(edit->GetDataSource(), source.get());
        source.reset();
        QCOMPARE(edit->GetDataSource(), static_cast<TDataSource *>(nullptr));
        QCOMPARE(edit->GetField(), static_cast<TField *>(nullptr));
        QCOMPARE(edit->Text(), QString());
        choose(c()); // shown, nowhere to write
        QCOMPARE(edit->Text(), QString("a.b.c"));
        leaveEdit();
        QCOMPARE(errors, QStringList());
    }

    // A container paints copies of the edit per record: the record's field
    // text in the container's brush, without focus highlight or Color.
    void paintCopyShowsRecordText()
    {
        edit->SetColor(clYellow);
        auto copyOf = [&](int record) {
            ds->SetRecNo(record);
            QImage image(edit->ClientWidth(), edit->ClientHeight(), QImage::Format_RGB32);
            image.fill(Qt::white);
            TCanvas canvas(static_cast<QPaintDevice *>(&image));
            canvas.Brush.Color = clWhite;
            edit->PaintTo(&canvas);
            return image;
        };
        const QImage first = copyOf(1);
        const QImage second = copyOf(2);
        QVERIFY(first != second);
        QCOMPARE(first.pixelColor(1, 1), QColor(Qt::white));
        QCOMPARE(first.pixelColor(3, edit->ClientHeight() - 3), QColor(Qt::white));
        QVERIFY(edit->Focused());
        // The window itself still paints its own text, focused.
        QCOMPARE(edit->ClientWidget()->grab().toImage().pixelColor(3, 3), ColorToQColor(clHighlight));
    }
};

QTEST_MAIN(TstDBTreeViewEdit)
#include "tst_dbtreeviewedit.moc"
