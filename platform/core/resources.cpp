/*
 * Keeps one map from number to text for the whole process, behind a mutex that each access holds.
 */
#include "platform/core/resources.h"

#include <QHash>
#include <QMutex>

namespace qmv {

namespace {
struct StringTable
{
    QMutex lock;
    QHash<int, QString> strings;
};
// Built on the first call, so registration also works during static initialisation.
StringTable &table()
{
    static StringTable t;
    return t;
}
} // namespace

void RegisterStringResource(int id, const QString &text)
{
    QMutexLocker l(&table().lock);
    table().strings.insert(id, text);
}

void RegisterStringTable(const std::vector<std::pair<int, QString>> &entries)
{
    QMutexLocker l(&table().lock);
    // One lock covers the whole table; a number already present takes the new text.
    for (const auto &[id, text] : entries)
        table().strings.insert(id, text);
}

void UnregisterStringResource(int id)
{
    QMutexLocker l(&table().lock);
    table().strings.remove(id);
}

QString LoadStr(int id)
{
    QMutexLocker l(&table().lock);
    return table().strings.value(id);
}

bool HasStringResource(int id)
{
    QMutexLocker l(&table().lock);
    return table().strings.contains(id);
}

} // namespace qmv
