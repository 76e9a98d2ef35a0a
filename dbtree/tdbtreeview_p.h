#pragma once
// Guards of the data-aware tree: every flag, DisableControls bracket and
// bookmark is given back on every way out, an exception included.
#include "platform/core/exceptions.h"
#include "platform/db/tdataset.h"

#include <exception>

namespace qmv::dbtree_p {

// Sets a flag and gives it its previous value back.
class TFlagGuard
{
public:
    TFlagGuard(bool &Flag, bool Value) : FFlag(&Flag), FOld(Flag) { Flag = Value; }
    ~TFlagGuard() { Restore(); }
    void Restore()
    {
        if (FFlag) {
            *FFlag = FOld;
            FFlag = nullptr;
        }
    }
    TFlagGuard(const TFlagGuard &) = delete;
    TFlagGuard &operator=(const TFlagGuard &) = delete;

private:
    bool *FFlag;
    bool FOld;
};

// Disables the dataset's controls unless they are disabled already and
// remembers the current record; at the end returns to it, frees the bookmark
// and re-enables only what it disabled. When an error is already on its way,
// the return is attempted and its own failure dropped: the first error is the
// one the caller sees.
class TCursorBracket
{
public:
    explicit TCursorBracket(TDataSet *DataSet) : FDataSet(DataSet)
    {
        if (!FDataSet)
            return;
        FDisabledHere = !FDataSet->ControlsDisabled();
        if (FDisabledHere)
            FDataSet->DisableControls();
        try {
            FBookmark = FDataSet->GetBookmark();
        } catch (...) {
            if (FDisabledHere)
                FDataSet->EnableControls();
            throw;
        }
    }
    ~TCursorBracket() noexcept(false)
    {
        if (!FDataSet)
            return;
        const bool unwinding = std::uncaught_exceptions() > FUncaught;
        try {
            if (!FBookmark.IsNull() && FDataSet->BookmarkValid(FBookmark))
                FDataSet->GotoBookmark(FBookmark);
        } catch (...) {
            FDataSet->FreeBookmark(FBookmark);
            if (FDisabledHere)
                FDataSet->EnableControls();
            if (!unwinding)
                throw;
            return;
        }
        FDataSet->FreeBookmark(FBookmark);
        if (FDisabledHere)
            FDataSet->EnableControls();
    }
    TCursorBracket(const TCursorBracket &) = delete;
    TCursorBracket &operator=(const TCursorBracket &) = delete;

private:
    TDataSet *FDataSet;
    TBookmark FBookmark;
    bool FDisabledHere = false;
    int FUncaught = std::uncaught_exceptions();
};

} // namespace qmv::dbtree_p
