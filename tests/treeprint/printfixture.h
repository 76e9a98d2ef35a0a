#pragma once
// Sources for the print tests: rows given as a listing (fixtures.h), on
// TMemDataSet or on a SQLite table read through TSQLTable, and a dump of a
// print dataset.
//
//   dump: "A0+;B1-;C1-"  name, qmv$level, '+' when qmv$haschildren; a row whose
//                        qmv$recno differs from its row number shows "#<recno>"
#include "fixtures.h"
#include "platform/db/tdatasource.h"
#include "platform/db/tmemdataset.h"
#include "treeprint/tdbtreeprintdataset.h"

#include "platform/sql/tsqlconnection.h"
#include "platform/sql/tsqltable.h"
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUuid>

#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace qmv::test {

enum class TBackend { Memory, Sqlite };

// A source dataset with fields ID, PARENT_ID, NAME, open, on its first record.
struct TPrintSource
{
    QTemporaryDir Dir;
    std::unique_ptr<TComponent> Owner = std::make_unique<TComponent>(nullptr);
    TDataSet *DataSet = nullptr;          // owned by Owner
    TSQLConnection *Connection = nullptr; // owned by Owner
    ~TPrintSource()
    {
        // the dataset before its connection
        delete DataSet;
        Owner.reset();
    }
};

// rows: a listing; stringKeys makes ID and PARENT_ID text fields.
inline std::unique_ptr<TPrintSource> MakePrintSource(TBackend backend, const QString &rows, bool stringKeys = false)
{
    auto src = std::make_unique<TPrintSource>();
    const std::vector<TTreeRow> parsed = ParseTreeListing(rows, stringKeys ? TKeyKind::Text : TKeyKind::Integer);
    if (backend == TBackend::Memory) {
        auto *ds = new TMemDataSet(nullptr);
        ds->FieldDefs().Add(QStringLiteral("ID"), stringKeys ? ftString : ftInteger, stringKeys ? 10 : 0);
        ds->FieldDefs().Add(QStringLiteral("PARENT_ID"), stringKeys ? ftString : ftInteger, stringKeys ? 10 : 0);
        ds->FieldDefs().Add(QStringLiteral("NAME"), ftString, 40);
        ds->CreateDataSet();
        QList<TRecordValues> values;
        for (const TTreeRow &r : parsed)
            values.append({r.Id, r.ParentId, Variant(r.Name)});
        ds->LoadRows(values);
        src->DataSet = ds;
        return src;
    }
    const QString file = src->Dir.filePath(QStringLiteral("print.sqlite"));
    {
        const QString conn = QUuid::createUuid().toString();
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), conn);
            db.setDatabaseName(file);
            db.open();
            QSqlQuery q(db);
            const QString type = stringKeys ? QStringLiteral("VARCHAR(10)") : QStringLiteral("INTEGER");
            q.exec(QStringLiteral("CREATE TABLE tree (ID %1, PARENT_ID %1, NAME VARCHAR(40))").arg(type));
            db.transaction();
            q.prepare(QStringLiteral("INSERT INTO tree VALUES (?, ?, ?)"));
            for (const TTreeRow &r : parsed) {
                q.bindValue(0, ToQVariant(r.Id));
                q.bindValue(1, ToQVariant(r.ParentId));
                q.bindValue(2, r.Name);
                q.exec();
            }
            db.commit();
        }
        QSqlDatabase::removeDatabase(conn);
    }
    src->Connection = new TSQLConnection(src->Owner.get());
    src->Connection->SetDatabaseName(file);
    src->Connection->Open();
    auto *t = new TSQLTable(nullptr);
    t->SetConnection(src->Connection);
    t->SetTableName(QStringLiteral("tree"));
    t->Open();
    src->DataSet = t;
    return src;
}

inline QString DumpPrint(TDataSet *ds)
{
    QStringList out;
    TField *name = ds->FindField(QStringLiteral("NAME"));
    TField *level = ds->FieldByName(QString::fromLatin1(kPrintLevelField));
    TField *recno = ds->FieldByName(QString::fromLatin1(kPrintRecNoField));
    TField *has = ds->FieldByName(QString::fromLatin1(kPrintHasChildrenField));
    int row = 0;
    for (ds->First(); !ds->Eof(); ds->Next()) {
        ++row;
        QString s = (name ? name->AsString() : QString()) + QString::number(level->AsInteger())
                    + (has->AsBoolean() ? QStringLiteral("+") : QStringLiteral("-"));
        if (recno->IsNull() || recno->AsInteger() != row)
            s += QStringLiteral("#") + recno->AsString();
        out.append(s);
    }
    return out.join(QLatin1Char(';'));
}

} // namespace qmv::test
