#include "apps/qmvtree/progress.h"

#include <QPointer>
#include <QProgressDialog>
#include <QWidget>

#include <algorithm>
#include <memory>

namespace qmv {

namespace {

const int kRange = 1000;

// The dialog is made at the first call, so that a progress never told
// anything shows nothing. It is a child of Parent, which may delete it
// first.
struct TProgressBox
{
    ~TProgressBox() { delete Dialog.data(); }
    QPointer<QWidget> Parent;
    QString Title;
    QPointer<QProgressDialog> Dialog;
};

} // namespace

TExportProgress ProgressDialog(QWidget *Parent, const QString &Title)
{
    auto box = std::make_shared<TProgressBox>();
    box->Parent = Parent;
    box->Title = Title;
    return [box](const QString &Step, qint64 Done, qint64 Total) {
        if (!box->Dialog) {
            box->Dialog = new QProgressDialog(box->Title, QObject::tr("Cancel"), 0, kRange, box->Parent);
            box->Dialog->setWindowTitle(box->Title);
            box->Dialog->setWindowModality(Qt::WindowModal);
            box->Dialog->setMinimumDuration(500);
            box->Dialog->setAutoReset(false);
            box->Dialog->setValue(0);
        }
        QProgressDialog &dialog = *box->Dialog;
        if (Total > 0 && Done >= Total) {
            dialog.reset(); // the run is over: hidden, and a cancellation forgotten
            return true;
        }
        if (dialog.wasCanceled())
            return false;
        dialog.setLabelText(Step + QStringLiteral("..."));
        // A modal dialog's setValue lets the events through, its Cancel
        // button's among them.
        dialog.setValue(Total > 0 ? int(std::clamp<qint64>(Done, 0, Total) * (kRange - 1) / Total) : 0);
        return !dialog.wasCanceled();
    };
}

} // namespace qmv
