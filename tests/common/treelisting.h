#pragma once
// The one text form of test trees. Fixtures are written as an indented
// listing; what a test expects of a view is a dump "A(B,C(D)),E".
//
//   A                 an item named A; its key is its line number (1-based)
//     B               deeper indentation: a child of the nearest line above
//     C #7            with less indentation; "#7" gives the key 7
//       D ^3          "^3" gives the parent key 3 whatever the indentation
//   E #- ^-           "-" is Null: a record without a key, a Null parent
//   Paris | PAR       values of further columns follow " | "
//   ''                an item with an empty name
//
// Indentation is by leading blanks, any amount per level. Keys and parents
// are integers, or texts when the fixture asks for text keys. Rows keep the
// listing order, so a listing may put a child before its parent with "^":
//
//   D #4 ^3
//   A #1
//
// fixtures.h turns a listing into rows and datasets, treebuild.h into tree
// nodes and a view back into "A(B,C(D)),E".
#include <QString>
#include <QStringList>
#include <vector>

namespace qmv::test {

struct TListingLine
{
    QString Name;
    int Parent = -1;    // index of the line this one is indented under; -1 at the top
    int Depth = 0;      // 0 at the top
    QString Key;        // the text after '#'; empty when not given
    QString ParentKey;  // the text after '^'; empty when not given
    QStringList Values; // the further columns
};

inline std::vector<TListingLine> ParseListingLines(const QString &listing)
{
    std::vector<TListingLine> lines;
    std::vector<std::pair<int, int>> open; // (indent, line index) of the open ancestors
    for (const QString &text : listing.split(QLatin1Char('\n'))) {
        if (text.trimmed().isEmpty())
            continue;
        int indent = 0;
        while (indent < text.size() && text.at(indent) == QLatin1Char(' '))
            ++indent;
        while (!open.empty() && open.back().first >= indent)
            open.pop_back();
        TListingLine line;
        line.Parent = open.empty() ? -1 : open.back().second;
        line.Depth = int(open.size());
        QStringList columns = text.trimmed().split(QStringLiteral(" | "));
        QStringList words = columns.takeFirst().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        while (words.size() > 1 && words.back().size() > 1
               && (words.back().startsWith(QLatin1Char('#')) || words.back().startsWith(QLatin1Char('^')))) {
            const QString marker = words.takeLast();
            (marker.startsWith(QLatin1Char('#')) ? line.Key : line.ParentKey) = marker.mid(1);
        }
        line.Name = words.join(QLatin1Char(' '));
        if (line.Name == QLatin1String("''"))
            line.Name.clear();
        for (QString &c : columns)
            line.Values.append(c.trimmed());
        open.emplace_back(indent, int(lines.size()));
        lines.push_back(std::move(line));
    }
    return lines;
}

} // namespace qmv::test
