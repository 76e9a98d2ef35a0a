#include "dbtree/dbtreeresources.h"

#include "platform/core/resources.h"

#include <QString>

namespace qmv::dbtree {

void RegisterStrings()
{
    static const bool registered = [] {
        // The two blanks before "Options" belong to the text.
        RegisterStringTable(
            {{SSmartLoadQuestion, QStringLiteral("Set trSmartRecordLoad in the  Options property to "
                                                 "decrease the loading time. Do you want to do it now ?")}});
        return true;
    }();
    Q_UNUSED(registered);
}

} // namespace qmv::dbtree
