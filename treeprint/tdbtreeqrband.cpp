/*
 * Shifts a report band's controls right by the record's tree level just before the band prints,
 * and back just after. Loaded puts the band's own handlers in front of the host's; each
 * before-print then reads the level, moves the controls and notes them in FShifted with one common
 * FAppliedShift, which UndoShift later subtracts.
 */
#include "treeprint/tdbtreeqrband.h"

#include "platform/db/tdatasource.h"
#include "platform/report/tqrprintable.h"
#include "treeprint/tdbtreeprintdataset.h"

#include <algorithm>
#include <limits>

namespace qmv {

// The handlers the band installs, as named types so that a second Loaded can
// tell its own handlers from the host's.
struct TDBTreeQRBand::TOwnBeforePrint
{
    TDBTreeQRBand *Band;
    void operator()(TQRCustomBand *Sender, bool &PrintBand) const { Band->DoBeforePrint(Sender, PrintBand); }
};
struct TDBTreeQRBand::TOwnAfterPrint
{
    TDBTreeQRBand *Band;
    void operator()(TQRCustomBand *Sender, bool BandPrinted) const { Band->DoAfterPrint(Sender, BandPrinted); }
};

TDBTreeQRBand::TDBTreeQRBand(TComponent *AOwner) : TQRBand(AOwner) {}

TDBTreeQRBand::~TDBTreeQRBand()
{
    if (FDataSource)
        FDataSource->RemoveFreeNotification(this);
    for (TQRPrintable *c : std::as_const(FIndentedControls))
        c->RemoveFreeNotification(this);
}

void TDBTreeQRBand::SetDataSource(TDataSource *Value)
{
    if (Value == FDataSource)
        return;
    if (FDataSource)
        FDataSource->RemoveFreeNotification(this);
    FDataSource = Value;
    if (FDataSource)
        FDataSource->FreeNotification(this);
}

void TDBTreeQRBand::SetIndentationWidth(int Value)
{
    if (Value >= 0)
        FIndentationWidth = Value;
}

// Nulls and repeats are skipped, so a, null, a gives just a. A shift in progress is unaffected, as
// UndoShift goes by FShifted.
void TDBTreeQRBand::SetIndentedControls(const QList<TQRPrintable *> &Value)
{
    for (TQRPrintable *c : std::as_const(FIndentedControls))
        c->RemoveFreeNotification(this);
    FIndentedControls.clear();
    for (TQRPrintable *c : Value)
        if (c && !FIndentedControls.contains(c)) {
            FIndentedControls.append(c);
            c->FreeNotification(this);
        }
    FIndentSelected = !FIndentedControls.isEmpty();
}

void TDBTreeQRBand::SetMaxIndentation(int Value)
{
    if (Value >= -1)
        FMaxIndentation = Value;
}

bool TDBTreeQRBand::Indents(TQRPrintable *Control) const
{
    // The flag, not an empty list, decides: once the last chosen control is destroyed, nothing
    // moves rather than everything.
    return !FIndentSelected || FIndentedControls.contains(Control);
}

void TDBTreeQRBand::Notification(TComponent *AComponent, TOperation Operation)
{
    TQRBand::Notification(AComponent, Operation);
    if (Operation != opRemove)
        return;
    if (AComponent == FDataSource)
        FDataSource = nullptr;
    // compared as components: the control may be half destroyed already
    FIndentedControls.removeIf([AComponent](TQRPrintable *c) { return static_cast<TComponent *>(c) == AComponent; });
}

void TDBTreeQRBand::Loaded()
{
    TQRBand::Loaded();
    // Loaded twice must not keep our own handler as the host's: it would call itself.
    if (!AfterPrint.target<TOwnAfterPrint>())
        FSavedAfterPrint = AfterPrint;
    if (!BeforePrint.target<TOwnBeforePrint>())
        FSavedBeforePrint = BeforePrint;
    AfterPrint = TOwnAfterPrint{this};
    BeforePrint = TOwnBeforePrint{this};
}

// Looks FShifted up from the band's current controls, so a control destroyed since is never
// dereferenced. Subtracting keeps other moves: Left 50, shifted to 90 and then moved to 95 by a
// handler, returns to 55.
void TDBTreeQRBand::UndoShift()
{
    if (FAppliedShift != 0) {
        for (int i = 0; i < ControlCount(); ++i) {
            TQRPrintable *c = Controls(i);
            if (FShifted.contains(c))
                c->SetLeft(c->Left() - FAppliedShift);
        }
    }
    FAppliedShift = 0;
    FShifted.clear();
}

void TDBTreeQRBand::DoBeforePrint(TQRCustomBand *Sender, bool &PrintBand)
{
    UndoShift(); // a before-print without its after-print leaves nothing behind
    // Runs before the level is read, so a width or data source changed by the host's handler
    // already counts for this record.
    if (FSavedBeforePrint)
        FSavedBeforePrint(Sender, PrintBand);
    FPrintLevel = -1;
    FCapped = false;
    if (FDataSource && FDataSource->DataSet())
        if (TField *f = FDataSource->DataSet()->FindField(QString::fromLatin1(kPrintLevelField)))
            FPrintLevel = f->AsInteger();
    if (FPrintLevel >= 0) {
        // in 64 bits: a deep level times a wide indentation must not wrap
        qint64 shift = qint64(FPrintLevel) * FIndentationWidth;
        // A shift equal to the limit is not capped: with width 20 and limit 60, level 3 is not,
        // level 4 is.
        if (FMaxIndentation >= 0 && shift > FMaxIndentation) {
            shift = FMaxIndentation;
            FCapped = true;
        }
        // Keeps the cast to int in range and leaves room for adding Left; this cut does not set
        // FCapped.
        shift = std::min<qint64>(shift, std::numeric_limits<int>::max() / 2);
        if (shift > 0) {
            for (int i = 0; i < ControlCount(); ++i) {
                TQRPrintable *c = Controls(i);
                if (!Indents(c))
                    continue;
                c->SetLeft(c->Left() + int(shift));
                FShifted.append(c);
            }
            FAppliedShift = int(shift);
        }
    }
}

void TDBTreeQRBand::DoAfterPrint(TQRCustomBand *Sender, bool BandPrinted)
{
    UndoShift();
    // Cleared before the host's handler runs, which therefore sees IndentationCapped() false but
    // PrintLevel() still at this record's level.
    FCapped = false;
    if (FSavedAfterPrint)
        FSavedAfterPrint(Sender, BandPrinted);
}

} // namespace qmv
