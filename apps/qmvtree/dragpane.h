#pragma once
// TDragPane: two plain auto tree views side by side whose nodes the user drags
// within a view and from one view to the other (Ctrl held: copy), filled from
// the top levels of the window's table through its connection.
//
// Only part of a large table is loaded: the top-level records go to the left
// and the right view in turn, and their descendants follow level by level
// until MaxNodes nodes are in the two views together. What is dragged here
// changes the views only, never the table.
#include "apps/qmvtree/treesource.h"

#include <QString>
#include <QWidget>

namespace qmv {

class TAutoTreeView;
class TSQLConnection;

class TDragPane : public QWidget
{
    Q_OBJECT

public:
    explicit TDragPane(QWidget *Parent = nullptr);
    ~TDragPane() override;

    // Replaces the nodes of both views by the hierarchy of Tree, read through
    // Connection (statements of its own, so no dataset's cursor moves).
    // Raises EDatabaseError naming the table when it cannot be read.
    void Load(TSQLConnection &Connection, const TTreeTable &Tree, int MaxNodes = 5000);

    TAutoTreeView *Left() const { return FLeft; }
    TAutoTreeView *Right() const { return FRight; }

private:
    TAutoTreeView *FLeft = nullptr;  // owned (Qt child)
    TAutoTreeView *FRight = nullptr; // owned (Qt child)
};

} // namespace qmv
