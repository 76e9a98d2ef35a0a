/*
 * Connects a cached dataset to a TSQLConnection: it describes a query's columns, reads the rows
 * into the cache, converts values between Variant and the database, and carries change groups over
 * to the connection's transaction. DescribeResult yields the columns, MakeFieldDefs turns them
 * into field definitions, and ReadRows then runs a query whose columns must match those
 * definitions in number and order. When SqliteHandle gives a handle, both reading and describing
 * go straight through the sqlite3 API; otherwise they use QSqlQuery. The database takes part in a
 * change group first, and the in-memory journal follows its outcome.
 */
#include "platform/sql/tsqldataset.h"

#include "platform/sql/tsqlitestatement_p.h"

#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QSqlRecord>

#include <vector>

namespace qmv {

namespace {

// A null connection answers false, so values then take the form meant for the other drivers.
bool isSqlite(const TSQLConnection *c)
{
    return c && c->IsSQLite();
}

} // namespace

// Turns decimal text into an exact scaled integer: digits are gathered in m without the point,
// then padded or rounded to Scale. "-12.345" with Scale 2 gathers 1234, drops the 5, rounds to
// 1235 and gives -1235 at scale 2. Surrounding blanks and one sign are accepted; an exponent, a
// second point or text without digits is refused. On false, Result is left untouched.
bool ParseDecimal(QStringView Text, int Scale, Variant &Result)
{
    if (Scale < 0 || Scale > 18)
        return false;
    const QStringView t = Text.trimmed();
    qsizetype i = 0;
    bool neg = false;
    if (i < t.size() && (t[i] == QLatin1Char('-') || t[i] == QLatin1Char('+')))
        neg = t[i++] == QLatin1Char('-');
    qint64 m = 0;
    int fracDigits = 0;
    bool seenDot = false, digits = false, roundUp = false;
    for (; i < t.size(); ++i) {
        const QChar c = t[i];
        if (c == QLatin1Char('.') && !seenDot) {
            seenDot = true;
            continue;
        }
        if (!c.isDigit())
            return false;
        digits = true;
        const int d = c.digitValue();
        // Digits beyond Scale no longer enter m, so a long fraction cannot overflow it.
        if (seenDot && fracDigits >= Scale) {
            if (fracDigits == Scale)
                roundUp = d >= 5; // the first dropped digit decides
            // Moving the count past Scale keeps later digits out of the decision: "0.149" with
            // Scale 1 looks at the 4 alone and stays 0.1, whatever follows.
            fracDigits = Scale + 1;
            continue;
        }
        if (__builtin_mul_overflow(m, qint64(10), &m) || __builtin_add_overflow(m, qint64(d), &m))
            return false;
        if (seenDot)
            ++fracDigits;
    }
    if (!digits)
        return false;
    // Short fractions are filled with zeros: "1.5" with Scale 3 has m = 15 and one fraction digit,
    // so two steps make it 1500. When digits were dropped there is nothing to fill, so padding and
    // rounding never both apply.
    for (int f = std::min(fracDigits, Scale); f < Scale; ++f)
        if (__builtin_mul_overflow(m, qint64(10), &m))
            return false;
    // The rounding works on the magnitude, before the sign is applied, so halves move away from
    // zero for negative numbers too.
    if (roundUp && __builtin_add_overflow(m, qint64(1), &m))
        return false;
    // Checked after padding and rounding, because either can push the number over the limit: 18
    // nines before the point fit at Scale 0 but not at Scale 1.
    if (m >= kBCDPow10[18])
        return false; // more than 18 significant digits
    Result = Variant::BCD(neg ? -m : m, Scale);
    return true;
}

// Maps a declared SQLite type, which may be any text, to a field type. The tests run in order and
// the first match wins, mostly by substring, so "UNSIGNED BIG INT" becomes ftLargeint. Name and
// Required are left for the caller to fill.
TSQLColumn SqliteColumnType(const QString &DeclaredType)
{
    TSQLColumn c;
    const QString t = DeclaredType.trimmed().toUpper();
    // Captures one or two numbers in parentheses: "DECIMAL(10,2)" gives a = 10, b = 2 and base
    // "DECIMAL". A missing number stays -1, which the tests below tell apart from a written 0.
    static const QRegularExpression args(QStringLiteral("\\(\\s*(\\d+)\\s*(?:,\\s*(\\d+)\\s*)?\\)"));
    const QRegularExpressionMatch m = args.match(t);
    const int a = m.hasMatch() ? m.captured(1).toInt() : -1;
    const int b = m.hasMatch() && m.capturedLength(2) ? m.captured(2).toInt() : -1;
    const QString base = m.hasMatch() ? t.left(m.capturedStart()).trimmed() : t;
    if (base.startsWith(QLatin1String("BOOL"))) {
        c.Type = ftBoolean;
    } else if (base.contains(QLatin1String("INT"))) {
        // Only these three exact names get the small type. Anything else with INT in it, plain
        // INTEGER included, gets 64 bits, since SQLite does not hold a column to a narrower range.
        c.Type =
            (base == QLatin1String("SMALLINT") || base == QLatin1String("INT2") || base == QLatin1String("TINYINT"))
                ? ftSmallint
                : ftLargeint;
    } else if (base.contains(QLatin1String("CLOB")) || base.contains(QLatin1String("TEXT"))) {
        c.Type = ftMemo;
    } else if (base.contains(QLatin1String("CHAR"))) {
        // A length makes a sized string, so VARCHAR(30) is ftString of size 30; without one there
        // is no size to give the field, and it becomes a memo.
        c.Type = a > 0 ? ftString : ftMemo;
        c.Size = a > 0 ? a : 0;
    } else if (base.contains(QLatin1String("BLOB"))) {
        c.Type = ftBlob;
    } else if (base.isEmpty()) {
        c.Type = ftMemo;
    } else if (base.contains(QLatin1String("REAL")) || base.contains(QLatin1String("FLOA"))
               || base.contains(QLatin1String("DOUB"))) {
        c.Type = ftFloat;
    } else if (base.contains(QLatin1String("DATETIME")) || base.contains(QLatin1String("TIMESTAMP"))) {
        c.Type = ftDateTime;
    } else if (base == QLatin1String("DATE")) {
        c.Type = ftDate;
    } else if (base == QLatin1String("TIME")) {
        // An exact decimal needs both numbers, at most 18 digits and a scale no larger than the
        // digits. DECIMAL(10,2) qualifies; DECIMAL(10) has b = -1 and falls through to ftFloat.
        c.Type = ftTime;
    } else if ((base.startsWith(QLatin1String("NUMERIC")) || base.startsWith(QLatin1String("DECIMAL"))) && a > 0
               && a <= 18 && b >= 0 && b <= a) {
        c.Type = ftBCD;
        // For ftBCD, Size carries the scale and Precision the total digits; the conversions below
        // read the scale back from Size.
        c.Size = b;
        c.Precision = a;
    } else {
        c.Type = ftFloat; // NUMERIC affinity without an exact shape
    }
    return c;
}

// ---------------------------------------------------------------------------------------------

TCustomSQLDataSet::TCustomSQLDataSet(TComponent *AOwner) : TCustomCachedDataSet(AOwner) {}

// The dataset closes while FConnection is still set, because InternalClose has to tell the
// connection to forget its group. Only after that does it leave the connection's list and give up
// the free notification.
TCustomSQLDataSet::~TCustomSQLDataSet()
{
    Destroying();
    if (Active())
        Guarded([this] { Close(); });
    if (FConnection) {
        FConnection->RemoveDataSet(this);
        FConnection->RemoveFreeNotification(this);
    }
}

// An open dataset given another connection goes through CheckInactive, while null closes it. The
// old connection is left completely before the new one is joined, so the dataset is listed with
// one connection at a time.
void TCustomSQLDataSet::SetConnection(TSQLConnection *Value)
{
    if (Value == FConnection)
        return;
    if (Active() && Value)
        CheckInactive();
    if (Active())
        Close(); // the connection goes away
    if (FConnection) {
        FConnection->RemoveDataSet(this);
        FConnection->RemoveFreeNotification(this);
    }
    FConnection = Value;
    if (FConnection) {
        FConnection->AddDataSet(this);
        FConnection->FreeNotification(this);
    }
}

// When the connection is being destroyed, the dataset closes first, while the pointer still serves
// InternalClose. Clearing FConnection afterwards keeps the destructor and later calls from
// reaching a dead object.
void TCustomSQLDataSet::Notification(TComponent *AComponent, TOperation Operation)
{
    TCustomCachedDataSet::Notification(AComponent, Operation);
    if (Operation == opRemove && FConnection && AComponent == static_cast<TComponent *>(FConnection)) {
        if (Active())
            Guarded([this] { Close(); });
        FConnection = nullptr;
    }
}

void TCustomSQLDataSet::DoBeginChangeGroup()
{
    // Fetched before the journal starts, so a missing or closed connection raises with nothing to
    // clean up.
    TSQLConnection *c = ActiveConnection();
    TCustomCachedDataSet::DoBeginChangeGroup();
    try {
        c->BeginGroup(this);
    } catch (...) {
        // The base version is called directly, so this ends the group in memory without asking the
        // connection to commit a group it never began.
        TCustomCachedDataSet::DoCommitChangeGroup(); // nothing to keep: drop the journal
        throw;
    }
}

// Three outcomes: the database committed and the journal is dropped; other groups are still open
// and the journal is held; or the commit failed, the records are restored and the error goes on to
// the caller. With datasets A and B in groups on one connection, A's commit is told to wait and
// B's, the last, commits for both.
void TCustomSQLDataSet::DoCommitChangeGroup()
{
    // Restores the records alone. It calls the base rollback instead of this class's override,
    // which would go to the connection with a second RollbackGroup.
    const auto undo = [this] {
        Guarded([this] { UndoChanges([this] { TCustomCachedDataSet::DoRollbackChangeGroup(); }); });
    };
    // A lost connection cannot commit, so the records go back to their state before the group
    // instead of showing changes the database does not hold.
    if (!FConnection || !FConnection->Connected()) {
        undo();
        throw EDatabaseError(QStringLiteral("%1: the connection closed before the changes were committed; "
                                            "they were undone")
                                 .arg(SourceName()));
    }
    bool committed;
    try {
        committed = FConnection->CommitGroup(this);
    } catch (...) {
        undo(); // the database kept nothing
        throw;
    }
    if (committed)
        TCustomCachedDataSet::DoCommitChangeGroup();
    else
        HoldChangeJournal(); // until the last group of the connection commits
}

void TCustomSQLDataSet::DoRollbackChangeGroup()
{
    // A failure of the database rollback is kept until the records are restored, then raised;
    // thrown at once, it would leave the undone edits on screen. Without a connection the records
    // are restored all the same.
    std::exception_ptr error;
    if (FConnection) {
        try {
            FConnection->RollbackGroup(this);
        } catch (...) {
            error = std::current_exception();
        }
    }
    TCustomCachedDataSet::DoRollbackChangeGroup();
    if (error)
        std::rethrow_exception(error);
}

void TCustomSQLDataSet::InternalClose()
{
    // Comes before the base class closes, so the connection no longer counts this dataset among
    // its groups once its records are gone.
    if (FConnection)
        FConnection->ForgetGroup(this);
    TCustomCachedDataSet::InternalClose();
}

// For callers that need a live session: the result is never null and is connected, otherwise
// EDatabaseError names the dataset.
TSQLConnection *TCustomSQLDataSet::ActiveConnection() const
{
    if (!FConnection)
        throw EDatabaseError(QStringLiteral("%1: no Connection is set").arg(SourceName()));
    if (!FConnection->Connected())
        throw EDatabaseError(
            QStringLiteral("%1: connection '%2' is not connected").arg(SourceName(), FConnection->Name()));
    return FConnection;
}

// Replaces the existing definitions. Their order is the column order, and the row readers match
// values to fields by that position.
void TCustomSQLDataSet::MakeFieldDefs(const QList<TSQLColumn> &Columns)
{
    FieldDefs().Clear();
    for (const TSQLColumn &c : Columns) {
        TFieldDef *d = FieldDefs().Add(c.Name, c.Type, c.Size, c.Required);
        if (c.Type == ftBCD)
            d->SetPrecision(c.Precision);
    }
}

// Converts by the field's type first and by what the driver delivered second. Combinations not
// handled in the switch, including a BCD value that cannot be scaled, fall through to
// FromQVariant. Column indexes both the result and FieldDefs.
Variant TCustomSQLDataSet::ValueFromQt(const QVariant &Value, int Column) const
{
    if (!Value.isValid() || Value.isNull())
        return Variant();
    const TFieldDef *d = FieldDefs().Items(Column);
    const int id = Value.typeId();
    switch (d->DataType()) {
    case ftBCD: {
        Variant r;
        // Text is tried first because it keeps every digit; a double may already be rounded.
        if (id == QMetaType::QString && ParseDecimal(Value.toString(), d->Size(), r))
            return r;
        if (id == QMetaType::Double)
            return Variant::BCDFromDouble(Value.toDouble(), d->Size());
        if (id == QMetaType::LongLong || id == QMetaType::Int) {
            const qint64 i = Value.toLongLong();
            qint64 m;
            // An integer is scaled up to the field: 7 in a field of scale 2 becomes 700. The size
            // test guards the index into the power table, and a product that overflows leaves the
            // switch unscaled.
            if (d->Size() <= 18 && !__builtin_mul_overflow(i, kBCDPow10[d->Size()], &m))
                return Variant::BCD(m, d->Size());
        }
        break;
    }
    case ftDate:
    case ftTime:
    case ftDateTime:
        if (id == QMetaType::QString)
            return ParseStoredTemporal(Value.toString(), d->DataType());
        break;
    case ftMemo:
    case ftFmtMemo:
    case ftString:
    case ftFixedChar:
    case ftWideString:
        // Bytes in a text field are decoded as UTF-8 explicitly, and other non-text values take
        // their text form, so a text field always gets a string.
        if (id == QMetaType::QByteArray)
            return Variant(QString::fromUtf8(Value.toByteArray()));
        if (id != QMetaType::QString)
            return Variant(Value.toString());
        break;
    default: break;
    }
    return FromQVariant(Value);
}

namespace {

// Gives the type for a null QVariant, so that a driver which types its parameters still learns
// what kind of null it gets. Types not listed, dates among them, go as text nulls.
QMetaType nullTypeFor(TFieldType t)
{
    switch (t) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint: return QMetaType::fromType<qlonglong>();
    case ftBoolean: return QMetaType::fromType<bool>();
    case ftFloat: return QMetaType::fromType<double>();
    case ftBlob:
    case ftGraphic:
    case ftBytes:
    case ftVarBytes:
    case ftTypedBinary: return QMetaType::fromType<QByteArray>();
    default: return QMetaType::fromType<QString>();
    }
}

// Chooses the form the database stores. For SQLite, booleans become 1 or 0 and dates and times
// become text in the kSqlite formats; other drivers get native Qt types, and decimals as text.
QVariant paramToQt(const Variant &v, bool sqlite)
{
    switch (v.Type()) {
    case varBCD:
    case varCurrency:
        // SQLite keeps these as REAL anyway; elsewhere the exact decimal text
        return sqlite ? QVariant(v.AsDouble()) : QVariant(v.AsString());
    // The 64-bit integer matters to bindSqlite, which has no case for a bool: it would reach the
    // text branch and be stored as "true".
    case varBoolean: return sqlite ? QVariant(qlonglong(v.RawInt() ? 1 : 0)) : QVariant(v.RawInt() != 0);
    case varSmallint:
    case varInteger:
    case varInt64: return QVariant(qlonglong(v.RawInt()));
    case varDate: return sqlite ? QVariant(v.AsDate().toString(kSqliteDate)) : QVariant(v.AsDate());
    case varTime: return sqlite ? QVariant(v.AsTime().toString(kSqliteTime)) : QVariant(v.AsTime());
    case varDateTime: return sqlite ? QVariant(v.AsDateTime().toString(kSqliteDateTime)) : QVariant(v.AsDateTime());
    default: return ToQVariant(v);
    }
}

} // namespace

// For writing a field: the column's type decides for nulls, blobs and text, so a number held in a
// string column is bound as text. For the rest, the type of the value itself decides in paramToQt.
QVariant TCustomSQLDataSet::ValueToQt(const Variant &Value, int Column) const
{
    const TFieldDef *d = FieldDefs().Items(Column);
    if (Value.IsNull())
        return QVariant(nullTypeFor(d->DataType()));
    const bool sqlite = isSqlite(FConnection);
    if (d->DataType() == ftBlob || d->DataType() == ftGraphic || d->DataType() == ftTypedBinary)
        return QVariant(Value.AsBytes());
    if (d->DataType() == ftMemo || d->DataType() == ftFmtMemo || IsStringType(d->DataType()))
        return QVariant(Value.AsString());
    return paramToQt(Value, sqlite);
}

// Names are accepted with or without the leading colon. No field belongs to a parameter here, so a
// null is always typed as text.
void TCustomSQLDataSet::BindParams(QSqlQuery &Query, const QList<std::pair<QString, Variant>> &Params) const
{
    const bool sqlite = isSqlite(FConnection);
    for (const auto &p : Params) {
        const QString name = p.first.startsWith(QLatin1Char(':')) ? p.first : QLatin1Char(':') + p.first;
        Query.bindValue(name,
                        p.second.IsNull() ? QVariant(QMetaType::fromType<QString>()) : paramToQt(p.second, sqlite));
    }
}

void TCustomSQLDataSet::ReadRows(const QString &Sql, const QList<std::pair<QString, Variant>> &Params)
{
    TSQLConnection *c = ActiveConnection();
    if (sqlite3 *db = SqliteHandle(c)) {
        ReadRowsSqlite(db, Sql, Params);
        return;
    }
    ReadRowsQuery(Sql, Params);
}

// Reads through Qt in two phases: all rows go into one flat array while the query is active, and
// into the cache after it has ended. An error while reading therefore raises before any row is
// appended.
void TCustomSQLDataSet::ReadRowsQuery(const QString &Sql, const QList<std::pair<QString, Variant>> &Params)
{
    TSQLConnection *c = ActiveConnection();
    std::vector<Variant> flat;
    const int n = FieldDefs().Count();
    qsizetype rows = 0;
    {
        QSqlQuery q(c->Database());
        q.setForwardOnly(true);
        // Asks the driver for numbers as text where it supports that, so ValueFromQt can parse a
        // decimal exactly.
        q.setNumericalPrecisionPolicy(QSql::HighPrecision);
        if (!q.prepare(Sql))
            c->RaiseError(QStringLiteral("%1: cannot prepare the query").arg(SourceName()), q.lastError());
        BindParams(q, Params);
        if (!q.exec())
            c->RaiseError(QStringLiteral("%1: the query failed").arg(SourceName()), q.lastError());
        // Must precede the loop, since ValueFromQt looks up a field definition for each column
        // index.
        if (q.record().count() != n)
            throw EDatabaseError(QStringLiteral("%1: the query returns %2 columns for %3 fields")
                                     .arg(SourceName())
                                     .arg(q.record().count())
                                     .arg(n));
        // the whole result first: nothing else runs on the connection mid-read
        while (q.next()) {
            for (int i = 0; i < n; ++i)
                flat.push_back(ValueFromQt(q.value(i), i));
            ++rows;
        }
        // next() returns false both at the end and on an error; without this test a broken read
        // would pass for a shorter result.
        if (q.lastError().isValid())
            c->RaiseError(QStringLiteral("%1: reading the rows failed").arg(SourceName()), q.lastError());
        q.finish();
    }
    CacheReserve(rows);
    // Row r begins at r * n: with 3 columns, row 2 covers elements 6 to 8.
    for (qsizetype r = 0; r < rows; ++r)
        CacheAppendRow(std::span<const Variant>(flat.data() + r * n, size_t(n)));
}

namespace {

// Binds by name and stops with false at the first failure; the reason is then in the database
// handle's error message.
bool bindSqlite(sqlite3_stmt *st, const QList<std::pair<QString, Variant>> &Params)
{
    for (const auto &p : Params) {
        const QByteArray name = (p.first.startsWith(QLatin1Char(':')) ? p.first : QLatin1Char(':') + p.first).toUtf8();
        const int idx = sqlite3_bind_parameter_index(st, name.constData());
        // The statement does not use this name, so the value is skipped. A parameter in the
        // statement that gets no value stays NULL, as SQLite defines it.
        if (idx <= 0)
            continue;
        const QVariant v = p.second.IsNull() ? QVariant() : paramToQt(p.second, true);
        int rc;
        switch (v.typeId()) {
        case QMetaType::UnknownType: rc = sqlite3_bind_null(st, idx); break;
        case QMetaType::LongLong: rc = sqlite3_bind_int64(st, idx, v.toLongLong()); break;
        case QMetaType::Double: rc = sqlite3_bind_double(st, idx, v.toDouble()); break;
        case QMetaType::QByteArray: {
            const QByteArray b = v.toByteArray();
            // SQLITE_TRANSIENT makes SQLite take its own copy; b ends with this block, long before
            // the statement is stepped. The text branch needs it for the same reason.
            rc = sqlite3_bind_blob64(st, idx, b.constData(), sqlite3_uint64(b.size()), SQLITE_TRANSIENT);
            break;
        }
        default: {
            const QByteArray s = v.toString().toUtf8();
            rc = sqlite3_bind_text64(st, idx, s.constData(), sqlite3_uint64(s.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
            break;
        }
        }
        if (rc != SQLITE_OK)
            return false;
    }
    return true;
}

// Makes a column name unique without regard to case by adding a number. Columns ID, id and ID
// become ID, id_1 and ID_2: for the third, ID_1 already clashes with id_1.
QString uniqueName(const QString &name, const QList<TSQLColumn> &have)
{
    auto taken = [&](const QString &n) {
        for (const TSQLColumn &c : have)
            if (c.Name.compare(n, Qt::CaseInsensitive) == 0)
                return true;
        return false;
    };
    if (!taken(name))
        return name;
    for (int i = 1;; ++i)
        if (!taken(QStringLiteral("%1_%2").arg(name).arg(i)))
            return QStringLiteral("%1_%2").arg(name).arg(i);
}

// The field type for a column as Qt describes it. SQLite integers are widened to 64 bits, because
// a value there may exceed what the declared type suggests.
TSQLColumn columnFromQt(const QSqlField &f, bool sqlite)
{
    TSQLColumn c;
    c.Name = f.name();
    switch (f.metaType().id()) {
    case QMetaType::Bool: c.Type = ftBoolean; break;
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar: c.Type = sqlite ? ftLargeint : ftSmallint; break;
    case QMetaType::Int: c.Type = sqlite ? ftLargeint : ftInteger; break;
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULong:
    case QMetaType::ULongLong: c.Type = ftLargeint; break;
    case QMetaType::Double:
    case QMetaType::Float:
        // Qt reports a numeric's digits as length and its scale as precision
        if (!sqlite && f.length() > 0 && f.length() <= 18 && f.precision() >= 0 && f.precision() <= f.length()) {
            // numeric(10,2) arrives as length 10 and precision 2, and becomes scale 2 with 10
            // digits. More than 18 digits do not fit and the column becomes ftFloat.
            c.Type = ftBCD;
            c.Size = f.precision();
            c.Precision = f.length();
        } else {
            c.Type = ftFloat;
        }
        break;
    case QMetaType::QByteArray: c.Type = ftBlob; break;
    case QMetaType::QDate: c.Type = ftDate; break;
    case QMetaType::QTime: c.Type = ftTime; break;
    case QMetaType::QDateTime: c.Type = ftDateTime; break;
    case QMetaType::QString:
        c.Type = !sqlite && f.length() > 0 ? ftString : ftMemo;
        c.Size = c.Type == ftString ? f.length() : 0;
        break;
    default: c.Type = ftMemo; break;
    }
    return c;
}

// Finalizes its statement when the scope ends, also when an exception leaves it. A failed prepare
// leaves St null, which sqlite3_finalize accepts.
struct TStatement
{
    sqlite3_stmt *St = nullptr;
    ~TStatement() { sqlite3_finalize(St); }
};

} // namespace

// Steps the statement directly and appends each row as it arrives, with one row buffer used
// throughout. Handle is the sqlite3 pointer that ReadRows got from SqliteHandle.
void TCustomSQLDataSet::ReadRowsSqlite(void *Handle, const QString &Sql,
                                       const QList<std::pair<QString, Variant>> &Params)
{
    sqlite3 *db = static_cast<sqlite3 *>(Handle);
    // The message is copied into the exception before unwinding finalizes the statement, as a
    // later call on the handle could replace it.
    auto fail = [&](const QString &what) {
        throw EDBEngineError(
            QStringLiteral("%1: %2: %3").arg(SourceName(), what, QString::fromUtf8(sqlite3_errmsg(db))));
    };
    TStatement st;
    const QByteArray sql = Sql.toUtf8();
    if (sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &st.St, nullptr) != SQLITE_OK)
        fail(QStringLiteral("cannot prepare the query"));
    if (!bindSqlite(st.St, Params))
        fail(QStringLiteral("cannot bind the parameters"));
    const int n = FieldDefs().Count();
    if (sqlite3_column_count(st.St) != n)
        throw EDatabaseError(QStringLiteral("%1: the query returns %2 columns for %3 fields")
                                 .arg(SourceName())
                                 .arg(sqlite3_column_count(st.St))
                                 .arg(n));
    // The field settings are looked up once per column, so the loop over the rows does not go back
    // to FieldDefs for each value.
    std::vector<TSqliteReadKind> kinds;
    std::vector<int> scales;
    std::vector<TFieldType> types;
    for (int i = 0; i < n; ++i) {
        const TFieldDef *d = FieldDefs().Items(i);
        kinds.push_back(SqliteReadKindOf(d->DataType()));
        scales.push_back(d->Size());
        types.push_back(d->DataType());
    }
    std::vector<Variant> row;
    row.resize(size_t(n));
    int rc;
    while ((rc = sqlite3_step(st.St)) == SQLITE_ROW) {
        for (int i = 0; i < n; ++i)
            row[size_t(i)] = ReadSqliteValue(st.St, i, kinds[size_t(i)], scales[size_t(i)], types[size_t(i)]);
        CacheAppendRow(std::span<const Variant>(row.data(), row.size()));
    }
    // The loop ends on anything but a row; SQLITE_DONE alone means the result was read to its end.
    if (rc != SQLITE_DONE)
        fail(QStringLiteral("reading the rows failed"));
}

// Finds the columns by running the query: on SQLite up to its first row, elsewhere by a full exec.
// The statement really executes, with the given parameters. The names returned are unique within
// the result.
QList<TSQLColumn> TCustomSQLDataSet::DescribeResult(const QString &Sql,
                                                    const QList<std::pair<QString, Variant>> &Params)
{
    TSQLConnection *c = ActiveConnection();
    QList<TSQLColumn> cols;
    if (sqlite3 *db = SqliteHandle(c)) {
        {
            TStatement st;
            const QByteArray sql = Sql.toUtf8();
            if (sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &st.St, nullptr) != SQLITE_OK
                || !bindSqlite(st.St, Params))
                throw EDBEngineError(QStringLiteral("%1: cannot prepare the query: %2")
                                         .arg(SourceName(), QString::fromUtf8(sqlite3_errmsg(db))));
            const int rc = sqlite3_step(st.St);
            if (rc != SQLITE_ROW && rc != SQLITE_DONE)
                throw EDBEngineError(QStringLiteral("%1: the query failed: %2")
                                         .arg(SourceName(), QString::fromUtf8(sqlite3_errmsg(db))));
            for (int i = 0; i < sqlite3_column_count(st.St); ++i) {
                const char *decl = sqlite3_column_decltype(st.St, i);
                TSQLColumn col;
                if (decl) {
                    col = SqliteColumnType(QString::fromUtf8(decl));
                } else {
                    // an expression: the first row's value says what it is
                    switch (rc == SQLITE_ROW ? sqlite3_column_type(st.St, i) : SQLITE_NULL) {
                    case SQLITE_INTEGER: col.Type = ftLargeint; break;
                    case SQLITE_FLOAT: col.Type = ftFloat; break;
                    case SQLITE_BLOB: col.Type = ftBlob; break;
                    default: col.Type = ftMemo; break;
                    }
                }
                col.Name = uniqueName(QString::fromUtf8(sqlite3_column_name(st.St, i)), cols);
                cols.append(col);
            }
            return cols;
        }
    }
    QSqlQuery q(c->Database());
    q.setForwardOnly(true);
    q.setNumericalPrecisionPolicy(QSql::HighPrecision);
    if (!q.prepare(Sql))
        c->RaiseError(QStringLiteral("%1: cannot prepare the query").arg(SourceName()), q.lastError());
    BindParams(q, Params);
    if (!q.exec())
        c->RaiseError(QStringLiteral("%1: the query failed").arg(SourceName()), q.lastError());
    const QSqlRecord rec = q.record();
    for (int i = 0; i < rec.count(); ++i) {
        // The driver test still matters here: an SQLite connection for which SqliteHandle gave no
        // handle also takes this path.
        TSQLColumn col = columnFromQt(rec.field(i), c->IsSQLite());
        col.Name = uniqueName(col.Name, cols);
        cols.append(col);
    }
    q.finish();
    return cols;
}

} // namespace qmv
