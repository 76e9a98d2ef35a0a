#pragma once
// TDragPane: two plain auto tree views side by side whose nodes the user drags
// within a view and from one view to the other (Ctrl held: copy), filled from
// the top levels of a sample hierarchy in an SQLite file (table "nodes" with
// id, parent_id, name; see sample.h).
//
// Only part of a large table is loaded: the top-level records go to the left
// and the right view in turn, and their descendants follow level by level
// until MaxNodes nodes are in the two views together. What is dragged here
// changes the views only, never the file.
#include <QString>
#include <QWidget>

namespace qmv {

class TAutoTreeView;

class TDragPane : public QWidget
{
    Q_OBJECT

public:
    explicit TDragPane(QWidget *Parent = nullptr);
    ~TDragPane() override;

    // Replaces the nodes of both views by the hierarchy of FileName. Raises
    // EDatabaseError naming the file when it cannot be opened or read.
    void Load(const QString &FileName, int MaxNodes = 5000);

    TAutoTreeView *Left() const { return FLeft; }
    TAutoTreeView *Right() const { return FRight; }

private:
    TAutoTreeView *FLeft = nullptr;  // owned (Qt child)
    TAutoTreeView *FRight = nullptr; // owned (Qt child)
};

} // namespace qmv
