// Change groups of the cached datasets: a rollback gives back exactly the
// records, their order, the bookmarks, the Locate indexes and the filter's
// view as they were at Begin; a commit keeps everything; TChangeGroup scopes
// nest. MaxValue follows every write.
#include "fixtures.h"
#include "platform/db/tchangegroup.h"
#include "platform/db/tdatalink.h"
#include "platform/db/tdatasource.h"
#include "platform/db/tmemdataset.h"

#include <QTest>

#include <random>

using namespace qmv;
using namespace qmv::test;

namespace {

const char *const kTree = R"(
A
  B
  C
    D
  E
F
  G
)";

// Every record with every field, in dataset order.
QString dump(TDataSet *ds)
{
    return DumpDataSet(ds);
}

// Runs a small script of writes, ';'-separated:
//   i:ID:PARENT:NAME   Insert before the current record and Post
//   a:ID:PARENT:NAME   Append and Post
//   e:ID:FIELD:VALUE   Locate ID, Edit, set FIELD (empty VALUE: Null), Post
//   d:ID               Locate ID, Delete
//   g:ID               Locate ID (the cursor only)
//   E                  EmptyDataSet
//   S:FIELDS           IndexFieldNames := FIELDS
//   F:EXPR             Filter := EXPR, Filtered (empty: not filtered)
//   I:ID:PARENT:NAME   Append without Post (left in insert state)
//   P:ID:FIELD:VALUE   Edit without Post (left in edit state)
void run(TMemDataSet *ds, const QString &script)
{
    const auto value = [](const QString &t) { return t.isEmpty() ? Variant() : Variant(t.toInt()); };
    for (const QString &step : script.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList p = step.split(QLatin1Char(':'));
        const QString op = p.at(0);
        if (op == QLatin1String("i") || op == QLatin1String("a") || op == QLatin1String("I")) {
            if (op == QLatin1String("i"))
                ds->Insert();
            else
                ds->Append();
            ds->FieldByName(QStringLiteral("ID"))->SetAsVariant(value(p.at(1)));
            ds->FieldByName(QStringLiteral("PARENT_ID"))->SetAsVariant(value(p.at(2)));
            ds->FieldByName(QStringLiteral("NAME"))->SetAsString(p.at(3));
            if (op != QLatin1String("I"))
                ds->Post();
        } else if (op == QLatin1String("e") || op == QLatin1String("P")) {
            QVERIFY2(ds->Locate(QStringLiteral("ID"), p.at(1).toInt()), qPrintable(step));
            ds->Edit();
            TField *f = ds->FieldByName(p.at(2));
            if (f->DataType() == ftString)
                f->SetAsString(p.at(3));
            else
                f->SetAsVariant(value(p.at(3)));
            if (op == QLatin1String("e"))
                ds->Post();
        } else if (op == QLatin1String("d")) {
            QVERIFY2(ds->Locate(QStringLiteral("ID"), p.at(1).toInt()), qPrintable(step));
            ds->Delete();
        } else if (op == QLatin1String("g")) {
            QVERIFY2(ds->Locate(QStringLiteral("ID"), p.at(1).toInt()), qPrintable(step));
        } else if (op == QLatin1String("E")) {
            ds->EmptyDataSet();
        } else if (op == QLatin1String("S")) {
            ds->SetIndexFieldNames(p.value(1));
        } else if (op == QLatin1String("F")) {
            ds->SetFilter(p.value(1));
            ds->SetFiltered(!p.value(1).isEmpty());
        } else {
            QFAIL(qPrintable(QStringLiteral("bad step ") + step));
        }
    }
}

// Refresh re-reads Rows (a stand-in for a database): the store is replaced.
class TRereadingDataSet : public TMemDataSet
{
public:
    QList<TRecordValues> Rows;

protected:
    void DoRefreshCache() override
    {
        CacheClear();
        for (const TRecordValues &r : Rows)
            CacheAppendRow(r);
    }
};

// A link that records what the dataset tells it.
class TLogLink : public TDataLink
{
public:
    QStringList Log;

protected:
    void DataSetChanged() override { Log.append(QStringLiteral("changed")); }
    void EditingChanged() override { Log.append(QStringLiteral("editing %1").arg(Editing() ? 1 : 0)); }
};

} // namespace

class tst_ChangeGroup : public QObject
{
    Q_OBJECT

private slots:
    void rollbackRestoresStore_data();
    void rollbackRestoresStore();
    void commitKeepsChanges_data();
    void commitKeepsChanges();
    void rollbackFromPendingEdit_leavesBrowseState_data();
    void rollbackFromPendingEdit_leavesBrowseState();
    void refreshInsideGroup_rollbackBringsOldStoreBack();
    void groupCallsOutOfTurnRaise();
    void closeWithGroupOpen_endsGroup();
    void nestedScopes_innerFailureUndoesAll();
    void scopeLeftByError_rollsBackEveryDataSet();
    void scopeJoinsHostGroup();
    void maxValueFollowsWrites();
    void maxValueFollowsDeletesOfLargest();
};

// The table of writes. Each row runs on the tree above with an optional
// order and filter set before the group, with Locate indexes already built on
// ID and PARENT_ID (so the rollback has to keep them right) and the cursor on
// G (or the first visible record).
void tst_ChangeGroup::rollbackRestoresStore_data()
{
    QTest::addColumn<QString>("index");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("script");
    QTest::newRow("insertInMiddle") << "" << "" << "g:3;i:10:1:X";
    QTest::newRow("appendSeveral") << "" << "" << "a:10:1:X;a:11:10:Y;a:12:10:Z";
    QTest::newRow("edit") << "" << "" << "e:2:NAME:renamed;e:2:PARENT_ID:6";
    QTest::newRow("editKeyTwice") << "" << "" << "e:4:ID:40;e:40:ID:41";
    QTest::newRow("deleteFirstMiddleLast") << "" << "" << "d:1;d:4;d:7";
    QTest::newRow("deleteAll") << "" << "" << "d:1;d:2;d:3;d:4;d:5;d:6;d:7";
    QTest::newRow("deleteThenInsertSameKey") << "" << "" << "d:3;a:3:1:C again";
    QTest::newRow("mixed") << "" << "" << "g:5;i:10:1:X;e:10:NAME:Y;d:2;e:6:PARENT_ID:1;d:10;a:11::Z";
    QTest::newRow("emptyDataSetThenWrites") << "" << "" << "e:1:NAME:first;E;a:1::new";
    QTest::newRow("index_editMovesRecord") << "PARENT_ID" << "" << "e:4:PARENT_ID:;e:2:PARENT_ID:6";
    QTest::newRow("index_insertDelete") << "PARENT_ID" << "" << "a:10:3:X;d:5;a:11::Y;d:1";
    QTest::newRow("index_mixedOnEqualKeys") << "PARENT_ID;NAME" << ""
                                            << "e:3:NAME:A;a:10:1:B;d:2;e:5:PARENT_ID:6";
    QTest::newRow("index_changedInGroup") << "PARENT_ID" << "" << "e:2:NAME:Z;S:NAME;a:10:1:B;d:6";
    QTest::newRow("filter_editHides") << "" << "PARENT_ID = 1" << "e:2:PARENT_ID:6;e:5:NAME:e";
    QTest::newRow("filter_deleteAndInsert") << "" << "PARENT_ID = 1" << "d:2;a:10:1:X;a:11:3:Y";
    QTest::newRow("filter_changedInGroup") << "" << "PARENT_ID = 1" << "d:2;F:ID > 2;e:6:NAME:x";
    QTest::newRow("filterAndIndex") << "NAME" << "ID <> 3" << "e:1:NAME:Z;d:4;a:10:3:AA;e:5:NAME:";
}

void tst_ChangeGroup::rollbackRestoresStore()
{
    QFETCH(QString, index);
    QFETCH(QString, filter);
    QFETCH(QString, script);
    auto ds = MakeTreeDataSet(QString::fromUtf8(kTree), {false, 1, index});
    // every record's bookmark and values, the filter not yet applied
    QList<TBookmark> marks;
    QList<TRecordValues> values;
    for (ds->First(); !ds->Eof(); ds->Next()) {
        marks.append(ds->GetBookmark());
        values.append(ds->RecordValues(marks.last()));
    }
    const QString allBefore = dump(ds.get());
    QVERIFY(ds->Locate(QStringLiteral("PARENT_ID"), 1)); // builds the index
    if (!filter.isEmpty()) {
        ds->SetFilter(filter);
        ds->SetFiltered(true);
    }
    const QString visibleBefore = dump(ds.get());
    if (!ds->Locate(QStringLiteral("ID"), 7))
        ds->First();
    const Variant currentBefore = ds->FieldByName(QStringLiteral("ID"))->AsVariant();

    ds->BeginChangeGroup();
    run(ds.get(), script);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(dump(ds.get()) != visibleBefore || ds->Filter() != filter);
    ds->RollbackChangeGroup();

    QVERIFY(!ds->InChangeGroup());
    QCOMPARE(ds->State(), dsBrowse);
    ds->CheckInvariants();
    if (ds->Filter() == filter && ds->IndexFieldNames() == index) {
        QCOMPARE(ds->FieldByName(QStringLiteral("ID"))->AsVariant(), currentBefore);
        QCOMPARE(dump(ds.get()), visibleBefore);
    }
    ds->SetFiltered(false);
    ds->SetIndexFieldNames(index);
    QCOMPARE(dump(ds.get()), allBefore);
    for (int i = 0; i < marks.size(); ++i) {
        QVERIFY(ds->BookmarkValid(marks.at(i)));
        QCOMPARE(ds->RecordValues(marks.at(i)), values.at(i));
        // the Locate indexes file every record under its old values again
        QVERIFY(ds->Locate(QStringLiteral("ID"), values.at(i).at(0)));
        QCOMPARE(ds->GetBookmark(), marks.at(i));
    }
    for (int id : {10, 11, 12, 40, 41})
        QVERIFY(!ds->Locate(QStringLiteral("ID"), id));
    QVERIFY(ds->Locate(QStringLiteral("PARENT_ID"), 3));
    QCOMPARE(ds->FieldByName(QStringLiteral("ID"))->AsInteger(), 4);
    ds->CheckInvariants();
    // the group is gone: later writes stay
    ds->AppendRecord({20, 1, QStringLiteral("after")});
    QVERIFY(ds->Locate(QStringLiteral("ID"), 20));
    ds->CheckInvariants();
}

void tst_ChangeGroup::commitKeepsChanges_data()
{
    rollbackRestoresStore_data();
}

void tst_ChangeGroup::commitKeepsChanges()
{
    QFETCH(QString, index);
    QFETCH(QString, filter);
    QFETCH(QString, script);
    auto ds = MakeTreeDataSet(QString::fromUtf8(kTree), {false, 1, index});
    auto plain = MakeTreeDataSet(QString::fromUtf8(kTree), {false, 1, index});
    for (TMemDataSet *d : {ds.get(), plain.get()}) {
        QVERIFY(d->Locate(QStringLiteral("PARENT_ID"), 1));
        if (!filter.isEmpty()) {
            d->SetFilter(filter);
            d->SetFiltered(true);
        }
        if (!d->Locate(QStringLiteral("ID"), 7))
            d->First();
    }
    ds->BeginChangeGroup();
    run(ds.get(), script);
    run(plain.get(), script); // the same writes outside any group
    ds->CommitChangeGroup();
    QVERIFY(!ds->InChangeGroup());
    ds->CheckInvariants();
    QCOMPARE(dump(ds.get()), dump(plain.get()));
    // a rollback now has nothing to undo
    ds->BeginChangeGroup();
    ds->RollbackChangeGroup();
    QCOMPARE(dump(ds.get()), dump(plain.get()));
    ds->CheckInvariants();
}

// A failed operation may leave the dataset inserting or editing: the
// rollback drops that record too, and the links see the state change.
void tst_ChangeGroup::rollbackFromPendingEdit_leavesBrowseState_data()
{
    QTest::addColumn<QString>("script");
    QTest::newRow("inserting") << "a:10:1:X;I:11:10:Y";
    QTest::newRow("editingPosted") << "e:2:NAME:Z;P:2:NAME:W";
    QTest::newRow("editingOther") << "d:3;P:5:PARENT_ID:1";
}

void tst_ChangeGroup::rollbackFromPendingEdit_leavesBrowseState()
{
    QFETCH(QString, script);
    auto ds = MakeTreeDataSet(QString::fromUtf8(kTree));
    TDataSource source;
    source.SetDataSet(ds.get());
    TLogLink link;
    link.SetDataSource(&source);
    const QString before = dump(ds.get());
    ds->BeginChangeGroup();
    run(ds.get(), script);
    QVERIFY(ds->State() == dsInsert || ds->State() == dsEdit);
    link.Log.clear();
    ds->RollbackChangeGroup();
    QCOMPARE(ds->State(), dsBrowse);
    QCOMPARE(link.Log, QStringList({QStringLiteral("editing 0"), QStringLiteral("changed")}));
    QCOMPARE(dump(ds.get()), before);
    QCOMPARE(ds->FieldByName(QStringLiteral("ID"))->AsInteger(), 1); // where the cursor was at Begin
    QVERIFY(!ds->Bof() || !ds->Eof());
    ds->CheckInvariants();
}

// A Refresh that replaces the records inside a group: the rollback brings the
// records of Begin back with their bookmarks, not the re-read ones.
void tst_ChangeGroup::refreshInsideGroup_rollbackBringsOldStoreBack()
{
    TRereadingDataSet ds;
    ds.FieldDefs().Add(QStringLiteral("ID"), ftInteger);
    ds.FieldDefs().Add(QStringLiteral("PARENT_ID"), ftInteger);
    ds.FieldDefs().Add(QStringLiteral("NAME"), ftString, 40);
    ds.SetIndexFieldNames(QStringLiteral("NAME"));
    ds.CreateDataSet();
    ds.LoadRows({{1, Variant(), QStringLiteral("b")}, {2, 1, QStringLiteral("a")}, {3, 1, QStringLiteral("c")}});
    QVERIFY(ds.Locate(QStringLiteral("ID"), 3));
    const TBookmark mark = ds.GetBookmark();
    const QString before = dump(&ds);
    ds.BeginChangeGroup();
    run(&ds, QStringLiteral("d:1;a:4:3:d"));
    ds.Rows = {{7, Variant(), QStringLiteral("z")}, {8, 7, QStringLiteral("y")}};
    ds.Refresh();
    QCOMPARE(dump(&ds), QStringLiteral("8,7,y;7,,z"));
    QVERIFY(!ds.BookmarkValid(mark));
    run(&ds, QStringLiteral("e:8:NAME:x;a:9:7:w"));
    ds.RollbackChangeGroup();
    ds.CheckInvariants();
    QCOMPARE(dump(&ds), before);
    QVERIFY(ds.BookmarkValid(mark));
    QCOMPARE(ds.FieldByName(QStringLiteral("ID"))->AsInteger(), 3);
    QVERIFY(ds.Locate(QStringLiteral("ID"), 1));
    QVERIFY(!ds.Locate(QStringLiteral("ID"), 8));

    // committed, the re-read records stay
    ds.BeginChangeGroup();
    ds.Refresh();
    ds.CommitChangeGroup();
    QCOMPARE(dump(&ds), QStringLiteral("8,7,y;7,,z"));
    ds.CheckInvariants();
}

void tst_ChangeGroup::groupCallsOutOfTurnRaise()
{
    auto ds = MakeTreeDataSet(QString::fromUtf8(kTree));
    QVERIFY(ds->SupportsChangeGroups());
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds->CommitChangeGroup());
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds->RollbackChangeGroup());
    ds->BeginChangeGroup();
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds->BeginChangeGroup());
    QVERIFY(ds->InChangeGroup());
    ds->CommitChangeGroup();
    TMemDataSet closed;
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, closed.BeginChangeGroup());
}

void tst_ChangeGroup::closeWithGroupOpen_endsGroup()
{
    auto ds = MakeTreeDataSet(QString::fromUtf8(kTree));
    ds->BeginChangeGroup();
    run(ds.get(), QStringLiteral("d:2;I:10:1:X"));
    ds->Close();
    QVERIFY(!ds->InChangeGroup());
    ds->Open();
    ds->BeginChangeGroup(); // a new group opens
    ds->AppendRecord({1, Variant(), QStringLiteral("A")});
    ds->RollbackChangeGroup();
    QVERIFY(ds->IsEmpty());
    ds->CheckInvariants();
}

// An inner scope left without Commit (its error caught on the way) fails
// the whole operation: the outer Commit undoes everything and raises.
void tst_ChangeGroup::nestedScopes_innerFailureUndoesAll()
{
    auto ds = MakeTreeDataSet(QString::fromUtf8(kTree));
    const QString before = dump(ds.get());
    {
        TChangeGroup outer(ds.get());
        QVERIFY(outer.Outermost());
        run(ds.get(), QStringLiteral("a:10:1:X"));
        try {
            TChangeGroup inner(ds.get());
            QVERIFY(!inner.Outermost());
            QCOMPARE(TChangeGroup::Current(), &inner);
            run(ds.get(), QStringLiteral("d:3"));
            throw EDatabaseError(QStringLiteral("the k-th write fails"));
        } catch (const EDatabaseError &) {
        }
        QVERIFY(ds->InChangeGroup()); // only the outermost scope ends the group
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, outer.Commit());
    }
    QVERIFY(!ds->InChangeGroup());
    QCOMPARE(dump(ds.get()), before);
    ds->CheckInvariants();

    // inner scopes that commit leave the decision to the outer one
    {
        TChangeGroup outer(ds.get());
        {
            TChangeGroup inner(ds.get());
            run(ds.get(), QStringLiteral("d:3"));
            inner.Commit();
        }
        QVERIFY(ds->InChangeGroup());
        outer.Commit();
    }
    QVERIFY(!ds->Locate(QStringLiteral("ID"), 3));
    QVERIFY(!ds->InChangeGroup());
}

// An error that leaves the scope: every dataset enlisted is rolled back,
// also one left in insert state.
void tst_ChangeGroup::scopeLeftByError_rollsBackEveryDataSet()
{
    auto from = MakeTreeDataSet(QString::fromUtf8(kTree));
    auto into = MakeTreeDataSet(QString::fromUtf8(kTree), {false, 1, QStringLiteral("PARENT_ID")});
    const QString fromBefore = dump(from.get()), intoBefore = dump(into.get());
    try {
        TChangeGroup group(into.get());
        run(into.get(), QStringLiteral("a:10:1:D copy;a:11:10:E copy"));
        group.Enlist(from.get());
        run(from.get(), QStringLiteral("d:4;d:5"));
        run(into.get(), QStringLiteral("I:12:10:half written"));
        throw EDatabaseError(QStringLiteral("a write fails"));
    } catch (const EDatabaseError &) {
    }
    QVERIFY(!from->InChangeGroup());
    QVERIFY(!into->InChangeGroup());
    QCOMPARE(into->State(), dsBrowse);
    QCOMPARE(dump(from.get()), fromBefore);
    QCOMPARE(dump(into.get()), intoBefore);
    from->CheckInvariants();
    into->CheckInvariants();

    {
        TChangeGroup group(into.get());
        group.Enlist(from.get());
        run(into.get(), QStringLiteral("a:10:1:D copy"));
        run(from.get(), QStringLiteral("d:4"));
        group.Commit();
    }
    QVERIFY(into->Locate(QStringLiteral("ID"), 10));
    QVERIFY(!from->Locate(QStringLiteral("ID"), 4));
}

// A dataset the host already put in a group of its own is left to that
// group: the scope neither commits nor rolls it back.
void tst_ChangeGroup::scopeJoinsHostGroup()
{
    auto ds = MakeTreeDataSet(QString::fromUtf8(kTree));
    const QString before = dump(ds.get());
    ds->BeginChangeGroup();
    {
        TChangeGroup group(ds.get());
        run(ds.get(), QStringLiteral("d:2"));
    } // left without Commit: the host's group decides
    QVERIFY(ds->InChangeGroup());
    QVERIFY(!ds->Locate(QStringLiteral("ID"), 2));
    ds->RollbackChangeGroup();
    QCOMPARE(dump(ds.get()), before);
}

// MaxValue against a scan after every step of a random run of writes and
// rollbacks, over an integer and a text column.
void tst_ChangeGroup::maxValueFollowsWrites()
{
    auto ds = MakeTreeDataSet(QString::fromUtf8(kTree));
    TField *id = ds->FieldByName(QStringLiteral("ID"));
    TField *parent = ds->FieldByName(QStringLiteral("PARENT_ID"));
    TField *name = ds->FieldByName(QStringLiteral("NAME"));
    const auto scan = [&](TField *f) {
        Variant best;
        TDataSetBracket keep(ds.get());
        for (ds->First(); !ds->Eof(); ds->Next())
            if (!f->IsNull() && (best.IsNull() || VarValuesGreater(f->AsVariant(), best)))
                best = f->AsVariant();
        keep.Restore();
        return best;
    };
    std::mt19937 rng(7);
    for (int step = 0; step < 400; ++step) {
        const int what = int(rng() % 6);
        const int key = int(rng() % 30);
        if (what == 0 || ds->IsEmpty()) {
            ds->AppendRecord({key, rng() % 3 ? Variant(int(rng() % 30)) : Variant(),
                              QStringLiteral("n%1").arg(rng() % 50)});
        } else if (what == 1) {
            ds->SetRecNo(int(rng() % ds->RecordCount()) + 1);
            ds->Delete();
        } else if (what == 2) {
            ds->SetRecNo(int(rng() % ds->RecordCount()) + 1);
            ds->Edit();
            id->SetAsInteger(key);
            if (rng() % 2)
                parent->Clear();
            ds->Post();
        } else if (what == 3 && !ds->InChangeGroup()) {
            ds->BeginChangeGroup();
        } else if (what == 4 && ds->InChangeGroup()) {
            ds->RollbackChangeGroup();
        } else if (what == 5 && ds->InChangeGroup()) {
            ds->CommitChangeGroup();
        }
        // hidden records count too
        if (step == 200) {
            ds->SetFilter(QStringLiteral("ID < 10"));
            ds->SetFiltered(true);
        }
        if (ds->Filtered()) {
            ds->SetFiltered(false);
            const Variant i = scan(id), p = scan(parent);
            ds->SetFiltered(true);
            QCOMPARE(ds->MaxValue(id), i);
            QCOMPARE(ds->MaxValue(parent), p);
        } else {
            QCOMPARE(ds->MaxValue(id), scan(id));
            QCOMPARE(ds->MaxValue(parent), scan(parent));
            QCOMPARE(ds->MaxValue(name), scan(name));
        }
        ds->CheckInvariants();
    }
    ds->EmptyDataSet();
    QVERIFY(ds->MaxValue(id).IsNull());
}

// The largest value through writes that take it away, in a store of many
// thousand records: the newest records deleted again (a copy undone, a run
// of deletes), the largest one edited down or nulled, rows rolled back,
// keys spread over the whole column. Each step against a scan.
void tst_ChangeGroup::maxValueFollowsDeletesOfLargest()
{
    auto ds = std::make_unique<TMemDataSet>();
    ds->FieldDefs().Add(QStringLiteral("ID"), ftInteger);
    ds->FieldDefs().Add(QStringLiteral("BIG"), ftLargeint);
    ds->CreateDataSet();
    TField *id = ds->FieldByName(QStringLiteral("ID"));
    TField *big = ds->FieldByName(QStringLiteral("BIG"));
    std::mt19937 rng(11);
    for (int i = 0; i < 20000; ++i)
        ds->AppendRecord({int(rng() % 1000000), i % 7 ? Variant(qint64(rng() % 5000) - 2500) : Variant()});
    const auto scan = [&](TField *f) {
        Variant best;
        TDataSetBracket keep(ds.get());
        for (ds->First(); !ds->Eof(); ds->Next())
            if (!f->IsNull() && (best.IsNull() || VarValuesGreater(f->AsVariant(), best)))
                best = f->AsVariant();
        keep.Restore();
        return best;
    };
    const auto standOnLargest = [&](TField *f) {
        const Variant m = ds->MaxValue(f);
        return !m.IsNull() && ds->Locate(f->FieldName(), m);
    };
    for (int step = 0; step < 120; ++step) {
        switch (rng() % 7) {
        case 0: // new largest keys, then the newest records go again
            for (int k = 0; k < 300; ++k)
                ds->AppendRecord({1000000 + int(rng() % 50000), Variant(qint64(3000 + k))});
            for (int k = int(rng() % 350); k > 0 && !ds->IsEmpty(); --k) {
                ds->Last();
                ds->Delete();
            }
            break;
        case 1: // the largest record deleted
            if (standOnLargest(id))
                ds->Delete();
            break;
        case 2: // the largest value edited down, or to Null
            if (standOnLargest(rng() % 2 ? id : big)) {
                ds->Edit();
                TField *f = rng() % 2 ? id : big;
                if (rng() % 3)
                    f->SetAsInteger(int(rng() % 1000));
                else
                    f->Clear();
                ds->Post();
            }
            break;
        case 3: // inserts and deletes in a group that is undone
            ds->BeginChangeGroup();
            for (int k = 0; k < 200; ++k)
                ds->AppendRecord({2000000 + k, Variant(qint64(9000 + k))});
            if (standOnLargest(id))
                ds->Delete();
            ds->RollbackChangeGroup();
            break;
        case 4: // records at random deleted
            for (int k = 0; k < 50 && !ds->IsEmpty(); ++k) {
                ds->SetRecNo(int(rng() % ds->RecordCount()) + 1);
                ds->Delete();
            }
            break;
        default: // a record at random given a value
            if (!ds->IsEmpty()) {
                ds->SetRecNo(int(rng() % ds->RecordCount()) + 1);
                ds->Edit();
                id->SetAsInteger(int(rng() % 1100000));
                ds->Post();
            }
            break;
        }
        QCOMPARE(ds->MaxValue(id), scan(id));
        QCOMPARE(ds->MaxValue(big), scan(big));
    }
    ds->EmptyDataSet();
    QVERIFY(ds->MaxValue(id).IsNull());
    QVERIFY(ds->MaxValue(big).IsNull());
}

QTEST_GUILESS_MAIN(tst_ChangeGroup)
#include "tst_changegroup.moc"
