/*
 * Runs one SQL text either as a cached read-only result set or as a statement that answers a row
 * count. Opening, refreshing, describing the fields and ExecSQL all take their parameters from
 * BoundParams, which scans the current text for names and looks up each value. Stored values
 * outlive a change of the text, so a value set for one statement is used again by a later one that
 * names it.
 */
#include "platform/sql/tsqlquery.h"

#include <QSqlQuery>

namespace qmv {

TSQLQuery::TSQLQuery(TComponent *AOwner) : TCustomSQLDataSet(AOwner) {}

TSQLQuery::~TSQLQuery()
{
    Destroying();
    // Closes here because the base destructor could no longer reach this class's overrides.
    if (Active())
        Guarded([this] { Close(); });
}

QString TSQLQuery::SourceName() const
{
    return Name().isEmpty() ? QStringLiteral("Query") : QStringLiteral("Query '%1'").arg(Name());
}

void TSQLQuery::SetSQL(const QString &Value)
{
    CheckInactive();
    FSQL = Value;
    FieldDefs().Clear(); // another statement, other columns
}

void TSQLQuery::SetParam(const QString &Name, const Variant &Value)
{
    // ":id" and "id" share one entry; names are case-sensitive.
    QString n = Name.startsWith(QLatin1Char(':')) ? Name.mid(1) : Name;
    for (auto &p : FParams) {
        if (p.first == n) {
            p.second = Value;
            return;
        }
    }
    FParams.append({n, Value});
}

Variant TSQLQuery::Param(const QString &Name) const
{
    const QString n = Name.startsWith(QLatin1Char(':')) ? Name.mid(1) : Name;
    for (const auto &p : FParams)
        if (p.first == n)
            return p.second;
    return Variant();
}

QStringList TSQLQuery::ParamNames() const
{
    QStringList names;
    const QString &s = FSQL;
    QChar quote;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar ch = s.at(i);
        if (!quote.isNull()) {
            if (ch == quote)
                quote = QChar();
            continue;
        }
        // A doubled quote ('it''s') closes and reopens the quoted text, so the scan stays in step.
        if (ch == QLatin1Char('\'') || ch == QLatin1Char('"')) {
            quote = ch;
        } else if (ch == QLatin1Char(':') && i + 1 < s.size()
                   && (s.at(i + 1).isLetter() || s.at(i + 1) == QLatin1Char('_'))
                   && (i == 0 || s.at(i - 1) != QLatin1Char(':'))) {
            // In "x::int = :id" the first colon has no letter after it and the second follows a
            // colon, so only "id" is taken.
            qsizetype j = i + 1;
            while (j < s.size() && (s.at(j).isLetterOrNumber() || s.at(j) == QLatin1Char('_')))
                ++j;
            const QString n = s.mid(i + 1, j - i - 1);
            if (!names.contains(n))
                names.append(n);
            // The loop's ++i then lands on j, the first character after the name.
            i = j - 1;
        }
    }
    return names;
}

QList<std::pair<QString, Variant>> TSQLQuery::BoundParams() const
{
    QList<std::pair<QString, Variant>> out;
    for (const QString &n : ParamNames())
        out.append({n, Param(n)});
    return out;
}

void TSQLQuery::InternalInitFieldDefs()
{
    MakeFieldDefs(DescribeResult(FSQL, BoundParams()));
}

void TSQLQuery::DoOpenCache()
{
    ReadRows(FSQL, BoundParams());
}

void TSQLQuery::DoRefreshCache()
{
    ActiveConnection();
    CacheClear();
    ReadRows(FSQL, BoundParams());
}

int TSQLQuery::ExecSQL()
{
    TSQLConnection *c = ActiveConnection();
    QSqlQuery q(c->Database());
    const QList<std::pair<QString, Variant>> params = BoundParams();
    bool ok;
    if (params.isEmpty()) { // PostgreSQL cannot PREPARE every statement (DDL)
        ok = q.exec(FSQL);
    } else {
        if (!q.prepare(FSQL))
            c->RaiseError(QStringLiteral("%1: cannot prepare the statement").arg(SourceName()), q.lastError());
        BindParams(q, params);
        ok = q.exec();
    }
    if (!ok)
        c->RaiseError(QStringLiteral("%1: the statement failed").arg(SourceName()), q.lastError());
    // Read before finish(), since an inactive query answers -1.
    const int n = q.numRowsAffected();
    q.finish();
    return n;
}

} // namespace qmv
