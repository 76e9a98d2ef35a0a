#pragma once
// The progress of a long piece of work of the window (an export, the layout
// of a print preview), told by the work every few hundred records: what it
// is doing, how far and of how many. The answer false cancels the work,
// which then stops where it is and leaves nothing half-written (each user
// says what it leaves).
//
// A call whose Done reaches Total (Total > 0) ends a run: a progress dialog
// hides and forgets a cancellation, so that the next run starts afresh.
#include <QString>

#include <functional>

class QWidget;

namespace qmv {

// Step: what is being done (kReadingStep, "Writing page 12", ...); Total -1
// while not known; false cancels.
using TExportProgress = std::function<bool(const QString &Step, qint64 Done, qint64 Total)>;
inline constexpr const char *kReadingStep = "Reading the records";
inline constexpr const char *kWritingRowsStep = "Writing the rows";
// The reason a cancelled export gives.
inline constexpr const char *kExportCancelled = "cancelled";

// Makes the progress of one piece of work, shown over Parent.
using TProgressFactory = std::function<TExportProgress(QWidget *Parent, const QString &Title)>;

// A progress shown in a window-modal QProgressDialog over Parent, titled
// Title, with a Cancel button; it appears only for work that lasts more than
// half a second, and goes with the last copy of the function.
TExportProgress ProgressDialog(QWidget *Parent, const QString &Title);

} // namespace qmv
