/*
 * Compiles the text of a dataset filter into a flat list of nodes and evaluates that tree against
 * single records. TFilterExpression::Parse hands the text to a Parser, which splits it into tokens
 * in its constructor and then, by recursive descent, appends nodes to the expression's FNodes,
 * linked by index. Field names become column numbers and non-null literals take the kind of the
 * field they are compared with during parsing, so mistakes in the text surface there as
 * EDatabaseError. Evaluate walks the tree from FRoot for one slot and changes nothing. The stored
 * column numbers tie the result to the column layout at parse time.
 */
#include "platform/db/tfilterexpression_p.h"

#include "platform/db/tcacheddataset.h"

#include <QLocale>

namespace qmv {

namespace {

// Keywords have no kind of their own: they arrive as Ident and are recognised by isKeyword at the
// places where the grammar looks for them.
enum class TTokKind { End, Ident, String, Number, Op, LParen, RParen };

struct Token
{
    TTokKind Kind = TTokKind::End;
    QString Text;
    // Zero-based offset of the token's first character in the filter text; fail adds 1 before
    // reporting it.
    int Pos = 0;
    // Set for a name written in [ ]. isKeyword refuses such a token, so [null] or [or] can name a
    // field.
    bool Bracketed = false;
};

// Serves one Parse call. It appends to the caller's node vector through a reference, so that
// vector must outlive it, and parse works once only because FPos is not rewound.
class Parser
{
public:
    Parser(const QString &text, const TDataSet *ds, TFilterOptions options, std::vector<TFilterExpression::Node> &nodes)
        : FText(text), FDataSet(ds), FOptions(options), FNodes(nodes)
    {
        // The whole text is tokenized before any grammar check, so a bad character near the end is
        // reported ahead of a misplaced word near the start.
        tokenize();
    }

    int parse()
    {
        const int root = parseOr();
        // parseOr stops at the first token it cannot use. Without this check "A = 1 B = 2" would
        // be accepted as "A = 1" and the rest silently dropped.
        if (peek().Kind != TTokKind::End)
            fail(QStringLiteral("unexpected '%1'").arg(peek().Text), peek().Pos);
        return root;
    }

private:
    [[noreturn]] void fail(const QString &what, int pos) const
    {
        // The two texts go in through one arg call, so a %1 or %2 inside the user's filter is not
        // taken for a placeholder.
        throw EDatabaseError(
            QStringLiteral("Filter expression error at position %1: %2 (filter: %3)").arg(pos + 1).arg(what, FText));
    }

    void tokenize()
    {
        int i = 0;
        const int n = int(FText.size());
        while (i < n) {
            const QChar c = FText.at(i);
            if (c.isSpace()) {
                ++i;
                continue;
            }
            Token t;
            t.Pos = i;
            if (c == QLatin1Char('\'')) {
                QString s;
                ++i;
                bool closed = false;
                while (i < n) {
                    if (FText.at(i) == QLatin1Char('\'')) {
                        // A doubled quote stands for one quote inside the string: 'O''Brien'
                        // yields O'Brien.
                        if (i + 1 < n && FText.at(i + 1) == QLatin1Char('\'')) {
                            s += QLatin1Char('\'');
                            i += 2;
                            continue;
                        }
                        closed = true;
                        ++i;
                        break;
                    }
                    s += FText.at(i++);
                }
                if (!closed)
                    fail(QStringLiteral("unterminated string"), t.Pos);
                t.Kind = TTokKind::String;
                t.Text = s;
            } else if (c == QLatin1Char('[')) {
                // The name runs to the first ']' and is taken as it stands, spaces included; there
                // is no escape for a ']' within it.
                const int end = int(FText.indexOf(QLatin1Char(']'), i + 1));
                if (end < 0)
                    fail(QStringLiteral("missing ']'"), t.Pos);
                t.Kind = TTokKind::Ident;
                t.Text = FText.mid(i + 1, end - i - 1);
                t.Bracketed = true;
                i = end + 1;
            } else if (c.isDigit()
                       || ((c == QLatin1Char('-') || c == QLatin1Char('.')) && i + 1 < n
                           && FText.at(i + 1).isDigit())) {
                // A '-' directly before a digit belongs to the number, as there is no arithmetic:
                // "Qty>-5" gives Qty, > and -5. The scan is loose and takes "1.2.3" as one token,
                // which operand later refuses. A sign further on is accepted only right after e or
                // E, as in 1e-5.
                int j = i + 1;
                while (j < n
                       && (FText.at(j).isDigit() || FText.at(j) == QLatin1Char('.') || FText.at(j) == QLatin1Char('e')
                           || FText.at(j) == QLatin1Char('E')
                           || ((FText.at(j) == QLatin1Char('-') || FText.at(j) == QLatin1Char('+'))
                               && (FText.at(j - 1) == QLatin1Char('e') || FText.at(j - 1) == QLatin1Char('E')))))
                    ++j;
                t.Kind = TTokKind::Number;
                t.Text = FText.mid(i, j - i);
                i = j;
            } else if (c.isLetter() || c == QLatin1Char('_') || c == QLatin1Char('$')) {
                int j = i + 1;
                while (j < n
                       && (FText.at(j).isLetterOrNumber() || FText.at(j) == QLatin1Char('_')
                           || FText.at(j) == QLatin1Char('$') || FText.at(j) == QLatin1Char('.')))
                    ++j;
                t.Kind = TTokKind::Ident;
                t.Text = FText.mid(i, j - i);
                i = j;
            } else if (c == QLatin1Char('(')) {
                t.Kind = TTokKind::LParen;
                t.Text = c;
                ++i;
            } else if (c == QLatin1Char(')')) {
                t.Kind = TTokKind::RParen;
                t.Text = c;
                ++i;
            } else if (c == QLatin1Char('=') || c == QLatin1Char('<') || c == QLatin1Char('>')
                       || c == QLatin1Char('!')) {
                QString op = c;
                // The longer operator wins, so "<=" is one token rather than "<" and "=". A '!' is
                // valid only as part of "!=".
                if (i + 1 < n
                    && (FText.at(i + 1) == QLatin1Char('=')
                        || (c == QLatin1Char('<') && FText.at(i + 1) == QLatin1Char('>'))))
                    op += FText.at(i + 1);
                if (op == QLatin1String("!"))
                    fail(QStringLiteral("unexpected '!'"), i);
                t.Kind = TTokKind::Op;
                t.Text = op;
                i += int(op.size());
            } else {
                fail(QStringLiteral("unexpected character '%1'").arg(c), i);
            }
            FTokens.push_back(t);
        }
        // The closing End token lets peek look ahead without a bounds check: the grammar either
        // stops at it or fails once it has taken it.
        Token end;
        end.Pos = n;
        FTokens.push_back(end);
    }

    const Token &peek() const { return FTokens[size_t(FPos)]; }
    Token take() { return FTokens[size_t(FPos++)]; }
    bool isKeyword(const Token &t, const char *kw) const
    {
        return t.Kind == TTokKind::Ident && !t.Bracketed && t.Text.compare(QLatin1String(kw), Qt::CaseInsensitive) == 0;
    }

    // Returns the node's index. Links are indexes rather than pointers because push_back may move
    // the nodes while the tree is still growing.
    int add(const TFilterExpression::Node &n)
    {
        FNodes.push_back(n);
        return int(FNodes.size()) - 1;
    }

    // Lowest precedence, since each side is a complete parseAnd. "A=1 or B=2 and C=3" stores the
    // comparisons as nodes 0, 1 and 2, And(1,2) as 3 and Or(0,3) as 4, which becomes the root.
    int parseOr()
    {
        int left = parseAnd();
        while (isKeyword(peek(), "or")) {
            take();
            TFilterExpression::Node n;
            n.K = TFilterExpression::TNodeKind::Or;
            n.Left = left;
            n.Right = parseAnd();
            left = add(n);
        }
        return left;
    }

    // Chains group to the left: "a and b and c" becomes And(And(a,b),c), so evaluation still runs
    // in written order.
    int parseAnd()
    {
        int left = parseUnary();
        while (isKeyword(peek(), "and")) {
            take();
            TFilterExpression::Node n;
            n.K = TFilterExpression::TNodeKind::And;
            n.Left = left;
            n.Right = parseUnary();
            left = add(n);
        }
        return left;
    }

    // NOT binds tighter than AND because its operand is another unary: "not A=1 and B=2" means
    // (not A=1) and B=2. Parentheses add no node; they only shape the tree.
    int parseUnary()
    {
        const Token &t = peek();
        if (isKeyword(t, "not")) {
            take();
            TFilterExpression::Node n;
            n.K = TFilterExpression::TNodeKind::Not;
            n.Left = parseUnary();
            return add(n);
        }
        if (t.Kind == TTokKind::LParen) {
            take();
            const int inner = parseOr();
            if (peek().Kind != TTokKind::RParen)
                fail(QStringLiteral("missing ')'"), peek().Pos);
            take();
            return inner;
        }
        if (t.Kind == TTokKind::End)
            fail(QStringLiteral("expression expected"), t.Pos);
        return parseComparison();
    }

    // Turns one token into a literal or a column reference and reports which through isField,
    // which the caller needs to put the field on the left.
    TFilterExpression::Operand operand(const Token &t, bool &isField)
    {
        TFilterExpression::Operand o;
        isField = false;
        if (t.Kind == TTokKind::String) {
            o.Literal = Variant(t.Text);
        } else if (t.Kind == TTokKind::Number) {
            bool ok = false;
            // Integers use the smallest kind that fits: 5 becomes an int, 3000000000 a qint64.
            // Text that toLongLong refuses, such as 1.5, 1e3 or a number too long for 64 bits, is
            // tried as a double.
            const qint64 i = t.Text.toLongLong(&ok);
            if (ok)
                o.Literal = (i >= INT_MIN && i <= INT_MAX) ? Variant(int(i)) : Variant(i);
            else {
                const double d = QLocale::c().toDouble(t.Text, &ok);
                if (!ok)
                    fail(QStringLiteral("bad number '%1'").arg(t.Text), t.Pos);
                o.Literal = Variant(d);
            }
        } else if (t.Kind == TTokKind::Ident) {
            if (isKeyword(t, "true"))
                o.Literal = Variant(true);
            else if (isKeyword(t, "false"))
                o.Literal = Variant(false);
            else if (isKeyword(t, "null"))
                o.Literal = Variant();
            else {
                TField *f = FDataSet->FindField(t.Text);
                if (!f)
                    fail(QStringLiteral("unknown field '%1'").arg(t.Text), t.Pos);
                // FieldNo is 1-based and 0 for calculated fields, which have no record column to
                // read; Column is 0-based.
                if (f->FieldNo() <= 0)
                    fail(QStringLiteral("field '%1' is not a data field").arg(t.Text), t.Pos);
                o.Column = f->FieldNo() - 1;
                o.FieldName = f->FieldName();
                isField = true;
            }
        } else {
            fail(QStringLiteral("field or value expected, found '%1'").arg(t.Text), t.Pos);
        }
        return o;
    }

    // Handles "x IS [NOT] NULL" and "x op y". At least one side must be a field, and in the
    // finished node A always is one.
    int parseComparison()
    {
        const Token lt = take();
        bool leftField = false;
        TFilterExpression::Operand a = operand(lt, leftField);
        if (isKeyword(peek(), "is")) {
            take();
            bool negate = false;
            if (isKeyword(peek(), "not")) {
                take();
                negate = true;
            }
            if (!isKeyword(peek(), "null"))
                fail(QStringLiteral("NULL expected after IS"), peek().Pos);
            take();
            if (!leftField)
                fail(QStringLiteral("IS NULL needs a field"), lt.Pos);
            TFilterExpression::Node n;
            n.K = negate ? TFilterExpression::TNodeKind::IsNotNull : TFilterExpression::TNodeKind::IsNull;
            n.A = a;
            return add(n);
        }
        const Token op = take();
        if (op.Kind != TTokKind::Op)
            fail(op.Kind == TTokKind::End ? QStringLiteral("comparison expected")
                                          : QStringLiteral("comparison expected, found '%1'").arg(op.Text),
                 op.Pos);
        const Token rt = take();
        bool rightField = false;
        TFilterExpression::Operand b = operand(rt, rightField);
        if (!leftField && !rightField)
            fail(QStringLiteral("a comparison needs a field"), lt.Pos);
        TFilterExpression::Node n;
        n.K = TFilterExpression::TNodeKind::Compare;
        const QString o = op.Text;
        // tokenize can build only the eight spellings tested here. fail returns nothing, so the
        // comma expression gives the last branch the type the conditional needs.
        n.O = o == QLatin1String("=") || o == QLatin1String("==")    ? TFilterExpression::TCompareOp::Eq
              : o == QLatin1String("<>") || o == QLatin1String("!=") ? TFilterExpression::TCompareOp::Ne
              : o == QLatin1String("<")                              ? TFilterExpression::TCompareOp::Lt
              : o == QLatin1String(">")                              ? TFilterExpression::TCompareOp::Gt
              : o == QLatin1String("<=")                             ? TFilterExpression::TCompareOp::Le
              : o == QLatin1String(">=")
                  ? TFilterExpression::TCompareOp::Ge
                  : (fail(QStringLiteral("unknown operator '%1'").arg(o), op.Pos), TFilterExpression::TCompareOp::Eq);
        // a literal on the left: swap so the field is A
        if (!leftField) {
            // Swapping the sides mirrors the ordering operators: "5 < Qty" becomes "Qty > 5". Eq
            // and Ne read the same both ways.
            std::swap(a, b);
            switch (n.O) {
            case TFilterExpression::TCompareOp::Lt: n.O = TFilterExpression::TCompareOp::Gt; break;
            case TFilterExpression::TCompareOp::Gt: n.O = TFilterExpression::TCompareOp::Lt; break;
            case TFilterExpression::TCompareOp::Le: n.O = TFilterExpression::TCompareOp::Ge; break;
            case TFilterExpression::TCompareOp::Ge: n.O = TFilterExpression::TCompareOp::Le; break;
            default: break;
            }
        }
        // A negative Column marks a literal. Field-to-field comparisons and the NULL literal skip
        // conversion.
        if (b.Column < 0 && !b.Literal.IsNull()) {
            TField *f = FDataSet->FindField(a.FieldName);
            // A trailing * asks for a prefix match: Name = 'Sm*' stores "Sm" with Partial set.
            // With <, >, <= or >=, or under foNoPartialCompare, the * stays an ordinary character.
            if (b.Literal.IsString() && IsStringType(f->DataType()) && !FOptions.Contains(foNoPartialCompare)
                && b.Literal.RawString().endsWith(QLatin1Char('*'))
                && (n.O == TFilterExpression::TCompareOp::Eq || n.O == TFilterExpression::TCompareOp::Ne)) {
                n.Partial = true;
                b.Literal = Variant(b.Literal.RawString().chopped(1));
            }
            try {
                // Converting here happens once instead of per record. If it throws, b.Literal
                // keeps its old value, which the message then quotes.
                b.Literal = f->ConvertValue(b.Literal);
            } catch (const Exception &) {
                fail(QStringLiteral("'%1' is not a valid value for field '%2'").arg(b.Literal.AsString(), a.FieldName),
                     rt.Pos);
            }
        }
        n.A = a;
        n.B = b;
        return add(n);
    }

    QString FText;
    const TDataSet *FDataSet;
    TFilterOptions FOptions;
    std::vector<TFilterExpression::Node> &FNodes;
    std::vector<Token> FTokens;
    int FPos = 0;
};

} // namespace

// The options matter mostly while parsing; only case sensitivity is kept, because string
// comparisons need it later. If the parser throws, the unique_ptr frees the half-built expression.
std::unique_ptr<TFilterExpression> TFilterExpression::Parse(const QString &text, const TDataSet *dataSet,
                                                            TFilterOptions options)
{
    auto e = std::make_unique<TFilterExpression>();
    e->FCaseInsensitive = options.Contains(foCaseInsensitive);
    // Parser would reject blank text with "expression expected", so it gets a lone Constant node
    // carrying Node's default Value.
    if (text.trimmed().isEmpty()) {
        Node n;
        n.K = TNodeKind::Constant;
        e->FNodes.push_back(n);
        e->FRoot = 0;
        return e;
    }
    Parser p(text, dataSet, options, e->FNodes);
    e->FRoot = p.parse();
    return e;
}

bool TFilterExpression::Evaluate(const TCustomCachedDataSet *ds, qint32 slot) const
{
    return EvalNode(ds, slot, FRoot);
}

// And and Or short-circuit, so a right side that is not needed reads no values and cannot raise a
// comparison error.
bool TFilterExpression::EvalNode(const TCustomCachedDataSet *ds, qint32 slot, int node) const
{
    const Node &n = FNodes[size_t(node)];
    switch (n.K) {
    case TNodeKind::Constant: return n.Value;
    case TNodeKind::And: return EvalNode(ds, slot, n.Left) && EvalNode(ds, slot, n.Right);
    case TNodeKind::Or: return EvalNode(ds, slot, n.Left) || EvalNode(ds, slot, n.Right);
    case TNodeKind::Not: return !EvalNode(ds, slot, n.Left);
    case TNodeKind::IsNull: return ds->SlotValue(slot, n.A.Column).IsNull();
    case TNodeKind::IsNotNull: return !ds->SlotValue(slot, n.A.Column).IsNull();
    case TNodeKind::Compare: {
        const Variant a = ds->SlotValue(slot, n.A.Column);
        const Variant b = n.B.Column >= 0 ? ds->SlotValue(slot, n.B.Column) : n.B.Literal;
        // A null on either side makes every comparison false, Ne included, so "Qty <> 5" rejects a
        // null Qty. Not simply inverts the result, so "not Qty = 5" accepts it. For the same
        // reason "Qty = null" matches no record; IS NULL is the test for that.
        if (a.IsNull() || b.IsNull())
            return false;
        int c;
        if (a.IsString() && b.IsString()) {
            const Qt::CaseSensitivity cs = FCaseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive;
            // With Ne the prefix test is inverted: Name <> 'Sm*' accepts values that do not start
            // with "Sm".
            if (n.Partial) {
                const bool starts = a.RawString().startsWith(b.RawString(), cs);
                return n.O == TCompareOp::Eq ? starts : !starts;
            }
            c = a.RawString().compare(b.RawString(), cs);
        } else {
            // Values that are not both strings may have no common ordering. The error is raised
            // again as EDatabaseError, naming the field on the A side.
            try {
                c = VarCompare(a, b);
            } catch (const EVariantError &e) {
                throw EDatabaseError(
                    QStringLiteral("Filter cannot compare field '%1': %2").arg(n.A.FieldName, e.Message()));
            }
        }
        switch (n.O) {
        case TCompareOp::Eq: return c == 0;
        case TCompareOp::Ne: return c != 0;
        case TCompareOp::Lt: return c < 0;
        case TCompareOp::Gt: return c > 0;
        case TCompareOp::Le: return c <= 0;
        case TCompareOp::Ge: return c >= 0;
        }
        return false;
    }
    }
    return false;
}

} // namespace qmv
