// Flattening a tree into the print dataset, and the print dataset itself.
#include "printfixture.h"

#include "fixtures.h"
#include "tests/db/keypairs.h"
#include "treeprint/tdbtreeprintednodes_p.h"

#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <random>

using namespace qmv;
using namespace qmv::test;

namespace {

// A print dataset over a source, with the settings of one case.
struct TPrintSetup
{
    // Declared before Print, so Print is destroyed first, while the data source it reads from
    // still exists.
    TDataSource Source;
    TDBTreePrintDataSet Print;
    // The arguments left at their defaults mean no restriction: an empty root prints the whole
    // forest and 0 levels prints every level.
    explicit TPrintSetup(TDataSet *ds, const QString &root = QString(), int levels = 0)
    {
        // The source dataset and the field names are set before the data source is handed to
        // Print, because handing it over is what builds the print fields.
        Source.SetDataSet(ds);
        Print.SetKeyField(QStringLiteral("ID"));
        Print.SetParentField(QStringLiteral("PARENT_ID"));
        Print.SetRootValue(root);
        Print.SetLevelCount(levels);
        Print.SetDataSource(&Source);
    }
};

// The flattening as a plain sorted array, written step by step the slow way:
// it is what the node set must agree with, duplicate keys included.
struct TReferenceNode
{
    // Parent keeps the parent value as read, while ParentNode is the link found for it. The two
    // differ for an orphan, whose Parent holds a value but whose ParentNode stays null.
    Variant Key, Parent;
    // Number has two meanings in turn. It is the reading position, from 0, until the last step of
    // Run, which overwrites it with the printed row, from 1.
    int Level = 0, Number = 0;
    TReferenceNode *ParentNode = nullptr;
    QList<TReferenceNode *> Children;
    // Set by the first child and cleared again when the level limit cuts the children off. It is
    // what the expected '+' or '-' is taken from.
    bool HasList = false;
};

// Run does the whole job. It reads the records into KeyList, links late parents, cuts to the root
// and then to the levels, and numbers what is left. The steps rely on each other's order, since
// the level cut counts from the new root and sorting needs the reading positions that numbering
// overwrites. One object serves one Run, because nothing is cleared at its start.
struct TReferenceFill
{
    // These lists hold plain pointers into Store, which owns the nodes, so a discarded node stays
    // valid for as long as the object lives. KeyList is kept in key order, with a Null key
    // inserted at the front.
    QList<TReferenceNode *> KeyList, RootList, ReadList; // ReadList slots become null when discarded
    std::vector<std::unique_ptr<TReferenceNode>> Store;

    static bool Eq(const Variant &a, const Variant &b) { return VarValuesEqual(a, b); }
    static bool Ge(const Variant &a, const Variant &b) { return VarValuesGreaterOrEqual(a, b); }
    static bool Gt(const Variant &a, const Variant &b) { return VarValuesGreater(a, b); }

    // Found with an index means an equal key sits there. Otherwise Index is where the value would
    // be inserted: -1 stands for before everything and n for after the last key. With keys 1, 3, 5
    // and the value 4, the probes are 1 and then 2, and the answer is not found, index 2.
    treeprint::TKeyPosition Find(const Variant &v) const
    {
        const int n = int(KeyList.size());
        // A Null value ends here like a value below the first key, so a Null parent matches
        // nothing, not even a Null key.
        if (n == 0 || v.IsNull() || Gt(KeyList.first()->Key, v))
            return {false, -1};
        // From here on the value lies between the first and the last key, so the bisection starts
        // with at least one slot and the result needs no further bounds check at the upper end.
        if (Gt(v, KeyList.last()->Key))
            return {false, n};
        int lo = 0, hi = n - 1, probe = -1;
        do {
            // With two slots left the middle is rounded down to lo, so without this step a search
            // that has just probed lo would probe it for ever. The slot already probed is dropped
            // and the other becomes the last candidate.
            if (hi - lo == 1) {
                if (lo == probe)
                    lo = hi;
                if (hi == probe)
                    hi = lo;
            }
            probe = lo + (hi - lo) / 2;
            // The first equal key probed wins, not the first of its run. For keys 1, 1, 2 the
            // value 1 is found at index 1, because the middle of the three slots is probed first.
            if (Eq(KeyList[probe]->Key, v))
                break;
            if (Ge(v, KeyList[probe]->Key))
                lo = probe;
            else
                hi = probe;
        } while (lo != hi);
        // The loop ends either on a hit or on an exhausted window, and only this comparison tells
        // the two apart.
        if (Eq(KeyList[probe]->Key, v))
            return {true, probe};
        // The value belongs behind the last key probed if it is larger. At the last slot this
        // cannot happen, since values above the last key were answered before the loop.
        if (probe < n - 1 && Ge(v, KeyList[probe]->Key))
            return {false, probe + 1};
        return {false, probe};
    }
    // Folds every kind of miss into -1, so that an insertion position is not mistaken for a
    // parent.
    int IndexOf(const Variant &v) const
    {
        const auto p = Find(v);
        return p.Found ? p.Index : -1;
    }
    // Moves a whole subtree. Children linked before their parent found its own place carry levels
    // that are too small, and this corrects them down to the leaves. The recursion follows
    // Children, so a cycle in the links would not end.
    static void SetLevel(TReferenceNode *n, int l)
    {
        n->Level = l;
        for (TReferenceNode *c : n->Children)
            SetLevel(c, l + 1);
    }
    // Links c under p in the order of the calls, which need not be the reading order; Run sorts
    // the children afterwards.
    void AddChild(TReferenceNode *p, TReferenceNode *c)
    {
        // A record that names its own key as parent finds itself in the second pass of Run. It
        // stays in RootList as a top node.
        if (p == c)
            return;
        p->Children.append(c);
        p->HasList = true;
        c->ParentNode = p;
        // Has no effect while records are being read, because the new node is not in RootList yet.
        // In the second pass it shortens the list, and the loop there watches the size to notice
        // this.
        RootList.removeOne(c);
        SetLevel(c, p->Level + 1);
    }
    // Looks at proper ancestors and does not compare n itself with a, so a caller that wants to
    // keep the subtree's root must test for it separately.
    static bool HasAncestor(const TReferenceNode *n, const TReferenceNode *a)
    {
        for (const TReferenceNode *p = n->ParentNode; p; p = p->ParentNode)
            if (p == a)
                return true;
        return false;
    }
    // Takes the node out of the lists but not out of its parent's Children. The callers see to
    // that: the root cut discards everything outside the kept subtree, and the level cut clears
    // the children of the last level kept.
    void Discard(TReferenceNode *n)
    {
        // Compares pointers, not keys, so of several records with the same key exactly this one
        // goes.
        KeyList.removeOne(n);
        ReadList[n->Number] = nullptr; // Number still holds the reading position
    }
    // Answers the expected rows: (reading position, level, has children) by printed row.
    std::vector<std::tuple<int, int, bool>> Run(const std::vector<std::pair<Variant, Variant>> &records,
                                                const Variant &rootKey, int levelCount)
    {
        for (const auto &[key, parent] : records) {
            auto node = std::make_unique<TReferenceNode>();
            TReferenceNode *n = node.get();
            Store.push_back(std::move(node));
            n->Key = key;
            n->Parent = parent;
            // Taken before the insertion, when KeyList holds just the records read earlier, so it
            // is the position in reading order counted from 0.
            n->Number = int(KeyList.size());
            const auto pos = Find(key);
            // A record with a key already present goes in front of the equal key that was found.
            // Reading A and B with key 1 and then C with key 2 gives B, A, C. A search for parent
            // 1 now probes index 1 first and hangs C under A, as the case duplicateKeysBothPrint
            // expects.
            KeyList.insert(pos.Index < 0 ? 0 : pos.Index, n);
            // Searched after the insertion, so a record can find itself when its parent equals its
            // own key; the next test sends that one to the top nodes.
            const int p = IndexOf(parent);
            if (p >= 0 && KeyList[p] != n)
                AddChild(KeyList[p], n);
            else
                RootList.append(n);
            ReadList.append(n);
        }
        // Second pass, for records read before their parent. Linking removes the entry from
        // RootList and the next one slides into slot i, so i moves on only if nothing was removed.
        // With G under C under T, read in that order, the list goes from G, C, T to C, T and then
        // T, and G ends on level 2.
        for (int i = 0; i < RootList.size();) {
            TReferenceNode *r = RootList[i];
            const int p = IndexOf(r->Parent);
            const qsizetype c = RootList.size();
            if (p >= 0)
                AddChild(KeyList[p], r);
            // The bounds test comes first because linking the last entry leaves i one past the end
            // of the list.
            if (i < RootList.size() && RootList.size() == c && !RootList[i]->ParentNode)
                ++i;
        }
        if (!rootKey.IsNull()) {
            const auto f = Find(rootKey);
            // A root key that no record has leaves the whole forest in place, just as if no root
            // had been given.
            if (f.Found) {
                TReferenceNode *r = KeyList[f.Index];
                RootList.clear();
                // The nodes to drop are collected first, because Discard changes KeyList and must
                // not do so while the loop runs over it.
                QList<TReferenceNode *> gone;
                for (TReferenceNode *n : KeyList)
                    if (n != r && !HasAncestor(n, r))
                        gone.append(n);
                for (TReferenceNode *n : gone)
                    Discard(n);
                r->ParentNode = nullptr;
                RootList.append(r);
                // The kept subtree is counted anew from level 0, and this has to happen before the
                // level limit. For the chain A, B, C, D with root B and two levels, B becomes 0
                // and C becomes 1, so C still prints and D does not.
                SetLevel(r, 0);
            }
        }
        // Zero means no limit. With levelCount 2 the last level printed is 1: nodes there lose
        // their children and print '-', and nodes on level 2 and below are discarded.
        if (levelCount > 0) {
            const int last = levelCount - 1;
            // A copy to loop over, since Discard takes nodes out of KeyList during the loop.
            const QList<TReferenceNode *> all = KeyList;
            for (TReferenceNode *n : all) {
                if (n->Level >= last) {
                    n->Children.clear();
                    n->HasList = false;
                }
                if (n->Level > last)
                    Discard(n);
            }
        }
        // Number is still the reading position here. It differs for each node, so the order is
        // definite even among equal keys.
        const auto byNumber = [](const TReferenceNode *a, const TReferenceNode *b) { return a->Number < b->Number; };
        std::sort(RootList.begin(), RootList.end(), byNumber);
        // A child read before its parent was linked in the second pass, behind siblings that were
        // read later. Sorting brings the siblings back into reading order.
        for (TReferenceNode *n : KeyList)
            std::sort(n->Children.begin(), n->Children.end(), byNumber);
        // One slot for each node left in KeyList, filled by printed row. This relies on every node
        // left being reached from RootList exactly once.
        std::vector<std::tuple<int, int, bool>> rows(static_cast<size_t>(KeyList.size()));
        int counter = 1;
        // Numbers a node before its children, so a parent is followed directly by its whole
        // subtree. The recursion goes as deep as the tree, which suits the small forests it is
        // given here.
        std::function<void(TReferenceNode *)> number = [&](TReferenceNode *n) {
            // Saved first, because the next line replaces the reading position with the printed
            // row.
            const int readPos = n->Number;
            n->Number = counter++;
            rows[size_t(n->Number - 1)] = {readPos, n->Level, n->HasList};
            for (TReferenceNode *c : n->Children)
                number(c);
        };
        for (TReferenceNode *r : RootList)
            number(r);
        return rows;
    }
};

// Used as the prefix of the data row names, so a failure shows which kind of source it came from.
QString BackendName(TBackend b)
{
    return b == TBackend::Memory ? QStringLiteral("memory") : QStringLiteral("sqlite");
}

} // namespace

// Qt Test runs the private slots in the order declared. A slot whose name ends in _data fills the
// table that the slot of the same name without the ending reads with QFETCH, once for each row.
class tst_TreePrint : public QObject
{
    Q_OBJECT

private slots:
    void flatten_data();
    void flatten();
    void agreesWithPlainSortedList();
    void keysOfMixedKinds_agreeWithPlainSortedList_data();
    void keysOfMixedKinds_agreeWithPlainSortedList();
    void sourceShrinksBetweenPasses_leavesBlankRow();
    void keyListSearch_followsKeyComparisons_data();
    void keyListSearch_followsKeyComparisons();
    void bisectionReplayMatchesArraySearch();
    void columnsOfKeptTypes();
    void autoIncKeyBecomesPlainInteger();
    void takenRecords_keepEveryValue_data();
    void takenRecords_keepEveryValue();
    void takingRecordsRefused_leavesSourceAsItWas_data();
    void takingRecordsRefused_leavesSourceAsItWas();
    void bcdColumnPrecisionAndScale();
    void settersCompareAndReopen();
    void recNoAndPositioning();
    void hostChangesKeepSequenceNumbers();
    void afterOpenSeesEmptyTable();
    void hostFieldOfRefusedType();
    void rootValueThatDoesNotConvert();
    void nothingToRead_data();
    void nothingToRead();
    void requiredSourceFieldAccepted();
    void sourceBackOnItsRecord();
    void sourceErrorLeavesBothUsable_data();
    void sourceErrorLeavesBothUsable();
    void longChainWithoutRecursion_data();
    void longChainWithoutRecursion();
    void loadedAppliesStreamedActive();
    void destroyedDataSourceIsDropped();
    void extraFieldNameClash_leavesNoHalfStructure_data();
    void extraFieldNameClash_leavesNoHalfStructure();
};

// In the listings #k gives the key and ^k the parent key, and indentation makes a row the child of
// the row above it that is one step further out. A row without # has its line number, from 1, as
// its key, and #- is a Null key.
void tst_TreePrint::flatten_data()
{
    QTest::addColumn<int>("backend");
    QTest::addColumn<QString>("rows");
    QTest::addColumn<bool>("stringKeys");
    QTest::addColumn<QString>("root");
    QTest::addColumn<int>("levels");
    QTest::addColumn<QString>("expected");
    // The highest level among the printed rows, counted after the root and level cuts; 0 both for
    // a flat result and for an empty one.
    QTest::addColumn<int>("deepest");

    struct Case
    {
        const char *name, *rows;
        bool stringKeys;
        const char *root;
        int levels;
        const char *expected;
        int deepest;
    };
    // In a cycle the member read first becomes the top node and the others hang below it. In
    // tailIntoACycle E is read before A and B, but it lies outside the cycle of those two, so A is
    // the top and E prints as its child. Where A #1, B #1 and C with parent 1 are read, C goes
    // under A, the one of the two equal keys that the bisection probes first.
    const Case cases[] = {
        {"emptySource", "", false, "", 0, "", 0},
        {"topNodesInReadingOrder", "C #3\nA #1\nB #2", false, "", 0, "C0-;A0-;B0-", 0},
        {"unknownParentIsTop", "A\nB ^99", false, "", 0, "A0-;B0-", 0},
        {"ownKeyAsParentIsTop", "A ^1\n B", false, "", 0, "A0+;B1-", 1},
        {"childrenReadBeforeParent", "G #3 ^2\nC #2 ^1\nT #1", false, "", 0, "T0+;C1+;G2-", 2},
        {"siblingsInReadingOrderNotKeyOrder", "T #1\n X #9\n Y #2\n Z #5", false, "", 0, "T0+;X1-;Y1-;Z1-", 1},
        {"forestDepthFirst", "A\nB\nA1 ^1\nB1 ^2\nA11 ^3\nA2 ^1", false, "", 0, "A0+;A11+;A112-;A21-;B0+;B11-", 2},
        {"rootInTheMiddle", "A\n B\n  C\n D\nE ^2", false, "2", 0, "B0+;C1-;E1-", 1},
        {"rootMatchingNoKey", "A\n B", false, "7", 0, "A0+;B1-", 1},
        {"rootTextWithIntegerKeys", "A #5\n B #6\nC #7", false, "5", 0, "A0+;B1-", 1},
        {"rootTextWithStringKeys", "A #5\n B #6\nC #7", true, "5", 0, "A0+;B1-", 1},
        {"levelCountOne", "A\n B\n  C\nD", false, "", 1, "A0-;D0-", 0},
        {"levelCountTwo", "A\n B\n  C\nD", false, "", 2, "A0+;B1-;D0-", 1},
        {"levelCountWithRoot", "A\n B\n  C\n   D", false, "2", 2, "B0+;C1-", 1},
        {"duplicateKeysBothPrint", "A #1\nB #1\n C #2", false, "", 0, "A0+;C1-;B0-", 1},
        {"nullKeyIsNeverAParent", "N #-\nC #5", false, "", 0, "N0-;C0-", 0},
        {"twoRecordCycleBrokenAtFirstRead", "A ^2\n B", false, "", 0, "A0+;B1-", 1},
        {"threeRecordCycleBesideATree", "A ^3\n B\n  C\nD", false, "", 0, "A0+;B1+;C2-;D0-", 2},
        {"tailIntoACycle", "E #5 ^1\nA #1 ^2\n B #2", false, "", 0, "A0+;E1-;B1-", 1},
        {"rootInsideACycle", "A ^2\n B\n  C", false, "2", 0, "B0+;C1-", 1},
        {"stringKeys", "B #b\n A #a\n  C #c", true, "", 0, "B0+;A1+;C2-", 2},
    };
    // Each case runs against both backends with the same expected text, so a difference between
    // them shows up as a failure on one side.
    for (TBackend b : {TBackend::Memory, TBackend::Sqlite}) {
        for (const Case &c : cases)
            QTest::addRow("%s/%s", qPrintable(BackendName(b)), c.name)
                << int(b) << QString::fromLatin1(c.rows) << c.stringKeys << QString::fromLatin1(c.root) << c.levels
                << QString::fromLatin1(c.expected) << c.deepest;
    }
}

// Prints the same rows in three ways, which must agree in rows, deepest level and final position:
// the bulk fill, the fill record by record, and the fill that takes the records from the source.
void tst_TreePrint::flatten()
{
    QFETCH(int, backend);
    QFETCH(QString, rows);
    QFETCH(bool, stringKeys);
    QFETCH(QString, root);
    QFETCH(int, levels);
    QFETCH(QString, expected);
    QFETCH(int, deepest);

    auto src = MakePrintSource(TBackend(backend), rows, stringKeys);
    TPrintSetup s(src->DataSet, root, levels);
    s.Print.SetActive(true);
    // Active() of the print dataset answers the requested state, which can be true while the table
    // is closed. The base class is asked here because it tells whether the table is really open.
    QVERIFY(s.Print.TDataSet::Active());
    QCOMPARE(DumpPrint(&s.Print), expected);
    QCOMPARE(s.Print.DeepestLevel(), deepest);
    s.Print.CheckInvariants();
    // every printed row has its number, and no blank row is left over
    const int printed = expected.isEmpty() ? 0 : int(expected.count(QLatin1Char(';'))) + 1;
    QCOMPARE(s.Print.RecordCount(), printed);

    // A host handler on the print dataset makes the fill go record by record
    // (it sees every Append, Edit and Post); the result is the same as the
    // bulk path's, and so is the row the dataset ends on.
    s.Print.Close();
    // The dump above moved the cursor past the last row, so only a fresh fill shows the row on
    // which the fill itself ends.
    s.Print.Open(); // a second fill, on the row the bulk path ends on
    const int bulkRecNo = s.Print.RecNo();
    TPrintSetup recordwise(src->DataSet, root, levels);
    int posts = 0;
    // Assigning the handler before the opening is what selects the slower path, and its count
    // proves that this path was really taken.
    recordwise.Print.AfterPost = [&](TDataSet *) { ++posts; };
    recordwise.Print.SetActive(true);
    QCOMPARE(posts, 2 * printed); // a blank row and its values, per record
    QCOMPARE(recordwise.Print.RecNo(), bulkRecNo);
    QCOMPARE(DumpPrint(&recordwise.Print), expected);
    recordwise.Print.CheckInvariants();
    QCOMPARE(recordwise.Print.DeepestLevel(), deepest);

    // Taking the records over from the source (handed over whole when every
    // record prints, copied where the root or the levels leave some out)
    // gives the same rows and ends on the same row; the source is closed.
    auto given = MakePrintSource(TBackend(backend), rows, stringKeys);
    // Works on a source of its own, because taking the records closes the source, and the two
    // setups above still refer to theirs.
    TPrintSetup taking(given->DataSet, root, levels);
    taking.Print.SetTakeSourceRecords(true);
    taking.Print.SetActive(true);
    QCOMPARE(taking.Print.RecNo(), bulkRecNo);
    QCOMPARE(DumpPrint(&taking.Print), expected);
    QCOMPARE(taking.Print.DeepestLevel(), deepest);
    taking.Print.CheckInvariants();
    QVERIFY(!given->DataSet->Active());
}

// Random forests with duplicate keys, orphans and null keys, in random
// reading orders, against the plain sorted list. Parents always name a key
// first generated earlier, so the data has no cycle (the plain list would
// not end on one).
void tst_TreePrint::keyListSearch_followsKeyComparisons_data()
{
    // The pairs a and b come with the expected outcome of comparing them, where an order of 0
    // means equal.
    keypairs::AddKeyPairColumns();
    keypairs::AddKeyPairRows();
}

// The key list finds a key, and a record hangs under it, exactly when the key
// comparison calls the two equal: the tree's registry runs the same table.
// The child's own key is Null, which never matches a parent value.
void tst_TreePrint::keyListSearch_followsKeyComparisons()
{
    QFETCH(Variant, a);
    QFETCH(Variant, b);
    QFETCH(int, order);
    // Two Nulls compare as equal in the table and still must not match here, hence the extra
    // condition.
    const bool equal = order == 0 && !a.IsNull(); // no record hangs under Null
    // Each pair runs both ways round, since a key comparison across types could treat its two
    // sides differently.
    for (const bool swapped : {false, true}) {
        const Variant &held = swapped ? b : a;
        const Variant &sought = swapped ? a : b;
        TDBTreePrintedNodes nodes(nullptr, nullptr);
        // The first record holds the key to be found. The second has a Null key and names the
        // sought value as its parent, so it can hang only under the first.
        nodes.AddRecords({{held, Variant()}, {Variant(), sought}});
        QCOMPARE(nodes.FindKeyPosition(sought).Found, equal && !held.IsNull());
        nodes.BuildStructure();
        const std::optional<TDBTreePrintedNode> child = nodes.ReadSlot(1);
        QVERIFY(child);
        // FParent is the reading position of the parent, 0 for the first record, or -1 for a top
        // node.
        QCOMPARE(child->FParent, equal ? 0 : -1);
    }
}

// Compares 600 generated forests with the reference, row by row, on reading position, level and
// the children flag.
void tst_TreePrint::agreesWithPlainSortedList()
{
    // The fixed seed gives the same forests in every run, so the round number in a failure message
    // is enough to find the data again.
    std::mt19937 rng(4711);
    for (int round = 0; round < 600; ++round) {
        const int n = 1 + int(rng() % 40);
        // every fourth round each record has a key of its own: the list
        // then takes its way without equal keys
        const bool unique = round % 4 == 3;
        // The number of different keys, from 1 to n. A small number makes long runs of equal keys,
        // where the result depends on which of them the search hits.
        const int distinct = unique ? n : 1 + int(rng() % std::max(1, n));
        std::vector<int> keyValues(static_cast<size_t>(distinct));
        std::iota(keyValues.begin(), keyValues.end(), 1);
        // Shuffled so that the order of the keys says nothing about who is whose parent.
        std::shuffle(keyValues.begin(), keyValues.end(), rng);
        // keys that fill their range, keys spread far apart, and text keys
        // take different ways through the search
        const int spread = round % 3;
        const auto keyOf = [spread](int k) {
            // For k = 2 the three forms are the integer 2, the 64-bit integer 1999956 and the text
            // "2". All keys of a round have the same form, and mixed forms have a test of their
            // own.
            return spread == 0   ? Variant(k)
                   : spread == 1 ? Variant(qint64(k) * 1000003 - 50)
                                 : Variant(QString::number(k));
        };
        std::vector<std::pair<Variant, Variant>> records;
        for (int i = 0; i < n; ++i) {
            // The index of the key in keyValues. Parents are drawn from smaller indexes, so each
            // link leads to a smaller one and no cycle can arise, even when several records share
            // a key.
            const int g = unique ? i : int(rng() % distinct);
            // About one key in 25 is Null; such a record prints but can have no children.
            Variant key = rng() % 25 == 0 ? Variant() : keyOf(keyValues[size_t(g)]);
            Variant parent;
            const unsigned kind = rng() % 10;
            // Out of ten records about six get a parent, one becomes an orphan and three stay at
            // the top. A record with index 0 has no smaller index to choose from and stays at the
            // top as well.
            if (kind < 6 && g > 0)
                parent = keyOf(keyValues[rng() % size_t(g)]);
            else if (kind == 6)
                parent = keyOf(1000 + int(rng() % 5)); // an orphan
            records.emplace_back(key, parent);
        }
        // Until here record i comes at position i whatever its parent is; the shuffle mixes
        // children before and after their parents, which exercises the second linking pass.
        std::shuffle(records.begin(), records.end(), rng);
        // One round in three asks for a subtree. With repeated keys some values of keyValues may
        // be used by no record, so this also covers a root that is not found.
        const Variant rootKey = rng() % 3 == 0 ? keyOf(keyValues[rng() % size_t(distinct)]) : Variant();
        // One round in three draws a limit from 0 to 3, and 0 again means that all levels print.
        const int levelCount = rng() % 3 == 0 ? int(rng() % 4) : 0;

        TReferenceFill reference;
        const auto expected = reference.Run(records, rootKey, levelCount);

        // The node set works without datasets here: the records are fed to it directly, so just
        // the flattening is under test.
        TDBTreePrintedNodes nodes(nullptr, nullptr);
        nodes.RootKey = rootKey;
        nodes.LevelCount = levelCount;
        nodes.AddRecords(records);
        nodes.BuildStructure();
        std::vector<std::tuple<int, int, bool>> actual;
        for (const TDBTreePrintedNode &node : nodes.PrintedOrder())
            actual.emplace_back(node.FReadPosition, node.FLevel, node.HasChildren());
        // A node that is kept but not reached from a top node would make these two counts differ.
        QCOMPARE(nodes.NumberedCount(), nodes.Count());
        // Compared by hand so that a failure can print both results in full, one entry per row in
        // the form position:level and '+' or '-'.
        if (actual != expected) {
            QString a, e;
            for (auto &[p, l, h] : actual)
                a += QStringLiteral("%1:%2%3 ").arg(p).arg(l).arg(h ? "+" : "-");
            for (auto &[p, l, h] : expected)
                e += QStringLiteral("%1:%2%3 ").arg(p).arg(l).arg(h ? "+" : "-");
            QFAIL(qPrintable(QStringLiteral("round %1\n actual:   %2\n expected: %3").arg(round).arg(a, e)));
        }
    }
}

// Keys are kept as integers until a value of another kind is read; the
// values read before it must then compare as they would have as Variants.
void tst_TreePrint::keysOfMixedKinds_agreeWithPlainSortedList_data()
{
    // The lists run in parallel: keys[i] and parents[i] make up record i.
    QTest::addColumn<QList<Variant>>("keys");
    QTest::addColumn<QList<Variant>>("parents");
    const Variant null;
    // The text arrives as the third key, after two integers. The last record has the integer 2 as
    // its parent and so has to be compared with the text "2".
    QTest::newRow("textKeyAfterIntegers")
        << QList<Variant>{Variant(3), Variant(1), Variant(QStringLiteral("2")), Variant(4)}
        << QList<Variant>{Variant(1), null, Variant(3), Variant(2)};
    QTest::newRow("nullKeysBeforeText") << QList<Variant>{null, Variant(qint64(7)), null, Variant(QStringLiteral("8")),
                                                          Variant(QStringLiteral("7"))}
                                        << QList<Variant>{Variant(7), null, Variant(QStringLiteral("8")), null,
                                                          Variant(qint64(7))};
    // Here every key is an integer and the text comes in through the parents. One of them, "two",
    // is not a number, and one key has a narrower integer type than the others.
    QTest::newRow("textParentsOfIntegerKeys")
        << QList<Variant>{Variant(2), Variant(1), Variant(3), Variant(qint16(5))}
        << QList<Variant>{Variant(QStringLiteral("1")), null, Variant(QStringLiteral("two")), Variant(2)};
    QTest::newRow("floatingKeyAmongIntegers") << QList<Variant>{Variant(1), Variant(2.0), Variant(3), Variant(2)}
                                              << QList<Variant>{null, Variant(1), Variant(2), Variant(3)};
}

void tst_TreePrint::keysOfMixedKinds_agreeWithPlainSortedList()
{
    QFETCH(QList<Variant>, keys);
    QFETCH(QList<Variant>, parents);
    std::vector<std::pair<Variant, Variant>> records;
    for (qsizetype i = 0; i < keys.size(); ++i)
        records.emplace_back(keys[i], parents[i]);
    TReferenceFill reference;
    // A Null root and a level count of 0 switch both cuts off, so that nothing but the key
    // comparison can make the results differ.
    const auto expected = reference.Run(records, Variant(), 0);
    TDBTreePrintedNodes nodes(nullptr, nullptr);
    nodes.AddRecords(records);
    for (int i = 0; i < int(keys.size()); ++i) {
        const Variant key = nodes.KeyOf(*nodes.ReadSlot(i));
        // An equal value is not enough: a key read as qint16 has to come back as qint16, even
        // though the set may hold it in a common integer form.
        QCOMPARE(key.Type(), keys[i].Type());
        QVERIFY(key.IsNull() ? keys[i].IsNull() : VarValuesEqual(key, keys[i]));
    }
    nodes.BuildStructure();
    std::vector<std::tuple<int, int, bool>> actual;
    for (const TDBTreePrintedNode &node : nodes.PrintedOrder())
        actual.emplace_back(node.FReadPosition, node.FLevel, node.HasChildren());
    QCOMPARE(actual, expected);
}

// The write pass meets fewer records than the reading pass did (a record
// deleted in between): the number of the missing one stays a blank row, and
// the bulk fill, which appends in reading order and orders the rows at the
// end, leaves the same table as the record-by-record fill. The deletion runs
// from the progress event, which the fill raises after building its nodes
// once they reach a step of 16384.
void tst_TreePrint::sourceShrinksBetweenPasses_leavesBlankRow()
{
    // Includes the top row T, so the children are C1 to C16383 and the last record read is C16383.
    // The number matches the progress step, without which the event would not come at the right
    // moment.
    constexpr int kRecords = 16384;
    QString rows = QStringLiteral("T\n");
    for (int i = 1; i < kRecords; ++i)
        rows += QStringLiteral(" C%1\n").arg(i);
    QString dumps[2];
    for (const bool recordwise : {false, true}) {
        auto src = MakePrintSource(TBackend::Memory, rows);
        TPrintSetup s(src->DataSet);
        int calls = 0;
        s.Print.OnFillProgress = [&](TDBTreePrintDataSet *, qint64 done, qint64 total) {
            // Calls that report an unfinished pass are not counted, because done == total is
            // tested first. The comparison with 2 also makes sure that just one record is deleted.
            if (done == total && ++calls == 2) { // the reading pass is over, the nodes are built
                // The last record read is also the last row printed, so the blank row is expected
                // at the end of the table.
                src->DataSet->Last();
                src->DataSet->Delete();
            }
        };
        // The handler does nothing; its presence alone makes the fill go record by record.
        if (recordwise)
            s.Print.AfterPost = [](TDataSet *) {};
        s.Print.SetActive(true);
        QCOMPARE(src->DataSet->RecordCount(), kRecords - 1);
        QCOMPARE(s.Print.RecordCount(), kRecords);
        s.Print.CheckInvariants();
        // Row 16384 was numbered but got no values, so the fill ends on row 16383.
        QCOMPARE(s.Print.RecNo(), kRecords - 1); // on the last row written
        s.Print.Last();
        // Both the copied column and the sequence number must be Null, which shows that the row
        // was left blank and not filled from another record.
        QVERIFY(s.Print.FieldByName(QStringLiteral("NAME"))->IsNull());
        QVERIFY(s.Print.FieldByName(QString::fromLatin1(kPrintRecNoField))->IsNull());
        s.Print.Prior();
        // The row before the blank one belongs to the last record still in the source, C16382, as
        // C16383 was deleted.
        QCOMPARE(s.Print.FieldByName(QStringLiteral("NAME"))->AsString(), QStringLiteral("C%1").arg(kRecords - 2));
        dumps[recordwise ? 1 : 0] = DumpPrint(&s.Print);
    }
    QCOMPARE(dumps[0], dumps[1]);
}

// The search replayed on indices answers what the bisection over a real
// array of keys answers, for every run of equal keys in every list size.
void tst_TreePrint::bisectionReplayMatchesArraySearch()
{
    // n is the list size, a the number of smaller keys and count the length of the equal run. A
    // count of 0 covers the missing value, and n = 0 the empty list.
    for (int n = 0; n <= 17; ++n)
        for (int a = 0; a <= n; ++a)
            for (int count = 0; a + count <= n; ++count) {
                TReferenceFill list;
                // keys: 0 below a, 1 for the run, 2 above
                for (int i = 0; i < n; ++i) {
                    list.Store.push_back(std::make_unique<TReferenceNode>());
                    list.Store.back()->Key = Variant(i < a ? 0 : i < a + count ? 1 : 2);
                    list.KeyList.append(list.Store.back().get());
                }
                const treeprint::TKeyPosition expected = list.Find(Variant(1));
                // BisectKeyList gets no keys, just the three numbers, and still must name the same
                // slot. For n = 3, a = 1 and count = 0 the keys are 0, 2, 2 and both must answer
                // not found, index 1.
                const treeprint::TKeyPosition actual = treeprint::BisectKeyList(n, a, count);
                if (!(expected == actual))
                    QFAIL(qPrintable(QStringLiteral("n=%1 a=%2 count=%3: %4/%5 expected %6/%7")
                                         .arg(n)
                                         .arg(a)
                                         .arg(count)
                                         .arg(actual.Found)
                                         .arg(actual.Index)
                                         .arg(expected.Found)
                                         .arg(expected.Index)));
            }
}

// The graphic, memo and byte columns are left out of the print table; the others are copied and
// the three extra columns follow them.
void tst_TreePrint::columnsOfKeptTypes()
{
    TMemDataSet src;
    src.FieldDefs().Add(QStringLiteral("id"), ftInteger);
    src.FieldDefs().Add(QStringLiteral("parent"), ftInteger);
    src.FieldDefs().Add(QStringLiteral("name"), ftString, 30);
    src.FieldDefs().Add(QStringLiteral("photo"), ftGraphic);
    src.FieldDefs().Add(QStringLiteral("notes"), ftMemo);
    src.FieldDefs().Add(QStringLiteral("raw"), ftVarBytes, 8);
    src.FieldDefs().Add(QStringLiteral("when"), ftDateTime);
    src.CreateDataSet();
    src.AppendRecord({1, Variant(), "top", QByteArray("img"), "memo", QByteArray("x"),
                      QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC)});
    src.AppendRecord({2, 1, "child", Variant(), Variant(), Variant(), Variant()});
    TDataSource ds;
    ds.SetDataSet(&src);
    TDBTreePrintDataSet print;
    print.SetKeyField(QStringLiteral("id"));
    print.SetParentField(QStringLiteral("parent"));
    print.SetDataSource(&ds);
    // The fields are there before the opening, because assigning the data source builds them.
    QCOMPARE(print.FieldNames().join(QLatin1Char(',')),
             QStringLiteral("id,parent,name,when,qmv$level,qmv$recno,qmv$haschildren"));
    print.SetActive(true);
    QCOMPARE(DumpDataSet(&print), QStringLiteral("1,,top,2024-05-06 07:08:09,0,1,True;2,1,child,,1,2,False"));
    // the columns the table was made with
    const TFieldDefs &defs = print.FieldDefs();
    // Four copied columns and three extra ones. Items(4) is therefore qmv$level and Items(6)
    // qmv$haschildren.
    QCOMPARE(defs.Count(), 7);
    QCOMPARE(defs.Items(2)->Name(), QStringLiteral("name"));
    QCOMPARE(defs.Items(2)->DataType(), ftString);
    QCOMPARE(defs.Items(2)->Size(), 30);
    QCOMPARE(defs.Items(4)->DataType(), ftInteger);
    QCOMPARE(defs.Items(6)->DataType(), ftBoolean);
}

namespace {

// A source of every kind of column the print table stores, a Null in each
// (the fourth record), text beyond Latin-1 and a record read before its
// parent.
void FillKindsSource(TMemDataSet &src)
{
    src.FieldDefs().Add(QStringLiteral("id"), ftInteger);
    // Wider than the key column on purpose, so parent and key match by value and not by type.
    src.FieldDefs().Add(QStringLiteral("parent"), ftLargeint);
    src.FieldDefs().Add(QStringLiteral("name"), ftString, 30);
    src.FieldDefs().Add(QStringLiteral("amount"), ftFloat);
    src.FieldDefs().Add(QStringLiteral("price"), ftBCD, 2)->SetPrecision(12);
    src.FieldDefs().Add(QStringLiteral("when"), ftDateTime);
    src.FieldDefs().Add(QStringLiteral("done"), ftBoolean);
    src.FieldDefs().Add(QStringLiteral("small"), ftSmallint);
    src.CreateDataSet();
    const QDateTime t(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC);
    // Record 3 comes first but prints third, below 1 and 2, so taking the records over has to
    // reorder them as well.
    src.AppendRecord({3, 2, QStringLiteral("gr\u00fc\u00dfe \u4e2d"), 2.5, 1.25, t, true, 7});
    src.AppendRecord({1, Variant(), "top", -0.125, 10.5, t.addDays(1), false, -3});
    src.AppendRecord({2, 1, "", 1e300, 0.01, t.addSecs(1), true, 0});
    src.AppendRecord({4, Variant(), Variant(), Variant(), Variant(), Variant(), Variant(), Variant()});
}

} // namespace

void tst_TreePrint::takenRecords_keepEveryValue_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<int>("levels");
    QTest::newRow("everyRecordHandedOver") << QString() << 0;
    // Leaves out record 4, which does not lie under 1.
    QTest::newRow("subtreeCopied") << QStringLiteral("1") << 0;
    // Leaves out record 3, which stands on level 2 while two levels end at level 1.
    QTest::newRow("levelsCopied") << QString() << 2;
}

void tst_TreePrint::takenRecords_keepEveryValue()
{
    QFETCH(QString, root);
    QFETCH(int, levels);
    // Builds both print datasets with the same settings apart from the take flag, so any
    // difference in the results comes from the way the records got there.
    const auto fill = [&](bool take, TDataSource &ds) {
        auto print = std::make_unique<TDBTreePrintDataSet>();
        print->SetKeyField(QStringLiteral("id"));
        print->SetParentField(QStringLiteral("parent"));
        print->SetRootValue(root);
        print->SetLevelCount(levels);
        print->SetTakeSourceRecords(take);
        print->SetDataSource(&ds);
        print->SetActive(true);
        return print;
    };
    // Two sources with equal contents, because the one whose records are taken cannot serve for
    // the comparison afterwards.
    TMemDataSet copiedFrom, takenFrom;
    FillKindsSource(copiedFrom);
    FillKindsSource(takenFrom);
    // a Locate index of the source refers to a column the fill takes away
    QVERIFY(takenFrom.Locate(QStringLiteral("name"), QStringLiteral("top")));
    TDataSource copiedSource, takenSource;
    copiedSource.SetDataSet(&copiedFrom);
    takenSource.SetDataSet(&takenFrom);
    const auto copied = fill(false, copiedSource);
    const auto taken = fill(true, takenSource);
    QVERIFY(copiedFrom.Active());
    QVERIFY(!takenFrom.Active());
    QVERIFY(copied->RecordCount() > 0);
    QCOMPARE(DumpDataSet(taken.get()), DumpDataSet(copied.get()));
    for (int i = 0; i < copied->FieldDefs().Count(); ++i) // the values, not only their texts
        for (int r = 1; r <= copied->RecordCount(); ++r) {
            copied->GotoRecord(r);
            taken->GotoRecord(r);
            const Variant a = copied->Fields(i)->AsVariant(), b = taken->Fields(i)->AsVariant();
            // The type is compared as well, since equal texts could hide a column that changed its
            // kind on the way. Nulls are accepted without comparing values.
            QVERIFY2(a.Type() == b.Type() && (a.IsNull() || a == b),
                     qPrintable(QStringLiteral("row %1, %2").arg(r).arg(copied->Fields(i)->FieldName())));
        }
    taken->CheckInvariants();
    // the table goes on as one the fill wrote
    QVERIFY(taken->Locate(QStringLiteral("name"), QStringLiteral("top")));
    // A table put together from the source's own records must still accept changes: an edit of an
    // existing row and then a new row at the end.
    taken->Edit();
    taken->FieldByName(QStringLiteral("name"))->SetAsString(QStringLiteral("renamed"));
    taken->Post();
    taken->Append();
    taken->FieldByName(QStringLiteral("id"))->SetAsInteger(9);
    taken->Post();
    taken->CheckInvariants();
    QCOMPARE(taken->RecordCount(), copied->RecordCount() + 1);
    // and the source opens again, empty, like any closed dataset
    takenFrom.Open();
    QCOMPARE(takenFrom.RecordCount(), 0);
    // The Locate before the fill found "top". An index left over from that time would find it
    // again although the records are gone.
    QVERIFY(!takenFrom.Locate(QStringLiteral("name"), QStringLiteral("top")));
}

// Where the records cannot be taken over as they are stored, the fill copies
// them and the source keeps them, open.
void tst_TreePrint::takingRecordsRefused_leavesSourceAsItWas_data()
{
    QTest::addColumn<QString>("why");
    QTest::newRow("filtered") << QStringLiteral("filtered");
    QTest::newRow("inChangeGroup") << QStringLiteral("group");
    QTest::newRow("readOnDemand") << QStringLiteral("onDemand");
}

// Each case must print the right rows, leave the source open and keep its records, even though
// taking them was asked for.
void tst_TreePrint::takingRecordsRefused_leavesSourceAsItWas()
{
    QFETCH(QString, why);
    if (why == QLatin1String("onDemand")) {
        // Such a table's own store is empty: its rows live in the server's
        // pages and a cache of runs, so there is nothing to hand over.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        TSQLConnection c;
        c.SetDatabaseName(dir.filePath(QStringLiteral("ondemand.sqlite")));
        c.Open();
        c.ExecSQL(QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, parent INTEGER, name VARCHAR(20))"));
        c.ExecSQL(QStringLiteral("INSERT INTO t VALUES (1, NULL, 'top'), (2, 1, 'child'), (3, NULL, 'other')"));
        TSQLTable table;
        table.SetConnection(&c);
        table.SetTableName(QStringLiteral("t"));
        table.SetOnDemand(true);
        table.Open();
        // The print dataset has to copy here, since the source itself says that it cannot give its
        // records up.
        QVERIFY(!table.CanGiveUpRecords());
        TDataSource ds;
        ds.SetDataSet(&table);
        TDBTreePrintDataSet print;
        print.SetKeyField(QStringLiteral("id"));
        print.SetParentField(QStringLiteral("parent"));
        print.SetTakeSourceRecords(true);
        print.SetDataSource(&ds);
        print.SetActive(true);
        // The records were copied through the ordinary reading path, so the rows come out as they
        // would from any other source.
        QCOMPARE(DumpDataSet(&print), QStringLiteral("1,,top,0,1,True;2,1,child,1,2,False;3,,other,0,3,False"));
        QVERIFY(table.Active());
        QCOMPARE(table.RecordCount(), 3);
        return;
    }
    TMemDataSet src;
    src.FieldDefs().Add(QStringLiteral("id"), ftInteger);
    src.FieldDefs().Add(QStringLiteral("parent"), ftInteger);
    src.FieldDefs().Add(QStringLiteral("name"), ftString, 20);
    src.CreateDataSet();
    src.AppendRecord({2, 1, "child"});
    src.AppendRecord({1, Variant(), "top"});
    src.AppendRecord({3, Variant(), "other"});
    QString expected = QStringLiteral("1,,top,0,1,True;2,1,child,1,2,False;3,,other,0,3,False");
    if (why == QLatin1String("filtered")) {
        // Hides record 3. Handing over the stored records as they are would bring it into the
        // print, so the expected text does without it.
        src.OnFilterRecord = [](TDataSet *ds, bool &accept) {
            accept = ds->FieldByName(QStringLiteral("id"))->AsInteger() != 3;
        };
        src.SetFiltered(true);
        expected = QStringLiteral("1,,top,0,1,True;2,1,child,1,2,False");
    } else if (why == QLatin1String("group")) {
        // The group stays open during the fill and is rolled back at the end of the test, so the
        // source must still own its records then.
        src.BeginChangeGroup();
    }
    src.First();
    // Taken while nothing has been printed yet; the same dump after the fill shows that no record
    // was lost or moved.
    const QString before = DumpDataSet(&src);
    TDataSource ds;
    ds.SetDataSet(&src);
    TDBTreePrintDataSet print;
    print.SetKeyField(QStringLiteral("id"));
    print.SetParentField(QStringLiteral("parent"));
    print.SetTakeSourceRecords(true);
    print.SetDataSource(&ds);
    print.SetActive(true);
    QCOMPARE(DumpDataSet(&print), expected);
    QVERIFY(src.Active());
    QCOMPARE(DumpDataSet(&src), before);
    if (why == QLatin1String("group"))
        src.RollbackChangeGroup();
}

void tst_TreePrint::autoIncKeyBecomesPlainInteger()
{
    TMemDataSet src;
    src.FieldDefs().Add(QStringLiteral("id"), ftAutoInc);
    src.FieldDefs().Add(QStringLiteral("parent"), ftInteger);
    src.CreateDataSet();
    src.AppendRecord({40, Variant()});
    // The key 7 is smaller than 40 but prints below it. Both values must arrive as they were
    // stored, not as numbers counted up by the table.
    src.AppendRecord({7, 40});
    TDataSource ds;
    ds.SetDataSet(&src);
    TDBTreePrintDataSet print;
    print.SetKeyField(QStringLiteral("id"));
    print.SetParentField(QStringLiteral("parent"));
    print.SetDataSource(&ds);
    print.SetActive(true);
    QCOMPARE(DumpDataSet(&print, QStringLiteral("id;qmv$level")), QStringLiteral("40,0;7,1"));
    // a plain integer column: a row the host appends with the key left
    // empty gets no number of the table's own
    print.Append();
    print.FieldByName(QStringLiteral("parent"))->SetAsInteger(40);
    print.Post();
    QCOMPARE(DumpDataSet(&print, QStringLiteral("id;parent")), QStringLiteral("40,;7,40;,40"));
}

void tst_TreePrint::bcdColumnPrecisionAndScale()
{
    TMemDataSet src;
    src.FieldDefs().Add(QStringLiteral("id"), ftInteger);
    src.FieldDefs().Add(QStringLiteral("parent"), ftInteger);
    src.FieldDefs().Add(QStringLiteral("amount"), ftBCD, 2)->SetPrecision(12);
    src.CreateDataSet();
    // The unscaled number 123456 with two decimals, that is 1234.56. The text read back from the
    // print table must show the same decimals.
    src.AppendRecord({1, Variant(), Variant::BCD(123456, 2)});
    TDataSource ds;
    ds.SetDataSet(&src);
    TDBTreePrintDataSet print;
    print.SetKeyField(QStringLiteral("id"));
    print.SetParentField(QStringLiteral("parent"));
    print.SetDataSource(&ds);
    print.SetActive(true);
    const TFieldDef *amount = print.FieldDefs().Find(QStringLiteral("amount"));
    QCOMPARE(amount->DataType(), ftBCD);
    QCOMPARE(amount->Size(), 2); // the scale
    QCOMPARE(print.FieldByName(QStringLiteral("amount"))->AsString(), QStringLiteral("1234.56"));
}

void tst_TreePrint::settersCompareAndReopen()
{
    auto src = MakePrintSource(TBackend::Memory, QStringLiteral("A\n B\n  C"));
    TPrintSetup s(src->DataSet);
    // A negative limit is stored as 0, which means no limit.
    s.Print.SetLevelCount(-3);
    QCOMPARE(s.Print.LevelCount(), 0);
    s.Print.SetActive(true);
    QVERIFY(s.Print.TDataSet::Active());

    s.Print.SetKeyField(QStringLiteral("ID")); // the same text: nothing happens
    QVERIFY(s.Print.TDataSet::Active());
    // The setter compares the text exactly, while field names are found regardless of case. So
    // "id" counts as a change and still leads to the same field.
    s.Print.SetKeyField(QStringLiteral("id")); // another case: rebuilt, and closed
    QVERIFY(!s.Print.TDataSet::Active());
    QVERIFY(s.Print.Active()); // the requested state stays
    // Three source fields and the three extra ones: the rebuilt structure is complete although the
    // table is closed.
    QCOMPARE(s.Print.FieldCount(), 6);

    // The table is closed at this point, but the requested state is still active, and that is what
    // makes the setter open it.
    s.Print.SetLevelCount(2); // reopens: a new snapshot
    QVERIFY(s.Print.TDataSet::Active());
    QCOMPARE(DumpPrint(&s.Print), QStringLiteral("A0+;B1-"));

    s.Print.SetRootValue(QStringLiteral("2"));
    QCOMPARE(DumpPrint(&s.Print), QStringLiteral("B0+;C1-"));

    // Open/Close do not change the requested state
    s.Print.SetActive(false);
    // Opens the table while the requested state stays false, which is the case that the next
    // setter must leave alone.
    s.Print.Open();
    QVERIFY(!s.Print.Active());
    s.Print.SetLevelCount(0); // not requested active: no reopening, still open as it was
    QCOMPARE(DumpPrint(&s.Print), QStringLiteral("B0+;C1-"));
}

// Record numbers run from 1 to the row count. Values outside are brought to the nearest end, and a
// row being appended has none.
void tst_TreePrint::recNoAndPositioning()
{
    auto src = MakePrintSource(TBackend::Memory, QStringLiteral("A\n B\n C"));
    TPrintSetup s(src->DataSet);
    int scrolls = 0;
    s.Print.AfterScroll = [&](TDataSet *) { ++scrolls; };
    s.Print.SetActive(true);
    QCOMPARE(s.Print.RecNo(), 3); // on the last row written
    scrolls = 0;
    s.Print.SetRecNo(2);
    QCOMPARE(s.Print.RecNo(), 2);
    QCOMPARE(s.Print.FieldByName(QStringLiteral("NAME"))->AsString(), QStringLiteral("B"));
    QCOMPARE(scrolls, 0); // the direct path raises no scroll events
    // Beyond the last row the cursor goes to row 3 and Eof is set; 0 below goes to row 1 and sets
    // Bof.
    s.Print.SetRecNo(99);
    QCOMPARE(s.Print.RecNo(), 3);
    QVERIFY(s.Print.Eof());
    s.Print.SetRecNo(0);
    QCOMPARE(s.Print.RecNo(), 1);
    QVERIFY(s.Print.Bof());
    s.Print.Edit();
    QCOMPARE(s.Print.RecNo(), 1);
    s.Print.Cancel();
    s.Print.Append();
    // The new row has no place in the table before it is posted, so the answer is -1 and not the
    // number it would get.
    QCOMPARE(s.Print.RecNo(), -1);
    s.Print.Cancel();
}

// A row's sequence number is its place in the table: a row the host adds
// goes to the end, and what would reorder or hide rows is refused.
void tst_TreePrint::hostChangesKeepSequenceNumbers()
{
    auto src = MakePrintSource(TBackend::Memory, QStringLiteral("A\n B\n C"));
    TPrintSetup s(src->DataSet);
    s.Print.SetActive(true);
    s.Print.SetRecNo(1);
    // Inserted while standing on row 1, but posted as row 4. Placing it between the others would
    // shift the numbers of the rows after it.
    s.Print.Insert();
    s.Print.FieldByName(QStringLiteral("NAME"))->SetAsString(QStringLiteral("X"));
    s.Print.Post();
    QCOMPARE(s.Print.RecNo(), 4);
    QCOMPARE(DumpDataSet(&s.Print, QStringLiteral("NAME")), QStringLiteral("A;B;C;X"));
    s.Print.CheckInvariants();

    s.Print.SetFilter(QStringLiteral("NAME = 'B'"));
    // The refusal must also leave the property off, or the dataset would claim a filter that is
    // not applied.
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, s.Print.SetFiltered(true));
    QVERIFY(!s.Print.Filtered());
    QCOMPARE(s.Print.RecordCount(), 4);

    s.Print.Close();
    // Accepted while the table is closed; the refusal comes with the opening, which must not leave
    // the table half open.
    s.Print.SetIndexFieldNames(QStringLiteral("NAME"));
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, s.Print.Open());
    QVERIFY(!s.Print.TDataSet::Active());
    s.Print.SetIndexFieldNames(QString());
    s.Print.Open();
    QCOMPARE(DumpPrint(&s.Print), QStringLiteral("A0+;B1-;C1-"));
}

void tst_TreePrint::afterOpenSeesEmptyTable()
{
    auto src = MakePrintSource(TBackend::Memory, QStringLiteral("A\n B"));
    TPrintSetup s(src->DataSet);
    int seen = -1;
    s.Print.AfterOpen = [&](TDataSet *ds) { seen = ds->RecordCount(); };
    s.Print.SetActive(true);
    // The event comes after the table is made and before the fill, so a host handler cannot count
    // on the rows being there.
    QCOMPARE(seen, 0);
    QCOMPARE(s.Print.RecordCount(), 2);
    QVERIFY(bool(s.Print.AfterOpen)); // the host's handler is back in place
    seen = -1;
    // Called by hand to show that it is the same handler, which now sees the two rows.
    s.Print.AfterOpen(&s.Print);
    QCOMPARE(seen, 2);
}

void tst_TreePrint::hostFieldOfRefusedType()
{
    TDBTreePrintDataSet print;
    // The host adds this field itself, so no source is involved. The type check has to happen on
    // opening, as nothing was copied that could have left the field out.
    auto *f = new TGraphicField(&print);
    f->SetFieldName(QStringLiteral("picture"));
    f->SetDataSet(&print);
    try {
        print.Open();
        QFAIL("opened with a graphic field");
    } catch (const EDatabaseError &e) {
        // The message is checked too, since the host needs the name to know which of its fields
        // was refused.
        QVERIFY2(e.Message().contains(QStringLiteral("picture")), qPrintable(e.Message()));
    }
    QVERIFY(!print.TDataSet::Active());
}

void tst_TreePrint::rootValueThatDoesNotConvert()
{
    auto src = MakePrintSource(TBackend::Memory, QStringLiteral("A"));
    TPrintSetup s(src->DataSet, QStringLiteral("abc"));
    // The key field is an integer, and "abc" has no integer value. The error comes after the table
    // is open but before any row is written.
    QVERIFY_THROWS_EXCEPTION(EVariantError, s.Print.SetActive(true));
    QVERIFY(s.Print.TDataSet::Active());
    QCOMPARE(s.Print.RecordCount(), 0);
    // Both datasets have their controls switched off during a fill, and an error must not leave
    // either of them that way.
    QVERIFY(!s.Print.ControlsDisabled());
    QVERIFY(!src->DataSet->ControlsDisabled());
}

void tst_TreePrint::nothingToRead_data()
{
    QTest::addColumn<QString>("keyField");
    QTest::addColumn<bool>("withSource");
    QTest::newRow("sourceLacksKeyField") << QStringLiteral("NOPE") << true;
    QTest::newRow("noDataSource") << QStringLiteral("ID") << false;
}

// Having nothing to read is not an error: the table opens and stays empty.
void tst_TreePrint::nothingToRead()
{
    QFETCH(QString, keyField);
    QFETCH(bool, withSource);
    auto src = MakePrintSource(TBackend::Memory, QStringLiteral("A\n B"));
    TPrintSetup s(src->DataSet);
    if (!withSource)
        s.Print.SetDataSource(nullptr);
    s.Print.SetKeyField(keyField);
    s.Print.SetActive(true);
    QVERIFY(s.Print.TDataSet::Active());
    QCOMPARE(s.Print.RecordCount(), 0);
}

void tst_TreePrint::requiredSourceFieldAccepted()
{
    TMemDataSet src;
    src.FieldDefs().Add(QStringLiteral("ID"), ftInteger, 0, true);
    src.FieldDefs().Add(QStringLiteral("PARENT_ID"), ftInteger);
    src.FieldDefs().Add(QStringLiteral("NAME"), ftString, 10, true);
    src.CreateDataSet();
    src.AppendRecord({1, Variant(), "A"});
    src.AppendRecord({2, 1, "B"});
    TPrintSetup s(&src);
    // The copied field is marked required like its source, and the fill has to get its rows in all
    // the same.
    QVERIFY(s.Print.FieldByName(QStringLiteral("NAME"))->Required());
    s.Print.SetActive(true);
    QCOMPARE(DumpPrint(&s.Print), QStringLiteral("A0+;B1-"));
}

void tst_TreePrint::sourceBackOnItsRecord()
{
    auto src = MakePrintSource(TBackend::Memory, QStringLiteral("G #3 ^2\nC #2 ^1\nT #1\n D #4"));
    // On T, the third record read. The fill runs through the source twice and must come back here.
    src->DataSet->SetRecNo(3);
    int changes = 0;
    // A second data source on the same dataset, so that the test sees what bound controls would
    // see during the fill.
    TDataSource watch;
    watch.SetDataSet(src->DataSet);
    watch.OnDataChange = [&](TObject *, TField *) { ++changes; };
    TPrintSetup s(src->DataSet);
    s.Print.SetActive(true);
    QCOMPARE(src->DataSet->RecNo(), 3);
    QCOMPARE(src->DataSet->FieldByName(QStringLiteral("NAME"))->AsString(), QStringLiteral("T"));
    QVERIFY(changes <= 1); // one data-set-changed when the controls come back, no scrolls
    // the print dataset stands on the row of the last record read (D)
    QCOMPARE(s.Print.FieldByName(QStringLiteral("NAME"))->AsString(), QStringLiteral("D"));
    // T prints first, then its children in reading order, C with G below it and then D. The record
    // read last is therefore also row 4.
    QCOMPARE(s.Print.RecNo(), 4);
}

void tst_TreePrint::sourceErrorLeavesBothUsable_data()
{
    QTest::addColumn<QString>("trap");
    QTest::addColumn<int>("at");
    // 4 records: the reading pass makes 4 forward moves and 8 field reads,
    // the write pass 4 moves and 12 reads (ID, PARENT_ID, NAME).
    QTest::newRow("firstMoveOfReadingPass") << QStringLiteral("next") << 1;
    // With four records the fourth move is the one that reaches the end of the source, so this
    // fails after every record has been read.
    QTest::newRow("lastMoveOfReadingPass") << QStringLiteral("next") << 4;
    QTest::newRow("firstMoveOfWritePass") << QStringLiteral("next") << 5;
    QTest::newRow("lastMoveOfWritePass") << QStringLiteral("next") << 8;
    QTest::newRow("firstReadOfReadingPass") << QStringLiteral("read") << 1;
    // The write pass reads three fields for each record, so its fifth read is PARENT_ID of the
    // second record, with that record half written.
    QTest::newRow("readOfWritePassMidRecord") << QStringLiteral("read") << 8 + 5;
}

void tst_TreePrint::sourceErrorLeavesBothUsable()
{
    QFETCH(QString, trap);
    QFETCH(int, at);
    auto src = MakeEvilTreeDataSet(QStringLiteral("A\n B\n  C\nD\n"));
    src->SetRecNo(2);
    TPrintSetup s(src.get());
    // Counted from here, so moves and reads made while the setup was built do not shift the point
    // of failure.
    src->Nexts = src->Reads = 0;
    (trap == QLatin1String("next") ? src->FailNextAt : src->FailReadAt) = at;
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, s.Print.SetActive(true));
    // Switched off before the checks, which read and move the source themselves.
    src->Disarm();
    QVERIFY(!src->ControlsDisabled());
    QVERIFY(!s.Print.ControlsDisabled());
    // The error arose in the middle of a pass, and still the source has to return to the record it
    // stood on before.
    QCOMPARE(src->RecNo(), 2);
    QCOMPARE(s.Print.State(), dsBrowse); // no edit left pending
    // both stay usable: the next opening fills
    s.Print.Close();
    s.Print.Open();
    QCOMPARE(DumpPrint(&s.Print), QStringLiteral("A0+;B1+;C2-;D0-"));
}

void tst_TreePrint::longChainWithoutRecursion_data()
{
    QTest::addColumn<bool>("childrenFirst");
    QTest::newRow("parentsFirst") << false;
    QTest::newRow("childrenFirst") << true;
}

void tst_TreePrint::longChainWithoutRecursion()
{
    QFETCH(bool, childrenFirst);
    // One level for each record. Code that recursed once per level would risk running out of stack
    // at this depth.
    const int n = 100000;
    TMemDataSet src;
    src.FieldDefs().Add(QStringLiteral("ID"), ftInteger);
    src.FieldDefs().Add(QStringLiteral("PARENT_ID"), ftInteger);
    src.CreateDataSet();
    QList<TRecordValues> rows;
    for (int i = 1; i <= n; ++i)
        rows.append({Variant(i), i == 1 ? Variant() : Variant(i - 1)});
    // Reversed, each record is read before its parent, so all links but the first have to be found
    // after the reading.
    if (childrenFirst)
        std::reverse(rows.begin(), rows.end());
    src.LoadRows(rows);
    TPrintSetup s(&src);
    s.Print.SetActive(true);
    QCOMPARE(s.Print.RecordCount(), n);
    // Levels count from 0, so a chain of 100000 records ends on level 99999.
    QCOMPARE(s.Print.DeepestLevel(), n - 1);
    s.Print.SetRecNo(n);
    QCOMPARE(s.Print.FieldByName(QStringLiteral("ID"))->AsInteger(), n);
    QCOMPARE(s.Print.FieldByName(QString::fromLatin1(kPrintLevelField))->AsInteger(), n - 1);
    // and closed into one cycle through every record: the first record's parent is the last
    (childrenFirst ? rows.last() : rows.first()) = TRecordValues{Variant(1), Variant(n)};
    // The source is refilled while the print dataset still shows its old snapshot; the new records
    // are seen at the next opening.
    src.EmptyDataSet();
    src.LoadRows(rows);
    s.Print.Close();
    s.Print.Open();
    QCOMPARE(s.Print.RecordCount(), n);
    // The record read first becomes the top and the others follow round the cycle, which makes a
    // chain of the same length whichever way the rows were ordered.
    QCOMPARE(s.Print.DeepestLevel(), n - 1);
}

void tst_TreePrint::loadedAppliesStreamedActive()
{
    auto src = MakePrintSource(TBackend::Memory, QStringLiteral("A\n B"));
    TDataSource ds;
    ds.SetDataSet(src->DataSet);
    TDBTreePrintDataSet print;
    TComponent::Load(&print, [&] {
        // Comes first on purpose: at this moment there is neither a key field nor a data source,
        // so opening at once would have nothing to read.
        print.SetActive(true);
        print.SetLevelCount(1);
        print.SetKeyField(QStringLiteral("ID"));
        print.SetParentField(QStringLiteral("PARENT_ID"));
        print.SetDataSource(&ds);
        QVERIFY(!print.TDataSet::Active()); // setters only store while loading
        QCOMPARE(print.FieldCount(), 0);
    });
    // The opening requested at the start takes place when loading ends, with all the other
    // settings known. The level count of 1 leaves just the top row.
    QVERIFY(print.TDataSet::Active());
    QCOMPARE(DumpPrint(&print), QStringLiteral("A0-"));
}

void tst_TreePrint::destroyedDataSourceIsDropped()
{
    auto src = MakePrintSource(TBackend::Memory, QStringLiteral("A"));
    TDBTreePrintDataSet print;
    {
        TDataSource ds;
        ds.SetDataSet(src->DataSet);
        print.SetKeyField(QStringLiteral("ID"));
        print.SetParentField(QStringLiteral("PARENT_ID"));
        print.SetDataSource(&ds);
        QCOMPARE(print.DataSource(), &ds);
    }
    // The data source went out of scope at the closing brace, and the print dataset must have let
    // go of it by then.
    QCOMPARE(print.DataSource(), nullptr);
    print.SetActive(true); // the fields copied before stay; nothing is read
    QCOMPARE(print.RecordCount(), 0);
}

void tst_TreePrint::extraFieldNameClash_leavesNoHalfStructure_data()
{
    QTest::addColumn<QString>("clash");
    QTest::newRow("level") << QStringLiteral("qmv$level");
    // Field names clash regardless of case, so this spelling collides as well.
    QTest::newRow("recnoOtherCase") << QStringLiteral("QMV$RECNO");
    QTest::newRow("hasChildren") << QStringLiteral("qmv$haschildren");
}

// The structure stopped at the clash used to stay: opening then succeeded and
// wrote the key and parent as Null.
void tst_TreePrint::extraFieldNameClash_leavesNoHalfStructure()
{
    QFETCH(QString, clash);
    TMemDataSet src;
    src.FieldDefs().Add(QStringLiteral("id"), ftInteger);
    src.FieldDefs().Add(QStringLiteral("parent"), ftInteger);
    src.FieldDefs().Add(clash, ftInteger);
    src.CreateDataSet();
    src.AppendRecord({1, Variant(), 7});
    src.AppendRecord({2, 1, 8});
    TDataSource ds;
    ds.SetDataSet(&src);
    TDBTreePrintDataSet print;
    print.SetKeyField(QStringLiteral("id"));
    print.SetParentField(QStringLiteral("parent"));
    // The message uses the spelling of the extra field, which is lower case, and not that of the
    // source column.
    const QString expected = QStringLiteral("Duplicate field name '%1'").arg(clash.toLower());
    // Runs a step that must raise the clash message. QCOMPARE and QFAIL return from the lambda and
    // not from the test, so after a failure the following steps still run, but the failure is
    // recorded.
    const auto raises = [&](const char *what, const std::function<void()> &step) {
        try {
            step();
        } catch (const EDatabaseError &e) {
            QCOMPARE(e.Message(), expected);
            return;
        }
        QFAIL(what);
    };
    raises("SetDataSource accepted the clash", [&] { print.SetDataSource(&ds); });
    // Neither fields nor column definitions may remain from the part that was copied before the
    // clash.
    QCOMPARE(print.FieldCount(), 0);
    QCOMPARE(print.FieldDefs().Count(), 0);
    // Tried twice, because a structure left behind by the first attempt would let the second one
    // succeed.
    for (int attempt = 0; attempt < 2; ++attempt) {
        raises("opening accepted the clash", [&] { print.SetActive(true); });
        QVERIFY(!print.TDataSet::Active());
        QCOMPARE(print.FieldCount(), 0);
    }
    // once the source is fixed, the next opening works
    src.Close();
    // The definitions are replaced while the source is closed, this time without the clashing
    // column.
    src.FieldDefs().Clear();
    src.FieldDefs().Add(QStringLiteral("id"), ftInteger);
    src.FieldDefs().Add(QStringLiteral("parent"), ftInteger);
    src.CreateDataSet();
    src.AppendRecord({1, Variant()});
    src.AppendRecord({2, 1});
    // The data source is not assigned again: it was kept in spite of the error, and the opening
    // builds the fields anew from the corrected source.
    print.SetActive(true);
    QCOMPARE(DumpDataSet(&print, QStringLiteral("id;parent;qmv$level")), QStringLiteral("1,,0;2,1,1"));
}

// Supplies a main function with a core application and no GUI. The include after it brings in the
// meta-object code, which is needed here because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(tst_TreePrint)
#include "tst_treeprint.moc"
