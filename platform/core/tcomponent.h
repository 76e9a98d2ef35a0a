#pragma once
// TComponent: ownership, names, free notification and the loading protocol.
//
// Ownership rule (holds for plain components and for components that are Qt
// widgets alike): an object is destroyed exactly once, by whoever deletes it
// first — its owner, its Qt parent, or the program. Destruction always removes
// the object from its owner's list (here) and from its Qt parent (QObject), so
// the other party never deletes it again. An owner deletes the components it
// still owns in its own destructor, after the subclass parts are gone but
// before any Qt base of it is destroyed (TComponent is listed after QWidget in
// the bases of a control, so its destructor runs first).
#include "platform/core/events.h"
#include "platform/core/tset.h"

#include <QList>
#include <QString>
#include <functional>

namespace qmv {

enum TComponentStateItem { csLoading, csReading, csWriting, csDestroying, csDesigning, csFreeNotification };
using TComponentState = TSet<TComponentStateItem>;

enum TOperation { opInsert, opRemove };

class TComponent : public TObject
{
public:
    explicit TComponent(TComponent *AOwner = nullptr);
    ~TComponent() override;
    TComponent(const TComponent &) = delete;
    TComponent &operator=(const TComponent &) = delete;

    TComponent *Owner() const { return FOwner; }
    int ComponentCount() const { return int(FComponents.size()); }
    TComponent *Components(int index) const { return FComponents.at(index); }
    TComponent *FindComponent(const QString &name) const; // case-insensitive, none when absent
    void InsertComponent(TComponent *AComponent);         // takes ownership
    void RemoveComponent(TComponent *AComponent);         // gives it up; the caller owns it then

    QString Name() const { return FName; }
    // Raises EComponentError for a name that is not an identifier or that a
    // sibling of the same owner already has.
    virtual void SetName(const QString &NewName);
    qintptr Tag = 0;

    TComponentState ComponentState() const { return FComponentState; }
    // Design-time switch, set by the form designer on the components it edits
    // (and on what they own).
    void SetDesigning(bool value, bool setChildren = true);

    // AComponent is told (opRemove) when this component is destroyed, and the
    // other way round. Either side may die first.
    void FreeNotification(TComponent *AComponent);
    void RemoveFreeNotification(TComponent *AComponent);

    // Marks the component as being destroyed and tells everyone who asked.
    // Called by the destructor; a subclass whose own destructor needs its
    // references cleared early may call it first. Idempotent.
    void Destroying();

    // Loading from a form file: csLoading is set while properties are assigned;
    // setters then only store, and Loaded builds what depends on several of them.
    void BeginLoading();
    void EndLoading(); // clears csLoading, then calls Loaded()
    // Sets csLoading, runs assign, clears the state and calls Loaded (also when
    // assign raises: the state never stays set).
    static void Load(TComponent *component, const std::function<void()> &assign);

protected:
    virtual void Notification(TComponent *AComponent, TOperation Operation);
    virtual void Loaded();
    virtual void ValidateRename(TComponent *AComponent, const QString &CurName, const QString &NewName);
    void SetComponentStateFlag(TComponentStateItem item, bool on);

private:
    void InsertNotifier(TComponent *c);
    void RemoveNotifier(TComponent *c);

    TComponent *FOwner = nullptr;      // not owned
    QList<TComponent *> FComponents;   // owned
    QList<TComponent *> FFreeNotifies; // not owned; each also lists us
    QString FName;
    TComponentState FComponentState;
};

} // namespace qmv
