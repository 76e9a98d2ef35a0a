#pragma once
// TChangeGroup: the scope of one operation that writes several records,
// possibly in several datasets (a subtree moved from one tree view into
// another is inserted into one dataset and deleted from the other). Either
// every change of the operation stays or none does.
//
//   {
//       TChangeGroup group(dataSet);  // joins the group already running on
//                                     // this thread, or opens one
//       ... writes, group.Enlist(otherDataSet) ...
//       group.Commit();
//   }                                 // left without Commit: undone
//
// Scopes nest: only the outermost one commits or rolls back. Enlist begins
// the dataset's change group (TDataSet::BeginChangeGroup) once per outermost
// scope; a dataset that is already in a group of its own (opened by its host)
// is left to that group. The outermost scope's Commit commits the datasets in
// the order enlisted; when one commit fails, the datasets not yet committed
// are rolled back and the error is raised. (SQL datasets of one connection
// share its transaction: those committed first wait for the last, and a
// COMMIT the database refuses undoes all of them; datasets of different
// connections commit one after the other, and one committed stays
// committed.) Leaving the outermost scope without
// Commit (an error on its way) rolls back every enlisted dataset, the last
// enlisted first; a failure of a rollback goes to the application's handler,
// so that the error the caller sees is the one that ended the operation.
//
// An inner scope left without Commit marks the group failed: the outermost
// scope's Commit then rolls everything back and raises, since some part of
// the operation did not complete even when the error was caught in between.
//
// The datasets must outlive the scope. Only on the thread that runs the
// widgets (groups are per thread).
#include "platform/db/tdataset.h"

#include <vector>

namespace qmv {

class TChangeGroup
{
public:
    TChangeGroup();
    explicit TChangeGroup(TDataSet *DataSet);
    ~TChangeGroup();
    TChangeGroup(const TChangeGroup &) = delete;
    TChangeGroup &operator=(const TChangeGroup &) = delete;

    // Adds DataSet (none and inactive datasets are ignored).
    void Enlist(TDataSet *DataSet);
    void Commit();
    bool Outermost() const { return FOuter == nullptr; }
    // The scope running on this thread, none outside every scope.
    static TChangeGroup *Current();

private:
    void RollbackAll() noexcept;

    TChangeGroup *FOuter; // the enclosing scope; none for the outermost
    bool FCommitted = false;
    bool FFailed = false; // outermost only: an inner scope did not commit
    std::vector<TDataSet *> FDataSets; // not owned; outermost only: the groups begun here
};

} // namespace qmv
