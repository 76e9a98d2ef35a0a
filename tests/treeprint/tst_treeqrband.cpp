// The indented report band: shifts per level, the host's handlers around
// them, and a real report run over the print dataset.
#include "printfixture.h"

#include "platform/report/tqrlabel.h"
#include "platform/report/tquickrep.h"
#include "treeprint/tdbtreeqrband.h"

#include <QtTest>

using namespace qmv;
using namespace qmv::test;

namespace {

// A control that records where it stands each time it paints.
class TSpyControl : public TQRPrintable
{
public:
    using TQRPrintable::TQRPrintable;
    // One entry per paint, in print order, so a test can compare the whole run against a list of
    // expected places.
    QList<int> Lefts;

protected:
    // Left() is read while painting because the shift is only in force between the band's
    // BeforePrint and AfterPrint; reading it after the run would show the restored place.
    void PaintControl(TQRPaintContext &, const QRectF &) override { Lefts.append(Left()); }
};

// A dataset with a "qmv$level" field holding one level.
std::unique_ptr<TMemDataSet> LevelDataSet(int level, bool withField = true)
{
    auto ds = std::make_unique<TMemDataSet>();
    // Without the level field the record still holds the number, but under another name, so the
    // band has to find the field by name and not by position.
    ds->FieldDefs().Add(withField ? QStringLiteral("qmv$level") : QStringLiteral("other"), ftInteger);
    ds->CreateDataSet();
    ds->AppendRecord({level});
    return ds;
}

} // namespace

// Most cases call the band's BeforePrint and AfterPrint by hand, with no report behind them, and
// read Left() between and after the calls. Only reportIndentsByLevel renders a page.
class tst_TreeQRBand : public QObject
{
    Q_OBJECT

private slots:
    void shiftAroundPrint_data();
    void shiftAroundPrint();
    void hostHandlersSeeDesignedPlaces();
    void widthChangedBetweenPrintsLeavesNoShift();
    void negativeWidthIgnored();
    void destroyedDataSourceIsNotUsed();
    void loadedTwiceDoesNotCallItself();
    void reportIndentsByLevel();
    void onlyListedControlsMoveUpToTheCap_data();
    void onlyListedControlsMoveUpToTheCap();
    void destroyedListedControl_othersStayPut();
};

void tst_TreeQRBand::shiftAroundPrint_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("withField");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<int>("during");
    // 10 designed + 2 levels * 20 = 50.
    QTest::newRow("levelTwoWidthTwenty") << 2 << 20 << true << true << 50;
    QTest::newRow("levelZeroStays") << 0 << 20 << true << true << 10;
    QTest::newRow("widthZeroStays") << 3 << 0 << true << true << 10;
    QTest::newRow("noLevelFieldStays") << 2 << 20 << false << true << 10;
    // Without TComponent::Load the band never puts its own handler around the host's, so the level
    // and width are set but nothing moves.
    QTest::newRow("createdInCodeDoesNotIndent") << 2 << 20 << true << false << 10;
}

void tst_TreeQRBand::shiftAroundPrint()
{
    QFETCH(int, level);
    QFETCH(int, width);
    QFETCH(bool, withField);
    QFETCH(bool, loaded);
    QFETCH(int, during);
    // The dataset, source and band are declared in this order so that they are destroyed in
    // reverse: the band goes first, while what it points to still exists.
    auto ds = LevelDataSet(level, withField);
    TDataSource source;
    source.SetDataSet(ds.get());
    TDBTreeQRBand band;
    auto *a = new TSpyControl(&band);
    auto *b = new TSpyControl(&band);
    // The parent decides which controls the band shifts; the constructor argument only sets the
    // owner. In reportIndentsByLevel the form owns the control and it still moves with the band.
    a->SetParent(&band);
    b->SetParent(&band);
    a->SetLeft(10);
    b->SetLeft(10);
    int before = 0, after = 0;
    // The host's handlers must be in place before Load, since loading is when the band takes them
    // over and calls them from its own.
    band.BeforePrint = [&](TQRCustomBand *, bool &) { ++before; };
    band.AfterPrint = [&](TQRCustomBand *, bool) { ++after; };
    const auto setup = [&] {
        band.SetDataSource(&source);
        band.SetIndentationWidth(width);
    };
    if (loaded)
        TComponent::Load(&band, setup);
    else
        setup();
    bool print = true;
    // Once loaded, this calls the band's handler, which calls the host's; in the unloaded row it
    // is the host's lambda itself.
    band.BeforePrint(&band, print);
    QCOMPARE(a->Left(), during);
    QCOMPARE(b->Left(), during);
    band.AfterPrint(&band, true);
    QCOMPARE(a->Left(), 10);
    QCOMPARE(b->Left(), 10);
    QCOMPARE(before, 1); // the host's handlers run in every case
    QCOMPARE(after, 1);
}

void tst_TreeQRBand::hostHandlersSeeDesignedPlaces()
{
    auto ds = LevelDataSet(2);
    TDataSource source;
    source.SetDataSet(ds.get());
    TDBTreeQRBand band;
    auto *c = new TSpyControl(&band);
    c->SetParent(&band);
    c->SetLeft(10);
    QList<int> seen;
    // Both handlers must see 10: the host runs before the shift is applied and again after it is
    // undone. A shift applied first would record 50 here.
    band.BeforePrint = [&](TQRCustomBand *, bool &print) {
        seen.append(c->Left());
        print = false; // the shift is applied whatever the host decides
    };
    band.AfterPrint = [&](TQRCustomBand *, bool printed) {
        seen.append(c->Left());
        // A failing QVERIFY returns from this lambda only, so the test goes on to its later
        // checks, though it is still marked as failed.
        QVERIFY(!printed);
    };
    TComponent::Load(&band, [&] { band.SetDataSource(&source); });
    bool print = true;
    band.BeforePrint(&band, print);
    QVERIFY(!print);
    QCOMPARE(c->Left(), 50);
    band.AfterPrint(&band, false);
    QCOMPARE(seen, (QList<int>{10, 10}));
}

void tst_TreeQRBand::widthChangedBetweenPrintsLeavesNoShift()
{
    auto ds = LevelDataSet(3);
    TDataSource source;
    source.SetDataSet(ds.get());
    TDBTreeQRBand band;
    auto *c = new TSpyControl(&band);
    c->SetParent(&band);
    c->SetLeft(5);
    TComponent::Load(&band, [&] { band.SetDataSource(&source); });
    bool print = true;
    band.BeforePrint(&band, print);
    // 5 + 3 * 20, with the default width of 20.
    QCOMPARE(c->Left(), 65);
    // Undoing the shift must not recompute it from the current width: 65 - 3 * 7 would leave the
    // control at 44 instead of 5.
    band.SetIndentationWidth(7);
    band.AfterPrint(&band, true);
    QCOMPARE(c->Left(), 5);
}

void tst_TreeQRBand::negativeWidthIgnored()
{
    TDBTreeQRBand band;
    QCOMPARE(band.IndentationWidth(), 20);
    // A negative width leaves the old value in place; it is not clamped to 0.
    band.SetIndentationWidth(-5);
    QCOMPARE(band.IndentationWidth(), 20);
}

void tst_TreeQRBand::destroyedDataSourceIsNotUsed()
{
    auto ds = LevelDataSet(2);
    TDBTreeQRBand band;
    auto *c = new TSpyControl(&band);
    c->SetParent(&band);
    c->SetLeft(10);
    // Created without an owner, so the test can delete it while the band still refers to it.
    auto *source = new TDataSource(nullptr);
    source->SetDataSet(ds.get());
    TComponent::Load(&band, [&] { band.SetDataSource(source); });
    delete source;
    QCOMPARE(band.DataSource(), nullptr);
    bool print = true;
    band.BeforePrint(&band, print);
    QCOMPARE(c->Left(), 10);
    // -1 means no level was read, which keeps it apart from level 0, a root record.
    QCOMPARE(band.PrintLevel(), -1);
}

void tst_TreeQRBand::loadedTwiceDoesNotCallItself()
{
    auto ds = LevelDataSet(1);
    TDataSource source;
    source.SetDataSet(ds.get());
    TDBTreeQRBand band;
    auto *c = new TSpyControl(&band);
    c->SetParent(&band);
    int host = 0;
    band.BeforePrint = [&](TQRCustomBand *, bool &) { ++host; };
    TComponent::Load(&band, [&] { band.SetDataSource(&source); });
    // A second load finds the band's own handler in BeforePrint. Taking that for the host's would
    // make the handler call itself without end; wrapping it twice would run the host or the shift
    // twice.
    TComponent::Load(&band, [] {});
    bool print = true;
    band.BeforePrint(&band, print);
    QCOMPARE(host, 1);
    QCOMPARE(c->Left(), 20);
    band.AfterPrint(&band, true);
    QCOMPARE(c->Left(), 0);
}

// A whole report over the print dataset: each record's control prints at its
// designed place plus level times the width, and stands there again afterwards.
void tst_TreeQRBand::reportIndentsByLevel()
{
    // Leading spaces give the depth, so the levels are 0, 1, 2, 0, 1 and with width 15 the
    // expected places are 10, 25, 40, 10, 25.
    auto src = MakePrintSource(TBackend::Memory, QStringLiteral("A\n B\n  C\nD\n E"));
    TDataSource source;
    source.SetDataSet(src->DataSet);
    TDBTreePrintDataSet print;
    print.SetKeyField(QStringLiteral("ID"));
    print.SetParentField(QStringLiteral("PARENT_ID"));
    print.SetDataSource(&source);
    print.SetActive(true);
    TDataSource printSource;
    printSource.SetDataSet(&print);

    TComponent form(nullptr);
    auto *report = new TQuickRep(&form);
    report->SetDataSet(&print);
    auto *band = new TDBTreeQRBand(report);
    auto *spy = new TSpyControl(&form);
    spy->SetParent(band);
    spy->SetLeft(10);
    TComponent::Load(band, [&] {
        // A detail band prints once per record, which gives the spy its five entries.
        band->SetBandType(rbDetail);
        band->SetDataSource(&printSource);
        band->SetIndentationWidth(15);
    });
    report->RenderPage(1);
    QCOMPARE(spy->Lefts, (QList<int>{10, 25, 40, 10, 25}));
    QCOMPARE(spy->Left(), 10);
}

void tst_TreeQRBand::onlyListedControlsMoveUpToTheCap_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("listA");
    QTest::addColumn<int>("maxIndentation");
    QTest::addColumn<int>("aDuring");
    QTest::addColumn<int>("bDuring");
    QTest::addColumn<bool>("capped");
    // A cap of -1 means no limit.
    QTest::newRow("defaultMovesAll") << 2 << false << -1 << 50 << 50 << false;
    QTest::newRow("listedOnlyMoves") << 2 << true << -1 << 50 << 10 << false;
    // 3 * 20 = 60 just reaches the cap, and nothing is cut off, so the flag stays false.
    QTest::newRow("atTheCapNotCapped") << 3 << true << 60 << 70 << 10 << false;
    // 5 * 20 = 100 is cut to 60, so the control stands at 10 + 60 = 70 and the flag is set.
    QTest::newRow("deeperStopsAtTheCap") << 5 << true << 60 << 70 << 10 << true;
    QTest::newRow("capZeroNeverMoves") << 4 << false << 0 << 10 << 10 << true;
    // 2^30 * 20 does not fit in an int. The shift stops at half the int maximum, which leaves room
    // to add the designed place, and this built-in limit does not count as capped.
    QTest::newRow("hugeLevelDoesNotWrap") << (1 << 30) << false << -1 << 10 + std::numeric_limits<int>::max() / 2
                                          << 10 + std::numeric_limits<int>::max() / 2 << false;
}

void tst_TreeQRBand::onlyListedControlsMoveUpToTheCap()
{
    QFETCH(int, level);
    QFETCH(bool, listA);
    QFETCH(int, maxIndentation);
    QFETCH(int, aDuring);
    QFETCH(int, bDuring);
    QFETCH(bool, capped);
    auto ds = LevelDataSet(level);
    TDataSource source;
    source.SetDataSet(ds.get());
    TDBTreeQRBand band;
    auto *a = new TSpyControl(&band);
    auto *b = new TSpyControl(&band);
    a->SetParent(&band);
    b->SetParent(&band);
    a->SetLeft(10);
    b->SetLeft(10);
    TComponent::Load(&band, [&] {
        band.SetDataSource(&source);
        if (listA)
            band.SetIndentedControls({a});
        band.SetMaxIndentation(maxIndentation);
        band.SetMaxIndentation(-7); // ignored
    });
    // The -7 must leave the earlier value untouched, including a cap of 0 and the unlimited -1.
    QCOMPARE(band.MaxIndentation(), maxIndentation);
    bool print = true;
    band.BeforePrint(&band, print);
    QCOMPARE(a->Left(), aDuring);
    QCOMPARE(b->Left(), bDuring);
    QCOMPARE(band.IndentationCapped(), capped);
    band.AfterPrint(&band, true);
    QCOMPARE(a->Left(), 10);
    QCOMPARE(b->Left(), 10);
    // The flag describes the record being printed, so AfterPrint clears it along with the shift.
    QVERIFY(!band.IndentationCapped());
}

// A listed control that dies leaves the list, and the band does not fall back
// to moving every control (the other columns would drift from their headers).
void tst_TreeQRBand::destroyedListedControl_othersStayPut()
{
    auto ds = LevelDataSet(2);
    TDataSource source;
    source.SetDataSet(ds.get());
    TDBTreeQRBand band;
    auto *a = new TSpyControl(nullptr);
    auto *b = new TSpyControl(&band);
    a->SetParent(&band);
    b->SetParent(&band);
    TComponent::Load(&band, [&] {
        band.SetDataSource(&source);
        // Listing a control twice keeps one entry, so it cannot be shifted twice.
        band.SetIndentedControls({a, a});
    });
    QCOMPARE(band.IndentedControls().size(), 1);
    delete a;
    QVERIFY(band.IndentedControls().isEmpty());
    bool print = true;
    band.BeforePrint(&band, print);
    // The list is empty now, yet b stays at 0: a list emptied by a control's death is not the same
    // as one the host set empty, so the band cannot go by emptiness alone.
    QCOMPARE(b->Left(), 0);
    band.AfterPrint(&band, true);
    band.SetIndentedControls({}); // every control again
    band.BeforePrint(&band, print);
    // 0 + 2 * 20, since b was never given a designed place of its own.
    QCOMPARE(b->Left(), 40);
    band.AfterPrint(&band, true);
}

QTEST_MAIN(tst_TreeQRBand)
#include "tst_treeqrband.moc"
