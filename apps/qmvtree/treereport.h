#pragma once
// The page layout of `qmvtree print`: a title, a header line of column names
// and one detail band per record of a TDBTreePrintDataSet, whose first column
// is the tree column.
//
//   |<-------------------- content width of the page --------------------->|
//   | name                                  | code        | amount          |
//   | Root                                  | C00         | 12.5            |
//   |     Child                             | C01         | 3.14159         |
//   |               ...                     |             |                 |
//   |                    [42] Deep record   | C42         | 7               |
//   |<-- tree column (what the others ---->|<- 132 px ->| (8 px apart)
//        leave, at least 300 px)
//
// Only the tree column's text is indented (TDBTreeQRBand::IndentedControls),
// so every other value stands under its header, and it is cut at the tree
// column's right edge. The indentation stops where the text would keep less
// than kMinTreeText pixels of the tree column (TDBTreeQRBand::MaxIndentation,
// a whole number of levels); deeper records print at that place with their
// level before the text ("[42] ").
//
// Columns that do not fit a portrait page turn the page to landscape; those
// that do not fit a landscape page either are left out and listed in
// LeftOut, unless the caller chose the columns, in which case the layout
// raises EDatabaseError naming them (a report without a column the user
// asked for would be a failure reported as success).
#include <QStringList>

namespace qmv {
class TComponent;
class TDataSource;
class TDBTreePrintDataSet;
class TDBTreeQRBand;
class TQRDBText;
class TQRLabel;
class TQuickRep;
} // namespace qmv

namespace qmv::app {

struct TTreeReport
{
    TQuickRep *Report = nullptr;     // owned by the form given to BuildTreeReport
    TDBTreeQRBand *Detail = nullptr; // on Report
    QList<TQRLabel *> Headers;       // one per printed column, tree column first
    QList<TQRDBText *> Values;       // the detail band's texts, in the same order
    QStringList LeftOut;             // columns that did not fit, in their order
};

inline constexpr int kTreeIndentation = 20; // report pixels per level
inline constexpr int kColumnWidth = 132;    // every column but the tree column
inline constexpr int kColumnGap = 8;
inline constexpr int kMinTreeColumn = 300; // with its gap
inline constexpr int kMinTreeText = 160;   // room the deepest indentation leaves

// Lays out the report of Print (open) over PrintSource (whose dataset is
// Print) with the fields Columns, the first being the tree column. Every
// component is owned by Form. ColumnsChosen: the user named the columns.
TTreeReport BuildTreeReport(TComponent *Form, TDBTreePrintDataSet *Print, TDataSource *PrintSource,
                            const QStringList &Columns, const QString &Title, bool ColumnsChosen);

} // namespace qmv::app
