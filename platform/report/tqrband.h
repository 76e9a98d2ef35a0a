#pragma once
// TQRCustomBand / TQRBand: a horizontal strip of a report page that prints its
// child controls. The report decides where and how often a band prints from its
// BandType (see TQuickRep); around each print it raises the band's events:
//
//   BeforePrint(band, PrintBand)   PrintBand arrives true; clearing it skips
//                                  this print (the band takes no room)
//   ... the controls print at their Left/Top as they stand now ...
//   AfterPrint(band, BandPrinted)  BandPrinted says whether it printed
//
// A detail band raises the pair once per record, with the dataset positioned on
// that record, so a handler may move, hide or fill controls per record and put
// them back in AfterPrint. A band that does not fit in the rest of the page
// starts a new page first; the new page's header bands print between the
// band's BeforePrint and its printing.
//
// A band is a component owned by its owner and placed on a report (its parent
// report); either may be destroyed first.
#include "platform/core/tcomponent.h"
#include "platform/report/qrtypes.h"

#include <QColor>
#include <QList>

namespace qmv {

class TQRPrintable;
struct TQRPaintContext;

class TQRCustomBand : public TComponent
{
public:
    // A band whose owner is a report is placed on that report at once.
    explicit TQRCustomBand(TComponent *AOwner = nullptr);
    ~TQRCustomBand() override;

    TQuickRep *ParentReport() const { return FParentReport; }
    // Moves the band to another report (or to none), after the bands already there.
    void SetParentReport(TQuickRep *report);

    TQRBandType BandType() const { return FBandType; }
    void SetBandType(TQRBandType value) { FBandType = value; }

    int Height() const { return FHeight; } // report pixels, never negative
    void SetHeight(int value);

    // A disabled band is not printed and raises no events.
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool value) { FEnabled = value; }

    // Background filled before the controls print; transparent by default.
    QColor Color() const { return FColor; }
    void SetColor(const QColor &value) { FColor = value; }

    // The controls placed on this band (not owned), in the order they print.
    int ControlCount() const { return int(FControls.size()); }
    TQRPrintable *Controls(int index) const; // raises EListError out of range

    TQRBandBeforePrintEvent BeforePrint;
    TQRBandAfterPrintEvent AfterPrint;

protected:
    // Called when the band has been loaded (TComponent::Load); a subclass that
    // builds on its loaded properties overrides it and calls the base.
    void Loaded() override;

private:
    friend class TQRPrintable;
    friend class TQuickRep;
    friend class TQRRun;

    bool FireBeforePrint();
    void FireAfterPrint(bool printed);
    // Paints the background and every enabled control, band at (left, top).
    void PrintControls(TQRPaintContext &ctx, double left, double top, double width);

    TQuickRep *FParentReport = nullptr; // not owned; lists us in its bands
    QList<TQRPrintable *> FControls;    // not owned; each has us as Parent
    TQRBandType FBandType = rbDetail;
    int FHeight = 40;
    bool FEnabled = true;
    QColor FColor = Qt::transparent;
};

class TQRBand : public TQRCustomBand
{
public:
    explicit TQRBand(TComponent *AOwner = nullptr) : TQRCustomBand(AOwner) {}
};

} // namespace qmv
