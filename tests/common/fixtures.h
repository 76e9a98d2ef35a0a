#pragma once
// Test fixtures over TMemDataSet, shared by every test program. Trees are
// written in the listing form of treelisting.h:
//
//   auto ds = MakeTreeDataSet(R"(
//   A
//     B
//     C
//       D
//   )");
//   // fields ID (integer), PARENT_ID (integer, Null at the top), NAME (string);
//   // ids 1.. in listing order: A=1, B=2 (parent 1), C=3 (parent 1), D=4 (parent 3)
//
// DumpDataSet turns the rows into "1,,A;2,1,B;..." (Null is empty) so a
// failing QCOMPARE shows everything.
#include "platform/db/tmemdataset.h"
#include "treelisting.h"

#include <QStringList>
#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace qmv::test {

enum class TKeyKind { Integer, Text };

struct TTreeRow
{
    Variant Id;       // Null only when the listing says "#-"
    Variant ParentId; // Null at the top
    QString Name;
    QStringList Values = {}; // the further columns, as written
};

// The rows of a listing, in listing order.
inline std::vector<TTreeRow> ParseTreeListing(const QString &listing, TKeyKind keys = TKeyKind::Integer)
{
    const auto key = [keys](const QString &text) {
        if (text == QLatin1String("-"))
            return Variant();
        return keys == TKeyKind::Text ? Variant(text) : Variant(text.toInt());
    };
    const std::vector<TListingLine> lines = ParseListingLines(listing);
    std::vector<TTreeRow> rows;
    rows.reserve(lines.size());
    for (const TListingLine &line : lines) {
        TTreeRow row;
        row.Id = key(line.Key.isEmpty() ? QString::number(rows.size() + 1) : line.Key);
        if (!line.ParentKey.isEmpty())
            row.ParentId = key(line.ParentKey);
        else if (line.Parent >= 0)
            row.ParentId = rows[size_t(line.Parent)].Id;
        row.Name = line.Name;
        row.Values = line.Values;
        rows.push_back(std::move(row));
    }
    return rows;
}

struct TTreeDataSetOptions
{
    bool Shuffle = false;    // physical order shuffled (ids keep listing order)
    unsigned Seed = 1;       // for the shuffle
    QString IndexFieldNames; // set before opening when not empty
};

inline std::unique_ptr<TMemDataSet> MakeTreeDataSet(const QString &listing, const TTreeDataSetOptions &options = {})
{
    auto ds = std::make_unique<TMemDataSet>();
    ds->FieldDefs().Add(QStringLiteral("ID"), ftInteger);
    ds->FieldDefs().Add(QStringLiteral("PARENT_ID"), ftInteger);
    ds->FieldDefs().Add(QStringLiteral("NAME"), ftString, 40);
    if (!options.IndexFieldNames.isEmpty())
        ds->SetIndexFieldNames(options.IndexFieldNames);
    ds->CreateDataSet();
    std::vector<TTreeRow> rows = ParseTreeListing(listing);
    if (options.Shuffle) {
        std::mt19937 rng(options.Seed);
        std::shuffle(rows.begin(), rows.end(), rng);
    }
    QList<TRecordValues> values;
    values.reserve(qsizetype(rows.size()));
    for (const TTreeRow &r : rows)
        values.append({r.Id, r.ParentId, Variant(r.Name)});
    ds->LoadRows(values);
    return ds;
}

// Rows in dataset order, fields separated by ',' and rows by ';'. The cursor
// comes back to where it was.
inline QString DumpDataSet(TDataSet *ds, const QString &fieldNames = QString())
{
    QList<TField *> fields = fieldNames.isEmpty() ? ds->FieldList() : ds->GetFieldList(fieldNames);
    QStringList rows;
    TDataSetBracket keep(ds);
    for (ds->First(); !ds->Eof(); ds->Next()) {
        QStringList cols;
        for (TField *f : fields)
            cols.append(f->AsString());
        rows.append(cols.join(QLatin1Char(',')));
    }
    return rows.join(QLatin1Char(';'));
}

// A TMemDataSet that raises EDatabaseError on the k-th (1-based) forward
// move, Locate or field read; 0 disables a trap. Counters keep counting, so
// a test can arm a trap relative to what has happened so far.
class TEvilMemDataSet : public TMemDataSet
{
public:
    using TMemDataSet::TMemDataSet;
    int FailNextAt = 0;
    int FailLocateAt = 0;
    int FailReadAt = 0;
    int Nexts = 0, Locates = 0, Reads = 0;
    void Disarm() { FailNextAt = FailLocateAt = FailReadAt = 0; }

protected:
    int InternalMoveBy(int Distance) override
    {
        if (Distance > 0 && ++Nexts == FailNextAt)
            throw EDatabaseError(QStringLiteral("evil dataset: Next number %1 fails").arg(Nexts));
        return TMemDataSet::InternalMoveBy(Distance);
    }
    bool InternalLocate(const QList<TField *> &Fields, const QList<Variant> &Values, TLocateOptions Options, bool Move,
                        TBookmark *Found) override
    {
        if (++Locates == FailLocateAt)
            throw EDatabaseError(QStringLiteral("evil dataset: Locate number %1 fails").arg(Locates));
        return TMemDataSet::InternalLocate(Fields, Values, Options, Move, Found);
    }
    Variant InternalGetValue(int Column) const override
    {
        if (++const_cast<TEvilMemDataSet *>(this)->Reads == FailReadAt)
            throw EDatabaseError(QStringLiteral("evil dataset: field read number %1 fails").arg(Reads));
        return TMemDataSet::InternalGetValue(Column);
    }
};

// Evil fixture with the tree structure of MakeTreeDataSet; EvilDataSet may be
// a test's own subclass of TEvilMemDataSet that fails somewhere else.
template <typename EvilDataSet = TEvilMemDataSet>
std::unique_ptr<EvilDataSet> MakeEvilTreeDataSet(const QString &listing)
{
    auto ds = std::make_unique<EvilDataSet>();
    ds->FieldDefs().Add(QStringLiteral("ID"), ftInteger);
    ds->FieldDefs().Add(QStringLiteral("PARENT_ID"), ftInteger);
    ds->FieldDefs().Add(QStringLiteral("NAME"), ftString, 40);
    ds->CreateDataSet();
    QList<TRecordValues> values;
    for (const TTreeRow &r : ParseTreeListing(listing))
        values.append({r.Id, r.ParentId, Variant(r.Name)});
    ds->LoadRows(values);
    return ds;
}

} // namespace qmv::test
