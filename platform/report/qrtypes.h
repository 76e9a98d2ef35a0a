#pragma once
// Shared enumerations and event types of the banded report generator.
//
// Geometry: every band height and every control's Left/Top/Width/Height is in
// report pixels, 96 to the inch, whatever the device the report prints on.
// The page setup (paper, margins) is physical; see TQRPage.
#include <functional>

namespace qmv {

class TQRCustomBand;
class TQuickRep;

// Which role a band plays; the report prints bands by role, and within one role
// in the order they were attached to the report.
enum TQRBandType {
    rbTitle,        // once, on the first page, below the page header
    rbPageHeader,   // at the top of every page
    rbColumnHeader, // on every page, below the page header (and the title)
    rbDetail,       // once per record of the report's dataset
    rbPageFooter,   // at the bottom of every page
    rbSummary       // once, after the last record
};

enum TQRUnit { qruMM, qruInches, qruPoints, qruPixels }; // pixels: 96 to the inch

// TAlignment (taLeftJustify, taRightJustify, taCenter) is the platform's, from
// platform/db/tfield.h, shared with the fields' own Alignment.

enum TQRSysDataType {
    qrsPageNumber, // 1-based number of the page being printed
    qrsPageCount,  // number of pages of the report (the report then runs two passes)
    qrsDate,       // date the report run started, short locale format
    qrsTime,       // time the report run started
    qrsDateTime,
    qrsDetailNo,   // 1-based count of detail records printed so far
    qrsReportTitle // the report's Title
};

enum TQRShapeType {
    qrsRectangle,    // a frame round the control's rectangle
    qrsCircle,       // an ellipse inside it
    qrsHorLine,      // a horizontal line through its middle
    qrsVertLine,     // a vertical line through its middle
    qrsTopAndBottom, // lines along its top and bottom edges
    qrsRightAndLeft  // lines along its left and right edges
};

// Raised before a band prints (for a detail band: before each record). The
// handler may clear PrintBand to skip this print of the band.
using TQRBandBeforePrintEvent = std::function<void(TQRCustomBand *Sender, bool &PrintBand)>;
// Raised after the band printed, or was skipped (BandPrinted false).
using TQRBandAfterPrintEvent = std::function<void(TQRCustomBand *Sender, bool BandPrinted)>;

// Progress of a report run: the page being filled, the records printed so far
// and the dataset's record count (-1 when unknown). Setting Cancel ends the run.
using TQRProgressEvent =
    std::function<void(TQuickRep *Sender, int PageNumber, int RecordsDone, int RecordCount, bool &Cancel)>;

// Detail data without a dataset: called before each detail print; leave
// MoreData true to print one more detail, clear it to end.
using TQRNeedDataEvent = std::function<void(TQuickRep *Sender, bool &MoreData)>;

} // namespace qmv
