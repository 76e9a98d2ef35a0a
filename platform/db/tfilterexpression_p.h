#pragma once
// The filter expression of TCustomCachedDataSet: parsed once when the filter
// is applied, evaluated per record straight from the store. The grammar is
// documented at TDataSet::SetFilter.
#include "platform/db/tdataset.h"

#include <memory>
#include <vector>

namespace qmv {

class TCustomCachedDataSet;

class TFilterExpression
{
public:
    // Raises EDatabaseError naming the problem (position, field or literal).
    static std::unique_ptr<TFilterExpression> Parse(const QString &text, const TDataSet *dataSet,
                                                    TFilterOptions options);
    // Whether the record in the slot passes. Raises EDatabaseError when two
    // fields of kinds that cannot be compared meet.
    bool Evaluate(const TCustomCachedDataSet *ds, qint32 slot) const;

    struct Operand
    {
        int Column = -1; // >= 0: a field's column; else the literal
        Variant Literal;
        QString FieldName;
    };
    enum class TNodeKind { And, Or, Not, Compare, IsNull, IsNotNull, Constant };
    enum class TCompareOp { Eq, Ne, Lt, Gt, Le, Ge };
    struct Node
    {
        TNodeKind K = TNodeKind::Constant;
        TCompareOp O = TCompareOp::Eq;
        int Left = -1, Right = -1; // child nodes (And, Or, Not)
        Operand A, B;              // Compare, IsNull
        bool Partial = false;      // string literal with a trailing '*'
        bool Value = true;         // Constant
    };

private:
    bool EvalNode(const TCustomCachedDataSet *ds, qint32 slot, int node) const;
    std::vector<Node> FNodes;
    int FRoot = -1;
    bool FCaseInsensitive = false;
};

} // namespace qmv
