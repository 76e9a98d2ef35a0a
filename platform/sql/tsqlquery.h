#pragma once
// TSQLQuery: a read-only result set of any SELECT, or a statement to run.
//
//   TSQLQuery q;
//   q.SetConnection(&db);
//   q.SetSQL("SELECT id, name FROM nodes WHERE parent_id = :parent");
//   q.SetParam("parent", 7);
//   q.Open();              // the rows, cached; read-only
//   q.SetSQL("UPDATE nodes SET name = :name WHERE id = :id");
//   q.SetParam("name", "x"); q.SetParam("id", 7);
//   int n = q.ExecSQL();   // rows affected
//
// Parameters are named ":name" and always bound; a parameter the SQL names but
// that was never set is bound as Null. The field types come from the declared
// column types (SQLite: the declared type, else the first row's value) or the
// driver's description of the result.
#include "platform/sql/tsqldataset.h"

namespace qmv {

class TSQLQuery : public TCustomSQLDataSet
{
public:
    explicit TSQLQuery(TComponent *AOwner = nullptr);
    ~TSQLQuery() override;

    QString SQL() const { return FSQL; }
    void SetSQL(const QString &Value); // raises while open
    void SetParam(const QString &Name, const Variant &Value);
    Variant Param(const QString &Name) const;
    void ClearParams() { FParams.clear(); }
    // The ":name" parameters of SQL, in order of first use (quoted text skipped).
    QStringList ParamNames() const;

    // Runs SQL as a statement; answers the rows affected (-1 when unknown).
    int ExecSQL();
    bool CanModify() const override { return false; }

protected:
    void InternalInitFieldDefs() override;
    void DoOpenCache() override;
    void DoRefreshCache() override;
    QString SourceName() const override;

private:
    QList<std::pair<QString, Variant>> BoundParams() const;
    QString FSQL;
    QList<std::pair<QString, Variant>> FParams;
};

} // namespace qmv
