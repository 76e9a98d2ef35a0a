// The lookup trees over a list dataset of places (memory fixtures) and over
// the sample's "nodes" and "items" tables in SQLite: the text of a stored
// value (own text, path, self-parented and cyclic parents, AssignField, a
// Null value), the choice stored into the field or not (read-only, Escape,
// nothing selected), opening on the stored or last accepted value (full and
// smart loading), resolving the list fields, the inner tree's own settings,
// the Delete key in the pop-up, the design-time name, data sources that go
// away, a lookup over its own dataset, and a picture of an open lookup.
#include "dbtree_l/tdblookuptreeview.h"

#include "apps/qmvtree/sample.h"
#include "fixtures.h"
#include "platform/core/exceptions.h"
#include "platform/db/tdatasource.h"
#include "platform/db/tmemdataset.h"
#include "platform/sql/tsqlconnection.h"
#include "platform/sql/tsqltable.h"
#include "platform/widgets/messagedlg.h"
#include "treebuild.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace qmv;

namespace {

// The list table ID, PARENT_ID, NAME, CODE from a listing whose further
// column is the code ("-" for Null).
std::unique_ptr<TMemDataSet> MakePlaces(const QString &listing, bool byParent = false)
{
    auto ds = std::make_unique<TMemDataSet>();
    ds->FieldDefs().Add("ID", ftInteger);
    ds->FieldDefs().Add("PARENT_ID", ftInteger);
    ds->FieldDefs().Add("NAME", ftString, 40);
    ds->FieldDefs().Add("CODE", ftString, 10);
    if (byParent)
        ds->SetIndexFieldNames("PARENT_ID");
    ds->CreateDataSet();
    for (const test::TTreeRow &r : test::ParseTreeListing(listing)) {
        const QString code = r.Values.value(0);
        ds->AppendRecord({r.Id, r.ParentId, Variant(r.Name), code == "-" ? Variant() : Variant(code)});
    }
    ds->First();
    return ds;
}

const char *kPlaces = "Europe | EU\n France | FR\n  Paris | PAR\n  Lyon | LYS\n Italy | IT\n  Rome | ROM\nAsia | AS";

// The data table: ID, NODE (integer, a key of the list), NODE_CODE (string).
std::unique_ptr<TMemDataSet> MakeItems()
{
    auto ds = std::make_unique<TMemDataSet>();
    ds->FieldDefs().Add("ID", ftInteger);
    ds->FieldDefs().Add("NODE", ftInteger);
    ds->FieldDefs().Add("NODE_CODE", ftString, 10);
    ds->CreateDataSet();
    ds->AppendRecord({Variant(1), Variant(3), Variant(QString("PAR"))});
    ds->AppendRecord({Variant(2), Variant(6), Variant(QString("ROM"))});
    ds->AppendRecord({Variant(3), Variant(), Variant()});
    ds->First();
    return ds;
}

// What a grid on a dataset sees: the key of the current record at every
// notification it is given.
class TCursorWatcher : public TDataLink
{
public:
    QList<Variant> Seen;

protected:
    void DataSetChanged() override { note(); }
    void DataSetScrolled(int) override { note(); }

private:
    void note() { Seen << (DataSet() ? DataSet()->FieldByName("ID")->AsVariant() : Variant()); }
};

Variant FieldAt(TDataSet *ds, int recNo, const QString &field)
{
    TDataSetBracket keep(ds);
    ds->SetRecNo(recNo);
    const Variant value = ds->FieldByName(field)->AsVariant();
    keep.Restore();
    return value;
}

} // namespace

class TstLookUpTreeView : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TForm> main;
    std::unique_ptr<TMemDataSet> places, items;
    std::unique_ptr<TDataSource> listSource, dataSource;
    TDBLookUpTreeView *lookup = nullptr;
    TCustomControl *other = nullptr;
    QStringList errors;

    void bindList(TCustomLookUpTreeView *l)
    {
        test::WatchModel(l->DBTreeView());
        l->SetKeyField("ID");
        l->SetListField("NAME");
        l->SetParentField("PARENT_ID");
        l->SetListSource(listSource.get());
    }
    TTreeNode *nodeOf(TCustomLookUpTreeView *l, int key)
    {
        return l->DBTreeView()->DBTreeNodes()->GetTreeNode(Variant(key));
    }
    Variant selectedKey(TCustomLookUpTreeView *l)
    {
        TTreeNode *n = l->DBTreeView()->Selected();
        return n ? l->DBTreeView()->DBTreeNodes()->GetKeyFieldValue(n) : Variant(QString("none"));
    }
    void choose(TCustomLookUpTreeView *l, int key)
    {
        l->DropDown();
        QVERIFY(l->DroppedDown());
        TTreeNode *n = nodeOf(l, key);
        QVERIFY(n);
        l->DBTreeView()->SetSelected(n);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QVERIFY(!l->DroppedDown());
    }
    void showMain()
    {
        main->Show();
        QVERIFY(QTest::qWaitForWindowExposed(main.get()));
        QTRY_VERIFY(main->Active());
    }

private slots:
    void init()
    {
        errors.clear();
        SetExceptionHandler([this](const std::exception &e) { errors << QString::fromUtf8(e.what()); });
        places = MakePlaces(kPlaces);
        items = MakeItems();
        listSource = std::make_unique<TDataSource>();
        listSource->SetDataSet(places.get());
        dataSource = std::make_unique<TDataSource>();
        dataSource->SetDataSet(items.get());
        main = std::make_unique<TForm>(nullptr);
        main->SetBounds(60, 60, 320, 240);
        lookup = new TDBLookUpTreeView(main.get(), main.get());
        lookup->SetBounds(10, 10, 180, 0);
        bindList(lookup);
        lookup->SetDataSource(dataSource.get());
        lookup->SetDataField("NODE");
        other = new TCustomControl(main.get(), main.get());
        other->SetBounds(10, 150, 100, 40);
    }
    void cleanup()
    {
        main.reset();
        dataSource.reset();
        listSource.reset();
        items.reset();
        places.reset();
        SetMessageDlgFunc({});
        SetExceptionHandler({});
    }

    // The text shown for a stored value. The walk leaves the list dataset
    // on the record it was on (a grid on the list must not jump), here the
    // last one, which no walk ends on.
    void displayText_restoresListRecord_data()
    {
        QTest::addColumn<QString>("rows");
        QTest::addColumn<int>("style");
        QTest::addColumn<QString>("assign"); // AssignField
        QTest::addColumn<QString>("parent"); // ParentField
        QTest::addColumn<QString>("field");  // DataField
        QTest::addColumn<QString>("text");
        QTest::newRow("shortIsOwnText") << kPlaces << int(tvtsShort) << ""
                                        << "PARENT_ID"
                                        << "NODE"
                                        << "Paris";
        QTest::newRow("fullIsPath") << kPlaces << int(tvtsFull) << ""
                                    << "PARENT_ID"
                                    << "NODE"
                                    << "Europe.France.Paris";
        QTest::newRow("selfParentedRootLeavesOwnTextOut")
            << "Europe #1 ^1 | EU\n France #2 | FR\n  Paris #3 | PAR\nOther #8 | OT" << int(tvtsFull) << ""
            << "PARENT_ID"
            << "NODE"
            << "France.Paris";
        QTest::newRow("cycleThroughOthersShowsEachOnce")
            << "Europe #1 ^2 | EU\n France #2 | FR\n  Paris #3 | PAR\nOther #8 | OT" << int(tvtsFull) << ""
            << "PARENT_ID"
            << "NODE"
            << "Europe.France.Paris";
        QTest::newRow("missingParentRecordEndsPath")
            << "France #2 ^9 | FR\n Paris #3 | PAR\nOther #8 | OT" << int(tvtsFull) << ""
            << "PARENT_ID"
            << "NODE"
            << "France.Paris";
        QTest::newRow("assignFieldFindsByCodeWalksByKey") << kPlaces << int(tvtsFull) << "CODE"
                                                          << "PARENT_ID"
                                                          << "NODE_CODE"
                                                          << "Europe.France.Paris";
        QTest::newRow("noParentFieldShowsNothingEvenShort") << kPlaces << int(tvtsShort) << ""
                                                            << ""
                                                            << "NODE"
                                                            << "";
        QTest::newRow("unknownKeyShowsNothing") << "Europe #1 | EU\nOther #8 | OT" << int(tvtsShort) << ""
                                                << "PARENT_ID"
                                                << "NODE"
                                                << "";
    }
    void displayText_restoresListRecord()
    {
        QFETCH(QString, rows);
        QFETCH(int, style);
        QFETCH(QString, assign);
        QFETCH(QString, parent);
        QFETCH(QString, field);
        QFETCH(QString, text);
        listSource->SetDataSet(nullptr);
        places = MakePlaces(rows);
        lookup->SetParentField(parent);
        listSource->SetDataSet(places.get());
        lookup->SetAssignField(assign);
        lookup->SetTextStyle(TTVTextStyle(style));
        places->Last();
        const Variant listKey = places->FieldByName("ID")->AsVariant();
        TCursorWatcher grid;
        grid.SetDataSource(listSource.get());
        lookup->SetDataField(field);
        QCOMPARE(lookup->Text(), text);
        QCOMPARE(lookup->GetDisplayText(), text);
        QCOMPARE(places->FieldByName("ID")->AsVariant(), listKey);
        for (const Variant &seen : grid.Seen)
            QCOMPARE(seen, listKey);
        QCOMPARE(errors, QStringList());
    }

    // Independent of the list cursor's place and of other records: the
    // data record with a Null value shows nothing, although the list holds
    // a record whose CODE is Null.
    void nullValueShowsNothing()
    {
        listSource->SetDataSet(nullptr);
        places = MakePlaces("Europe | -\n France | FR");
        listSource->SetDataSet(places.get());
        lookup->SetAssignField("CODE");
        lookup->SetDataField("NODE_CODE");
        items->SetRecNo(3);
        QCOMPARE(lookup->Text(), QString());
        lookup->SetDividedChar('/');
        lookup->SetTextStyle(tvtsFull);
        items->SetRecNo(1);
        items->Edit();
        items->FieldByName("NODE_CODE")->SetAsString("FR");
        QCOMPARE(lookup->Text(), QString("Europe/France"));
        items->Cancel();
    }

    // A choice by the keyboard, by what the lookup and the record allow.
    void chooseAndStore_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("stored"); // record 1's field after Post
        QTest::addColumn<QString>("text");
        QTest::newRow("keyStored") << ""
                                   << "NODE" << QVariant(6) << "Rome";
        QTest::newRow("assignFieldStoresCode") << "assign"
                                               << "NODE_CODE" << QVariant("ROM") << "Rome";
        QTest::newRow("readOnlyLookupWritesNothing") << "readOnly"
                                                     << "NODE" << QVariant(3) << "Paris";
        QTest::newRow("readOnlyInEditedRecordWritesNothing") << "readOnlyEditing"
                                                             << "NODE" << QVariant(3) << "Paris";
        QTest::newRow("readOnlyFieldWritesNothing") << "readOnlyField"
                                                    << "NODE" << QVariant(3) << "Paris";
    }
    void chooseAndStore()
    {
        QFETCH(QString, setup);
        QFETCH(QString, field);
        QFETCH(QVariant, stored);
        QFETCH(QString, text);
        showMain();
        if (setup == "assign")
            lookup->SetAssignField("CODE");
        lookup->SetDataField(field);
        if (setup.startsWith("readOnly") && setup != "readOnlyField")
            lookup->SetReadOnly(true);
        if (setup == "readOnlyField")
            items->FieldByName("NODE")->SetReadOnly(true);
        if (setup == "readOnlyEditing")
            items->Edit();
        choose(lookup, 6);
        if (setup.startsWith("readOnly")) {
            // The choice shows until the next data change brings the field back.
            QCOMPARE(lookup->Text(), QString("Rome"));
            items->Next();
            items->First();
        } else {
            QCOMPARE(items->State(), dsEdit);
        }
        QCOMPARE(lookup->Text(), text);
        QCOMPARE(lookup->KeyValue(), Variant(6));
        if (items->State() != dsBrowse)
            items->Post();
        QCOMPARE(FieldAt(items.get(), 1, field).AsString(), stored.toString());
        QCOMPARE(FieldAt(items.get(), 2, "NODE"), Variant(6)); // only the current record
        // The tree let go of the list dataset and is empty.
        QCOMPARE(lookup->DBTreeView()->DataSource(), static_cast<TDataSource *>(nullptr));
        QCOMPARE(lookup->DBTreeView()->Items()->Count(), 0);
        QCOMPARE(errors, QStringList());
    }

    // Escape: the field keeps its value, the link is no longer modified and
    // the field's text is shown again; leaving writes nothing.
    void escapeLeavesFieldAndResets()
    {
        showMain();
        lookup->SetFocus();
        QTRY_VERIFY(lookup->Focused());
        int closeUps = 0;
        lookup->OnCloseUp = [&](TObject *, bool Accept) { closeUps += Accept ? 100 : 1; };
        lookup->DropDown();
        QVERIFY(lookup->DataLink()->Modified());
        lookup->DBTreeView()->SetSelected(nodeOf(lookup, 7));
        lookup->SetText("typed over");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QCOMPARE(closeUps, 1);
        QVERIFY(!lookup->DataLink()->Modified());
        QCOMPARE(lookup->Text(), QString("Paris"));
        lookup->SetFocus();
        QTRY_VERIFY(lookup->Focused());
        other->SetFocus();
        QCoreApplication::processEvents();
        items->Post();
        QCOMPARE(FieldAt(items.get(), 1, "NODE"), Variant(3));
        QCOMPARE(errors, QStringList());
    }

    // OnExit and OnEnter follow the focus between the lookup and the other
    // controls of its form: not its own pop-up taking the focus and giving
    // it back, not an exit refused because the value cannot be stored.
    void onExit_onlyWhenFocusLeaves()
    {
        showMain();
        lookup->SetFocus();
        QTRY_VERIFY(lookup->Focused());
        int exits = 0, enters = 0;
        lookup->OnExit = [&](TObject *) { ++exits; };
        lookup->OnEnter = [&](TObject *) { ++enters; };
        QTest::keyClick(lookup, Qt::Key_Down, Qt::AltModifier);
        QVERIFY(lookup->DroppedDown());
        QVERIFY(lookup->DBTreeView()->Focused());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(lookup->Focused());
        QCOMPARE(exits, 0);
        QCOMPARE(enters, 0);

        // A value the field refuses: chosen, then refused again on leaving.
        items->FieldByName("NODE")->OnValidate = [](TField *f) {
            if (f->AsInteger() == 7)
                throw EDatabaseError("not Asia");
        };
        lookup->DropDown();
        lookup->DBTreeView()->SetSelected(nodeOf(lookup, 7));
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, lookup->CloseUp(true));
        QTRY_VERIFY(lookup->Focused());
        other->SetFocus();
        QCoreApplication::processEvents();
        QCOMPARE(errors.size(), 1);
        QTRY_VERIFY(lookup->Focused());
        QCOMPARE(exits, 0);
        QCOMPARE(enters, 0);

        items->FieldByName("NODE")->OnValidate = nullptr;
        other->SetFocus();
        QCoreApplication::processEvents();
        QCOMPARE(exits, 1);
        QVERIFY(other->Focused());
        QCOMPARE(FieldAt(items.get(), 1, "NODE"), Variant(7));
        QCOMPARE(errors.size(), 1);
    }

    // CloseUp(true) with no node selected is no choice: nothing stored, not
    // even when the lookup is left afterwards.
    void acceptWithoutSelectionStoresNothing()
    {
        showMain();
        listSource->SetDataSet(nullptr);
        places = MakePlaces("");
        listSource->SetDataSet(places.get());
        lookup->SetText("kept");
        lookup->DropDown();
        QCOMPARE(lookup->DBTreeView()->Items()->Count(), 0);
        lookup->CloseUp(true);
        other->SetFocus();
        QCoreApplication::processEvents();
        if (items->State() != dsBrowse)
            items->Post();
        QCOMPARE(FieldAt(items.get(), 1, "NODE"), Variant(3));
        QVERIFY(lookup->KeyValue().IsNull());
    }

    // Errors reach the caller and leave the lookup sound: a locate of the
    // display text that raises gives the list dataset's controls back; a
    // field that refuses the choice leaves the lookup closed, the tree
    // unbound and the next close-up working.
    void errorsLeaveLookupSound()
    {
        showMain();
        auto evil = test::MakeEvilTreeDataSet("Europe\n  France\n    Paris");
        lookup->SetTextStyle(tvtsFull);
        listSource->SetDataSet(evil.get());
        // Swapped for another open dataset: the fields are the new one's.
        QCOMPARE(lookup->ParentFieldObj()->DataSet(), static_cast<TDataSet *>(evil.get()));
        QCOMPARE(lookup->Text(), QString("Europe.France.Paris"));
        evil->FailLocateAt = evil->Locates + 1;
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, items->Next());
        QVERIFY(!evil->ControlsDisabled());
        evil->Disarm();
        items->First();
        QCOMPARE(lookup->Text(), QString("Europe.France.Paris"));

        items->FieldByName("NODE")->OnValidate = [](TField *) { throw EDatabaseError("NODE refuses"); };
        int closeUps = 0;
        lookup->OnCloseUp = [&](TObject *, bool) { ++closeUps; };
        lookup->DropDown();
        lookup->DBTreeView()->SetSelected(nodeOf(lookup, 2));
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, lookup->CloseUp(true));
        QVERIFY(!lookup->DroppedDown());
        QCOMPARE(closeUps, 0);
        QCOMPARE(lookup->DBTreeView()->DataSource(), static_cast<TDataSource *>(nullptr));
        QCOMPARE(items->FieldByName("NODE")->AsVariant(), Variant(3));
        // Still marked modified: leaving or posting would try again.
        QVERIFY(lookup->DataLink()->Modified());
        items->FieldByName("NODE")->OnValidate = nullptr;
        lookup->DropDown();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QCOMPARE(closeUps, 1);
        QVERIFY(!lookup->DataLink()->Modified());
        QCOMPARE(lookup->Text(), QString("Europe.France.Paris"));
        listSource->SetDataSet(places.get());
    }

    // Each drop-down opens on the stored value's node, deep in the tree,
    // with full and smart loading (the smart tree loads the path to it).
    void opensOnStoredValue_data()
    {
        QTest::addColumn<bool>("smart");
        QTest::addColumn<bool>("assign");
        QTest::newRow("fullLoading") << false << false;
        QTest::newRow("smartLoadingLoadsPath") << true << false;
        QTest::newRow("assignValueMappedToKey") << false << true;
        QTest::newRow("smartLoadingAssignValue") << true << true;
    }
    void opensOnStoredValue()
    {
        QFETCH(bool, smart);
        QFETCH(bool, assign);
        showMain();
        listSource->SetDataSet(nullptr);
        places = MakePlaces(kPlaces, smart);
        listSource->SetDataSet(places.get());
        if (smart)
            lookup->SetOptions(lookup->GetOptions() + trSmartRecordLoad);
        if (assign) {
            // Codes that are not keys: the tree must be searched by key.
            lookup->SetAssignField("CODE");
            lookup->SetDataField("NODE_CODE");
        }
        items->SetRecNo(2); // Rome, 6, under Italy under Europe
        lookup->DropDown();
        QCOMPARE(selectedKey(lookup), Variant(6));
        QVERIFY(lookup->DBTreeView()->Selected()->IsVisible());
        QCOMPARE(places->FieldByName("ID")->AsInteger(), 6);
        lookup->CloseUp(false);
        QCOMPARE(lookup->Text(), QString("Rome"));
        QCOMPARE(errors, QStringList());
    }

    // TLookUpTreeView: the result is Text and the list's current record; the
    // next drop-down opens on the record accepted before.
    void plainLookupReopensOnAccepted()
    {
        auto *plain = new TLookUpTreeView(main.get(), main.get());
        plain->SetBounds(10, 60, 180, 0);
        bindList(plain);
        plain->SetTextStyle(tvtsFull);
        showMain();
        QVERIFY(plain->KeyValue().IsNull());
        QString seenInCloseUp;
        plain->OnCloseUp = [&](TObject *, bool Accept) {
            if (Accept)
                seenInCloseUp = places->FieldByName("NAME")->AsString();
        };
        choose(plain, 4);
        QCOMPARE(plain->Text(), QString("Europe.France.Lyon"));
        QCOMPARE(seenInCloseUp, QString("Lyon"));
        QCOMPARE(plain->KeyValue(), Variant(4));
        places->First();
        plain->DropDown();
        QCOMPARE(selectedKey(plain), Variant(4));
        // Hiding takes the activation away at once: that is no second,
        // cancelling close-up that would empty the tree before the choice.
        plain->DBTreeView()->SetSelected(nodeOf(plain, 6));
        plain->CloseUp(true);
        QCOMPARE(plain->Text(), QString("Europe.Italy.Rome"));
        QCOMPARE(plain->KeyValue(), Variant(6));
        QCOMPARE(errors, QStringList());
    }

    // The list fields resolve when the list link becomes active and when a
    // name changes; an unknown name raises and leaves the later ones none.
    void resolvingListFields()
    {
        listSource->SetDataSet(nullptr);
        QCOMPARE(lookup->KeyFieldObj(), static_cast<TField *>(nullptr));
        QCOMPARE(lookup->Text(), QString());
        lookup->SetListField("TITLE");
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, listSource->SetDataSet(places.get()));
        QVERIFY(lookup->KeyFieldObj());
        QCOMPARE(lookup->ListFieldObj(), static_cast<TField *>(nullptr));
        QCOMPARE(lookup->ParentFieldObj(), static_cast<TField *>(nullptr));
        // The list opening after the data field's shows the text at once.
        lookup->SetListField("NAME");
        QCOMPARE(lookup->Text(), QString("Paris"));
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, lookup->SetAssignField("NOPE"));
        QCOMPARE(lookup->ParentFieldObj(), static_cast<TField *>(nullptr));
        QCOMPARE(lookup->Text(), QString());
        lookup->SetAssignField("");
        QCOMPARE(lookup->Text(), QString("Paris"));
        // A list dataset that closes leaves nothing resolved, and shows
        // nothing; opening again resolves them all.
        listSource->SetDataSet(nullptr);
        QCOMPARE(lookup->ParentFieldObj(), static_cast<TField *>(nullptr));
        QCOMPARE(lookup->Text(), QString());
        listSource->SetDataSet(places.get());
        QCOMPARE(lookup->ParentFieldObj(), places->FieldByName("PARENT_ID"));
        QCOMPARE(lookup->Text(), QString("Paris"));
    }

    // A ParentField changed while the list is open is in use at once, by
    // the plain lookup's field objects and by the data-aware one's text;
    // a name the list lacks raises as the other field names do.
    void changedParentField_appliesAtOnce_data()
    {
        QTest::addColumn<bool>("dataAware");
        QTest::newRow("lookUpTreeView") << false;
        QTest::newRow("dbLookUpTreeView") << true;
    }
    void changedParentField_appliesAtOnce()
    {
        QFETCH(bool, dataAware);
        // The same places with a second parent column: Paris under Asia.
        listSource->SetDataSet(nullptr);
        places = std::make_unique<TMemDataSet>();
        places->FieldDefs().Add("ID", ftInteger);
        places->FieldDefs().Add("PARENT_ID", ftInteger);
        places->FieldDefs().Add("OTHER_PARENT", ftInteger);
        places->FieldDefs().Add("NAME", ftString, 40);
        places->CreateDataSet();
        places->AppendRecord({Variant(1), Variant(), Variant(), Variant(QString("Europe"))});
        places->AppendRecord({Variant(2), Variant(1), Variant(), Variant(QString("France"))});
        places->AppendRecord({Variant(3), Variant(2), Variant(7), Variant(QString("Paris"))});
        places->AppendRecord({Variant(7), Variant(), Variant(), Variant(QString("Asia"))});
        places->First();
        lookup->SetTextStyle(tvtsFull); // taken at the next data change
        listSource->SetDataSet(places.get());

        std::unique_ptr<TLookUpTreeView> plain;
        TCustomLookUpTreeView *l = lookup;
        if (!dataAware) {
            plain = std::make_unique<TLookUpTreeView>();
            bindList(plain.get());
            l = plain.get();
        }
        QCOMPARE(l->ParentFieldObj(), places->FieldByName("PARENT_ID"));
        if (dataAware)
            QCOMPARE(lookup->Text(), QString("Europe.France.Paris"));

        l->SetParentField("OTHER_PARENT");
        QCOMPARE(l->ParentFieldObj(), places->FieldByName("OTHER_PARENT"));
        if (dataAware) {
            QCOMPARE(lookup->Text(), QString("Asia.Paris"));
            QCOMPARE(lookup->GetDisplayText(), QString("Asia.Paris"));
        }

        QVERIFY_THROWS_EXCEPTION(EDatabaseError, l->SetParentField("NOPE"));
        QCOMPARE(l->ParentFieldObj(), static_cast<TField *>(nullptr));
        l->SetParentField("");
        QCOMPARE(l->ParentFieldObj(), static_cast<TField *>(nullptr));
        if (dataAware)
            QCOMPARE(lookup->Text(), QString()); // no parent field: no text
        QCOMPARE(errors, QStringList());
    }

    // Options, RootValue and OnAddNewItem are the inner tree's own.
    void innerTreeSettings()
    {
        auto *fresh = new TLookUpTreeView(main.get(), main.get());
        const TDBTreeViewOptions initial{trDBCanDelete, trDBConfirmDelete, trCanDBNavigate, trSmartRecordCopy,
                                         trCheckHasChildren};
        QCOMPARE(fresh->GetOptions(), initial);
        QCOMPARE(fresh->DBTreeView()->Options(), initial);
        fresh->SetOptions({trCanDBNavigate});
        QCOMPARE(fresh->DBTreeView()->Options(), TDBTreeViewOptions{trCanDBNavigate});
        fresh->DBTreeView()->SetRootValue("5");
        QCOMPARE(fresh->GetRootValue(), QString("5"));
        fresh->SetRootValue("7");
        QCOMPARE(fresh->DBTreeView()->GetRootValue(), QString("7"));
        int added = 0;
        fresh->SetAddNewItem([&](TObject *, TDBTreeNode *&) { ++added; });
        QVERIFY(bool(fresh->DBTreeView()->OnAddNewItem));
        QVERIFY(bool(fresh->GetAddNewItem()));
        // The display-item handler reaches the tree at the next drop-down.
        bindList(fresh);
        fresh->OnSetDisplayItemText = [](TObject *, QString &Text) { Text = Text.toUpper(); };
        showMain();
        fresh->DropDown();
        QCOMPARE(nodeOf(fresh, 3)->Text(), QString("PARIS"));
        QCOMPARE(added, 7);
        fresh->CloseUp(false);
    }

    // The Delete key in the pop-up deletes the node with its subtree after
    // the question, unless Options lack trDBCanDelete.
    void deleteKeyInPopup_data()
    {
        QTest::addColumn<bool>("canDelete");
        QTest::addColumn<QString>("left");
        QTest::newRow("initialOptionsDeleteSubtree") << true << "Europe(France(Paris,Lyon)),Asia";
        QTest::newRow("withoutCanDeleteNothing") << false << "Europe(France(Paris,Lyon),Italy(Rome)),Asia";
    }
    void deleteKeyInPopup()
    {
        QFETCH(bool, canDelete);
        QFETCH(QString, left);
        int asked = 0;
        SetMessageDlgFunc([&](const QString &, TMsgDlgType, TMsgDlgButtons, int) {
            ++asked;
            return int(mrOk); // the question offers OK and Cancel; only OK deletes
        });
        if (!canDelete)
            lookup->SetOptions(lookup->GetOptions() - trDBCanDelete);
        showMain();
        lookup->DropDown();
        lookup->DBTreeView()->SetSelected(nodeOf(lookup, 5)); // Italy with Rome
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
        QCoreApplication::processEvents();
        QCOMPARE(asked, canDelete ? 1 : 0);
        QCOMPARE(test::DumpTree(lookup->DBTreeView()), left);
        lookup->CloseUp(false);
        QCOMPARE(errors, QStringList());
    }

    void designTimeName_data()
    {
        QTest::addColumn<bool>("designing");
        QTest::addColumn<bool>("bound");
        QTest::addColumn<QString>("text");
        QTest::newRow("unboundAtDesignTimeShowsName") << true << false << "DBLookUpTreeView1";
        QTest::newRow("unboundAtRunTimeEmpty") << false << false << "";
        QTest::newRow("boundAtDesignTimeShowsValue") << true << true << "Paris";
    }
    void designTimeName()
    {
        QFETCH(bool, designing);
        QFETCH(bool, bound);
        QFETCH(QString, text);
        auto *l = new TDBLookUpTreeView(main.get(), main.get());
        l->SetDesigning(designing);
        bindList(l);
        if (bound) {
            l->SetDataSource(dataSource.get());
            l->SetDataField("NODE");
        }
        l->SetName("DBLookUpTreeView1");
        QCOMPARE(l->Text(), text);
        TComponent::Load(l, [&] { l->SetDataField(bound ? "NODE" : ""); });
        QCOMPARE(l->Text(), text);
    }

    // Either data source destroyed: the lookup lets go, the pop-up opens on
    // an empty tree, nothing is written.
    void dataSourcesDestroyed()
    {
        showMain();
        QCOMPARE(lookup->Perform(CM_GETDATALINK), LRESULT(lookup->DataLink()));
        listSource.reset();
        QCOMPARE(lookup->ListSource(), static_cast<TDataSource *>(nullptr));
        QCOMPARE(lookup->KeyFieldObj(), static_cast<TField *>(nullptr));
        lookup->DropDown();
        QCOMPARE(lookup->DBTreeView()->Items()->Count(), 0);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QCOMPARE(lookup->Text(), QString());
        dataSource.reset();
        QCOMPARE(lookup->GetField(), static_cast<TField *>(nullptr));
        lookup->DropDown();
        lookup->CloseUp(true);
        QCOMPARE(errors, QStringList());
    }

    // A lookup whose list is the data field's own dataset (a record's parent
    // chosen among its siblings): showing a value neither moves nor posts
    // the record, and does not ask for itself again.
    void listIsDataFieldsDataSet()
    {
        auto *self = new TDBLookUpTreeView(main.get(), main.get());
        bindList(self);
        self->SetTextStyle(tvtsFull);
        self->SetDataSource(listSource.get());
        self->SetDataField("PARENT_ID");
        places->SetRecNo(3); // Paris, parent France
        QCOMPARE(self->Text(), QString("Europe.France"));
        places->Edit();
        places->FieldByName("PARENT_ID")->SetAsInteger(5);
        QCOMPARE(self->Text(), QString("Europe.Italy"));
        QCOMPARE(places->State(), dsEdit);
        QCOMPARE(places->RecNo(), 3);
        places->Cancel();
        QCOMPARE(self->Text(), QString("Europe.France"));
    }

    // The sample's tables in SQLite: items.node_id chosen among the nodes.
    // The path text agrees with a recursive query, a choice is written
    // through to the file, and the smart-loading pop-up opens on the stored
    // node however deep.
    void sampleTablesInSqlite_data()
    {
        QTest::addColumn<bool>("smart");
        QTest::newRow("fullLoading") << false;
        QTest::newRow("smartLoading") << true;
    }
    void sampleTablesInSqlite()
    {
        QFETCH(bool, smart);
        QTemporaryDir dir;
        const QString file = dir.filePath("sample.sqlite");
        sample::Options o;
        o.records = 400;
        o.items = 30;
        sample::WriteSqliteFile(file, o);
        TSQLConnection db;
        db.SetDatabaseName(file);
        db.Open();
        TSQLTable nodes, rows;
        nodes.SetConnection(&db);
        nodes.SetTableName("nodes");
        if (smart)
            nodes.SetIndexFieldNames("parent_id");
        nodes.Open();
        rows.SetConnection(&db);
        rows.SetTableName("items");
        rows.SetIndexFieldNames("id");
        rows.Open();
        TDataSource nodesSource, itemsSource;
        nodesSource.SetDataSet(&nodes);
        itemsSource.SetDataSet(&rows);

        auto *l = new TDBLookUpTreeView(main.get(), main.get());
        test::WatchModel(l->DBTreeView());
        l->SetListSource(&nodesSource);
        l->SetKeyField("id");
        l->SetParentField("parent_id");
        l->SetListField("name");
        l->SetTextStyle(tvtsFull);
        if (smart)
            l->SetOptions(l->GetOptions() + trSmartRecordLoad);
        l->SetDataSource(&itemsSource);
        l->SetDataField("node_id");

        // The peer: the same path from SQL, root first.
        QSqlDatabase peer = QSqlDatabase::addDatabase("QSQLITE", "lookup_peer");
        peer.setDatabaseName(file);
        QVERIFY(peer.open());
        auto pathOf = [&](qint64 id) {
            QSqlQuery q(peer);
            q.prepare("WITH RECURSIVE up(id, parent_id, name, depth) AS ("
                      " SELECT id, parent_id, name, 0 FROM nodes WHERE id = ?"
                      " UNION ALL SELECT n.id, n.parent_id, n.name, up.depth + 1"
                      " FROM nodes n JOIN up ON n.id = up.parent_id)"
                      " SELECT name FROM up ORDER BY depth DESC");
            q.addBindValue(id);
            q.exec();
            QStringList names;
            while (q.next())
                names << q.value(0).toString();
            return names.join('.');
        };
        // The deepest node any item refers to.
        QSqlQuery deepest(peer);
        deepest.exec("WITH RECURSIVE d(id, depth) AS (SELECT id, 0 FROM nodes WHERE parent_id IS NULL"
                     " UNION ALL SELECT n.id, d.depth + 1 FROM nodes n JOIN d ON n.parent_id = d.id)"
                     " SELECT i.id, i.node_id, d.depth FROM items i JOIN d ON d.id = i.node_id"
                     " ORDER BY d.depth DESC, i.id LIMIT 1");
        QVERIFY(deepest.next());
        const int itemId = deepest.value(0).toInt();
        const qint64 nodeId = deepest.value(1).toLongLong();
        QVERIFY2(deepest.value(2).toInt() >= 3, "the sample has a node three levels down");
        deepest.finish(); // a reader open on the file would block the write below
        QVERIFY(rows.Locate("id", Variant(itemId)));
        QCOMPARE(l->Text(), pathOf(nodeId));

        showMain();
        l->DropDown();
        QCOMPARE(l->DBTreeView()->DBTreeNodes()->GetKeyFieldValue(l->DBTreeView()->Selected()).AsInt64(), nodeId);
        if (smart)
            QVERIFY(l->DBTreeView()->Items()->Count() < 400);
        // Choose the selected node's first sibling or parent, another node.
        TTreeNode *sel = l->DBTreeView()->Selected();
        TTreeNode *target = sel->Parent();
        const qint64 targetId = l->DBTreeView()->DBTreeNodes()->GetKeyFieldValue(target).AsInt64();
        l->DBTreeView()->SetSelected(target);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(l->Text(), pathOf(targetId));
        rows.Post();
        QSqlQuery stored(peer);
        stored.exec(QString("SELECT node_id FROM items WHERE id = %1").arg(itemId));
        QVERIFY(stored.next());
        QCOMPARE(stored.value(0).toLongLong(), targetId);
        QCOMPARE(errors, QStringList());
        delete l;
        peer.close();
        peer = QSqlDatabase();
        QSqlDatabase::removeDatabase("lookup_peer");
    }

    // A picture of an open lookup: the form and the pop-up composed at
    // their screen places. Written where QMV_SHOT_DIR points.
    void screenshotOfOpenLookup()
    {
        lookup->SetTextStyle(tvtsFull);
        lookup->SetDropDownRows(9);
        lookup->SetWidth(200);
        showMain();
        lookup->DropDown();
        QVERIFY(lookup->DroppedDown());
        QVERIFY(QTest::qWaitForWindowExposed(lookup->PopupForm()));
        QCOMPARE(selectedKey(lookup), Variant(3));
        const QRect formRect = main->geometry();
        const QRect popRect = lookup->PopupForm()->geometry();
        const QRect all = formRect.united(popRect);
        QImage shot(all.size(), QImage::Format_ARGB32);
        shot.fill(Qt::darkGray);
        {
            QPainter p(&shot);
            p.drawPixmap(formRect.topLeft() - all.topLeft(), main->grab());
            p.drawPixmap(popRect.topLeft() - all.topLeft(), lookup->PopupForm()->grab());
        }
        const QString dir = qEnvironmentVariable("QMV_SHOT_DIR");
        if (!dir.isEmpty()) {
            QDir().mkpath(dir);
            QVERIFY(shot.save(dir + "/lookup-open.png"));
        }
        lookup->CloseUp(false);
    }
};

QTEST_MAIN(TstLookUpTreeView)
#include "tst_lookuptreeview.moc"
