// Behaviour of the dataset framework that the data-aware components rely on:
// states and events, data-link notifications, bookmarks, DisableControls,
// filters, Locate and its index, IndexFieldNames, field text conversions,
// write-through failures of cached datasets.
#include "fixtures.h"
#include "platform/db/tdatalink.h"
#include "platform/db/tdatasource.h"
#include "platform/db/tmemdataset.h"
#include "scopedtimezone.h"

#include <QScopeGuard>
#include <QTest>

#include <map>

using namespace qmv;
using namespace qmv::test;

namespace {

// Logs the dataset's events as "BeforeOpen;AfterOpen;...".
struct TEventSpy
{
    // Both spies share one pattern: callbacks append to Log during an action, and Take hands the
    // joined text over and empties it. A check therefore sees just what happened since the last
    // Take, so setup steps have to be followed by a Take whose result is dropped.
    QStringList Log;
    // Attaching replaces whatever handlers these events had, so a test that needs a handler of its
    // own on the same event has to set it after the spy. The lambdas keep the address of this spy,
    // which must therefore not be copied or moved once it is attached.
    explicit TEventSpy(TDataSet *ds)
    {
        // The event is taken by reference so that the assignment changes the dataset's own member.
        // The name is captured as a bare pointer, which works because the callers pass string
        // literals, and those live as long as the program.
        auto hook = [this](TDataSetNotifyEvent &e, const char *name) {
            e = [this, name](TDataSet *) { Log.append(QLatin1String(name)); };
        };
        hook(ds->BeforeOpen, "BeforeOpen");
        hook(ds->AfterOpen, "AfterOpen");
        hook(ds->BeforeClose, "BeforeClose");
        hook(ds->AfterClose, "AfterClose");
        hook(ds->BeforeInsert, "BeforeInsert");
        hook(ds->AfterInsert, "AfterInsert");
        hook(ds->BeforeEdit, "BeforeEdit");
        hook(ds->AfterEdit, "AfterEdit");
        hook(ds->BeforePost, "BeforePost");
        hook(ds->AfterPost, "AfterPost");
        hook(ds->BeforeCancel, "BeforeCancel");
        hook(ds->AfterCancel, "AfterCancel");
        hook(ds->BeforeDelete, "BeforeDelete");
        hook(ds->AfterDelete, "AfterDelete");
        hook(ds->BeforeScroll, "BeforeScroll");
        hook(ds->AfterScroll, "AfterScroll");
        hook(ds->OnNewRecord, "OnNewRecord");
    }
    // An empty log gives an empty string, which is how a test can state that nothing was raised.
    QString Take()
    {
        const QString s = Log.join(QLatin1Char(';'));
        Log.clear();
        return s;
    }
};

// Logs link notifications as "active 1;scroll 1;record NAME;changed;...".
class TSpyLink : public TDataLink
{
public:
    QStringList Log;
    QString Take()
    {
        const QString s = Log.join(QLatin1Char(';'));
        Log.clear();
        return s;
    }

protected:
    // Active() is asked while the notification runs, so the entry shows the state the link already
    // has at that moment and not the one it had before.
    void ActiveChanged() override { Log.append(QStringLiteral("active %1").arg(Active() ? 1 : 0)); }
    void DataSetChanged() override { Log.append(QStringLiteral("changed")); }
    void DataSetScrolled(int Distance) override { Log.append(QStringLiteral("scroll %1").arg(Distance)); }
    // A null Field means that the whole record may have changed. It is logged as "*" so that it
    // can't be taken for a field name in the expected strings.
    void RecordChanged(TField *Field) override
    {
        Log.append(QStringLiteral("record %1").arg(Field ? Field->FieldName() : QStringLiteral("*")));
    }
    void UpdateData() override { Log.append(QStringLiteral("update")); }
    void EditingChanged() override { Log.append(QStringLiteral("editing %1").arg(Editing() ? 1 : 0)); }
    void LayoutChanged() override { Log.append(QStringLiteral("layout")); }
};

// Two blanks of indentation make one level. The rows are numbered from 1 in listing order, so A to
// G become 1 to 7, with parents Null, 1, 1, 3, 1, Null and 6. Most expected ids, parents and
// scroll distances in the tests are worked out from this listing, so changing it changes them too.
const char *const kTree = R"(
A
  B
  C
    D
  E
F
  G
)";

// Dumps the ID column only and puts blanks between the records, so an expectation reads "2 3 5". A
// dataset that shows no record gives an empty string. The dump walks the visible records in
// dataset order, which makes this a check of filter and order alike.
QString ids(TDataSet *ds)
{
    return DumpDataSet(ds, QStringLiteral("ID")).replace(QLatin1Char(';'), QLatin1Char(' '));
}

// The evil dataset with one more trap: the k-th GotoBookmark raises before
// it moves, as a cursor whose record a server no longer returns would.
class TEvilGotoDataSet : public TEvilMemDataSet
{
public:
    // The number of the call that is to fail, counted over the life of the dataset. Since the
    // counter is raised before the comparison, the first call is number 1 and the default 0
    // matches none. Tests set it relative to the counter, as in Gotos + 1 for the very next call.
    int FailGotoAt = 0;
    int Gotos = 0;

protected:
    bool InternalGotoBookmark(const TBookmark &Bookmark) override
    {
        // The failing call is counted too, so a fault fires once: if call 4 raises, a retry is
        // call 5 and goes through. Throwing ahead of the inherited call is what keeps the cursor
        // where it was.
        if (++Gotos == FailGotoAt)
            throw EDatabaseError(QStringLiteral("evil dataset: GotoBookmark number %1 fails").arg(Gotos));
        return TEvilMemDataSet::InternalGotoBookmark(Bookmark);
    }
};

// A link whose handler refuses the change the last EnableControls reports.
class TRefusingLink : public TSpyLink
{
public:
    bool Refuse = false;

protected:
    // The notification is logged before the refusal, so a test still finds "changed" in the log
    // when the handler raised. That shows that the link was told, whatever became of the
    // exception.
    void DataSetChanged() override
    {
        TSpyLink::DataSetChanged();
        if (Refuse)
            throw EDatabaseError(QStringLiteral("link refuses the change"));
    }
};

// A cached dataset whose write-through hooks fail on demand, and whose
// Refresh replaces every record (new values, same keys), as a database would.
class TFlakyDataSet : public TMemDataSet
{
public:
    // Each switch makes one of the hooks raise before it counts or changes anything, so the
    // counters hold successful writes only. A test can clear the switch and post the same record
    // again.
    bool FailInsert = false, FailModify = false, FailDelete = false;
    int Inserts = 0, Modifies = 0, Deletes = 0;
    // An empty list means that a refresh keeps the records there are, so a test that doesn't care
    // about refreshing need not fill it.
    QList<TRecordValues> Replacement; // what Refresh reads back
    TRecordValues LastOld, LastNew;

protected:
    // Values is a reference to what will be stored, so a key written here ends up in the posted
    // record. The first insert gets 1001, the second 1002, far from the ids 1 to 7 of the tree.
    // When the hook raises, the post has to stop with the dataset still in insert state.
    void DoInsertRecord(TRecordValues &Values) override
    {
        if (FailInsert)
            throw EDatabaseError(QStringLiteral("insert refused"));
        ++Inserts;
        Values[0] = Variant(1000 + Inserts); // the database assigns the key
    }
    // Keeps copies of both value lists so that a test can check, after the post, what the hook was
    // given. NewValues could be changed here as in the insert hook, but is left alone.
    void DoModifyRecord(const TRecordValues &OldValues, TRecordValues &NewValues) override
    {
        if (FailModify)
            throw EDatabaseError(QStringLiteral("update refused"));
        ++Modifies;
        LastOld = OldValues;
        LastNew = NewValues;
    }
    void DoDeleteRecord(const TRecordValues &) override
    {
        if (FailDelete)
            throw EDatabaseError(QStringLiteral("delete refused"));
        ++Deletes;
    }
    // The early return comes before CacheClear, otherwise a refresh without a replacement would
    // empty the dataset. With a replacement the whole store is rebuilt in the order of that list.
    void DoRefreshCache() override
    {
        if (Replacement.isEmpty())
            return;
        CacheClear();
        for (const TRecordValues &r : Replacement)
            CacheAppendRow(r);
    }
    // Names the column by which the record under the cursor is found again after a refresh, since
    // the row numbers may have changed by then.
    QStringList RefreshKeyFields() const override { return {QStringLiteral("ID")}; }
};

// The rows go in through LoadRows, which does not count as inserts by the user: the first record
// posted afterwards gets key 1001, so Inserts was still 0. The dataset comes back open and holding
// the seven tree records.
std::unique_ptr<TFlakyDataSet> makeFlaky()
{
    auto ds = std::make_unique<TFlakyDataSet>();
    ds->FieldDefs().Add(QStringLiteral("ID"), ftInteger);
    ds->FieldDefs().Add(QStringLiteral("PARENT_ID"), ftInteger);
    ds->FieldDefs().Add(QStringLiteral("NAME"), ftString, 40);
    ds->CreateDataSet();
    QList<TRecordValues> rows;
    for (const TTreeRow &r : ParseTreeListing(QString::fromLatin1(kTree)))
        rows.append({r.Id, r.ParentId, Variant(r.Name)});
    ds->LoadRows(rows);
    return ds;
}

// A cached dataset over a list of rows standing for a database table. Its
// re-read appends the first FailAfter rows of Table and then raises, as a
// read that breaks partway does; FailAfter < 0 reads everything.
class TRereadDataSet : public TCustomCachedDataSet
{
public:
    // Rows in the column order of the field definitions, which is ID, PARENT_ID, NAME when
    // makeReread builds the dataset. Changing the list has no effect on records already loaded;
    // they follow at the next open or refresh.
    QList<TRecordValues> Table;
    // Index of the row at which a re-read breaks. It is compared inside the loop over Table, so to
    // have an effect it must be below the number of rows. With 3, the rows 0, 1 and 2 are appended
    // and then the error comes.
    int FailAfter = -1;
    bool ClearFirst = true;      // false: appends to the store it has
    bool BadValueAtFail = false; // the failing row holds a value the column refuses
    int Refreshes = 0;

protected:
    // Opening ignores FailAfter and BadValueAtFail, so a test can set up a complete store first
    // and break just the re-read.
    void DoOpenCache() override
    {
        for (const TRecordValues &r : Table)
            CacheAppendRow(r);
    }
    // Works directly on the cache and doesn't tidy up after a failure. By the time it raises the
    // old rows may be gone and some new ones appended, so bringing back the former store is left
    // to the caller of this hook, which is what failedRefreshLeavesStoreAsItWas checks.
    void DoRefreshCache() override
    {
        ++Refreshes;
        if (ClearFirst)
            CacheClear();
        for (int i = 0; i < Table.size(); ++i) {
            if (i == FailAfter) {
                // The text can't be converted for the integer column ID, so CacheAppendRow itself
                // is expected to raise. The error then comes from the store and not from the
                // reading code, and the engine error below is not reached.
                if (BadValueAtFail)
                    CacheAppendRow(TRecordValues{Variant(QStringLiteral("not a number")), Variant(), Variant()});
                throw EDBEngineError(QStringLiteral("connection lost at row %1").arg(i));
            }
            CacheAppendRow(Table.at(i));
        }
    }
    QStringList RefreshKeyFields() const override { return {QStringLiteral("ID")}; }
};

// Unlike makeFlaky this returns a closed dataset, so the caller can choose the index first and
// then open. Opening reads the rows from Table.
std::unique_ptr<TRereadDataSet> makeReread()
{
    auto ds = std::make_unique<TRereadDataSet>();
    ds->FieldDefs().Add(QStringLiteral("ID"), ftInteger);
    ds->FieldDefs().Add(QStringLiteral("PARENT_ID"), ftInteger);
    ds->FieldDefs().Add(QStringLiteral("NAME"), ftString, 40);
    for (const TTreeRow &r : ParseTreeListing(QString::fromLatin1(kTree)))
        ds->Table.append({r.Id, r.ParentId, Variant(r.Name)});
    return ds;
}

// Records AfterOpen as the host's handler sees it, and the moment the
// subclass's own DoAfterOpen work runs around it.
// The bulk writes a subclass fills its store with.
class TBulkDataSet : public TMemDataSet
{
public:
    using TMemDataSet::CacheAppendBlankRows;
    using TMemDataSet::CacheWriteRow;
    using TMemDataSet::TMemDataSet;
};

// Shows the place of a subclass's own work in the order of an open. The hook and the handlers set
// by the test write to the same Log, so a single joined string proves the sequence.
class TAfterOpenDataSet : public TRereadDataSet
{
public:
    QStringList Log;

protected:
    // The inherited method is what fires the AfterOpen event. What is logged before that call
    // precedes the handler and what is logged after it follows. A subclass that left the call out
    // would silence the event. RecNo and RecordCount show that the records are already there at
    // this point.
    void DoAfterOpen() override
    {
        Log.append(QStringLiteral("own work on %1 of %2").arg(RecNo()).arg(RecordCount()));
        TRereadDataSet::DoAfterOpen();
        Log.append(QStringLiteral("after base"));
    }
};

} // namespace

// Qt Test runs the private slots as tests and calls a slot named like a test with "_data" added
// beforehand to fill its table of rows; the test body then runs once per row. A renamed test needs
// its data slot renamed with it. The tests share no members: each builds its own datasets, so they
// can run alone or in another order.
class tst_DataSet : public QObject
{
    Q_OBJECT
private slots:
    void fixtureBuildsTree();
    void eventOrder_data();
    void eventOrder();
    void bofEofWalk();
    void linkNotifications_data();
    void linkNotifications();
    void contentStamp_data();
    void contentStamp();
    void disableControlsNesting();
    void disableControlsAcrossClose();
    void bookmarksSurviveInsertsAndDeletes();
    void filter_data();
    void filter();
    void badFilterKeepsPreviousFilter_data();
    void badFilterKeepsPreviousFilter();
    void onFilterRecord();
    void locateFirstInOrderAfterChanges();
    void locateRespectsFilter();
    void locateMatchesScanUnderRandomEdits_data();
    void locateMatchesScanUnderRandomEdits();
    void textSurvivesEditsAndDeletes();
    void storedValue_readsBackAndLocates_data();
    void storedValue_readsBackAndLocates();
    void locateNullAndMisses();
    void locateOptions();
    void locateByFields_findsWhatNamesFind();
    void lookupDoesNotMove();
    void indexFieldNamesOrder();
    void appendTextIsText_data();
    void appendTextIsText();
    void integerIndexOrder_data();
    void integerIndexOrder();
    void splitFieldNames_data();
    void splitFieldNames();
    void dateTimeText_sameInEveryZone();
    void fieldText_data();
    void fieldText();
    void fieldAccessErrors();
    void nativeDataRoundTrip();
    void writeThroughFailureKeepsEdit();
    void writeThroughPassesOldAndNew();
    void refreshKeepsCursorOnKey();
    void failedRefreshLeavesStoreAsItWas_data();
    void failedRefreshLeavesStoreAsItWas();
    void doAfterOpenRunsWhereAfterOpenFires();
    void fieldDataLinkModified();
    void dataSourceLifetime();
    void calculatedFields();
    void blobStreams();
    void blobStreamTakeValue_matchesCopyFrom_data();
    void blobStreamTakeValue_matchesCopyFrom();
    void blobReadStream_keepsValueAfterMove();
    void blobStreamInCallersStorage_storesHeldStreamFirst();
    void prefetchHints_changeNothing();
    void requiredField();
    void evilDataSetRaisesOnKthOperation();
    void dataSetBracketWaysOut_data();
    void dataSetBracketWaysOut();
    void bulkBlankRowsThenWritesByPosition_data();
    void bulkBlankRowsThenWritesByPosition();
};

// Checks the fixture before anything else leans on it. The plain listing must give ids in reading
// order with the right parents, and the shuffled one the same seven records in another order. If
// this fails, failures further down say little.
void tst_DataSet::fixtureBuildsTree()
{
    auto ds = MakeTreeDataSet(QString::fromLatin1(kTree));
    QCOMPARE(DumpDataSet(ds.get()), QStringLiteral("1,,A;2,1,B;3,1,C;4,3,D;5,1,E;6,,F;7,6,G"));
    // The options ask for a shuffled order with seed 7 and no index. Ids and parents belong to the
    // records and not to their position, so D is still 4 with parent 3 wherever it lands.
    auto shuffled = MakeTreeDataSet(QString::fromLatin1(kTree), {true, 7, {}});
    QCOMPARE(shuffled->RecordCount(), 7);
    // Guards against a seed that happens to leave the records in order, which would make tests on
    // shuffled data pass without testing anything.
    QVERIFY(ids(shuffled.get()) != QStringLiteral("1 2 3 4 5 6 7"));
    QVERIFY(shuffled->Locate(QStringLiteral("ID"), Variant(4)));
    QCOMPARE(shuffled->FieldByName(QStringLiteral("PARENT_ID"))->AsInteger(), 3);
    shuffled->CheckInvariants();
}

// The action picks a branch in eventOrder. The expected string is compared as a whole, so an
// additional or a missing event fails the row just as a wrong order does.
void tst_DataSet::eventOrder_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("expected");
    // A memory dataset comes back empty after closing, so this open has no record to land on and
    // no scroll event belongs to it.
    QTest::newRow("openEmptyScrollsNot") << "open"
                                         << "BeforeOpen;AfterOpen";
    QTest::newRow("close") << "close"
                           << "BeforeClose;AfterClose";
    QTest::newRow("next") << "next"
                          << "BeforeScroll;AfterScroll";
    // The append gives the first five events and the post the last two. OnNewRecord lies between
    // BeforeInsert and AfterInsert, which lets a handler fill in defaults before AfterInsert sees
    // the record. The scroll pair is there because the cursor leaves the old record for the new
    // one.
    QTest::newRow("appendPost") << "appendPost"
                                << "BeforeInsert;BeforeScroll;OnNewRecord;AfterInsert;AfterScroll;BeforePost;AfterPost";
    QTest::newRow("editCancel") << "editCancel"
                                << "BeforeEdit;AfterEdit;BeforeCancel;AfterCancel";
    // Deleting moves the cursor to a neighbour, so scroll events are mixed in with the delete
    // events. AfterScroll comes last, when the new current record is settled.
    QTest::newRow("delete") << "delete"
                            << "BeforeDelete;BeforeScroll;AfterDelete;AfterScroll";
    // Leaving a changed record posts it first, and only then does the scrolling begin. This row
    // and the following one differ only in whether a value was set, and that decides between post
    // and cancel.
    QTest::newRow("editedThenNextPosts") << "editNext"
                                         << "BeforeEdit;AfterEdit;BeforePost;AfterPost;BeforeScroll;AfterScroll";
    QTest::newRow("unmodifiedEditThenNextCancels")
        << "editNoChangeNext"
        << "BeforeEdit;AfterEdit;BeforeCancel;AfterCancel;BeforeScroll;AfterScroll";
    // BeforeScroll is raised before the search knows its result. The miss leaves the cursor alone,
    // so no AfterScroll follows, and a handler can't count on the two coming in pairs.
    QTest::newRow("locateMissScrollsNot") << "locateMiss"
                                          << "BeforeScroll";
}

// The spy is attached after the fixture is filled, so the events of loading are not in the log.
// The dataset starts in browse state on record A.
void tst_DataSet::eventOrder()
{
    QFETCH(QString, action);
    QFETCH(QString, expected);
    auto ds = MakeTreeDataSet(QString::fromLatin1(kTree));
    TField *name = ds->FieldByName(QStringLiteral("NAME"));
    TEventSpy spy(ds.get());
    if (action == QLatin1String("open")) {
        ds->Close();
        // Drops the two close events, leaving those of the following Open for the comparison.
        spy.Take();
        ds->Open();
    } else if (action == QLatin1String("close")) {
        ds->Close();
    } else if (action == QLatin1String("next")) {
        ds->Next();
    } else if (action == QLatin1String("appendPost")) {
        ds->Append();
        ds->FieldByName(QStringLiteral("ID"))->SetAsInteger(99);
        ds->Post();
    } else if (action == QLatin1String("editCancel")) {
        ds->Edit();
        name->SetAsString(QStringLiteral("x"));
        ds->Cancel();
        // The cancelled edit must also give the stored value back. Reading it raises none of the
        // logged events, so the expected string is not affected.
        QCOMPARE(name->AsString(), QStringLiteral("A"));
    } else if (action == QLatin1String("delete")) {
        ds->Delete();
    } else if (action == QLatin1String("editNext")) {
        ds->Edit();
        name->SetAsString(QStringLiteral("x"));
        ds->Next();
    } else if (action == QLatin1String("editNoChangeNext")) {
        ds->Edit();
        ds->Next();
    } else if (action == QLatin1String("locateMiss")) {
        QVERIFY(!ds->Locate(QStringLiteral("ID"), Variant(404)));
    }
    QCOMPARE(spy.Take(), expected);
    ds->CheckInvariants();
}

// Follows the two end flags over two records and down to none. Bof and Eof tell that a move ran
// into an end, not that the cursor stands on the first or last record: after one Next the cursor
// is on B, the last record, and Eof is still false.
void tst_DataSet::bofEofWalk()
{
    auto ds = MakeTreeDataSet(QStringLiteral("A\nB"));
    QVERIFY(ds->Bof() && !ds->Eof());
    ds->Next();
    QVERIFY(!ds->Bof() && !ds->Eof());
    ds->Next(); // past the last: EOF, stays on B
    QVERIFY(ds->Eof());
    QCOMPARE(ds->FieldByName(QStringLiteral("NAME"))->AsString(), QStringLiteral("B"));
    // MoveBy returns the distance covered, not the one asked for. From B, five back are asked for
    // and one is possible, so the result is -1 and Bof is set.
    QCOMPARE(ds->MoveBy(-5), -1);
    QVERIFY(ds->Bof());
    QCOMPARE(ds->RecNo(), 1);
    ds->Last();
    QCOMPARE(ds->RecNo(), 2);
    // The first delete takes B, the last record, and the cursor falls back to A. The second takes
    // A and leaves the dataset empty, the one state in this test in which both flags are true.
    // RecNo is then -1, so code that uses it as a position has to check for an empty dataset
    // first.
    ds->Delete();
    ds->Delete();
    QVERIFY(ds->Bof() && ds->Eof() && ds->IsEmpty());
    QCOMPARE(ds->RecNo(), -1);
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds->Delete());
}

// The log strings are those of TSpyLink. A scroll distance is the difference between the record
// numbers: from 1 to the last record 7 gives 6, and from 1 to D, number 4, gives 3.
void tst_DataSet::linkNotifications_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("expected");
    QTest::newRow("open") << "open"
                          << "active 1";
    QTest::newRow("close") << "close"
                           << "active 0";
    QTest::newRow("next") << "next"
                          << "scroll 1";
    QTest::newRow("last") << "last"
                          << "scroll 6";
    QTest::newRow("locate") << "locate"
                            << "scroll 3";
    // Post asks the links for pending input ("update") before it leaves edit state, so that a
    // control can still write its value into the record. The notice for the field NAME comes while
    // editing, and the closing "changed" covers the stored record.
    QTest::newRow("editSetPost") << "editSetPost"
                                 << "editing 1;record *;record NAME;update;editing 0;changed";
    QTest::newRow("append") << "append"
                            << "editing 1;changed";
    QTest::newRow("delete") << "delete"
                            << "changed";
    // Two calls, SetFilter and SetFiltered, but one notification: a filter text set while Filtered
    // is off changes no visible record.
    QTest::newRow("filter") << "filter"
                            << "changed";
    QTest::newRow("disableSourceDeactivates") << "disableSource"
                                              << "active 0";
}

void tst_DataSet::linkNotifications()
{
    QFETCH(QString, action);
    QFETCH(QString, expected);
    auto ds = MakeTreeDataSet(QString::fromLatin1(kTree));
    TDataSource src;
    src.SetDataSet(ds.get());
    TSpyLink link;
    link.SetDataSource(&src);
    // A link attached to an open dataset is told at once that it is active. Take removes that
    // entry, so the rows hold nothing but the effect of their action.
    QCOMPARE(link.Take(), QStringLiteral("active 1"));
    if (action == QLatin1String("open")) {
        ds->Close();
        link.Take();
        ds->Open();
    } else if (action == QLatin1String("close")) {
        ds->Close();
    } else if (action == QLatin1String("next")) {
        ds->Next();
    } else if (action == QLatin1String("last")) {
        ds->Last();
    } else if (action == QLatin1String("locate")) {
        QVERIFY(ds->Locate(QStringLiteral("ID"), Variant(4)));
    } else if (action == QLatin1String("editSetPost")) {
        ds->Edit();
        ds->FieldByName(QStringLiteral("NAME"))->SetAsString(QStringLiteral("Z"));
        ds->Post();
    } else if (action == QLatin1String("append")) {
        ds->Append();
    } else if (action == QLatin1String("delete")) {
        ds->Delete();
    } else if (action == QLatin1String("filter")) {
        ds->SetFilter(QStringLiteral("PARENT_ID = 1"));
        ds->SetFiltered(true);
    } else if (action == QLatin1String("disableSource")) {
        src.SetEnabled(false);
        ds->Next(); // a disabled source passes nothing on
    }
    QCOMPARE(link.Take(), expected);
}

// Steps are run in order by contentStamp on four records, starting from the first. Exact deltas
// are given where one post or one delete makes one change; for larger operations the size of the
// jump is left open and -1 asks for a difference only.
void tst_DataSet::contentStamp_data()
{
    // steps: ';'-separated; delta: how far the stamp moves, -1 for "it moves"
    QTest::addColumn<QString>("steps");
    QTest::addColumn<int>("delta");
    QTest::newRow("moves") << "next;last;locate;bookmark" << 0;
    QTest::newRow("editWithoutPost") << "edit;set;cancel" << 0;
    QTest::newRow("appendCancelled") << "append;cancel" << 0;
    QTest::newRow("editPost") << "edit;set;post" << 1;
    QTest::newRow("appendPost") << "append;setKey;set;post" << 1;
    QTest::newRow("delete") << "delete" << 1;
    QTest::newRow("refusedPost") << "append;post" << 0; // NAME is required
    // The stamp counts changes and not notifications, so it has to move even while the controls
    // are disabled. The next row is the counterpart: moving with controls off and enabling them
    // again changes no data.
    QTest::newRow("postWithControlsOff") << "disable;edit;set;post;enable" << 1;
    QTest::newRow("controlsOffAndOn") << "disable;next;enable" << 0;
    QTest::newRow("refresh") << "refresh" << -1;
    QTest::newRow("filter") << "filter" << -1;
    QTest::newRow("order") << "order" << -1;
    QTest::newRow("reopen") << "close;open" << -1;
    QTest::newRow("empty") << "empty" << -1;
    // After the rollback the records are as they were, yet the stamp must not return to its old
    // value. A reader that looked in between the delete and the rollback would otherwise take its
    // outdated copy for current.
    QTest::newRow("groupRolledBack") << "group;delete;rollback" << -1;
}

// A control that read the records relies on the stamp to tell whether they
// may have changed since, even where it was not told (controls off): every
// change moves it, and what changes nothing leaves it.
void tst_DataSet::contentStamp()
{
    QFETCH(QString, steps);
    QFETCH(int, delta);
    // NAME is a required field here, which gives the refusedPost row its failure: it appends and
    // posts without setting a value.
    TMemDataSet ds;
    ds.FieldDefs().Add(QStringLiteral("ID"), ftInteger);
    ds.FieldDefs().Add(QStringLiteral("NAME"), ftString, 10, true);
    ds.CreateDataSet();
    for (int i = 1; i <= 4; ++i)
        ds.AppendRecord({i, QStringLiteral("N%1").arg(i)});
    ds.First();
    // Taken after the loading and the move to the first record, so the four appends are not part
    // of the measured difference.
    const quint64 before = ds.ContentStamp();
    // Each step is one plain call, so a row can combine them freely. An unknown word fails the
    // test and names the word, which keeps a typing error in the table from passing as a step that
    // did nothing.
    for (const QString &step : steps.split(QLatin1Char(';'))) {
        if (step == QLatin1String("next"))
            ds.Next();
        else if (step == QLatin1String("last"))
            ds.Last();
        else if (step == QLatin1String("locate"))
            QVERIFY(ds.Locate(QStringLiteral("ID"), Variant(2)));
        else if (step == QLatin1String("bookmark"))
            ds.GotoBookmark(ds.GetBookmark());
        else if (step == QLatin1String("edit"))
            ds.Edit();
        else if (step == QLatin1String("set"))
            ds.FieldByName(QStringLiteral("NAME"))->SetAsString(QStringLiteral("Z"));
        else if (step == QLatin1String("setKey"))
            ds.FieldByName(QStringLiteral("ID"))->SetAsInteger(9);
        else if (step == QLatin1String("cancel"))
            ds.Cancel();
        else if (step == QLatin1String("append"))
            ds.Append();
        else if (step == QLatin1String("post"))
            try {
                ds.Post();
            } catch (const EDatabaseError &) {
                // A refused post leaves the dataset in insert state with the half-filled record.
                // Cancelling drops it, so the stamp is compared in browse state. The catch serves
                // the other rows too; a post refused there by mistake shows up as a delta of 0
                // where 1 is expected.
                ds.Cancel();
            }
        else if (step == QLatin1String("delete"))
            ds.Delete();
        else if (step == QLatin1String("disable"))
            ds.DisableControls();
        else if (step == QLatin1String("enable"))
            ds.EnableControls();
        else if (step == QLatin1String("refresh"))
            ds.Refresh();
        else if (step == QLatin1String("filter")) {
            ds.SetFilter(QStringLiteral("ID > 2"));
            ds.SetFiltered(true);
        } else if (step == QLatin1String("order"))
            ds.SetIndexFieldNames(QStringLiteral("NAME"));
        else if (step == QLatin1String("close"))
            ds.Close();
        else if (step == QLatin1String("open"))
            ds.Open();
        else if (step == QLatin1String("empty"))
            ds.EmptyDataSet();
        else if (step == QLatin1String("group"))
            ds.BeginChangeGroup();
        else if (step == QLatin1String("rollback"))
            ds.RollbackChangeGroup();
        else
            QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
    }
    // The difference is unsigned. A stamp that went backwards would wrap round to a huge number
    // and fail the exact comparison too.
    if (delta < 0)
        QVERIFY(ds.ContentStamp() != before);
    else
        QCOMPARE(ds.ContentStamp() - before, quint64(delta));
}

// DisableControls counts its calls, and only the EnableControls that brings the count to 0 speaks
// to the links. Here a move, an edit and a post happen under a count of 2. The first enable leaves
// 1 and silence, the second gives a single "changed" for the lot.
void tst_DataSet::disableControlsNesting()
{
    auto ds = MakeTreeDataSet(QString::fromLatin1(kTree));
    TDataSource src;
    src.SetDataSet(ds.get());
    TSpyLink link;
    link.SetDataSource(&src);
    link.Take();
    ds->DisableControls();
    ds->DisableControls();
    QVERIFY(ds->ControlsDisabled());
    ds->Next();
    ds->Edit();
    ds->FieldByName(QStringLiteral("NAME"))->SetAsString(QStringLiteral("Q"));
    ds->Post();
    ds->EnableControls();
    QVERIFY(ds->ControlsDisabled());
    QCOMPARE(link.Take(), QString());
    ds->EnableControls();
    QVERIFY(!ds->ControlsDisabled());
    QCOMPARE(link.Take(), QStringLiteral("changed"));
    ds->EnableControls(); // unbalanced: ignored, count stays at 0
    QVERIFY(!ds->ControlsDisabled());
    QCOMPARE(link.Take(), QString());
    {
        // The bracket is used without a bookmark, just for the controls. Its destructor enables
        // them at the closing brace while the dataset is still in edit state. The link must hear
        // of the editing and not only of the change, or a control would go on showing itself as
        // not editing.
        TDataSetBracket guard(ds.get(), TDataSetBracket::ControlsOnly);
        ds->Edit(); // left in edit state: the link learns of it on enabling
    }
    QCOMPARE(link.Take(), QStringLiteral("editing 1;changed"));
}

// While controls are disabled a link goes on believing what it was last told, here that the
// dataset is active. On enabling, the notification must be the one for the new state, "active 0"
// and not "changed", because there are no records left to read.
void tst_DataSet::disableControlsAcrossClose()
{
    auto ds = MakeTreeDataSet(QString::fromLatin1(kTree));
    TDataSource src;
    src.SetDataSet(ds.get());
    TSpyLink link;
    link.SetDataSource(&src);
    link.Take();
    ds->DisableControls();
    ds->Close();
    QVERIFY(link.Active()); // told nothing yet
    ds->EnableControls();
    QCOMPARE(link.Take(), QStringLiteral("active 0"));
    QVERIFY(!link.Active());
}

// A bookmark stands for a record and not for a position. From 1 2 3 4 5 6 7 the steps put 50
// before 1, delete 3 and put 51 before 5, which gives 50 1 2 4 51 5 6 7. The bookmark of D, taken
// at position 4, still finds id 4, and the one of F finds id 6, now at position 7.
void tst_DataSet::bookmarksSurviveInsertsAndDeletes()
{
    auto ds = MakeTreeDataSet(QString::fromLatin1(kTree));
    QVERIFY(ds->Locate(QStringLiteral("ID"), Variant(4)));
    TBookmark d = ds->GetBookmark();
    QVERIFY(ds->Locate(QStringLiteral("ID"), Variant(6)));
    TBookmark f = ds->GetBookmark();
    ds->First();
    ds->Insert(); // before record 1, in the middle of nothing
    ds->FieldByName(QStringLiteral("ID"))->SetAsInteger(50);
    ds->Post();
    QVERIFY(ds->Locate(QStringLiteral("ID"), Variant(3)));
    ds->Delete();
    QVERIFY(ds->Locate(QStringLiteral("ID"), Variant(5)));
    ds->Insert();
    ds->FieldByName(QStringLiteral("ID"))->SetAsInteger(51);
    ds->Post();
    ds->CheckInvariants();
    QCOMPARE(ids(ds.get()), QStringLiteral("50 1 2 4 51 5 6 7"));
    ds->GotoBookmark(d);
    QCOMPARE(ds->FieldByName(QStringLiteral("ID"))->AsInteger(), 4);
    QCOMPARE(ds->RecNo(), 4);
    // The order is that of the records in the dataset: D stands before F, so the result is
    // negative. Callers should rely on the sign only.
    QVERIFY(ds->CompareBookmarks(d, f) < 0);
    ds->GotoBookmark(f);
    QCOMPARE(ds->FieldByName(QStringLiteral("ID"))->AsInteger(), 6);
    // Deleting F puts the cursor on G. The bookmark of F is then invalid, going to it raises, and
    // the cursor must still be on 7, so a failed move can be caught without losing the place.
    ds->Delete();
    QVERIFY(!ds->BookmarkValid(f));
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds->GotoBookmark(f));
    QCOMPARE(ds->FieldByName(QStringLiteral("ID"))->AsInteger(), 7); // unmoved by the failure
    // The variable is cleared as well, so a freed bookmark can be recognised with IsNull and is
    // not used again by accident.
    ds->FreeBookmark(d);
    QVERIFY(d.IsNull());
    // a reopened dataset does not honour old bookmarks
    TBookmark g = ds->GetBookmark();
    ds->Close();
    ds->Open();
    QVERIFY(!ds->BookmarkValid(g));
}

// The parents to check against are Null, 1, 1, 3, 1, Null and 6 for the records 1 to 7. An empty
// expected string means that no record passes.
void tst_DataSet::filter_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<int>("options"); // bits of TFilterOptions
    QTest::addColumn<QString>("expected");
    QTest::newRow("equalsInteger") << "PARENT_ID = 1" << 0 << "2 3 5";
    QTest::newRow("isNull") << "parent_id is null" << 0 << "1 6";
    QTest::newRow("isNotNull") << "PARENT_ID IS NOT NULL and ID < 5" << 0 << "2 3 4";
    // "and" binds tighter than "or", so this reads as ID = 1 or (ID = 2 and NAME = 'X'). B is not
    // X, so only record 1 passes. The next row forces the other grouping with parentheses and gets
    // record 2 instead.
    QTest::newRow("orAndPrecedence") << "ID = 1 or ID = 2 and NAME = 'X'" << 0 << "1";
    QTest::newRow("parentheses") << "(ID = 1 or ID = 2) and NAME = 'B'" << 0 << "2";
    QTest::newRow("not") << "not (ID > 2)" << 0 << "1 2";
    QTest::newRow("literalFirst") << "3 < ID" << 0 << "4 5 6 7";
    QTest::newRow("stringCompare") << "NAME >= 'E'" << 0 << "5 6 7";
    QTest::newRow("caseSensitiveByDefault") << "NAME = 'b'" << 0 << "";
    // The options travel through the table as a bit mask, with bit n standing for the enumerator
    // of value n; filter() turns the mask back into the set.
    QTest::newRow("caseInsensitiveOption") << "NAME = 'b'" << int(1 << foCaseInsensitive) << "2";
    // A star at the end of the literal matches any rest of the text. With the option of the next
    // row the star is an ordinary character, and no record is called "D*".
    QTest::newRow("partialStar") << "NAME = 'D*'" << 0 << "4";
    QTest::newRow("noPartialCompare") << "NAME = 'D*'" << int(1 << foNoPartialCompare) << "";
    // Comparing Null gives false even for "<>". Records 1 and 6 have no parent and are left out
    // although their parent is certainly not 1; what remains is 4 with parent 3 and 7 with parent
    // 6.
    QTest::newRow("nullFieldComparesFalse") << "PARENT_ID <> 1" << 0 << "4 7";
    QTest::newRow("numericStringLiteral") << "ID = '7'" << 0 << "7";
    QTest::newRow("bracketedName") << "[NAME] = 'G'" << 0 << "7";
    // A doubled quote stands for one quote within the literal. No record has this name; the row
    // shows that the text is parsed without an error.
    QTest::newRow("quoteInString") << "NAME = 'O''Brien'" << 0 << "";
    QTest::newRow("fieldAgainstField") << "ID = PARENT_ID" << 0 << "";
    QTest::newRow("emptyFilterShowsAll") << "" << 0 << "1 2 3 4 5 6 7";
}

void tst_DataSet::filter()
{
    QFETCH(QString, filter);
    QFETCH(int, options);
    QFETCH(QString, expected);
    auto ds = MakeTreeDataSet(QString::fromLatin1(kTree));
    ds->SetFilterOptions(TFilterOptions::FromBits(quint64(options)));
    ds->SetFilter(filter);
    ds->SetFiltered(true);
    QCOMPARE(ids(ds.get()), expected);
    // RecordCount counts the records the filter lets through, not those stored. The empty case is
    // handled apart because splitting an empty string yields one empty part and would count 1.
    QCOMPARE(ds->RecordCount(), expected.isEmpty() ? 0 : int(expected.split(QLatin1Char(' ')).size()));
    ds->CheckInvariants();
}

// The second column is a piece of the message that the user should find there, such as the unknown
// name or the missing sign. It is compared without regard to case and not as a full sentence, so
// the wording can change around it.
void tst_DataSet::badFilterKeepsPreviousFilter_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("mentions");
    QTest::newRow("unknownField") << "NOPE = 1"
                                  << "NOPE";
    QTest::newRow("literalNotConvertible") << "ID = 'abc'"
                                           << "abc";
    QTest::newRow("unterminatedString") << "NAME = 'abc"
                                        << "unterminated";
    QTest::newRow("missingParen") << "(ID = 1"
                                  << "')'";
    QTest::newRow("danglingAnd") << "ID = 1 and"
                                 << "expected";
    QTest::newRow("noComparison") << "ID"
                                  << "comparison";
    QTest::newRow("twoLiterals") << "1 = 1"
                                 << "field";
}

void tst_DataSet::badFilterKeepsPreviousFilter()
{
    QFETCH(QString, filter);
    QFETCH(QString, mentions);
    auto ds = MakeTreeDataSet(QString::fromLatin1(kTree));
    // set while not filtered: stored, checked when Filtered goes on
    ds->SetFilter(filter);
    // QFAIL is reached only if no exception came; it records the failure and leaves the function.
    // The catch checks the message, so an error of the right type but for another reason fails as
    // well.
    try {
        ds->SetFiltered(true);
        QFAIL("a bad filter was accepted");
    } catch (const EDatabaseError &e) {
        QVERIFY2(e.Message().contains(mentions, Qt::CaseInsensitive), qPrintable(e.Message()));
    }
    // Switching on must fail as a whole: Filtered stays off and the seven records remain visible.
    QVERIFY(!ds->Filtered());
    QCOMPARE(ds->RecordCount(), 7);
    // changed while filtered: raises, the previous filter stays in force
    ds->SetFilter(QStringLiteral("PARENT_ID = 6"));
    ds->SetFiltered(true);
    // With Filtered on, the new text has to be checked before it replaces the old one. Afterwards
    // both the Filter property and the visible records are those of the previous text, here G, the
    // only child of 6.
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds->SetFilter(filter));
    QCOMPARE(ds->Filter(), QStringLiteral("PARENT_ID = 6"));
    QCOMPARE(ids(ds.get()), QStringLiteral("7"));
    ds->CheckInvariants();
}

// The handler is called with the dataset in the state dsFilter, in which the fields read the
// record being judged and not the one under the cursor. Once it is done the state is dsBrowse
// again, so the switch can't be noticed from outside.
void tst_DataSet::onFilterRecord()
{
    auto ds = MakeTreeDataSet(QString::fromLatin1(kTree));
    QList<TDataSetState> states;
    ds->OnFilterRecord = [&states](TDataSet *d, bool &accept) {
        states.append(d->State());
        accept = d->FieldByName(QStringLiteral("ID"))->AsInteger() % 2 == 0;
    };
    ds->SetFiltered(true);
    QCOMPARE(ids(ds.get()), QStringLiteral("2 4 6"));
    QVERIFY(!states.isEmpty() && states.first() == dsFilter);
    QCOMPARE(ds->State(), dsBrowse);
    // a new record is judged when posted; the cursor leaves it when hidden
    ds->Append();
    // The value 9 is odd, so the handler rejects the record. The post itself succeeds, but the
    // record is hidden and the count stays at 3.
    ds->FieldByName(QStringLiteral("ID"))->SetAsInteger(9);
    ds->Post();
    QCOMPARE(ds->RecordCount(), 3);
    ds->CheckInvariants();
    // Filter text and handler must both accept a record. Of the even ids 2, 4 and 6 the text lets
    // 4 and 6 through; 9 would pass the text but fails the handler.
    ds->SetFilter(QStringLiteral("ID > 3"));
    QCOMPARE(ids(ds.get()), QStringLiteral("4 6")); // both conditions
}

// Locate answers from an index and must keep giving the first match in dataset order while records
// come, go and change their key. The shuffled order matters here: an index that returned the
// lowest id or the oldest record instead would be found out.
void tst_DataSet::locateFirstInOrderAfterChanges()
{
    auto ds = MakeTreeDataSet(QString::fromLatin1(kTree), {true, 3, {}});
    const QString parent = QStringLiteral("PARENT_ID");
    TField *id = ds->FieldByName(QStringLiteral("ID"));
    // Finds the expected answer without any index, by reading the records in order. It compares
    // through the field, so it depends only on First, Next and the field values. A value that
    // doesn't occur gives -1.
    auto firstChildByScan = [&](int p) {
        // Puts the cursor back when the lambda ends. The id for the return value is read before
        // the bracket's destructor runs, so it belongs to the record found and not to the one
        // returned to.
        TDataSetBracket keep(ds.get());
        for (ds->First(); !ds->Eof(); ds->Next())
            if (ds->FieldByName(parent)->AsVariant() == Variant(p))
                return id->AsInteger();
        return -1;
    };
    QVERIFY(ds->Locate(parent, Variant(1))); // builds the index
    QCOMPARE(id->AsInteger(), firstChildByScan(1));
    // move record 7 under 1, append two children of 1, delete the first one
    QVERIFY(ds->Locate(QStringLiteral("ID"), Variant(7)));
    // An edited key must take the record out of the list for 6 and put it into the list for 1. The
    // check further down that 6 has no child left covers the first half of that.
    ds->Edit();
    ds->FieldByName(parent)->SetAsInteger(1);
    ds->Post();
    ds->Append();
    id->SetAsInteger(8);
    ds->FieldByName(parent)->SetAsInteger(1);
    ds->Post();
    ds->First();
    ds->Insert(); // now the first child of 1 in dataset order
    id->SetAsInteger(9);
    ds->FieldByName(parent)->SetAsInteger(1);
    ds->Post();
    ds->CheckInvariants();
    QVERIFY(ds->Locate(parent, Variant(1)));
    QCOMPARE(id->AsInteger(), 9);
    // The first match goes away while its index list still holds others. The next Locate must step
    // on to the following child in dataset order, which the scan confirms.
    ds->Delete();
    QVERIFY(ds->Locate(parent, Variant(1)));
    QCOMPARE(id->AsInteger(), firstChildByScan(1));
    QVERIFY(!ds->Locate(parent, Variant(6))); // 7 moved away: 6 has no child left
    // a key change through Post moves the record between index lists
    QVERIFY(ds->Locate(QStringLiteral("ID"), Variant(4)));
    ds->Edit();
    ds->FieldByName(parent)->SetAsInteger(6);
    ds->Post();
    QVERIFY(ds->Locate(parent, Variant(6)));
    QCOMPARE(id->AsInteger(), 4);
    // D was the only child of 3, so after its move the list for 3 is empty and the search has to
    // miss.
    QVERIFY(!ds->Locate(parent, Variant(3)));
    ds->CheckInvariants();
}

// The index has to work with records that the filter hides. With 2 hidden, the search for a child
// of 1 must go on to 3 instead of stopping at the first entry. Once the filter is off, record 7
// must be found again, so hiding a record must not lose it for later searches.
void tst_DataSet::locateRespectsFilter()
{
    auto ds = MakeTreeDataSet(QString::fromLatin1(kTree));
    TField *id = ds->FieldByName(QStringLiteral("ID"));
    QVERIFY(ds->Locate(QStringLiteral("PARENT_ID"), Variant(1)));
    QCOMPARE(id->AsInteger(), 2);
    ds->SetFilter(QStringLiteral("ID <> 2"));
    ds->SetFiltered(true);
    QVERIFY(ds->Locate(QStringLiteral("PARENT_ID"), Variant(1)));
    QCOMPARE(id->AsInteger(), 3); // 2 is hidden: the first visible child
    ds->SetFilter(QStringLiteral("PARENT_ID <> 6"));
    QVERIFY(!ds->Locate(QStringLiteral("PARENT_ID"), Variant(6)));
    ds->SetFiltered(false);
    QVERIFY(ds->Locate(QStringLiteral("PARENT_ID"), Variant(6)));
    QCOMPARE(id->AsInteger(), 7);
}

// The three rows cover natural order, an order kept by an index and a filter, since each of them
// influences which of several matching records comes first.
void tst_DataSet::locateMatchesScanUnderRandomEdits_data()
{
    QTest::addColumn<QString>("indexFieldNames");
    QTest::addColumn<bool>("filtered");
    QTest::newRow("insertion order") << QString() << false;
    QTest::newRow("ordered by parent") << QStringLiteral("PARENT_ID") << false;
    QTest::newRow("filtered") << QString() << true;
}

// The search indexes of all three columns built once, then kept through a few
// thousand random appends, inserts, deletes and edits of every field: each
// Locate must find what a scan in dataset order finds first. Few distinct
// values per column, so that lists of slots grow, shrink and vanish, and
// values collide in the index's table.
void tst_DataSet::locateMatchesScanUnderRandomEdits()
{
    // The dataset starts empty and is filled with 2000 records through the ordinary Append and
    // Post. Then the indexes are built, and from there on 3000 random steps have to keep them up
    // to date.
    QFETCH(QString, indexFieldNames);
    QFETCH(bool, filtered);
    auto ds = MakeTreeDataSet(QString(), {false, 0, indexFieldNames});
    TField *id = ds->FieldByName(QStringLiteral("ID"));
    TField *parent = ds->FieldByName(QStringLiteral("PARENT_ID"));
    TField *name = ds->FieldByName(QStringLiteral("NAME"));
    // A fixed seed makes each run perform the same steps, so a failure can be repeated. Any change
    // in the number or order of the random calls changes everything that follows.
    std::mt19937 rng(20261224);
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    // One value in eight is Null, the others spread over 300 parents. For 2000 records that makes
    // about six per parent, enough for lists with several entries and few enough for lists to run
    // empty. The 200 names give about ten records each.
    auto parentValue = [&]() { return pick(8) == 0 ? Variant() : Variant(pick(300)); };
    auto nameValue = [&]() { return Variant(QStringLiteral("n%1").arg(pick(200))); };
    for (int i = 0; i < 2000; ++i) {
        ds->Append();
        id->SetAsVariant(Variant(i));
        parent->SetAsVariant(parentValue());
        name->SetAsVariant(nameValue());
        ds->Post();
    }
    if (filtered) {
        ds->SetFilter(QStringLiteral("ID <> 7 and ID <> 1500"));
        ds->SetFiltered(true);
    }
    const QList<TField *> fields{id, parent, name};
    // Compares Locate with a plain scan for one value. It returns a bool instead of using the test
    // macros, which leave a function without a value; the caller wraps it in QVERIFY, and the
    // warning says which search went wrong.
    auto check = [&](TField *f, const Variant &v) {
        TBookmark byScan;
        {
            // The inner block ends the bracket, and with it the scan's hold on the cursor, before
            // Locate is called. Only the bookmark is carried out of it, and it is null if the scan
            // found nothing.
            TDataSetBracket keep(ds.get());
            // The null test is made separately so that a Null is matched with Null only and never
            // with a value that might compare as equal to it.
            for (ds->First(); !ds->Eof(); ds->Next())
                if (f->AsVariant() == v && f->IsNull() == v.IsNull()) {
                    byScan = ds->GetBookmark();
                    break;
                }
        }
        const bool found = ds->Locate(f->FieldName(), v);
        // Two ways to be wrong: one side finds a record and the other doesn't, or both find one
        // but not the same. Comparing bookmarks matters because several records share a value, so
        // an equal field value would not prove that it was the first.
        if (found != !byScan.IsNull() || (found && ds->CompareBookmarks(ds->GetBookmark(), byScan) != 0)) {
            qWarning() << "Locate" << f->FieldName() << v.AsString() << "found" << found << "record"
                       << (found ? id->AsString() : QString());
            return false;
        }
        return true;
    };
    for (TField *f : fields) // builds the three indexes
        ds->Locate(f->FieldName(), f == name ? nameValue() : Variant(1));
    // New ids continue after the 2000 that were loaded, 0 to 1999. They need not stay unique,
    // because an edit may give a record an id that is already in use.
    int nextId = 2000;
    for (int step = 0; step < 3000; ++step) {
        // The ten values share out as 0 insert, 1 append, 2 to 4 delete, 5 edit the id, 6 and 7
        // edit the parent, 8 and 9 edit the name. Deletes outnumber additions by one in ten, so
        // the dataset shrinks by roughly 300 records over the run but doesn't run empty.
        const int op = pick(10);
        // RecNo counts from 1 and pick(n) from 0. With the cursor on 3 and 4 picked, the move is
        // +1 and lands on record 4. If 0 is picked, the move runs into the beginning and stays on
        // the first record.
        if (ds->RecordCount() > 0)
            ds->MoveBy(pick(int(ds->RecordCount())) - int(ds->RecNo()));
        // An empty dataset has nothing to delete or edit, so the step adds a record whatever was
        // drawn.
        if (op < 2 || ds->RecordCount() == 0) {
            op == 0 ? ds->Insert() : ds->Append();
            id->SetAsVariant(Variant(nextId++));
            parent->SetAsVariant(parentValue());
            name->SetAsVariant(nameValue());
            ds->Post();
        } else if (op < 5) {
            ds->Delete();
        } else {
            ds->Edit();
            if (op == 5)
                id->SetAsVariant(Variant(pick(nextId)));
            else if (op < 8)
                parent->SetAsVariant(parentValue());
            else
                name->SetAsVariant(nameValue());
            ds->Post();
        }
        // A check scans the dataset from the beginning, so it is made only every 25 steps; the
        // full check of the invariants is rarer still. Looking for random values also tests
        // misses.
        if (step % 25 == 0) {
            QVERIFY(check(id, Variant(pick(nextId))));
            QVERIFY(check(parent, parentValue()));
            QVERIFY(check(name, nameValue()));
        }
        if (step % 500 == 0)
            ds->CheckInvariants();
    }
    ds->CheckInvariants();
    // Goes through the whole range of parent values once more, including those no record has any
    // longer, to catch a list that was left behind or lost. Null is not part of the range and gets
    // its own check.
    for (int v = 0; v < 300; ++v)
        QVERIFY(check(parent, Variant(v)));
    QVERIFY(check(parent, Variant()));
}

// Text values through a few thousand edits (Null, empty and longer texts),
// deletes and appends: every record keeps exactly its last value. The edits
// leave far more text behind than is kept, so the store packs its text many
// times on the way.
void tst_DataSet::textSurvivesEditsAndDeletes()
{
    auto ds = MakeTreeDataSet(QString());
    TField *id = ds->FieldByName(QStringLiteral("ID"));
    TField *name = ds->FieldByName(QStringLiteral("NAME"));
    std::mt19937 rng(7);
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    // Kind 0 gives Null and kind 1 an empty text that is not Null, two values the store must keep
    // apart. The remaining kinds repeat one letter 1 to 40 times and append a number, so lengths
    // vary and neighbouring values seldom agree.
    auto text = [&]() {
        const int kind = pick(6);
        if (kind == 0)
            return Variant();
        if (kind == 1)
            return Variant(QString(QStringLiteral("")));
        // Plain letters, accented ones below U+0100, and wider characters:
        // the store keeps one byte per character where it can, so a value
        // changing between those must come back as it was.
        static const char16_t kLetters[] = u"abcxyz\u00e9\u00ff\u0416\u4e2d";
        // The length of the alphabet decides how wide the characters may get: the first 6 letters
        // are plain ASCII, the first 8 add two that still fit into one byte, and all 10 include
        // two that don't.
        const int alphabet = kind == 2 ? 6 : kind == 3 ? 8 : 10;
        return Variant(QString(pick(40) + 1, QChar(kLetters[pick(alphabet)])) + QString::number(pick(1000)));
    };
    std::map<int, Variant> expected;
    // Posts first and then reads the id, which works because the cursor is still on the posted
    // record. The map is what the dataset should hold, kept outside it.
    auto put = [&](const Variant &v) {
        name->SetAsVariant(v);
        ds->Post();
        expected[id->AsInteger()] = v;
    };
    auto compareAll = [&]() {
        std::map<int, Variant> seen;
        for (ds->First(); !ds->Eof(); ds->Next())
            seen[id->AsInteger()] = name->AsVariant();
        // The sizes are compared first, so a lost record, one too many or two with the same id is
        // noticed before the values are looked at. Nullness is compared on its own, so an empty
        // text that comes back as Null counts as an error.
        if (seen.size() != expected.size())
            return false;
        for (const auto &[k, v] : expected) {
            const Variant &got = seen[k];
            if (got.IsNull() != v.IsNull() || (!v.IsNull() && got.AsString() != v.AsString())) {
                qWarning() << "record" << k << "holds" << got.AsString() << "instead of" << v.AsString();
                return false;
            }
        }
        return true;
    };
    int nextId = 0;
    for (int i = 0; i < 60; ++i) {
        ds->Append();
        id->SetAsInteger(nextId++);
        put(text());
    }
    // About nine steps in ten rewrite a text, which is what leaves unused text behind in the
    // store. Roughly one in twenty deletes and one in twenty appends. A delete drawn with ten
    // records or fewer turns into an edit, so there are always records to work on.
    for (int step = 0; step < 4000; ++step) {
        ds->First();
        ds->MoveBy(pick(int(ds->RecordCount())));
        const int op = pick(20);
        if (op == 0 && ds->RecordCount() > 10) {
            // The expected entry goes first, while the cursor is still on the record. After Delete
            // the same call would read the id of its neighbour and remove the wrong entry.
            expected.erase(id->AsInteger());
            ds->Delete();
        } else if (op == 1) {
            ds->Append();
            id->SetAsInteger(nextId++);
            put(text());
        } else {
            ds->Edit();
            put(text());
        }
        if (step % 200 == 0)
            QVERIFY(compareAll());
    }
    QVERIFY(compareAll());
    ds->CheckInvariants();
}

void tst_DataSet::storedValue_readsBackAndLocates_data()
{
    // A BCD value is of the field's scale.
    QTest::addColumn<int>("type");
    QTest::addColumn<Variant>("value");
    // 1048576 characters, each fitting into one byte. The wide counterpart has the same number of
    // characters that don't fit into one byte and ends in a plain letter, so a cut at the end
    // would be seen.
    const QString longLatin1(1 << 20, QChar(u'\u00e9')); // a chunk of its own
    const QString longWide = QString(1 << 20, QChar(u'\u0416')) + QStringLiteral("z");
    QTest::newRow("ascii") << int(ftString) << Variant(QStringLiteral("Sales Europe 300123"));
    QTest::newRow("latin1") << int(ftString) << Variant(QStringLiteral("caf\u00e9 \u00ff"));
    QTest::newRow("wide") << int(ftString) << Variant(QStringLiteral("\u041f\u0440\u0438\u0432\u0435\u0442"));
    // The character lies outside the 16-bit range and takes two units in a QString, which must
    // stay together. The last letter is added separately because a "b" right after \x80 would be
    // read as another hexadecimal digit of the escape.
    QTest::newRow("surrogatePair") << int(ftString) << Variant(QString::fromUtf8("a\xF0\x9F\x98\x80") + u'b');
    // A text may begin with a character of value 0. Code that took it for the end of the string
    // would lose the "x" behind it.
    QTest::newRow("nulCharacter") << int(ftString) << Variant(QString(QChar(0)) + QStringLiteral("x"));
    QTest::newRow("empty") << int(ftString) << Variant(QString(QStringLiteral("")));
    QTest::newRow("longLatin1") << int(ftString) << Variant(longLatin1);
    QTest::newRow("longWide") << int(ftString) << Variant(longWide);
    QTest::newRow("bcd") << int(ftBCD) << Variant::BCD(-123456789012345678LL, 2);
    QTest::newRow("bcdZeroScale") << int(ftBCD) << Variant::BCD(42, 0);
    QTest::newRow("bcdOtherScale") << int(ftBCD) << Variant::BCD(5, 18);
}

// Each value is stored among neighbours of other shapes (so a neighbour's
// text or scale cannot stand in for it), read back, found by Locate, and
// survives an edit of a neighbour that makes the store pack its text.
void tst_DataSet::storedValue_readsBackAndLocates()
{
    QFETCH(int, type);
    QFETCH(Variant, value);
    TMemDataSet ds;
    ds.FieldDefs().Add(QStringLiteral("ID"), ftInteger);
    // For a BCD column the size argument gives the scale, so it is taken from the value under
    // test. The same scale is used for the neighbours below, because the column has just one.
    ds.FieldDefs().Add(QStringLiteral("V"), TFieldType(type), type == ftBCD ? value.BCDScale() : 0);
    ds.CreateDataSet();
    const Variant other =
        type == ftBCD ? Variant::BCD(7, value.BCDScale()) : Variant(QStringLiteral("\u4e2d-neighbour"));
    // The value sits in record 2, between two equal neighbours and a Null. If an offset or a
    // length were off by one record, reading would return a neighbour's value, and that differs
    // from the one expected.
    ds.AppendRecord({Variant(1), other});
    ds.AppendRecord({Variant(2), value});
    ds.AppendRecord({Variant(3), Variant()});
    ds.AppendRecord({Variant(4), other});
    TField *id = ds.FieldByName(QStringLiteral("ID"));
    TField *v = ds.FieldByName(QStringLiteral("V"));
    // Runs twice, once on the fresh store and once after the neighbour has been rewritten. It
    // reads the value through ID first and then searches by the value itself, so storage and
    // search index are both covered.
    const auto check = [&] {
        QVERIFY(ds.Locate(QStringLiteral("ID"), Variant(2)));
        const Variant got = v->AsVariant();
        QCOMPARE(got.Type(), value.Type());
        // Only the first 40 characters go into the message, since two of the values are over a
        // million characters long.
        QVERIFY2(VarValuesEqual(got, value), qPrintable(got.AsString().left(40)));
        if (value.IsString())
            QCOMPARE(got.AsString(), value.AsString());
        else
            QCOMPARE(got.BCDScale(), value.BCDScale());
        QString appended = QStringLiteral(">");
        v->AppendText(appended);
        QCOMPARE(appended, QStringLiteral(">") + v->Text());
        // Moves off record 2, so the search below has to bring the cursor there by itself.
        // Otherwise it could pass without having moved at all.
        ds.First();
        QVERIFY(ds.Locate(QStringLiteral("V"), value));
        QCOMPARE(id->AsInteger(), 2);
        ds.CheckInvariants();
    };
    check();
    // Rewriting a neighbour many times leaves most of the text behind: the
    // store packs it again.
    QVERIFY(ds.Locate(QStringLiteral("ID"), Variant(4)));
    // Text rows write 64 letters each time, going through a to z and starting again, so 200 rounds
    // produce 12800 characters of which the last 64 count. BCD rows change the number only and
    // keep the scale.
    for (int i = 0; i < 200; ++i) {
        ds.Edit();
        v->SetAsVariant(type == ftBCD ? Variant::BCD(i, value.BCDScale()) : Variant(QString(64, QChar(u'a' + i % 26))));
        ds.Post();
    }
    check();
}

// Covers the results besides a plain hit. A miss returns false and keeps the cursor; a key that
// can't be converted or a field that doesn't exist raises and also keeps it. Callers can therefore
// go on from the record they were on in each of these cases.
void tst_DataSet::locateNullAndMisses()
{
    auto ds = MakeTreeDataSet(QString::fromLatin1(kTree));
    TField *id = ds->FieldByName(QStringLiteral("ID"));
    QVERIFY(ds->Locate(QStringLiteral("ID"), Variant(5)));
    QVERIFY(ds->Locate(QStringLiteral("PARENT_ID"), Variant())); // null key finds a top record
    QCOMPARE(id->AsInteger(), 1);
    QVERIFY(ds->Locate(QStringLiteral("ID"), Variant(5)));
    QVERIFY(!ds->Locate(QStringLiteral("PARENT_ID"), Variant(42)));
    QCOMPARE(id->AsInteger(), 5);                                   // unchanged
    QVERIFY(ds->Locate(QStringLiteral("parent_id"), Variant("3"))); // converted to the field's kind
    QCOMPARE(id->AsInteger(), 4);
    // The floating-point key is converted to the integer column's kind, so 2.0 finds record 2. The
    // two failing calls below must leave the cursor there, which the check of the id confirms.
    QVERIFY(ds->Locate(QStringLiteral("ID"), Variant(2.0)));
    QVERIFY_THROWS_EXCEPTION(EVariantError, ds->Locate(QStringLiteral("ID"), Variant("two")));
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds->Locate(QStringLiteral("NOPE"), Variant(1)));
    QCOMPARE(id->AsInteger(), 2);
    // several fields
    QVERIFY(ds->Locate(QStringLiteral("PARENT_ID;NAME"), QList<Variant>{Variant(1), Variant("E")}));
    // With two fields both values have to match. B, C and E are children of 1, and only E has the
    // right name, so the first child alone is not enough.
    QCOMPARE(id->AsInteger(), 5);
}

// Without options the whole text must match, including case. loPartialKey accepts a key that
// begins the value, and the two options can be combined: "ap" then fits Apple and Apricot, and the
// first in dataset order wins.
void tst_DataSet::locateOptions()
{
    auto ds = MakeTreeDataSet(QStringLiteral("Apple\nbanana\nApricot"));
    TField *id = ds->FieldByName(QStringLiteral("ID"));
    const QString name = QStringLiteral("NAME");
    QVERIFY(!ds->Locate(name, Variant("BANANA")));
    QVERIFY(ds->Locate(name, Variant("BANANA"), {loCaseInsensitive}));
    QCOMPARE(id->AsInteger(), 2);
    QVERIFY(!ds->Locate(name, Variant("Ap")));
    QVERIFY(ds->Locate(name, Variant("Apr"), {loPartialKey}));
    QCOMPARE(id->AsInteger(), 3);
    QVERIFY(ds->Locate(name, Variant("ap"), {loPartialKey, loCaseInsensitive}));
    QCOMPARE(id->AsInteger(), 1);
}

// Locate takes field names or field pointers, and LocateBookmark returns the place without being
// asked to move. The table puts the same searches to the three of them and expects the same
// answer, for hits, a Null key, a key to convert, a miss and two fields.
void tst_DataSet::locateByFields_findsWhatNamesFind()
{
    auto ds = MakeTreeDataSet(QString::fromLatin1(kTree));
    TField *id = ds->FieldByName(QStringLiteral("ID"));
    TField *parent = ds->FieldByName(QStringLiteral("PARENT_ID"));
    TField *name = ds->FieldByName(QStringLiteral("NAME"));
    const struct
    {
        QString names;
        QList<TField *> fields;
        QList<Variant> values;
    } cases[] = {
        {QStringLiteral("ID"), {id}, {Variant(5)}},
        {QStringLiteral("PARENT_ID"), {parent}, {Variant()}},
        {QStringLiteral("PARENT_ID"), {parent}, {Variant("3")}},
        {QStringLiteral("PARENT_ID"), {parent}, {Variant(42)}},
        {QStringLiteral("PARENT_ID;NAME"), {parent, name}, {Variant(1), Variant("E")}},
    };
    for (const auto &c : cases) {
        // Both searches start from the first record. For the miss this means that the cursor is
        // expected to be on id 1 both times, so an unwanted move would show.
        ds->First();
        const bool byName = ds->Locate(c.names, c.values);
        const int atName = id->AsInteger();
        ds->First();
        QCOMPARE(ds->Locate(c.fields, c.values), byName);
        QCOMPARE(id->AsInteger(), atName);
        TBookmark mark;
        QCOMPARE(ds->LocateBookmark(c.fields, c.values, mark), byName);
        // After a miss the bookmark is null, so a caller can test the bookmark as well as the
        // result.
        QCOMPARE(mark.IsNull(), !byName);
        if (byName)
            QCOMPARE(ds->CompareBookmarks(mark, ds->GetBookmark()), 0);
    }
    // a field of another dataset, no field, or a value that does not convert
    // raises, and the cursor stays
    auto other = MakeTreeDataSet(QString::fromLatin1(kTree));
    QVERIFY(ds->Locate({id}, {Variant(4)}));
    // The field has the right name but belongs to another dataset. Using it for its name or
    // position would give an answer by accident, so it has to be refused.
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds->Locate({other->FieldByName(QStringLiteral("ID"))}, {Variant(2)}));
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds->Locate(QList<TField *>{}, QList<Variant>{}));
    QVERIFY_THROWS_EXCEPTION(EVariantError, ds->Locate({id}, {Variant("two")}));
    TBookmark mark;
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds->LocateBookmark(QList<TField *>{nullptr}, {Variant(2)}, mark));
    QCOMPARE(id->AsInteger(), 4);
}

// Lookup reads from another record without disturbing the current one. The cursor is first moved
// to record 2, because on record 1 a lookup that jumped back to the beginning would go unnoticed.
void tst_DataSet::lookupDoesNotMove()
{
    auto ds = MakeTreeDataSet(QString::fromLatin1(kTree));
    ds->Next();
    QCOMPARE(ds->Lookup(QStringLiteral("ID"), Variant(4), QStringLiteral("NAME")), Variant("D"));
    // A miss gives Null and no error, so the result alone doesn't tell a missing record from an
    // empty value.
    QVERIFY(ds->Lookup(QStringLiteral("ID"), Variant(40), QStringLiteral("NAME")).IsNull());
    QCOMPARE(ds->RecNo(), 2);
    // Several result fields come back as a list in the order they were asked for, not in the order
    // of the columns.
    QCOMPARE(ds->LookupValues(QStringLiteral("NAME"), {Variant("D")}, QStringLiteral("ID;PARENT_ID")),
             (QList<Variant>{Variant(4), Variant(3)}));
}

void tst_DataSet::indexFieldNamesOrder()
{
    // The ids follow the listing, so d is 1, the first b is 2, a is 3, c is 4 and the second b is
    // 5. Ordered by name and then by id that gives 3;2;5;4;1.
    auto ds = MakeTreeDataSet(QStringLiteral("d\nb\na\nc\nb"), {true, 11, QStringLiteral("NAME")});
    QCOMPARE(DumpDataSet(ds.get(), QStringLiteral("NAME")), QStringLiteral("a;b;b;c;d"));
    // equal keys keep their relative order; a posted record goes after its equals
    ds->SetIndexFieldNames(QStringLiteral("NAME;ID"));
    QCOMPARE(DumpDataSet(ds.get(), QStringLiteral("ID")), QStringLiteral("3;2;5;4;1"));
    ds->SetIndexFieldNames(QStringLiteral("NAME"));
    const QString before = DumpDataSet(ds.get(), QStringLiteral("ID"));
    ds->Append();
    ds->FieldByName(QStringLiteral("ID"))->SetAsInteger(6);
    ds->FieldByName(QStringLiteral("NAME"))->SetAsString(QStringLiteral("b"));
    ds->Post();
    QCOMPARE(ds->RecNo(), 4); // after a, b, b
    // The expected text is the old order with 6 put in before 4. From "3;2;5;4;1" the part before
    // the 4 is "3;2;5;", which becomes "3;2;5;6;4;1" and puts the new b after both older ones.
    QCOMPARE(DumpDataSet(ds.get(), QStringLiteral("ID")),
             before.left(before.lastIndexOf(QLatin1Char('4'))) + QStringLiteral("6;4;1"));
    QVERIFY(ds->Locate(QStringLiteral("ID"), Variant(1))); // d moves to the front
    ds->Edit();
    // Posting a changed key moves the record at once, and the cursor goes with it. The digit sorts
    // before the letters, so d goes from last to first place and RecNo becomes 1.
    ds->FieldByName(QStringLiteral("NAME"))->SetAsString(QStringLiteral("0"));
    ds->Post();
    QCOMPARE(ds->RecNo(), 1);
    QCOMPARE(DumpDataSet(ds.get(), QStringLiteral("NAME")), QStringLiteral("0;a;b;b;b;c"));
    QVERIFY(ds->Locate(QStringLiteral("NAME"), Variant("b")));
    QCOMPARE(ds->RecNo(), 3);
    ds->CheckInvariants();
    ds->SetIndexFieldNames(QString()); // back to the last order
    QCOMPARE(ds->RecordCount(), 6);
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds->SetIndexFieldNames(QStringLiteral("NOPE")));
}

void tst_DataSet::appendTextIsText_data()
{
    // Where the value comes from when AppendText reads it.
    QTest::addColumn<QString>("where");
    QTest::newRow("browsing") << "browse";
    QTest::newRow("nullValue") << "null";
    QTest::newRow("editedNotPosted") << "edit";
    QTest::newRow("inserting") << "insert";
    QTest::newRow("filterCallback") << "filter";
    QTest::newRow("onGetTextHandler") << "handler";
    QTest::newRow("integerField") << "integer";
    QTest::newRow("memoField") << "memo";
}

// AppendText is Text() appended, whichever way the value is read.
void tst_DataSet::appendTextIsText()
{
    // The memo row needs a column the tree doesn't have, so it builds its own dataset and returns
    // early. It covers one filled and one Null value.
    QFETCH(QString, where);
    if (where == "memo") {
        // What an SQLite TEXT column becomes.
        TMemDataSet memo;
        memo.FieldDefs().Add(QStringLiteral("ID"), ftInteger);
        memo.FieldDefs().Add(QStringLiteral("NOTE"), ftMemo);
        memo.CreateDataSet();
        memo.AppendRecord({Variant(1), Variant(QStringLiteral("line one\nline two"))});
        memo.AppendRecord({Variant(2), Variant()});
        for (memo.First(); !memo.Eof(); memo.Next()) {
            QString out = QStringLiteral("x-");
            memo.FieldByName(QStringLiteral("NOTE"))->AppendText(out);
            QCOMPARE(out, QStringLiteral("x-") + memo.FieldByName(QStringLiteral("NOTE"))->Text());
        }
        return;
    }
    auto ds = MakeTreeDataSet(QString::fromLatin1(kTree));
    QVERIFY(ds->Locate(QStringLiteral("ID"), Variant(3)));
    TField *name = ds->FieldByName(QStringLiteral("NAME"));
    TField *field = where == "integer" ? ds->FieldByName(QStringLiteral("PARENT_ID")) : name;
    // Starts with some text of its own, so that a version which replaced the string instead of
    // adding to it would be noticed.
    const auto appended = [field] {
        QString out = QStringLiteral("x-");
        field->AppendText(out);
        return out;
    };
    QString seen;
    // The two rows differ in the post. "null" clears the value and stores it, so it is read from
    // the record; "edit" stays in edit state, so it is read from the edit buffer.
    if (where == "null" || where == "edit") {
        ds->Edit();
        if (where == "null")
            name->Clear();
        else
            name->SetAsString(QStringLiteral("Cedar"));
        if (where == "null")
            ds->Post();
    } else if (where == "insert") {
        ds->Insert();
        name->SetAsString(QStringLiteral("New"));
    } else if (where == "handler") {
        name->OnGetText = [](TField *, QString &Text, bool) { Text = Text.toUpper(); };
    } else if (where == "filter") {
        // Within the callback the value comes from the record being judged. Both readings are
        // taken there, during the first call, and kept for later, since checks inside the handler
        // could only leave the handler and not the test.
        ds->OnFilterRecord = [&](TDataSet *, bool &Accept) {
            if (seen.isEmpty())
                seen = appended() + QLatin1Char('|') + QStringLiteral("x-") + field->Text();
            Accept = true;
        };
        ds->SetFiltered(true);
        QVERIFY(!seen.isEmpty());
        const QStringList both = seen.split(QLatin1Char('|'));
        QCOMPARE(both[0], both[1]);
        return;
    }
    QCOMPARE(appended(), QStringLiteral("x-") + field->Text());
    // Comparing with Text() alone would pass if both were wrong in the same way, so two rows are
    // checked against known texts as well.
    if (where == "edit")
        QCOMPARE(appended(), QStringLiteral("x-Cedar"));
    if (where == "null")
        QCOMPARE(appended(), QStringLiteral("x-"));
}

void tst_DataSet::integerIndexOrder_data()
{
    // V per record in natural order ("-" is Null); the ids (1-based record
    // numbers) in the order the index on V gives.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("values");
    QTest::addColumn<QString>("ids");
    // Worked through: the Nulls are records 2 and 5, the ones 3 and 6, the two is 7 and the threes
    // are 1 and 4. Within equal values the lower record number stays in front because it stood
    // there before.
    QTest::newRow("nullsFirstEqualsKeepOrder") << "integer" << "3 - 1 3 - 1 2"
                                               << "2;5;3;6;7;1;4";
    // The large values lie outside the 32-bit range, and negative ones are among them. An order
    // that compared shortened or unsigned values would fail here.
    QTest::newRow("negativeAndLarge") << "largeint" << "9000000000 -5 0 -9000000000 -5"
                                      << "4;2;5;3;1";
    QTest::newRow("smallint") << "smallint" << "-1 7 -1 - 0"
                              << "4;1;3;5;2";
    // Not one integer kind: the general comparison, with the same rules.
    QTest::newRow("floatColumn") << "float" << "2.5 - -1 2.5"
                                 << "2;3;1;4";
}

// The index on one integer field orders as every other index does: Nulls
// first, then by value, equal values in the order they stood.
void tst_DataSet::integerIndexOrder()
{
    QFETCH(QString, kind);
    QFETCH(QString, values);
    const std::map<QString, TFieldType> types{
        {"integer", ftInteger}, {"largeint", ftLargeint}, {"smallint", ftSmallint}, {"float", ftFloat}};
    TMemDataSet ds;
    ds.FieldDefs().Add(QStringLiteral("ID"), ftInteger);
    ds.FieldDefs().Add(QStringLiteral("V"), types.at(kind));
    ds.CreateDataSet();
    int id = 0;
    for (const QString &v : values.split(QLatin1Char(' '))) {
        // A lone hyphen means Null, while "-5" is a number. Numbers are converted from text to the
        // 64-bit integer or floating-point kind first, and the column then takes them from there.
        const Variant value = v == QLatin1String("-") ? Variant()
                                                      : VarAsType(Variant(v), kind == "float" ? varDouble : varInt64);
        ds.AppendRecord({Variant(++id), value});
    }
    // Set after the records are in, so this tests the sorting of existing records and not the
    // placing of single ones as they are posted.
    ds.SetIndexFieldNames(QStringLiteral("V"));
    QTEST(DumpDataSet(&ds, QStringLiteral("ID")), "ids");
    ds.CheckInvariants();
}

// Parts are cut at semicolons, blanks around them are dropped and parts with nothing left are
// skipped, so a stray separator never produces an empty name. Blanks within a name are kept
// because column names may contain them. Letters keep their case; matching them to fields is up to
// whoever uses the list.
void tst_DataSet::splitFieldNames_data()
{
    // One rule for every field list: GetFieldList, IndexFieldNames, Locate's
    // fields, the key fields of an SQL table.
    QTest::addColumn<QString>("names");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("one") << "ID" << QStringList{"ID"};
    QTest::newRow("several") << "ID;PARENT_ID;NAME" << QStringList{"ID", "PARENT_ID", "NAME"};
    QTest::newRow("blanksAroundDropped") << "  ID ;\tNAME  " << QStringList{"ID", "NAME"};
    QTest::newRow("innerBlankKept") << "ORDER NO;ID" << QStringList{"ORDER NO", "ID"};
    QTest::newRow("emptyPartsSkipped") << ";ID;;NAME;" << QStringList{"ID", "NAME"};
    QTest::newRow("blankPartSkipped") << "ID; ;NAME" << QStringList{"ID", "NAME"};
    QTest::newRow("empty") << "" << QStringList{};
    QTest::newRow("onlySeparators") << " ; ;" << QStringList{};
    QTest::newRow("caseKept") << "id;Name" << QStringList{"id", "Name"};
}

void tst_DataSet::splitFieldNames()
{
    QFETCH(QString, names);
    QFETCH(QStringList, expected);
    QCOMPARE(SplitFieldNames(names), expected);
}

// Typed text and the Variant agree, and neither depends on the machine's zone:
// a date-time field shows back the wall-clock that was typed.
void tst_DataSet::dateTimeText_sameInEveryZone()
{
    const QString text = QStringLiteral("2024-03-31 02:30:00"); // skipped by daylight saving in Berlin
    for (const char *zone : {"UTC", "Europe/Berlin"}) {
        // The zone applies until the end of the loop body, so the dataset is created, written and
        // read in it. In Berlin clocks jump from 02:00 to 03:00 on that day; a conversion by way
        // of local time would give back another hour than 02:30.
        const test::TScopedTimeZone inZone(zone);
        TMemDataSet ds;
        ds.FieldDefs().Add(QStringLiteral("F"), ftDateTime, 0);
        ds.CreateDataSet();
        ds.Append();
        TField *f = ds.FieldByName(QStringLiteral("F"));
        f->SetAsString(text);
        QCOMPARE(f->Text(), text);
        QCOMPARE(f->AsVariant(), ParseIsoTemporal(text, varDateTime));
        QCOMPARE(f->AsVariant(), VarAsType(Variant(text), varDateTime));
        // The field hands its value out as UTC, which has no gaps, so it serves as a carrier for
        // the typed wall-clock.
        QCOMPARE(f->AsDateTime(), QDateTime(QDate(2024, 3, 31), QTime(2, 30), Qt::UTC));
    }
}

// The texts are typed input for an empty field of each type. They show both what is normalised on
// the way, such as "7:05" becoming "07:05:00", and what has to be refused instead of being bent
// into a value.
void tst_DataSet::fieldText_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected"); // text read back, or "!" for EConvertError
    QTest::newRow("integer") << int(ftInteger) << " 42"
                             << "42";
    QTest::newRow("integerGarbage") << int(ftInteger) << "4x"
                                    << "!";
    // Larger than the 32-bit limit of 2147483647. Such input must be refused and not cut down; the
    // same goes for 40000 in a 16-bit column, which ends at 32767.
    QTest::newRow("integerTooBig") << int(ftInteger) << "99999999999"
                                   << "!";
    QTest::newRow("smallintRange") << int(ftSmallint) << "40000"
                                   << "!";
    QTest::newRow("wordNegative") << int(ftWord) << "-1"
                                  << "!";
    // Empty input stands for "no value" and makes the field Null, it is not a failed number.
    QTest::newRow("emptyClears") << int(ftInteger) << ""
                                 << "";
    QTest::newRow("float") << int(ftFloat) << "2.5"
                           << "2.5";
    // Only the point is accepted as decimal separator, whatever the habits of the machine, so a
    // text has the same meaning everywhere.
    QTest::newRow("floatComma") << int(ftFloat) << "2,5"
                                << "!";
    QTest::newRow("currency") << int(ftCurrency) << "10.125"
                              << "10.125";
    QTest::newRow("booleanYes") << int(ftBoolean) << "yes"
                                << "True";
    QTest::newRow("booleanGarbage") << int(ftBoolean) << "perhaps"
                                    << "!";
    QTest::newRow("date") << int(ftDate) << "2024-02-29"
                          << "2024-02-29";
    QTest::newRow("dateInvalid") << int(ftDate) << "2023-02-29"
                                 << "!";
    QTest::newRow("time") << int(ftTime) << "7:05"
                          << "07:05:00";
    QTest::newRow("dateTime") << int(ftDateTime) << "2024-01-02T03:04:05"
                              << "2024-01-02 03:04:05";
    // A date column takes the date part of a longer text and drops the time.
    QTest::newRow("dateOfDateTime") << int(ftDate) << "2024-02-29 10:00"
                                    << "2024-02-29";
    QTest::newRow("timeOneDigitHourSeconds") << int(ftTime) << "7:05:09"
                                             << "07:05:09";
    // A text with an offset is converted to UTC: 03:04:05 at two hours ahead is 01:04:05. Texts
    // without an offset are taken as they stand.
    QTest::newRow("dateTimeWithOffset") << int(ftDateTime) << "2024-01-02T03:04:05+02:00"
                                        << "2024-01-02 01:04:05";
    QTest::newRow("dateTimeAloneDate") << int(ftDateTime) << "2024-01-02"
                                       << "2024-01-02 00:00:00";
    QTest::newRow("dateTimeGarbageAfterDate") << int(ftDateTime) << "2024-01-02_03:04"
                                              << "!";
    QTest::newRow("stringKeepsBlanks") << int(ftString) << " a "
                                       << " a ";
    QTest::newRow("largeint") << int(ftLargeint) << "9000000000"
                              << "9000000000";
}

void tst_DataSet::fieldText()
{
    // A new record is appended and its only field is set from the text. Rows expecting "!" must
    // raise, name field and text in the message and keep the old value; the others must read back
    // the expected text.
    QFETCH(int, type);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    TMemDataSet ds;
    ds.FieldDefs().Add(QStringLiteral("F"), TFieldType(type), type == ftString ? 10 : 0);
    ds.CreateDataSet();
    ds.Append();
    TField *f = ds.FieldByName(QStringLiteral("F"));
    const Variant before = f->AsVariant(); // a failure must keep it
    if (expected == QLatin1String("!")) {
        try {
            f->SetText(text);
            QFAIL("text was accepted");
        } catch (const EConvertError &e) {
            QVERIFY2(e.Message().contains(QLatin1String("'F'")), qPrintable(e.Message())); // names the field
            QVERIFY2(e.Message().contains(text), qPrintable(e.Message()));
        }
        QCOMPARE(f->AsVariant(), before);
        return;
    }
    f->SetText(text);
    QCOMPARE(f->Text(), expected);
    QCOMPARE(f->IsNull(), expected.isEmpty());
    // The text is compared again after posting, since it then comes from the stored record and no
    // longer from the edit buffer.
    ds.Post();
    QCOMPARE(f->Text(), expected);
}

void tst_DataSet::fieldAccessErrors()
{
    auto ds = MakeTreeDataSet(QString::fromLatin1(kTree));
    ds->SetName(QStringLiteral("Tree"));
    try {
        ds->FieldByName(QStringLiteral("MISSING"));
        QFAIL("no error");
    } catch (const EDatabaseError &e) {
        QVERIFY(e.Message().contains(QLatin1String("MISSING")));
        QVERIFY(e.Message().contains(QLatin1String("Tree")));
    }
    // The asking form returns null for an unknown name where FieldByName raises. Both ignore case,
    // so "name" finds the third column.
    QVERIFY(ds->FindField(QStringLiteral("missing")) == nullptr);
    QCOMPARE(ds->FindField(QStringLiteral("name")), ds->Fields(2));
    const QList<TField *> l = ds->GetFieldList(QStringLiteral("NAME; id ;PARENT_ID"));
    QCOMPARE(l.size(), 3);
    QCOMPARE(l[0]->FieldName(), QStringLiteral("NAME"));
    QCOMPARE(l[1]->FieldName(), QStringLiteral("ID"));
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds->GetFieldList(QStringLiteral("ID;NOPE")));
    QCOMPARE(ds->FieldNames(), (QStringList{"ID", "PARENT_ID", "NAME"}));
    // writing outside edit state, and into a read-only field
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds->Fields(0)->SetAsInteger(3));
    // Set in browse state, before Edit, so that the refusal below can only come from the field
    // being read-only and not from the dataset's state.
    ds->Fields(0)->SetReadOnly(true);
    ds->Edit();
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds->Fields(0)->SetAsInteger(3));
    QVERIFY_THROWS_EXCEPTION(EVariantError, ds->Fields(1)->SetAsVariant(Variant("x")));
    ds->Cancel();
    QCOMPARE(ds->Fields(1)->DataType(), ftInteger);
    // IsValidChar is the filter for typing: digits pass for an integer field, letters don't, and a
    // text field accepts them.
    QVERIFY(ds->Fields(1)->IsValidChar(QLatin1Char('7')));
    QVERIFY(!ds->Fields(1)->IsValidChar(QLatin1Char('x')));
    QVERIFY(ds->Fields(2)->IsValidChar(QLatin1Char('x')));
    QCOMPARE(ds->Fields(2)->DisplayWidth(), 40);
    QCOMPARE(ds->Fields(1)->Alignment(), taRightJustify);
}

// Copies three values out in their raw form and writes them into a new record, which must then be
// equal to the first. Each buffer has to be at least DataSize() bytes long, as neither call is
// given a length.
void tst_DataSet::nativeDataRoundTrip()
{
    TMemDataSet ds;
    ds.FieldDefs().Add(QStringLiteral("I"), ftInteger);
    ds.FieldDefs().Add(QStringLiteral("S"), ftString, 5);
    ds.FieldDefs().Add(QStringLiteral("D"), ftDate);
    ds.CreateDataSet();
    ds.AppendRecord({Variant(-7), Variant("hello"), Variant(QDate(2001, 2, 3))});
    QList<QByteArray> buffers;
    for (int i = 0; i < 3; ++i) {
        QByteArray buf(ds.Fields(i)->DataSize(), '\0');
        QVERIFY(ds.Fields(i)->GetData(buf.data()));
        buffers.append(buf);
    }
    ds.Append();
    for (int i = 0; i < 3; ++i) {
        // Without a buffer GetData only tells whether there is a value. False here means that the
        // fields of the new record are still Null, so what is found later must have come from
        // SetData.
        QCOMPARE(ds.Fields(i)->GetData(nullptr), false); // null in the new record
        ds.Fields(i)->SetData(buffers.at(i).constData());
    }
    ds.Post();
    QCOMPARE(DumpDataSet(&ds), QStringLiteral("-7,hello,2001-02-03;-7,hello,2001-02-03"));
    QCOMPARE(ds.Fields(1)->DataSize(), 12);
}

// When the database refuses a write, the user's input must survive. Post has to stay in insert or
// edit state with the entered values, so that it can be tried again or cancelled, and a refused
// Delete must leave record and cursor as they are.
void tst_DataSet::writeThroughFailureKeepsEdit()
{
    auto ds = makeFlaky();
    TField *name = ds->FieldByName(QStringLiteral("NAME"));
    const QString before = DumpDataSet(ds.get());
    ds->FailInsert = true;
    ds->Append();
    name->SetAsString(QStringLiteral("new"));
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds->Post());
    QCOMPARE(ds->State(), dsInsert);
    QCOMPARE(name->AsString(), QStringLiteral("new")); // the user's value is still there
    ds->FailInsert = false;
    ds->Post();
    // The key comes from the insert hook, which changed the values on their way to the store. The
    // 1001 also shows that the refused attempt was not counted.
    QCOMPARE(ds->FieldByName(QStringLiteral("ID"))->AsInteger(), 1001); // read back from the hook
    QVERIFY(ds->Locate(QStringLiteral("ID"), Variant(1001)));
    ds->Delete();
    QCOMPARE(DumpDataSet(ds.get()), before);

    ds->First();
    ds->FailModify = true;
    ds->Edit();
    name->SetAsString(QStringLiteral("changed"));
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds->Post());
    QCOMPARE(ds->State(), dsEdit);
    QCOMPARE(name->AsString(), QStringLiteral("changed"));
    // OldValue still gives the stored name while the field shows the entered one. After a failed
    // post both are needed, the one to show the user and the other to find the record.
    QCOMPARE(name->OldValue(), Variant("A"));
    ds->Cancel();
    QCOMPARE(DumpDataSet(ds.get()), before);

    ds->FailDelete = true;
    QVERIFY(ds->Locate(QStringLiteral("ID"), Variant(4)));
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds->Delete());
    QCOMPARE(ds->FieldByName(QStringLiteral("ID"))->AsInteger(), 4);
    QCOMPARE(DumpDataSet(ds.get()), before);
    ds->CheckInvariants();
}

// The hook receives the complete record twice, not just the changed column. An update statement
// can thus find the row by its old values even if the key itself was edited.
void tst_DataSet::writeThroughPassesOldAndNew()
{
    auto ds = makeFlaky();
    QVERIFY(ds->Locate(QStringLiteral("ID"), Variant(4)));
    ds->Edit();
    ds->FieldByName(QStringLiteral("PARENT_ID"))->SetAsInteger(6);
    ds->Post();
    QCOMPARE(ds->Modifies, 1);
    QCOMPARE(ds->LastOld, (TRecordValues{Variant(4), Variant(3), Variant("D")}));
    QCOMPARE(ds->LastNew, (TRecordValues{Variant(4), Variant(6), Variant("D")}));
}

void tst_DataSet::refreshKeepsCursorOnKey()
{
    // The search by ID puts the cursor on E and builds an index on the old records, which the
    // refresh has to replace together with them.
    auto ds = makeFlaky();
    QVERIFY(ds->Locate(QStringLiteral("ID"), Variant(5)));
    // the database now returns the rows in another order, with record 3 gone
    ds->Replacement = {{Variant(7), Variant(6), Variant("G2")},
                       {Variant(5), Variant(1), Variant("E2")},
                       {Variant(1), Variant(), Variant("A2")}};
    TDataSource src;
    src.SetDataSet(ds.get());
    TSpyLink link;
    link.SetDataSource(&src);
    link.Take();
    ds->Refresh();
    // Replacing the whole store is one change for the links. They hear neither of the clearing nor
    // of the single rows.
    QCOMPARE(link.Take(), QStringLiteral("changed"));
    QCOMPARE(ds->FieldByName(QStringLiteral("NAME"))->AsString(), QStringLiteral("E2"));
    // The row with key 5 now comes second in the new list, and the cursor has followed it there.
    // The values are the new ones, so the record was read again and not kept.
    QCOMPARE(ds->RecNo(), 2);
    QVERIFY(ds->Locate(QStringLiteral("PARENT_ID"), Variant(6)));
    QCOMPARE(ds->FieldByName(QStringLiteral("NAME"))->AsString(), QStringLiteral("G2"));
    ds->CheckInvariants();
}

// failAfter is the number of rows read before the break. A read may have emptied the store first
// or have appended to the old rows, and both must be undone. Index and filter are included because
// they keep lists of their own that have to go back too.
void tst_DataSet::failedRefreshLeavesStoreAsItWas_data()
{
    QTest::addColumn<int>("failAfter");
    QTest::addColumn<bool>("clearFirst");
    QTest::addColumn<bool>("badValue");
    QTest::addColumn<QString>("index");
    QTest::addColumn<QString>("filter");
    QTest::newRow("raisesAfterSomeRows") << 3 << true << false << QString() << QString();
    QTest::newRow("raisesBeforeAnyRow") << 0 << true << false << QString() << QString();
    QTest::newRow("raisesAfterEveryRowButOne") << 7 << true << false << QString() << QString();
    QTest::newRow("valueTheColumnRefuses") << 4 << true << true << QString() << QString();
    QTest::newRow("appendedWithoutClear") << 5 << false << false << QString() << QString();
    QTest::newRow("underIndexFieldNames") << 3 << true << false << QStringLiteral("PARENT_ID;NAME") << QString();
    QTest::newRow("appendedWithoutClearUnderIndex") << 5 << false << false << QStringLiteral("PARENT_ID") << QString();
    // The filter hides D and, as Null compares false, also A and F. Visible are B, C, E and G,
    // which includes the ones the test searches for: 7, 3 and 5.
    QTest::newRow("filtered") << 3 << true << false << QString() << QStringLiteral("PARENT_ID <> 3");
    QTest::newRow("appendedWithoutClearFiltered")
        << 6 << false << false << QStringLiteral("NAME") << QStringLiteral("PARENT_ID <> 3");
}

void tst_DataSet::failedRefreshLeavesStoreAsItWas()
{
    QFETCH(int, failAfter);
    QFETCH(bool, clearFirst);
    QFETCH(bool, badValue);
    QFETCH(QString, index);
    QFETCH(QString, filter);
    auto ds = makeReread();
    // Chosen while the dataset is closed, so the records are put in order as part of opening. An
    // empty name leaves the order in which the rows were read.
    ds->SetIndexFieldNames(index);
    ds->Open();
    if (!filter.isEmpty()) {
        ds->SetFilter(filter);
        ds->SetFiltered(true);
    }
    // indexes built, a bookmark held, the cursor off the first record
    QVERIFY(ds->Locate(QStringLiteral("ID"), Variant(7)));
    // Together with the search by ID this builds two indexes over the old records. If the failed
    // read left them half renewed, the searches after the failure would find new rows.
    QVERIFY(ds->Locate(QStringLiteral("NAME"), Variant("C")));
    const TBookmark bm = ds->GetBookmark();
    QVERIFY(ds->Locate(QStringLiteral("ID"), Variant(5)));
    const QString before = DumpDataSet(ds.get());
    // Visible and stored records are remembered separately. Under a filter these are 4 and 7, and
    // a row left over from the failed read could be hidden and would show only in the second
    // number.
    const int recNo = ds->RecNo(), count = ds->RecordCount(), cached = ds->CachedRecordCount();
    QCOMPARE(DumpDataSet(ds.get()), before); // the dump itself leaves the cursor
    QCOMPARE(ds->RecNo(), recNo);

    // the database now holds other values and more rows; the read breaks
    for (TRecordValues &r : ds->Table)
        r[2] = Variant(r.at(2).AsString() + QStringLiteral("-new"));
    // The table grows to ten rows, so the largest break used here, after seven, still falls inside
    // it and the read can't finish by accident.
    for (int id = 8; id <= 10; ++id)
        ds->Table.append({Variant(id), Variant(1), Variant(QStringLiteral("N%1").arg(id))});
    ds->FailAfter = failAfter;
    ds->ClearFirst = clearFirst;
    ds->BadValueAtFail = badValue;
    TDataSource src;
    src.SetDataSet(ds.get());
    TSpyLink link;
    link.SetDataSource(&src);
    link.Take();
    QString message;
    // The two handlers tell the failures apart. The broken connection keeps its message as it is,
    // and an error raised by the store gets a prefix, so the bad-value row can prove that the
    // column refused the value.
    try {
        ds->Refresh();
    } catch (const EDBEngineError &e) {
        message = e.Message();
    } catch (const EDatabaseError &e) {
        message = QStringLiteral("store: ") + e.Message();
    }
    // The original error has to reach the caller, and the read is not to be tried again without
    // being asked.
    QCOMPARE(ds->Refreshes, 1);
    if (badValue)
        QVERIFY2(message.startsWith(QStringLiteral("store: Field 'ID'")), qPrintable(message));
    else
        QCOMPARE(message, QStringLiteral("connection lost at row %1").arg(failAfter));
    // The old records are back, so the links have nothing new to show and must not be told.
    QCOMPARE(link.Take(), QString()); // nothing to redraw

    ds->CheckInvariants();
    QCOMPARE(ds->State(), dsBrowse);
    QCOMPARE(ds->RecNo(), recNo);
    QCOMPARE(ds->FieldByName(QStringLiteral("ID"))->AsInteger(), 5);
    QCOMPARE(ds->FieldByName(QStringLiteral("NAME"))->AsString(), QStringLiteral("E"));
    QCOMPARE(ds->RecordCount(), count);
    QCOMPARE(ds->CachedRecordCount(), cached);
    QVERIFY(ds->BookmarkValid(bm));
    // Reads a record through its bookmark without moving to it. Valid alone would not be enough;
    // the bookmark must still mean C.
    QCOMPARE(ds->RecordValues(bm).at(0).AsInteger(), 3);
    QCOMPARE(DumpDataSet(ds.get()), before);
    // the Locate indexes still find the old records only
    QVERIFY(!ds->Locate(QStringLiteral("ID"), Variant(8)));
    QVERIFY(!ds->Locate(QStringLiteral("NAME"), Variant("A-new")));
    QVERIFY(ds->Locate(QStringLiteral("ID"), Variant(7)));
    QCOMPARE(ds->FieldByName(QStringLiteral("NAME"))->AsString(), QStringLiteral("G"));
    ds->GotoBookmark(bm);
    QCOMPARE(ds->FieldByName(QStringLiteral("ID"))->AsInteger(), 3);
    // still usable: edits and appends go into the old store
    ds->Edit();
    // An edit and an append follow at once, to show that the restored store can be written to and
    // that its indexes take up the new name.
    ds->FieldByName(QStringLiteral("NAME"))->SetAsString(QStringLiteral("C edited"));
    ds->Post();
    ds->AppendRecord({Variant(20), Variant(6), Variant("T")});
    QVERIFY(ds->Locate(QStringLiteral("NAME"), Variant("C edited")));
    ds->CheckInvariants();

    // the next read that completes replaces the store, and the old bookmark goes nowhere
    ds->FailAfter = -1;
    ds->Refresh();
    ds->CheckInvariants();
    // A read that cleared first leaves the ten rows of the table. One that appended has the seven
    // old rows, the one added above and the ten new ones, 18 together.
    QCOMPARE(ds->CachedRecordCount(), clearFirst ? 10 : cached + 1 + 10);
    QCOMPARE(ds->FieldByName(QStringLiteral("ID"))->AsInteger(), 3);
    QVERIFY(ds->Locate(QStringLiteral("NAME"), Variant("N9")));
    // Clearing the store ends the life of its bookmarks. Where the rows were only appended, the
    // old record is still there and its bookmark with it.
    QCOMPARE(ds->BookmarkValid(bm), !clearFirst);
}

// Three opens are compared: an empty table, two rows, and a row that can't be loaded. The single
// log shows where the subclass's work, the handler and the first scroll fall.
void tst_DataSet::doAfterOpenRunsWhereAfterOpenFires()
{
    TAfterOpenDataSet ds;
    ds.FieldDefs().Add(QStringLiteral("ID"), ftInteger);
    ds.FieldDefs().Add(QStringLiteral("NAME"), ftString, 10);
    ds.AfterOpen = [&](TDataSet *d) {
        ds.Log.append(QStringLiteral("AfterOpen active %1 on %2").arg(d->Active() ? 1 : 0).arg(d->RecNo()));
    };
    ds.AfterScroll = [&](TDataSet *) { ds.Log.append(QStringLiteral("AfterScroll")); };
    ds.BeforeOpen = [&](TDataSet *) { ds.Log.append(QStringLiteral("BeforeOpen")); };
    ds.Open();
    // With no records RecNo is -1, and there is no AfterScroll because there is no record to
    // arrive at. The dataset already counts as active when the handler runs.
    QCOMPARE(ds.Log.join(QLatin1Char('|')),
             QStringLiteral("BeforeOpen|own work on -1 of 0|AfterOpen active 1 on -1|after base"));
    ds.Close();
    ds.Table = {{Variant(1), Variant("a")}, {Variant(2), Variant("b")}};
    ds.Log.clear();
    ds.Open();
    // AfterScroll comes after DoAfterOpen has finished altogether, including the part behind the
    // inherited call. Work done in the hook is therefore ready before a scroll handler runs.
    QCOMPARE(ds.Log.join(QLatin1Char('|')),
             QStringLiteral("BeforeOpen|own work on 1 of 2|AfterOpen active 1 on 1|after base|AfterScroll"));
    // an Open that fails reaches neither the hook nor the handler
    ds.Close();
    ds.Log.clear();
    ds.Table = {{Variant("not a number"), Variant("a")}};
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds.Open());
    // BeforeOpen had already run when the bad row was met. The failed open must leave the dataset
    // closed, as the next check shows.
    QCOMPARE(ds.Log.join(QLatin1Char('|')), QStringLiteral("BeforeOpen"));
    QVERIFY(!ds.Active());
}

// TFieldDataLink sits between one control and one field. Typing calls Edit and SetModified; the
// post then asks for the value through OnUpdateData, and OnDataChange tells the control to show
// the field anew.
void tst_DataSet::fieldDataLinkModified()
{
    auto ds = MakeTreeDataSet(QString::fromLatin1(kTree));
    TDataSource src;
    src.SetDataSet(ds.get());
    TFieldDataLink link;
    int dataChanges = 0, updates = 0;
    QString controlText;
    link.OnDataChange = [&](TObject *) { ++dataChanges; };
    // Plays the part of a control: when asked, it writes its current text into the field. The
    // counter shows how often it was asked.
    link.OnUpdateData = [&](TObject *) {
        ++updates;
        link.Field()->SetAsString(controlText);
    };
    // The name is set while there is no dataset yet, so the link has to look the field up once the
    // source is attached.
    link.SetFieldName(QStringLiteral("NAME"));
    link.SetDataSource(&src);
    QCOMPARE(link.Field(), ds->FieldByName(QStringLiteral("NAME")));
    // Attaching may have told the control about the data already; the count starts anew from here.
    dataChanges = 0;
    QVERIFY(link.Edit());
    QVERIFY(link.Editing());
    controlText = QStringLiteral("typed");
    link.SetModified();
    ds->Post(); // the post asks the link for its value, once
    QCOMPARE(updates, 1);
    QCOMPARE(ds->FieldByName(QStringLiteral("NAME"))->AsString(), QStringLiteral("typed"));
    QVERIFY(!link.Modified());
    link.UpdateRecord(); // not modified: no second call
    QCOMPARE(updates, 1);
    link.SetModified();
    dataChanges = 0;
    // Reset throws the typed text away: the modified mark goes, and the control is told once to
    // show the field's value again.
    link.Reset();
    QVERIFY(!link.Modified());
    QCOMPARE(dataChanges, 1);
    // a read-only link does not put the dataset into edit state
    link.SetReadOnly(true);
    QVERIFY(!link.Edit());
    QCOMPARE(ds->State(), dsBrowse);
    // AutoEdit off: Edit asks, nothing happens
    link.SetReadOnly(false);
    // With AutoEdit off, typing may not start an edit. Edit returns false, and the control has to
    // refuse the input.
    src.SetAutoEdit(false);
    QVERIFY(!link.Edit());
}

// Source and dataset are held by pointers so that each can be destroyed while the one that refers
// to it lives on. Whoever goes first has to clear the reference held by the other.
void tst_DataSet::dataSourceLifetime()
{
    auto ds = MakeTreeDataSet(QString::fromLatin1(kTree));
    auto src = std::make_unique<TDataSource>();
    src->SetDataSet(ds.get());
    TSpyLink link;
    link.SetDataSource(src.get());
    QVERIFY(link.Active());
    QCOMPARE(src->State(), dsBrowse);
    link.Take();
    ds.reset(); // the source drops the destroyed dataset
    QVERIFY(src->DataSet() == nullptr);
    QVERIFY(!link.Active());
    // The link hears of the lost dataset as it would of a closed one, so a control needs no
    // special case for it.
    QCOMPARE(link.Take(), QStringLiteral("active 0"));
    src.reset(); // the link is detached, not left dangling
    QVERIFY(link.DataSource() == nullptr);
    QVERIFY(link.DataSet() == nullptr);
}

// The fields are made by hand before the dataset has a structure. TWICE exists only in the
// dataset's buffers: its value is worked out by OnCalcFields from ID and is not a stored column.
void tst_DataSet::calculatedFields()
{
    TMemDataSet ds;
    auto *id = new TIntegerField(&ds);
    id->SetFieldName(QStringLiteral("ID"));
    id->SetDataSet(&ds);
    auto *twice = new TIntegerField(&ds);
    twice->SetFieldName(QStringLiteral("TWICE"));
    // The kind is set before the field joins the dataset, which keeps it out of the structure:
    // only one field definition results.
    twice->SetFieldKind(fkCalculated);
    twice->SetDataSet(&ds);
    ds.OnCalcFields = [&](TDataSet *) { twice->SetAsInteger(id->AsInteger() * 2); };
    ds.CreateDataSet(); // the structure comes from the persistent data field
    QCOMPARE(ds.FieldDefs().Count(), 1);
    ds.AppendRecord({Variant(4)});
    ds.AppendRecord({Variant(5)});
    // Each record shows its own result, 4 giving 8 and 5 giving 10, although the handler has no
    // idea which record it is called for.
    QCOMPARE(DumpDataSet(&ds), QStringLiteral("4,8;5,10"));
    ds.Edit();
    id->SetAsInteger(6);
    QCOMPARE(twice->AsInteger(), 12); // follows the edit
    ds.Cancel();
    QCOMPARE(twice->AsInteger(), 10);
    // Only OnCalcFields may write a calculated field. The same call that works in the handler
    // raises here.
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, twice->SetAsInteger(1));
}

void tst_DataSet::blobStreams()
{
    TMemDataSet ds;
    ds.FieldDefs().Add(QStringLiteral("B"), ftBlob);
    ds.FieldDefs().Add(QStringLiteral("M"), ftMemo);
    ds.CreateDataSet();
    TField *b = ds.FieldByName(QStringLiteral("B"));
    QVERIFY(dynamic_cast<TBlobField *>(ds.FieldByName(QStringLiteral("M"))) != nullptr);
    QVERIFY(b->IsBlob());
    ds.Append();
    {
        // The value goes into the field when the stream is destroyed, hence the inner block: it
        // has to end before Post, or the record would be stored without the three bytes.
        auto w = ds.CreateBlobStream(b, bmWrite);
        w->WriteBuffer("\x01\x02\x03", 3);
    }
    ds.Post();
    auto r = ds.CreateBlobStream(b, bmRead);
    QCOMPARE(r->Size(), 3);
    TMemoryStream copy;
    // A count of 0 means the whole source from its beginning, however far it had been read.
    copy.CopyFrom(r.get(), 0);
    QCOMPARE(copy.Bytes(), QByteArray("\x01\x02\x03", 3));
    QVERIFY_THROWS_EXCEPTION(EStreamError, r->WriteBuffer("x", 1));
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds.CreateBlobStream(b, bmWrite)); // browsing
}

// The codes 2 and 3 name special sources and not columns: 2 is the blob column filled with text, 3
// the memo left Null. The target code only chooses the type of the two columns written to.
void tst_DataSet::blobStreamTakeValue_matchesCopyFrom_data()
{
    QTest::addColumn<int>("from"); // the source column: 0 the blob, 1 the memo
    QTest::addColumn<int>("to");
    QTest::addColumn<QByteArray>("prefix"); // written into the target stream first
    QTest::addColumn<bool>("readFirst");    // the source's bytes asked for before
    QTest::addColumn<QByteArray>("want");   // the target's bytes afterwards
    // Has characters that take two and three bytes in UTF-8 as well as a line break, so a value
    // handed over as text and one handed over as bytes would differ if a conversion went wrong.
    const QByteArray text = QStringLiteral("Gr\u00fc\u00dfe\n\u20ac 5").toUtf8();
    // The length is given because the bytes start with 0, where a plain C string would end.
    const QByteArray bytes("\x00\x01\xff\x00", 4);
    QTest::newRow("memo into memo") << 1 << 1 << QByteArray() << false << text;
    QTest::newRow("memo into memo, bytes read") << 1 << 1 << QByteArray() << true << text;
    QTest::newRow("blob into blob") << 0 << 0 << QByteArray() << false << bytes;
    QTest::newRow("memo into blob") << 1 << 0 << QByteArray() << false << text;
    QTest::newRow("blob of text into memo") << 2 << 1 << QByteArray() << false << text;
    QTest::newRow("after bytes written") << 1 << 1 << QByteArray("ab") << false << QByteArray("ab") + text;
    QTest::newRow("null memo") << 3 << 1 << QByteArray() << false << QByteArray();
}

// A writing stream that takes another stream's value holds what CopyFrom
// would have written, whichever way the value goes over; what is written
// afterwards goes after it.
void tst_DataSet::blobStreamTakeValue_matchesCopyFrom()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QByteArray, prefix);
    QFETCH(bool, readFirst);
    QFETCH(QByteArray, want);
    TMemDataSet ds;
    ds.FieldDefs().Add(QStringLiteral("B"), ftBlob);
    ds.FieldDefs().Add(QStringLiteral("M"), ftMemo);
    // Two targets of the same type in the same record: one is filled with TakeValue, the other
    // with CopyFrom. At the end they have to be equal.
    ds.FieldDefs().Add(QStringLiteral("TAKEN"), to == 0 ? ftBlob : ftMemo);
    ds.FieldDefs().Add(QStringLiteral("COPIED"), to == 0 ? ftBlob : ftMemo);
    ds.CreateDataSet();
    const QByteArray text = QStringLiteral("Gr\u00fc\u00dfe\n\u20ac 5").toUtf8();
    ds.Append();
    ds.Fields(0)->SetAsBytes(from == 2 ? text : QByteArray("\x00\x01\xff\x00", 4));
    if (from != 3)
        ds.Fields(1)->SetAsString(QString::fromUtf8(text));
    ds.Post();
    // The post comes in between so that the source is read from a stored value and not from the
    // one just set.
    ds.Edit();
    TField *source = ds.Fields(from == 0 || from == 2 ? 0 : 1);
    for (int target : {2, 3}) {
        auto in = ds.CreateBlobStream(source, bmRead);
        // Asking for the size makes the source work out its bytes before the value is handed over.
        // The one row that does this has no prefix, so the source is as long as the wanted result.
        if (readFirst)
            QCOMPARE(in->Size(), want.size());
        auto out = ds.CreateBlobStream(ds.Fields(target), bmWrite);
        out->WriteBuffer(prefix.constData(), prefix.size());
        if (target == 2) {
            auto *blobIn = dynamic_cast<TBlobStream *>(in.get());
            auto *blobOut = dynamic_cast<TBlobStream *>(out.get());
            QVERIFY(blobIn && blobOut);
            QCOMPARE(blobIn->IsNull(), from == 3);
            QVERIFY(blobOut->TakeValue(*blobIn));
            // The other direction is refused with false and not with an exception, so a caller can
            // fall back on copying.
            QVERIFY(!blobIn->TakeValue(*blobOut)); // a reading stream takes nothing
        } else {
            out->CopyFrom(in.get(), 0);
        }
        // The position stands behind the prefix and the value, so the "!" written next goes to the
        // end. If taking a value left the position at 0, it would overwrite the first byte.
        QCOMPARE(out->Position(), want.size());
        out->WriteBuffer("!", 1);
    }
    ds.Post();
    QCOMPARE(ds.Fields(2)->AsBytes(), want + "!");
    QCOMPARE(ds.Fields(2)->AsVariant(), ds.Fields(3)->AsVariant());
}

// The read-ahead hints take any bookmark and any value, including ones that
// name no record (deleted, from before a reopen, of another dataset), and
// leave records, cursor and state alone.
void tst_DataSet::prefetchHints_changeNothing()
{
    TMemDataSet ds, other;
    ds.FieldDefs().Add(QStringLiteral("ID"), ftInteger);
    ds.FieldDefs().Add(QStringLiteral("NAME"), ftString, 20);
    ds.FieldDefs().Add(QStringLiteral("NOTE"), ftMemo);
    ds.CreateDataSet();
    other.FieldDefs().Add(QStringLiteral("ID"), ftInteger);
    other.CreateDataSet();
    for (int i = 1; i <= 5; ++i)
        ds.AppendRecord({i, QStringLiteral("n%1").arg(i), i % 2 ? Variant(QStringLiteral("memo")) : Variant()});
    // Going to record 5 and deleting it makes a bookmark that was valid once and now names
    // nothing, while the one of record 3 stays good.
    QVERIFY(ds.Locate(QStringLiteral("ID"), 3)); // an index of ID
    const TBookmark third = ds.GetBookmark();
    QVERIFY(ds.Locate(QStringLiteral("ID"), 5));
    const TBookmark fifth = ds.GetBookmark();
    ds.Delete();
    ds.First();
    const QString fields = QStringLiteral("ID;NAME;NOTE");
    const QString before = DumpDataSet(&ds, fields);
    const auto hints = [&] {
        // One good bookmark, one of a deleted record, a null one, one far beyond the stored rows
        // and a negative one. Each is tried with and without the contents.
        for (bool contents : {false, true})
            for (const TBookmark &bm : {third, fifth, TBookmark(), TBookmark(qint64(1) << 40), TBookmark(-5)})
                ds.PrefetchBookmark(bm, contents);
        ds.PrefetchLocate(nullptr, Variant(1));
        ds.PrefetchLocate(other.FieldByName(QStringLiteral("ID")), Variant(1));
        // The loop below looks fields up by name and is meant for an open dataset. The hints above
        // it are made in the closed state too.
        if (!ds.Active())
            return;
        // A value that is there, one that isn't, Null, a text that is no number and a number that
        // is no integer. Locate would raise for the text; a hint must not.
        for (const Variant &v : {Variant(3), Variant(99), Variant(), Variant(QStringLiteral("x")), Variant(2.5)}) {
            ds.PrefetchLocate(ds.FieldByName(QStringLiteral("ID")), v);
            ds.PrefetchLocate(ds.FieldByName(QStringLiteral("NAME")), v); // no index there
        }
    };
    hints();
    QCOMPARE(DumpDataSet(&ds, fields), before);
    QCOMPARE(ds.FieldByName(QStringLiteral("ID"))->AsInteger(), 1);
    QCOMPARE(ds.State(), dsBrowse);
    ds.Close(); // closed: ignored
    hints();
    ds.Open(); // a memory dataset opens empty: the old bookmarks' slots come again
    for (int i = 1; i <= 5; ++i)
        ds.AppendRecord({i, QStringLiteral("m%1").arg(i), Variant()});
    // Taken anew, because the records now have other names. The old bookmarks may point at rows
    // that exist again, and a hint for them must still change nothing.
    const QString reopened = DumpDataSet(&ds, fields);
    hints();
    QCOMPARE(DumpDataSet(&ds, fields), reopened);
    ds.CheckInvariants();
}

// A stream made in the caller's storage behaves as one from the heap; the
// stream held there before is destroyed first and stores what it holds,
// also when making the next one fails.
void tst_DataSet::blobStreamInCallersStorage_storesHeldStreamFirst()
{
    TMemDataSet ds, other;
    ds.FieldDefs().Add(QStringLiteral("M"), ftMemo);
    ds.FieldDefs().Add(QStringLiteral("B"), ftBlob);
    ds.CreateDataSet();
    other.FieldDefs().Add(QStringLiteral("M"), ftMemo);
    other.CreateDataSet();
    ds.AppendRecord({QStringLiteral("kept"), QByteArray("\x01\x02", 2)});
    std::optional<TBlobStream> stream;
    // The refusal leaves the storage empty, so a test of the optional tells whether there is a
    // stream to use.
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds.CreateBlobStream(ds.Fields(0), bmWrite, stream)); // browsing
    QVERIFY(!stream);
    ds.CreateBlobStream(ds.Fields(0), bmRead, stream);
    QCOMPARE(stream->ReadAll(), QByteArray("kept"));
    ds.Edit();
    ds.CreateBlobStream(ds.Fields(0), bmWrite, stream);
    stream->WriteBuffer("new", 3);
    // The stream on M is destroyed before the one on B is made, and destroying it stores "new" in
    // the field. The check that follows sees the value although the test never reset the stream
    // itself.
    ds.CreateBlobStream(ds.Fields(1), bmWrite, stream); // stores "new"; B starts empty
    QCOMPARE(ds.Fields(0)->AsString(), QStringLiteral("new"));
    stream->WriteBuffer("\x03", 1);
    // The field belongs to another dataset, so no stream can be made. The one held before has been
    // destroyed by then and has stored its byte, and the storage is left empty.
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds.CreateBlobStream(other.Fields(0), bmRead, stream));
    QVERIFY(!stream);
    QCOMPARE(ds.Fields(1)->AsBytes(), QByteArray("\x03"));
    ds.CreateBlobStream(ds.Fields(1), bmWrite, stream);
    stream.reset(); // nothing written: an empty writing stream clears the value
    ds.Post();
    QCOMPARE(ds.Fields(0)->AsString(), QStringLiteral("new"));
    QVERIFY(ds.Fields(1)->IsNull() || ds.Fields(1)->AsBytes().isEmpty());
}

// The copy of a subtree reads a record's blobs, then moves on before it
// writes them: a reading stream keeps the value it was made with.
void tst_DataSet::blobReadStream_keepsValueAfterMove()
{
    // The first record's text is read into a stream, the second record is changed in the meantime,
    // and a third one takes the text over. It must be "first", neither the second record's text
    // nor the changed one.
    TMemDataSet ds;
    ds.FieldDefs().Add(QStringLiteral("M"), ftMemo);
    ds.CreateDataSet();
    ds.AppendRecord({Variant(QStringLiteral("first"))});
    ds.AppendRecord({Variant(QStringLiteral("second"))});
    ds.First();
    auto in = ds.CreateBlobStream(ds.Fields(0), bmRead);
    ds.Next();
    ds.Edit();
    ds.Fields(0)->SetAsString(QStringLiteral("changed"));
    ds.Post();
    ds.Append();
    {
        // The writing stream stores its value at the end of this block, which has to come before
        // the Post.
        auto out = ds.CreateBlobStream(ds.Fields(0), bmWrite);
        QVERIFY(dynamic_cast<TBlobStream &>(*out).TakeValue(dynamic_cast<TBlobStream &>(*in)));
    }
    ds.Post();
    QCOMPARE(ds.Fields(0)->AsString(), QStringLiteral("first"));
    in->SetPosition(0);
    QCOMPARE(in->ReadAll(), QByteArray("first"));
    // Two characters into "first" leaves "rst". The stream can thus still be read from any
    // position after its value was passed on.
    in->Seek(2, soBeginning);
    QCOMPARE(in->ReadAll(), QByteArray("rst"));
}

// The required value is checked when posting. The refused record stays in insert state, so the
// missing value can be filled in and the same record posted.
void tst_DataSet::requiredField()
{
    TMemDataSet ds;
    ds.FieldDefs().Add(QStringLiteral("ID"), ftInteger, 0, true);
    ds.CreateDataSet();
    ds.Append();
    try {
        ds.Post();
        QFAIL("posted without a required value");
    } catch (const EDatabaseError &e) {
        QVERIFY(e.Message().contains(QLatin1String("ID")));
    }
    QCOMPARE(ds.State(), dsInsert);
    ds.Fields(0)->SetAsInteger(1);
    ds.Post();
    QCOMPARE(ds.RecordCount(), 1);
}

// Tests the fault fixture itself: the chosen call must fail, leave the cursor alone and work again
// after Disarm. The numbers are set relative to the counters because building the fixture may
// already have used some.
void tst_DataSet::evilDataSetRaisesOnKthOperation()
{
    auto ds = MakeEvilTreeDataSet(QString::fromLatin1(kTree));
    ds->FailNextAt = ds->Nexts + 3;
    ds->Next();
    ds->Next();
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds->Next());
    // Two moves from record 1 reach 3 and the next one raises, so the cursor has to be on 3 and
    // not on 4.
    QCOMPARE(ds->RecNo(), 3); // the failed move left the cursor where it was
    ds->Disarm();
    ds->FailLocateAt = ds->Locates + 1;
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds->Locate(QStringLiteral("ID"), Variant(1)));
    QCOMPARE(ds->RecNo(), 3);
    ds->Disarm();
    // Aims at reading a field value. After Disarm the same read returns 3, which shows that the
    // failure left nothing behind.
    ds->FailReadAt = ds->Reads + 1;
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds->FieldByName(QStringLiteral("ID"))->AsInteger());
    ds->Disarm();
    QCOMPARE(ds->FieldByName(QStringLiteral("ID"))->AsInteger(), 3);
    ds->CheckInvariants();
}

void tst_DataSet::dataSetBracketWaysOut_data()
{
    // faults: "work" (the third Next of the walk raises), "goto" (going back
    // to the bookmark raises), "enable" (a link refuses the change that the
    // re-enabled controls report), "delete" (the walk deletes the bookmarked
    // record), "write" (the walk posts a new name to the bookmarked record),
    // "pastEnd" (the cursor stands past the last record when the bracket
    // starts: going back to the record is not going back to where it was).
    // The walk starts on F (6) and ends on the last record, G (7).
    QTest::addColumn<QString>("faults");
    // Controls already disabled by the caller must stay so, with the links hearing nothing;
    // reporting is then up to the caller's own EnableControls. The rows beginning with
    // callerDisabled repeat the main cases for this.
    QTest::addColumn<bool>("callerDisabled");
    QTest::addColumn<QString>("raised");   // what reaches the caller
    QTest::addColumn<QString>("reported"); // what only the application's handler sees
    QTest::addColumn<int>("cursorAfter");
    QTest::addColumn<QString>("told"); // what the link hears when the controls come back

    const QString next = QStringLiteral("Next number");
    const QString go = QStringLiteral("GotoBookmark number");
    const QString refuses = QStringLiteral("link refuses");
    const QString changed = QStringLiteral("changed");
    // A walk that only read and is back on its record tells the links
    // nothing: they show what they showed.
    QTest::newRow("normalEnd_backOnRecord_tellsNothing") << "" << false << ""
                                                         << "" << 6 << "";
    // The third Next raises on record 3. No Restore is reached, so the destructor takes the cursor
    // back to 6 and lets the first error go on to the caller.
    QTest::newRow("workRaises_destructorReturnsQuietly") << "work" << false << next << "" << 6 << "";
    // The walk has ended on record 7, and going back fails, so the cursor stays there. The links
    // must be told because the current record is no longer the one they show.
    QTest::newRow("gotoFails_restoreRaises") << "goto" << false << go << "" << 7 << changed;
    // Two errors, but a destructor running during an exception must not throw another. The first
    // one reaches the caller, and the second goes to the application's handler.
    QTest::newRow("workAndGotoFail_destructorOnlyReports") << "work,goto" << false << next << go << 3 << changed;
    QTest::newRow("write_linksTold") << "write" << false << ""
                                     << "" << 6 << changed;
    QTest::newRow("pastEnd_linksTold") << "pastEnd" << false << ""
                                       << "" << 7 << changed;
    QTest::newRow("enableRefused_restoreRaises") << "write,enable" << false << refuses << "" << 6 << changed;
    QTest::newRow("gotoAndEnableFail_firstErrorWins") << "goto,enable" << false << go << "" << 7 << changed;
    QTest::newRow("workAndEnableFail_destructorOnlyReports")
        << "write,work,enable" << false << next << refuses << 6 << changed;
    // The bookmark no longer names a record. This isn't an error: the bracket leaves the cursor
    // where the walk ended and tells the links.
    QTest::newRow("recordDeleted_staysWhereWorkLeft") << "delete" << false << ""
                                                      << "" << 7 << changed;
    QTest::newRow("callerDisabled_normalEnd") << "" << true << ""
                                              << "" << 6 << "";
    QTest::newRow("callerDisabled_workRaises") << "work" << true << next << "" << 6 << "";
    QTest::newRow("callerDisabled_gotoFails") << "goto" << true << go << "" << 7 << "";
    QTest::newRow("callerDisabled_workAndGotoFail") << "work,goto" << true << next << go << 3 << "";
}

void tst_DataSet::dataSetBracketWaysOut()
{
    QFETCH(QString, faults);
    QFETCH(bool, callerDisabled);
    QFETCH(QString, raised);
    QFETCH(QString, reported);
    QFETCH(int, cursorAfter);
    QFETCH(QString, told);
    // Without faults the string is empty. Skipping empty parts gives an empty list then, not a
    // list with one empty name.
    const QStringList fault = faults.split(QLatin1Char(','), Qt::SkipEmptyParts);

    auto ds = MakeEvilTreeDataSet<TEvilGotoDataSet>(QString::fromLatin1(kTree));
    TDataSource src;
    src.SetDataSet(ds.get());
    TRefusingLink link;
    link.SetDataSource(&src);
    QVERIFY(ds->Locate(QStringLiteral("ID"), Variant(fault.contains(QStringLiteral("pastEnd")) ? 7 : 6)));
    if (fault.contains(QStringLiteral("pastEnd"))) {
        ds->Next();
        QVERIFY(ds->Eof());
    }
    link.Take();
    QStringList handled;
    // The handler belongs to the whole program. The guard puts the former one back on any way out,
    // including a failed check, so later tests don't call a lambda whose variables are gone.
    const TExceptionHandler previous = ExceptionHandler();
    SetExceptionHandler([&](const std::exception &e) { handled.append(QString::fromUtf8(e.what())); });
    const auto restoreHandler = qScopeGuard([&] { SetExceptionHandler(previous); });
    if (callerDisabled)
        ds->DisableControls();
    // 0 turns a fault off. The others are counted from this point, after the setup, so the
    // searches made above don't use them up.
    ds->FailNextAt = fault.contains(QStringLiteral("work")) ? ds->Nexts + 3 : 0;
    ds->FailGotoAt = fault.contains(QStringLiteral("goto")) ? ds->Gotos + 1 : 0;
    link.Refuse = fault.contains(QStringLiteral("enable"));

    QString caught;
    bool disabledDuringWork = false;
    bool restoreReached = false;
    bool bookmarkFreed = false;
    try {
        // Made inside the try block, so when the work raises, the destructor has run before the
        // catch is entered. What is checked below is the state after the bracket is gone.
        TDataSetBracket bracket(ds.get());
        // DisabledHere is true only if the bracket itself disabled the controls, so it has to be
        // the opposite of callerDisabled. The result is kept in a variable, as a failed check in
        // here would leave the function with the faults still armed.
        disabledDuringWork =
            ds->ControlsDisabled() && bracket.DisabledHere() == !callerDisabled && !bracket.Bookmark().IsNull();
        if (fault.contains(QStringLiteral("delete")))
            ds->Delete();
        if (fault.contains(QStringLiteral("write"))) {
            ds->Edit();
            ds->FieldByName(QStringLiteral("NAME"))->SetAsString(QStringLiteral("F2"));
            ds->Post();
        }
        // The body is empty since the moves themselves are the work: they carry the cursor away
        // and give the armed Next its chance to raise.
        for (ds->First(); !ds->Eof(); ds->Next()) {
        }
        restoreReached = true;
        // Declared after the bracket and therefore destroyed before it. It looks at the bookmark
        // while the bracket still exists, and does so both when Restore returns and when it
        // raises.
        const auto freed = qScopeGuard([&] { bookmarkFreed = bracket.Bookmark().IsNull(); });
        bracket.Restore();
    } catch (const std::exception &e) {
        caught = QString::fromUtf8(e.what());
    }
    // The checks below read and search too, so the faults are switched off first.
    ds->Disarm();
    link.Refuse = false;

    QVERIFY(disabledDuringWork);
    // Either nothing was to reach the caller and nothing did, or the text names the expected
    // error. Where two faults are armed this also shows which of them won.
    QVERIFY2(raised.isEmpty() ? caught.isEmpty() : caught.contains(raised), qPrintable(caught));
    QVERIFY2(reported.isEmpty() ? handled.isEmpty() : handled.size() == 1 && handled[0].contains(reported),
             qPrintable(handled.join(QLatin1String(" | "))));
    // Freed also when Restore raised; the destructor's own way out cannot be
    // seen from here, only that it did not take the controls a second time.
    QCOMPARE(bookmarkFreed, restoreReached);
    QCOMPARE(ds->ControlsDisabled(), callerDisabled);
    // The walk showed nothing; the controls enabled here report one change
    // when there is one to report.
    QCOMPARE(link.Take(), told);
    QCOMPARE(ds->FieldByName(QStringLiteral("ID"))->AsInteger(), cursorAfter);
    // Balances the call made by the test. A single enable has to be enough, which shows that the
    // bracket left the count as it found it.
    if (callerDisabled) {
        ds->EnableControls();
        QVERIFY(!ds->ControlsDisabled());
    }
    ds->CheckInvariants();
}

// The rows give the number of filled records first and the number of blank ones after them.
// Records 0 to 2 followed by 130 blanks end at 132, for example, which touches three words of null
// marks.
void tst_DataSet::bulkBlankRowsThenWritesByPosition_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("blank");
    // the null marks of a column are kept in 64-bit words: start and end
    // inside a word, on a word boundary, and across several words
    QTest::newRow("withinOneWord") << 3 << 5;
    QTest::newRow("fromBoundary") << 64 << 64;
    QTest::newRow("acrossWords") << 3 << 130;
    QTest::newRow("intoEmptyStore") << 0 << 70;
}

void tst_DataSet::bulkBlankRowsThenWritesByPosition()
{
    QFETCH(int, before);
    QFETCH(int, blank);
    TBulkDataSet ds;
    ds.FieldDefs().Add(QStringLiteral("ID"), ftInteger);
    ds.FieldDefs().Add(QStringLiteral("NAME"), ftString, 10);
    ds.FieldDefs().Add(QStringLiteral("AMOUNT"), ftFloat);
    ds.CreateDataSet();
    for (int i = 1; i <= before; ++i)
        ds.AppendRecord({i, QStringLiteral("r%1").arg(i), i / 2.0});
    ds.CacheAppendBlankRows(blank);
    // In the middle of the blank rows, so there are blanks on both sides to show a write that
    // reaches too far. For 3 and 5 this is 3 + 2 = 5, between the blank positions 3, 4 and 6, 7.
    const int written = before + blank / 2; // 0-based position of a blank row
    ds.CacheWriteRow(written, std::vector<Variant>{Variant(QStringLiteral("1000")), Variant(QStringLiteral("x")), 1.5});
    // a value that does not convert leaves the record as it was
    QVERIFY_THROWS_EXCEPTION(EDatabaseError,
                             ds.CacheWriteRow(written, std::vector<Variant>{Variant(QStringLiteral("no"))}));
    // Positions count from 0, so this is the first one behind the last row. It must be refused;
    // writing doesn't lengthen the store.
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds.CacheWriteRow(before + blank, std::vector<Variant>{Variant(1)}));
    ds.First(); // the cursor follows the rows appended behind its back
    ds.CheckInvariants();
    QCOMPARE(ds.RecordCount(), before + blank);
    int row = 0;
    // Goes through the whole dataset and compares by position: the records from before must be
    // untouched, the written one must hold its three values, and the others must be Null in every
    // column.
    for (; !ds.Eof(); ds.Next(), ++row) {
        const TField *id = ds.FieldByName(QStringLiteral("ID"));
        const TField *name = ds.FieldByName(QStringLiteral("NAME"));
        const TField *amount = ds.FieldByName(QStringLiteral("AMOUNT"));
        if (row < before) {
            QCOMPARE(id->AsInteger(), row + 1);
            QCOMPARE(name->AsString(), QStringLiteral("r%1").arg(row + 1));
        } else if (row == written) {
            QCOMPARE(id->AsVariant().Type(), varInteger); // converted to the column's kind
            QCOMPARE(id->AsInteger(), 1000);
            QCOMPARE(name->AsString(), QStringLiteral("x"));
            QCOMPARE(amount->AsFloat(), 1.5);
        } else {
            QVERIFY2(id->IsNull() && name->IsNull() && amount->IsNull(), qPrintable(QString::number(row)));
        }
    }
    QCOMPARE(row, before + blank);
    // the rows written behind the store's back are found by Locate
    QVERIFY(ds.Locate(QStringLiteral("ID"), 1000, {}));
    // RecNo counts from 1 and the position from 0, hence the difference of one.
    QCOMPARE(ds.RecNo(), written + 1);
}

// Runs the tests without creating an application object, so they can't rely on an event loop. The
// generated moc file has to be included in this source because the class with Q_OBJECT is declared
// here and not in a header.
QTEST_APPLESS_MAIN(tst_DataSet)
#include "tst_dataset.moc"
