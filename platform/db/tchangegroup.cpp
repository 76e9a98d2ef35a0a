/*
 * Keeps the open scopes of a thread as a chain: CurrentGroup is the innermost one and FOuter leads
 * outwards. Construction pushes a scope and destruction pops it, so scopes must end in the reverse
 * order of their creation. The dataset list and the failure mark live in the outermost scope,
 * which inner ones find by walking the chain.
 */
#include "platform/db/tchangegroup.h"

#include "platform/core/exceptions.h"

#include <algorithm>
#include <exception>

namespace qmv {

namespace {
thread_local TChangeGroup *CurrentGroup = nullptr;
}

TChangeGroup::TChangeGroup() : FOuter(CurrentGroup)
{
    CurrentGroup = this;
}

TChangeGroup::TChangeGroup(TDataSet *DataSet) : TChangeGroup()
{
    try {
        Enlist(DataSet);
    } catch (...) {
        CurrentGroup = FOuter;
        // The delegated constructor has completed, so the destructor runs after this throw and
        // fails the outer scope or rolls back.
        throw;
    }
}

TChangeGroup::~TChangeGroup()
{
    CurrentGroup = FOuter;
    if (FCommitted)
        return;
    if (FOuter) {
        TChangeGroup *outer = FOuter;
        while (outer->FOuter)
            outer = outer->FOuter;
        outer->FFailed = true;
        return;
    }
    RollbackAll();
}

TChangeGroup *TChangeGroup::Current()
{
    return CurrentGroup;
}

void TChangeGroup::Enlist(TDataSet *DataSet)
{
    if (!DataSet || !DataSet->Active())
        return;
    TChangeGroup *outer = this;
    while (outer->FOuter)
        outer = outer->FOuter;
    for (const TDataSet *d : outer->FDataSets)
        if (d == DataSet)
            return;
    if (DataSet->InChangeGroup())
        return; // the host's own group decides
    // Listed only once its group has begun, so a begin that raises leaves no entry to roll back.
    DataSet->BeginChangeGroup();
    outer->FDataSets.emplace_back(DataSet);
}

void TChangeGroup::Commit()
{
    if (FOuter) {
        FCommitted = true;
        return;
    }
    if (FFailed) {
        RollbackAll();
        FCommitted = true; // rolled back already
        throw EDatabaseError(QStringLiteral("The operation did not complete; its changes were undone"));
    }
    while (!FDataSets.empty()) {
        TDataSet *d = FDataSets.front();
        // Taken off before the commit: with A, B and C enlisted and B raising, RollbackAll finds
        // only C.
        FDataSets.erase(FDataSets.begin());
        if (!d->InChangeGroup())
            continue;
        try {
            d->CommitChangeGroup();
        } catch (...) {
            RollbackAll();
            FCommitted = true;
            throw;
        }
    }
    FCommitted = true;
}

void TChangeGroup::RollbackAll() noexcept
{
    while (!FDataSets.empty()) {
        TDataSet *d = FDataSets.back();
        FDataSets.pop_back();
        if (!d->InChangeGroup())
            continue;
        try {
            d->RollbackChangeGroup();
        } catch (const std::exception &e) {
            HandleException(e);
        } catch (...) {
        }
    }
}

} // namespace qmv
