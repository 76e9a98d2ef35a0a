/*
 * Declares the polymorphic base of event senders and the notification callback.
 */
#pragma once
#include <functional>

namespace qmv {

class TObject
{
public:
    virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject *Sender)>;

} // namespace qmv
