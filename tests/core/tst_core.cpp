/*
 * Checks the core classes without a GUI: component ownership and notifications, naming, the
 * loading state, memory streams, string resources and guarded calls. Each test builds its own
 * components or streams, so the component and stream tests do not depend on one another. Two
 * helper components make hidden events visible: one logs the notifications and Loaded calls it
 * receives, the other counts destructor runs through a pointer. String resources and the exception
 * handler are set through free functions, not through an object a test owns.
 */
#include "platform/core/exceptions.h"
#include "platform/core/resources.h"
#include "platform/core/tcomponent.h"
#include "platform/core/tstream.h"

#include <QtTest>

using namespace qmv;

namespace {
// Records the notifications it receives as "insert X;remove Y".
class Watcher : public TComponent
{
public:
    using TComponent::TComponent;
    QStringList log;
    int loadedCalls = 0;
    // Starts true, so it turns false only if Loaded runs and finds csLoading already cleared.
    bool wasLoadingInLoaded = true;
    // Called here while log and the Notification override still exist; once this destructor ends,
    // virtual calls no longer reach this class.
    ~Watcher() override { Destroying(); }

protected:
    void Notification(TComponent *c, TOperation op) override
    {
        TComponent::Notification(c, op);
        log << QString(op == opInsert ? "insert %1" : "remove %1").arg(c->Name());
    }
    void Loaded() override
    {
        TComponent::Loaded();
        ++loadedCalls;
        wasLoadingInLoaded = ComponentState().Contains(csLoading);
    }
};

class Counted : public TComponent
{
public:
    Counted(TComponent *owner, int *deaths) : TComponent(owner), FDeaths(deaths) {}
    // The counter must outlive the component, since it is written during destruction.
    ~Counted() override { ++*FDeaths; }

private:
    int *FDeaths;
};
} // namespace

class TstCore : public QObject
{
    Q_OBJECT
private slots:
    void ownerFreesOwnedOnce()
    {
        int deaths = 0;
        auto *owner = new TComponent;
        auto *a = new Counted(owner, &deaths);
        new Counted(owner, &deaths);
        QCOMPARE(owner->ComponentCount(), 2);
        delete a; // deleting first removes it from the owner
        QCOMPARE(owner->ComponentCount(), 1);
        delete owner;
        // One death from the explicit delete and one from the owner; a stale entry for the first
        // would be deleted twice.
        QCOMPARE(deaths, 2);
    }

    void freeNotificationBothWays()
    {
        auto *w = new Watcher;
        auto *src = new TComponent;
        src->SetName("Source1");
        src->FreeNotification(w);
        delete src;
        QCOMPARE(w->log.join(';'), QString("remove Source1"));
        // the watcher dying first must not leave a dangling reference in the other
        auto *src2 = new TComponent;
        src2->FreeNotification(w);
        delete w;
        delete src2; // would crash if src2 still listed w
    }

    void duplicateNameRaises()
    {
        TComponent owner;
        auto *a = new TComponent(&owner);
        auto *b = new TComponent(&owner);
        a->SetName("Tree1");
        // Differs from the sibling's name by case alone, which still counts as a duplicate.
        QVERIFY_THROWS_EXCEPTION(EComponentError, b->SetName("tree1"));
        QVERIFY_THROWS_EXCEPTION(EComponentError, b->SetName("1bad"));
        QCOMPARE(owner.FindComponent("TREE1"), a);
    }

    void loadRunsLoadedAfterClearingState()
    {
        Watcher w;
        bool loadingDuringAssign = false;
        TComponent::Load(&w, [&] { loadingDuringAssign = w.ComponentState().Contains(csLoading); });
        QVERIFY(loadingDuringAssign);
        QCOMPARE(w.loadedCalls, 1);
        QVERIFY(!w.wasLoadingInLoaded);
        // an assignment that raises leaves no csLoading behind
        QVERIFY_THROWS_EXCEPTION(Exception, TComponent::Load(&w, [] { throw Exception("bad"); }));
        QVERIFY(!w.ComponentState().Contains(csLoading));
    }

    void memoryStreamCopyAndSeek()
    {
        TMemoryStream a;
        a.WriteBuffer("hello world", 11);
        QCOMPARE(a.Size(), 11);
        QCOMPARE(a.Position(), 11);
        TMemoryStream b;
        QCOMPARE(b.CopyFrom(&a, 0), 11); // 0 = all of it, from the start
        QCOMPARE(b.Bytes(), QByteArray("hello world"));
        a.SetPosition(6);
        TMemoryStream c;
        c.CopyFrom(&a, 5);
        QCOMPARE(c.Bytes(), QByteArray("world"));
        a.SetPosition(20);
        // The data ends at 11 and the write lands at 20, so bytes 11 to 19 are the gap and the
        // size becomes 21.
        a.WriteBuffer("!", 1); // a write past the end zero-fills the gap
        QCOMPARE(a.Size(), 21);
        QCOMPARE(a.Bytes().at(15), '\0');
        char buf[4];
        c.SetPosition(3);
        // From position 3 of 5 bytes only 2 remain, so asking for 4 raises.
        QVERIFY_THROWS_EXCEPTION(EStreamError, c.ReadBuffer(buf, 4));
    }

    void stringResources()
    {
        RegisterStringResource(37201, "Do you want to delete the item");
        QCOMPARE(LoadStr(37201), QString("Do you want to delete the item"));
        QCOMPARE(LoadStr(99999), QString());
    }

    void guardedReportsInsteadOfThrowing()
    {
        QStringList seen;
        SetExceptionHandler([&](const std::exception &e) { seen << e.what(); });
        Guarded([] { throw EDatabaseError("Field 'x' not found"); });
        // EAbort is swallowed without reaching the handler, so seen keeps one entry.
        Guarded([] { throw EAbort("quiet"); });
        // The handler refers to the local seen, so it is removed before QCOMPARE, which returns
        // early on a mismatch.
        SetExceptionHandler(nullptr);
        QCOMPARE(seen, QStringList{"Field 'x' not found"});
    }
};

QTEST_GUILESS_MAIN(TstCore)
#include "tst_core.moc"
