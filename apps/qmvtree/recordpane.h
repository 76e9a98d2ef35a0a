#pragma once
// TRecordPane: the current record of a dataset as a few line edits, each
// bound to one field through a TFieldDataLink, and a navigator (first, prior,
// next, last, insert, delete, post, cancel, and a search by key). What is
// typed goes into the field at once, so that a tree over the same dataset
// shows it before the record is posted (a new parent key moves the item).
// Errors of the dataset are shown in the pane's status line.
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QLineEdit;

namespace qmv {

class TDataSource;
class TFieldDataLink;

class TRecordPane : public QWidget
{
    Q_OBJECT

public:
    // KeyField is the field the search box looks records up by.
    TRecordPane(TDataSource *Source, const QStringList &FieldNames, const QString &KeyField, QWidget *Parent = nullptr);
    ~TRecordPane() override;

    // Searches the record with the key typed as Text, as the search box does;
    // false (and a word in the status line) when there is none.
    bool GoToKey(const QString &Text);
    QLineEdit *Editor(const QString &FieldName) const;
    QLineEdit *SearchBox() const { return FSearch; }
    // Read-only: the fields cannot be typed into and the buttons that change
    // records (insert, delete, post, cancel) are off; moving and searching stay.
    void SetReadOnly(bool Value);
    // What the Delete button does instead of deleting the current record
    // alone: the window deletes through its tree, which asks first and takes
    // the records below along (a record deleted alone leaves its children
    // without their parent).
    std::function<void()> OnDelete;

private:
    struct Binding;
    void Run(const QString &What, const std::function<void()> &Action);
    void UpdateState();

    TDataSource *FSource; // not owned
    QString FKeyField;
    std::vector<std::unique_ptr<Binding>> FBindings;
    std::vector<QWidget *> FEditButtons; // owned (Qt children): insert, delete, post, cancel
    bool FReadOnly = false;
    QLineEdit *FSearch = nullptr; // owned (Qt child)
    QLabel *FStatus = nullptr;    // owned (Qt child)
    QLabel *FState = nullptr;     // owned (Qt child)
};

} // namespace qmv
