/*
 * Keeps a set of line edits and the current record of a dataset in step. A change in the dataset
 * reaches a box through its link's OnDataChange; a keystroke goes the other way, straight into the
 * field, and OnUpdateData hands over text the field has not taken yet. Keystrokes, buttons and the
 * search all pass through Run, which turns an error into a status text and then refreshes the
 * state label.
 */
#include "apps/qmvtree/recordpane.h"

#include "platform/core/exceptions.h"
#include "platform/db/tdatalink.h"
#include "platform/db/tdataset.h"
#include "platform/db/tdatasource.h"
#include "platform/db/tfield.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QVBoxLayout>

#include <functional>

namespace qmv {

// Held by unique_ptr, so its address stays the same while FBindings grows; the handlers keep plain
// pointers to it.
struct TRecordPane::Binding
{
    QString FieldName;
    QLineEdit *Edit = nullptr; // owned by the pane (Qt child)
    TFieldDataLink Link;
    bool Writing = false; // the edit writes the field: its echo is not shown back
};

TRecordPane::TRecordPane(TDataSource *Source, const QStringList &FieldNames, const QString &KeyField, QWidget *Parent)
    : QWidget(Parent), FSource(Source), FKeyField(KeyField)
{
    auto *layout = new QVBoxLayout(this);
    auto *title = new QLabel(QStringLiteral("<b>Current record</b>"));
    layout->addWidget(title);
    auto *form = new QFormLayout();
    layout->addLayout(form);
    for (const QString &name : FieldNames) {
        auto b = std::make_unique<Binding>();
        Binding *binding = b.get();
        binding->FieldName = name;
        binding->Edit = new QLineEdit(this);
        binding->Edit->setObjectName(name);
        form->addRow(name, binding->Edit);
        binding->Link.OnDataChange = [this, binding](TObject *) {
            // Without this the field's own form of the value would replace the text under the
            // cursor: a half-typed "1." could come back as "1".
            if (binding->Writing)
                return;
            // Without a field the box is emptied and disabled, so no text of an earlier record
            // stays in it.
            TField *f = binding->Link.Field();
            binding->Edit->setText(f ? f->Text() : QString());
            binding->Edit->setEnabled(f != nullptr);
            binding->Edit->setReadOnly(FReadOnly);
            UpdateState();
        };
        // Writes only a text that differs from the field's, so an untouched box does not change
        // the record. Nothing is caught here: a text that does not convert raises its error to
        // whoever asked for the data.
        binding->Link.OnUpdateData = [binding](TObject *) {
            if (TField *f = binding->Link.Field(); f && f->Text() != binding->Edit->text())
                f->SetAsString(binding->Edit->text());
        };
        binding->Link.OnEditingChange = [this](TObject *) { UpdateState(); };
        // Linked once the handlers are in place: on an open dataset the link
        // tells its record at once, and the box shows it.
        binding->Link.SetDataSource(Source);
        binding->Link.SetFieldName(name);
        // Each keystroke reaches the field while it converts; a text that does
        // not convert yet (an empty or half-typed number) waits for the post.
        connect(binding->Edit, &QLineEdit::textEdited, this, [this, binding](const QString &text) {
            // textEdited comes from typing only, not from the setText above, so showing a record
            // does not write it back.
            Run(QStringLiteral("edit"), [&] {
                TField *f = binding->Link.Field();
                // When the link cannot go into editing, the keystroke is not written.
                if (!f || !binding->Link.Edit())
                    return;
                // Marked before the conversion is tried, so the box counts as changed even when
                // its text is refused.
                binding->Link.SetModified();
                // Set back on every way out, a conversion error included; otherwise the box would
                // stop showing changes of the dataset.
                const QScopedValueRollback writing(binding->Writing, true);
                try {
                    // An emptied box clears the field instead of converting an empty text, which a
                    // number field could refuse.
                    if (text.isEmpty())
                        f->Clear();
                    else
                        f->SetAsString(text);
                } catch (const EConvertError &) {
                } catch (const EVariantError &) {
                }
            });
        });
        FBindings.push_back(std::move(b));
    }

    auto *nav = new QGridLayout();
    layout->addLayout(nav);
    // The text is caption, object name and the prefix of an error in the status line, all in one.
    auto button = [&](const QString &text, int row, int column, std::function<void(TDataSet *)> action) {
        auto *b = new QPushButton(text, this);
        b->setObjectName(text);
        nav->addWidget(b, row, column);
        // Row 1 holds the buttons that change records, and SetReadOnly switches exactly these. A
        // button moved to another row would escape it.
        if (row == 1)
            FEditButtons.push_back(b);
        // Captures copies of text and action, because the slot outlives this constructor's locals.
        connect(b, &QPushButton::clicked, this, [this, text, action] {
            Run(text, [&] {
                if (TDataSet *ds = FSource->DataSet())
                    action(ds);
            });
        });
    };
    button(QStringLiteral("First"), 0, 0, [](TDataSet *ds) { ds->First(); });
    button(QStringLiteral("Prior"), 0, 1, [](TDataSet *ds) { ds->Prior(); });
    button(QStringLiteral("Next"), 0, 2, [](TDataSet *ds) { ds->Next(); });
    button(QStringLiteral("Last"), 0, 3, [](TDataSet *ds) { ds->Last(); });
    button(QStringLiteral("Insert"), 1, 0, [](TDataSet *ds) { ds->Insert(); });
    // OnDelete is looked at on each click, so it may be set after the pane is made.
    button(QStringLiteral("Delete"), 1, 1, [this](TDataSet *ds) {
        if (OnDelete)
            OnDelete();
        else
            ds->Delete();
    });
    button(QStringLiteral("Post"), 1, 2, [](TDataSet *ds) { ds->Post(); });
    button(QStringLiteral("Cancel"), 1, 3, [](TDataSet *ds) { ds->Cancel(); });

    auto *search = new QFormLayout();
    layout->addLayout(search);
    FSearch = new QLineEdit(this);
    FSearch->setObjectName(QStringLiteral("search"));
    FSearch->setPlaceholderText(QStringLiteral("%1, then Enter").arg(KeyField));
    search->addRow(QStringLiteral("Go to"), FSearch);
    connect(FSearch, &QLineEdit::returnPressed, this, [this] { GoToKey(FSearch->text()); });

    FState = new QLabel(this);
    layout->addWidget(FState);
    FStatus = new QLabel(this);
    FStatus->setWordWrap(true);
    layout->addWidget(FStatus);
    layout->addStretch(1);
    UpdateState();
}

// The handlers go before the link is undone, so that nothing the unlinking sets off reaches a pane
// being taken down.
TRecordPane::~TRecordPane()
{
    for (auto &b : FBindings) {
        b->Link.OnDataChange = nullptr;
        b->Link.OnEditingChange = nullptr;
        b->Link.SetDataSource(nullptr);
    }
}

// Takes the field name exactly as given to the constructor; null for one the pane does not show.
QLineEdit *TRecordPane::Editor(const QString &FieldName) const
{
    for (const auto &b : FBindings)
        if (b->FieldName == FieldName)
            return b->Edit;
    return nullptr;
}

void TRecordPane::SetReadOnly(bool Value)
{
    // Remembered as well as applied, because OnDataChange sets the boxes' read-only state again
    // from it.
    FReadOnly = Value;
    for (const auto &b : FBindings)
        b->Edit->setReadOnly(Value);
    for (QWidget *b : FEditButtons)
        b->setEnabled(!Value);
}

bool TRecordPane::GoToKey(const QString &Text)
{
    // Stays false when there is no dataset or when Locate raises, which Run reports.
    bool found = false;
    Run(QStringLiteral("go to"), [&] {
        TDataSet *ds = FSource->DataSet();
        if (!ds)
            return;
        // The key is passed as trimmed text, so " 12 " looks for "12".
        found = ds->Locate(FKeyField, Variant(Text.trimmed()));
        if (!found)
            FStatus->setText(QStringLiteral("no record with %1 %2").arg(FKeyField, Text.trimmed()));
    });
    return found;
}

// A slot must not let an error out: the status line tells it.
void TRecordPane::Run(const QString &What, const std::function<void()> &Action)
{
    // Cleared before the action, so an old error goes away while a message set by the action
    // itself, as in GoToKey, stays.
    FStatus->clear();
    try {
        Action();
    } catch (const std::exception &e) {
        FStatus->setText(QStringLiteral("%1: %2").arg(What, QString::fromUtf8(e.what())));
    }
    // Reached after an error too, since a failed action may still have left the dataset in another
    // state.
    UpdateState();
}

void TRecordPane::UpdateState()
{
    // While the constructor links the boxes, an open dataset already calls OnDataChange, and the
    // label does not exist yet.
    if (!FState)
        return;
    TDataSet *ds = FSource ? FSource->DataSet() : nullptr;
    QString state = QStringLiteral("inactive");
    if (ds && ds->Active()) {
        // Only editing and inserting are told apart; any other state of an open dataset reads as
        // browsing.
        switch (ds->State()) {
        case dsEdit: state = QStringLiteral("editing"); break;
        case dsInsert: state = QStringLiteral("inserting"); break;
        default: state = QStringLiteral("browsing"); break;
        }
    }
    FState->setText(QStringLiteral("State: %1").arg(state));
}

} // namespace qmv
