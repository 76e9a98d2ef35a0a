/*
 * Keeps a tree of owners and owned components, plus links between components that want to hear of
 * each other's end. Insertion, removal and renaming go through the owner, which checks names with
 * ValidateRename and reports insertions and removals through Notification. Destruction has a fixed
 * order: mark the subtree, tell the linked components, delete the owned ones from the newest back,
 * then leave the owner.
 */
#include "platform/core/tcomponent.h"

#include "platform/core/exceptions.h"

namespace qmv {

namespace {
// Letters are Unicode ones: Größe1 passes, while 1st and My-Edit do not.
bool isIdentifier(const QString &s)
{
    if (s.isEmpty())
        return false;
    if (!(s[0].isLetter() || s[0] == QLatin1Char('_')))
        return false;
    for (QChar c : s)
        if (!(c.isLetterOrNumber() || c == QLatin1Char('_')))
            return false;
    return true;
}
} // namespace

TComponent::TComponent(TComponent *AOwner)
{
    if (AOwner)
        AOwner->InsertComponent(this);
}

TComponent::~TComponent()
{
    Destroying();
    // Tell everybody who watches us; they drop their references.
    while (!FFreeNotifies.isEmpty()) {
        // Both ends of the link go before the call, so the handler cannot be told twice through
        // it. The subclass parts of this object are already gone by then.
        TComponent *c = FFreeNotifies.takeLast();
        c->FFreeNotifies.removeAll(this);
        c->Notification(this, opRemove);
    }
    // Free what we own. Deleting a child removes it from FComponents.
    while (!FComponents.isEmpty()) {
        // The child's destructor calls our RemoveComponent, so the list is read afresh on each
        // pass instead of being iterated.
        TComponent *c = FComponents.last();
        delete c;
        FComponents.removeAll(c); // in case a subclass destructor did not reach ours
    }
    if (FOwner)
        FOwner->RemoveComponent(this);
}

void TComponent::Destroying()
{
    if (FComponentState.Contains(csDestroying))
        return;
    FComponentState.Include(csDestroying);
    for (TComponent *c : std::as_const(FComponents))
        c->Destroying();
}

TComponent *TComponent::FindComponent(const QString &name) const
{
    if (name.isEmpty())
        return nullptr;
    for (TComponent *c : FComponents)
        if (c->FName.compare(name, Qt::CaseInsensitive) == 0)
            return c;
    return nullptr;
}

void TComponent::InsertComponent(TComponent *AComponent)
{
    if (!AComponent || AComponent->FOwner == this)
        return;
    // Checked before anything changes, so a name clash leaves the component with its former owner.
    // The empty current name keeps ValidateRename from taking this for an unchanged name.
    if (!AComponent->FName.isEmpty())
        ValidateRename(AComponent, QString(), AComponent->FName);
    if (AComponent->FOwner)
        AComponent->FOwner->RemoveComponent(AComponent);
    FComponents.append(AComponent);
    AComponent->FOwner = this;
    if (FComponentState.Contains(csDesigning))
        AComponent->SetDesigning(true);
    Notification(AComponent, opInsert);
}

void TComponent::RemoveComponent(TComponent *AComponent)
{
    if (!AComponent || AComponent->FOwner != this)
        return;
    // Sent while the component is still in the list and still has its owner, so a handler can look
    // at both.
    Notification(AComponent, opRemove);
    FComponents.removeAll(AComponent);
    AComponent->FOwner = nullptr;
}

void TComponent::ValidateRename(TComponent *AComponent, const QString &CurName, const QString &NewName)
{
    // A change of case alone, such as Edit1 to edit1, needs no search; SetName compares exactly
    // and so still stores the new spelling.
    if (!AComponent || NewName.isEmpty() || CurName.compare(NewName, Qt::CaseInsensitive) == 0)
        return;
    TComponent *other = FindComponent(NewName);
    if (other && other != AComponent)
        throw EComponentError(QStringLiteral("A component named %1 already exists").arg(NewName));
}

void TComponent::SetName(const QString &NewName)
{
    if (FName == NewName)
        return;
    if (!NewName.isEmpty() && !isIdentifier(NewName))
        throw EComponentError(QStringLiteral("\"%1\" is not a valid component name").arg(NewName));
    if (FOwner)
        FOwner->ValidateRename(this, FName, NewName);
    FName = NewName;
}

void TComponent::SetDesigning(bool value, bool setChildren)
{
    SetComponentStateFlag(csDesigning, value);
    if (setChildren)
        for (TComponent *c : std::as_const(FComponents))
            c->SetDesigning(value, true);
}

void TComponent::SetComponentStateFlag(TComponentStateItem item, bool on)
{
    if (on)
        FComponentState.Include(item);
    else
        FComponentState.Exclude(item);
}

void TComponent::InsertNotifier(TComponent *c)
{
    if (!FFreeNotifies.contains(c))
        FFreeNotifies.append(c);
}

void TComponent::RemoveNotifier(TComponent *c)
{
    FFreeNotifies.removeAll(c);
}

void TComponent::FreeNotification(TComponent *AComponent)
{
    if (!AComponent || AComponent == this)
        return;
    FComponentState.Include(csFreeNotification);
    // The link is kept on both sides, so whichever component dies first finds the other and takes
    // itself off its list.
    InsertNotifier(AComponent);
    AComponent->InsertNotifier(this);
}

void TComponent::RemoveFreeNotification(TComponent *AComponent)
{
    if (!AComponent)
        return;
    RemoveNotifier(AComponent);
    AComponent->RemoveNotifier(this);
}

void TComponent::Notification(TComponent *AComponent, TOperation Operation)
{
    // A component that we watch and that dies is no longer ours to free either.
    if (Operation == opRemove && AComponent)
        RemoveNotifier(AComponent);
}

void TComponent::Loaded()
{
    FComponentState.Exclude(csLoading);
}

void TComponent::BeginLoading()
{
    FComponentState.Include(csLoading);
}

void TComponent::EndLoading()
{
    // Cleared here as well as in the base Loaded, so an override already runs outside the loading
    // state.
    FComponentState.Exclude(csLoading);
    Loaded();
}

void TComponent::Load(TComponent *component, const std::function<void()> &assign)
{
    component->BeginLoading();
    try {
        assign();
    } catch (...) {
        // After a failed assign the state is cleared, but Loaded does not run on the half-set
        // properties.
        component->FComponentState.Exclude(csLoading);
        throw;
    }
    component->EndLoading();
}

} // namespace qmv
