#pragma once
// TDBTreeQRBand: a report band that prints a tree as an indented list.
//
// For every record it prints, the band moves all of its controls to the
// right by the record's level times IndentationWidth, and back once it has
// printed. The level is the integer field "qmv$level" of the dataset behind
// DataSource (a TDBTreePrintDataSet, or any dataset with such a field).
//
//   level 0  |Name          Code|
//   level 1  |    Name          Code|      IndentationWidth 20 (report pixels)
//   level 2  |        Name          Code|
//
// The band takes over its BeforePrint and AfterPrint events in Loaded (the
// host's handlers are kept and called: before-print first, while the controls
// stand at their designed places; after-print last, once they are back). So a
// band created in code and never loaded does not indent, and a handler
// assigned after loading replaces the band's own.
//
// After-print takes back exactly the shift that before-print applied, to the
// controls it applied it to, so a width changed in between cannot leave the
// controls shifted.
//
// Two additions for reports whose other columns must stay under their
// headers, and for deep trees (both off by default, so a band behaves as
// above unless a host sets them):
//
//   IndentedControls  the controls that move; empty: every control. Once a
//                     list is set, only its controls move, also after some of
//                     them were destroyed (they leave the list). Setting an
//                     empty list moves every control again.
//   MaxIndentation    the largest shift in report pixels; -1: no limit.
//                     Records deeper than the limit all print at the limit,
//                     and IndentationCapped() is true while they print, so
//                     that a control can show their level instead:
//
//     MaxIndentation 60, IndentationWidth 20:
//       level 2  |        Name      Code|
//       level 3  |            Name  Code|
//       level 5  |            [5] Name  Code|    capped: shift 60, not 100
//
// DataSource and the controls of IndentedControls are plain references,
// dropped when the component they name is destroyed.
#include "platform/report/tqrband.h"

#include <QList>

namespace qmv {

class TDataSource;
class TQRPrintable;

class TDBTreeQRBand : public TQRBand
{
public:
    explicit TDBTreeQRBand(TComponent *AOwner = nullptr);
    ~TDBTreeQRBand() override;

    // --- published
    TDataSource *DataSource() const { return FDataSource; }
    void SetDataSource(TDataSource *Value);
    int IndentationWidth() const { return FIndentationWidth; }
    void SetIndentationWidth(int Value); // a negative value is ignored
    QList<TQRPrintable *> IndentedControls() const { return FIndentedControls; }
    void SetIndentedControls(const QList<TQRPrintable *> &Value);
    int MaxIndentation() const { return FMaxIndentation; }
    void SetMaxIndentation(int Value); // -1: no limit; below -1 is ignored

    // The print handlers the band installs in Loaded.
    void DoBeforePrint(TQRCustomBand *Sender, bool &PrintBand);
    void DoAfterPrint(TQRCustomBand *Sender, bool BandPrinted);

    // The level of the record being printed (-1 when none was available).
    int PrintLevel() const { return FPrintLevel; }
    // Between a before-print and its after-print: the record stands deeper
    // than MaxIndentation lets the band show.
    bool IndentationCapped() const { return FCapped; }

protected:
    void Loaded() override;
    void Notification(TComponent *AComponent, TOperation Operation) override;

private:
    struct TOwnBeforePrint;
    struct TOwnAfterPrint;
    void UndoShift();
    bool Indents(TQRPrintable *Control) const;

    TDataSource *FDataSource = nullptr;        // not owned; free-notified
    int FIndentationWidth = 20;                // report pixels per level, never negative
    TQRBandBeforePrintEvent FSavedBeforePrint; // the host's, taken over in Loaded
    TQRBandAfterPrintEvent FSavedAfterPrint;
    int FPrintLevel = -1;
    QList<TQRPrintable *> FIndentedControls; // not owned; free-notified
    bool FIndentSelected = false;            // only FIndentedControls move
    int FMaxIndentation = -1;                // report pixels; -1: no limit
    bool FCapped = false;                    // the current record's shift was cut
    int FAppliedShift = 0;                   // what DoBeforePrint added to each control in FShifted
    QList<TQRPrintable *> FShifted;          // not owned; checked against Controls before use
};

} // namespace qmv
