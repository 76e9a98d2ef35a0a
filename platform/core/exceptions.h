#pragma once
// The platform's exception classes. Every error at the public API is one of
// these; the message names the field, table or value concerned.
#include <QByteArray>
#include <QString>
#include <exception>
#include <functional>

namespace qmv {

class Exception : public std::exception
{
public:
    explicit Exception(const QString &message);
    const QString &Message() const { return FMessage; }
    void SetMessage(const QString &message);
    const char *what() const noexcept override { return FUtf8.constData(); }

private:
    QString FMessage;
    QByteArray FUtf8; // what() must outlive the call
};

#define QMV_DECLARE_EXCEPTION(Name, Base)                                                                              \
    class Name : public Base                                                                                           \
    {                                                                                                                  \
    public:                                                                                                            \
        using Base::Base;                                                                                              \
    };

QMV_DECLARE_EXCEPTION(EAbort, Exception)        // silent exception: ends an operation quietly
QMV_DECLARE_EXCEPTION(EConvertError, Exception) // text that does not convert
QMV_DECLARE_EXCEPTION(EVariantError, Exception) // a variant comparison or conversion failed
QMV_DECLARE_EXCEPTION(EListError, Exception)    // index out of range
QMV_DECLARE_EXCEPTION(EStreamError, Exception)
QMV_DECLARE_EXCEPTION(EComponentError, Exception)   // duplicate names, bad owner
QMV_DECLARE_EXCEPTION(EInvalidOperation, Exception) // an operation not possible in this state
QMV_DECLARE_EXCEPTION(EInvalidPointer, Exception)
QMV_DECLARE_EXCEPTION(EResNotFound, Exception)
QMV_DECLARE_EXCEPTION(EDatabaseError, Exception)      // dataset and field errors
QMV_DECLARE_EXCEPTION(EDBEngineError, EDatabaseError) // errors of the database engine layer
QMV_DECLARE_EXCEPTION(EOutOfResources, Exception)

// The application-level handler: where an exception that may not propagate
// (out of a Qt virtual, a slot, a timer) is reported. The default writes the
// message to qWarning; programs show a message box, tests record it.
using TExceptionHandler = std::function<void(const std::exception &)>;
void SetExceptionHandler(TExceptionHandler handler);
TExceptionHandler ExceptionHandler();
void HandleException(const std::exception &e);
// Runs fn and reports any exception through HandleException. Use at every Qt boundary.
void Guarded(const std::function<void()> &fn) noexcept;

} // namespace qmv
