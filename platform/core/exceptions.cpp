/*
 * Implements the exception base and the single process-wide handler through which Guarded reports
 * what it catches.
 */
#include "platform/core/exceptions.h"

#include <QtGlobal>

namespace qmv {

Exception::Exception(const QString &message) : FMessage(message), FUtf8(message.toUtf8()) {}

void Exception::SetMessage(const QString &message)
{
    FMessage = message;
    // Both copies change together, so what() and Message() agree; a pointer from an earlier what()
    // becomes invalid.
    FUtf8 = message.toUtf8();
}

namespace {
TExceptionHandler &handlerSlot()
{
    static TExceptionHandler handler;
    return handler;
}
} // namespace

void SetExceptionHandler(TExceptionHandler handler)
{
    // An empty handler brings back the qWarning output.
    handlerSlot() = std::move(handler);
}
TExceptionHandler ExceptionHandler()
{
    return handlerSlot();
}

void HandleException(const std::exception &e)
{
    // EAbort is dropped before any handler sees it.
    if (dynamic_cast<const EAbort *>(&e))
        return;
    if (auto &h = handlerSlot()) {
        h(e);
        return;
    }
    qWarning("qmv: %s", e.what());
}

void Guarded(const std::function<void()> &fn) noexcept
{
    try {
        fn();
    } catch (const std::exception &e) {
        // The handler may throw too, and an exception leaving this noexcept function would end the
        // process.
        try {
            HandleException(e);
        } catch (...) {
        }
    } catch (...) {
        try {
            HandleException(Exception(QStringLiteral("Unknown exception")));
        } catch (...) {
        }
    }
}

} // namespace qmv
