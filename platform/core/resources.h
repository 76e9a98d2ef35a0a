#pragma once
// String resources by number. A package registers its string table when it
// loads; LoadStr answers the text of a number, or an empty string when no
// table has it (as the platform does for a missing resource).
#include <QString>
#include <utility>
#include <vector>

namespace qmv {

void RegisterStringResource(int id, const QString &text);
void RegisterStringTable(const std::vector<std::pair<int, QString>> &table);
void UnregisterStringResource(int id);
QString LoadStr(int id);
bool HasStringResource(int id);

} // namespace qmv
