#include "treeprint/tdbtreeqrband.h"

#include "platform/db/tdatasource.h"
#include "platform/report/tqrprintable.h"
#include "treeprint/tdbtreeprintdataset.h"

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

void TDBTreeQRBand::Notification(TComponent *AComponent, TOperation Operation)
{
    TQRBand::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FDataSource)
        FDataSource = nullptr;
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
    if (FSavedBeforePrint)
        FSavedBeforePrint(Sender, PrintBand);
    FPrintLevel = -1;
    if (FDataSource && FDataSource->DataSet())
        if (TField *f = FDataSource->DataSet()->FindField(QString::fromLatin1(kPrintLevelField)))
            FPrintLevel = f->AsInteger();
    if (FPrintLevel >= 0) {
        const int shift = FPrintLevel * FIndentationWidth;
        if (shift > 0) {
            for (int i = 0; i < ControlCount(); ++i) {
                TQRPrintable *c = Controls(i);
                c->SetLeft(c->Left() + shift);
                FShifted.append(c);
            }
            FAppliedShift = shift;
        }
    }
}

void TDBTreeQRBand::DoAfterPrint(TQRCustomBand *Sender, bool BandPrinted)
{
    UndoShift();
    if (FSavedAfterPrint)
        FSavedAfterPrint(Sender, BandPrinted);
}

} // namespace qmv
